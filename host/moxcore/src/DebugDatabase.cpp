/*
 * Keeps one process-wide map of text entries behind a mutex; a lookup returns a copy, so callers
 * hold nothing that a later change could invalidate.
 */
#include "moxcore/DebugDatabase.h"

#include <map>
#include <mutex>

#include "moxcore/HostControl.h"

namespace moxcore {

struct DebugDatabase::Impl {
  mutable std::mutex mutex;
  std::map<UTF8String, UTF8String> entries;
};

DebugDatabase::DebugDatabase() : impl_(new Impl()) {}

DebugDatabase::~DebugDatabase() = default;

DebugDatabase& DebugDatabase::Instance() {
  // Never destroyed: read by other libraries' static destructors at exit.
  static DebugDatabase* instance = new DebugDatabase();
  return *instance;
}

UTF8String DebugDatabase::GetEntry(const UTF8String& key, const UTF8String& defaultValue) const {
  // Runs before the lock is taken, so an armed fault throws without touching the mutex or the map.
  host::CheckFault(host::Fault::DebugDatabase);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto found = impl_->entries.find(key);
  return found != impl_->entries.end() ? found->second : defaultValue;
}

void DebugDatabase::SetEntry(const UTF8String& key, const UTF8String& value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->entries[key] = value;
}

void DebugDatabase::RemoveEntry(const UTF8String& key) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->entries.erase(key);
}

void DebugDatabase::Clear() {
  // Declared ahead of the lock and so destroyed after it: the old entries are freed with the mutex
  // already released.
  std::map<UTF8String, UTF8String> dropped;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  dropped.swap(impl_->entries);
}

}  // namespace moxcore
