/*
 * Holds the list of OS components the host is told to report and hands out snapshots of it.
 * SetOSComponents turns name and version pairs into components of one type and publishes them as
 * the whole new list. OSComponentRegistry::Get wraps a copy of the current list in a new registry
 * object, which GetComponentsOfType then filters without a lock. The copy shares ownership of its
 * components, so a later Publish does not alter a registry already handed out.
 */
#include "moxcore/OSComponent.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "moxcore/HostControl.h"

namespace moxcore {

namespace {

// The display adapters the reference host reports.
constexpr int kDisplayAdapterType = 1;

struct ComponentList {
  std::mutex mutex;
  std::vector<std::shared_ptr<OSComponent>> components;
};

// Never destroyed, so the list and its mutex can still be used while static objects are destroyed
// at exit.
ComponentList& Components() {
  static ComponentList* list = new ComponentList();
  return *list;
}

std::atomic<bool> gRegistryPresent{true};

}  // namespace

OSComponent::OSComponent(int type, UTF8String name, UTF8String version)
    : type_(type), name_(std::move(name)), version_(std::move(version)) {}

UTF8String OSComponent::GetName() const { return name_; }

UTF8String OSComponent::GetVersionAsString() const { return version_; }

std::shared_ptr<OSComponentRegistry> OSComponentRegistry::Get(bool /*refresh*/) {
  // Every call scans afresh: the list is whatever the host was last told.
  if (!gRegistryPresent.load(std::memory_order_relaxed)) return nullptr;
  std::vector<std::shared_ptr<OSComponent>> components;
  {
    ComponentList& list = Components();
    std::lock_guard<std::mutex> lock(list.mutex);
    components = list.components;  // the components themselves never change
  }
  return std::make_shared<OSComponentRegistry>(std::move(components));
}

void OSComponentRegistry::Publish(std::vector<std::shared_ptr<OSComponent>> components) {
  ComponentList& list = Components();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.components.swap(components);
  // The previous list goes when `components` does, after the lock.
}

OSComponentRegistry::OSComponentRegistry(std::vector<std::shared_ptr<OSComponent>> components)
    : components_(std::move(components)) {}

std::vector<std::shared_ptr<OSComponent>> OSComponentRegistry::GetComponentsOfType(int type) const {
  std::vector<std::shared_ptr<OSComponent>> found;
  for (const auto& component : components_) {
    // Publish accepts null entries unchecked, so they are skipped here. Matches keep their
    // published order, and no match gives an empty vector.
    if (component && component->GetType() == type) found.push_back(component);
  }
  return found;
}

namespace host {

void SetOSComponents(const std::vector<std::pair<std::string, std::string>>& components) {
  std::vector<std::shared_ptr<OSComponent>> adapters;
  adapters.reserve(components.size());
  for (const auto& component : components) {
    adapters.push_back(std::make_shared<OSComponent>(kDisplayAdapterType, ToUTF8String(component.first),
                                                     ToUTF8String(component.second)));
  }
  OSComponentRegistry::Publish(std::move(adapters));
}

// Affects later Get calls only: the published list is left as it is, so switching back to true
// shows it again.
void SetOSComponentRegistryPresent(bool present) { gRegistryPresent.store(present, std::memory_order_relaxed); }

}  // namespace host
}  // namespace moxcore
