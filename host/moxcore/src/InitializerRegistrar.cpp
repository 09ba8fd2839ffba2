/*
 * Keeps a process-wide table of initializer descriptions, keyed by the address of the registrar
 * object that announced each one. Constructing a registrar files a description built from its
 * arguments, destroying it takes that description out again, and FindInitializer looks one up by
 * name and copies it out. One mutex guards both the table and the counter that numbers the
 * registrations. The initialize and terminate callables are neither run nor kept here; only
 * whether each was supplied is noted.
 */
#include "moxcore/InitializerRegistrar.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace moxcore {

namespace {

struct Registration {
  std::uint64_t order = 0;
  InitializerInfo info;
};

struct StartupRegistry {
  std::mutex mutex;
  std::uint64_t nextOrder = 0;
  std::map<const InitializerRegistrar*, Registration> registrations;
};

// Reached through a function so that registrars constructed during the static
// initialisation of other libraries find it built; never destroyed, so that
// their destructors at exit find it too.
StartupRegistry& Registry() {
  static StartupRegistry* registry = new StartupRegistry();
  return *registry;
}

}  // namespace

InitializerRegistrar::InitializerRegistrar(const char* name, EInitializerContextFlags contextFlags,
                                           std::function<bool()> isAvailable, std::function<void()> initialize,
                                           std::function<void()> terminate, const DependencyNamePackets& dependencies)
    : name_(name != nullptr ? name : "") {
  InitializerInfo info;
  info.name = name_;
  info.contextFlags = contextFlags;
  info.isAvailable = std::move(isAvailable);
  info.hasInitialize = static_cast<bool>(initialize);
  info.hasTerminate = static_cast<bool>(terminate);
  for (const DependencyNamePacket& packet : dependencies) {
    // A packet with a null name and zero flags is only counted, while a null name with flags still
    // becomes a dependency, with empty text. Packets {null, 0}, {"A", 0}, {null, 2} thus give a
    // count of 1 and the dependencies "A" and "".
    if (packet.name == nullptr && packet.flags == 0) {
      ++info.emptyDependencyPackets;
    } else {
      info.dependencies.emplace_back(packet.name != nullptr ? packet.name : "");
    }
  }
  StartupRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.registrations[this] = Registration{registry.nextOrder++, std::move(info)};
}

InitializerRegistrar::~InitializerRegistrar() {
  StartupRegistry& registry = Registry();
  // Declared before the lock, so it is destroyed after the unlock: the callable it carries may own
  // objects whose destructors come back to this registry.
  Registration dropped;
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.registrations.find(this);
  if (found == registry.registrations.end()) return;
  dropped = std::move(found->second);
  registry.registrations.erase(found);
}

bool FindInitializer(const std::string& name, InitializerInfo& info) {
  StartupRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // With several registrations of one name, the latest answers.
  const Registration* best = nullptr;
  for (const auto& entry : registry.registrations) {
    if (entry.second.info.name == name && (best == nullptr || entry.second.order > best->order)) {
      best = &entry.second;
    }
  }
  if (best == nullptr) return false;
  info = best->info;
  return true;
}

}  // namespace moxcore
