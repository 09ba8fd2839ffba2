#pragma once

// The Accumulator's group operations: named, typed groups in the process-wide
// registry (GetGroupManager), all guarded by the one registry lock
// (GetGroupManagerLock). Every operation holds the lock for its whole run and
// answers false or empty for a missing group, a group of another type or a
// missing key.
//
// A group map never gains or loses keys after AddGroup; only its values
// change. The operations on single values allocate nothing (GetValue and
// CopyGroup copy into their answer).

#include <boost/any.hpp>
#include <boost/optional.hpp>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Velmark/Velmark.h"
#include "moxcore/DebugStatisticCounter.h"
#include "moxcore/RecursiveMutex.h"
#include "moxcore/STLAllocator.h"
#include "moxcore/ValueRange.h"

namespace Velmark {
namespace Accumulator {

template <typename T>
using Allocator = moxcore::allocator::STLAllocator<T>;

// The group map of key type K and value type V.
template <typename K, typename V>
using Group = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, Allocator<std::pair<const K, V>>>;
template <typename K, typename V>
using GroupPtr = std::shared_ptr<Group<K, V>>;

// The keys a group is created with, in order.
template <typename K>
using KeyList = std::vector<K, Allocator<K>>;

// The value of a statistics group.
using Statistic = moxcore::DebugStatisticCounterOverall<double>;

// RegistryLock (Velmark.h) holds the registry lock for a scope.

namespace detail {

// The stored owner of the group `name` when it holds exactly GroupPtr<K, V>;
// nullptr otherwise. The registry lock must be held.
template <typename K, typename V>
inline GroupPtr<K, V>* FindGroupLocked(const std::string& name) {
  GroupRegistry& registry = GetGroupManager();
  const auto entry = registry.find(name);
  if (entry == registry.end()) return nullptr;
  return boost::any_cast<GroupPtr<K, V>>(&entry->second);
}

// The live map of the group `name`, or nullptr. The registry lock must be
// held for as long as the map is used.
template <typename K, typename V>
inline Group<K, V>* FindMapLocked(const std::string& name) {
  GroupPtr<K, V>* owner = FindGroupLocked<K, V>(name);
  return owner ? owner->get() : nullptr;
}

// Builds the group completely before it is offered to the registry, so an
// allocation failure leaves the registry as it was.
template <typename K, typename V, typename MakeValue>
bool AddGroupWith(const std::string& name, const KeyList<K>& keys, MakeValue&& makeValue) {
  RegistryLock lock;
  GroupRegistry& registry = GetGroupManager();
  if (registry.find(name) != registry.end()) return false;
  if (keys.empty()) return false;
  GroupPtr<K, V> group(new Group<K, V>());
  for (const K& key : keys) {
    if (group->find(key) == group->end()) group->emplace(key, makeValue());
  }
  boost::any held(std::move(group));
  registry.emplace(name, std::move(held));
  return true;
}

}  // namespace detail

// Adds `delta` to `count`, stopping at the limits of int instead of
// overflowing.
inline void SaturatingAdd(int& count, int delta) {
  if (delta > 0 && count > INT_MAX - delta) {
    count = INT_MAX;
  } else if (delta < 0 && count < INT_MIN - delta) {
    count = INT_MIN;
  } else {
    count += delta;
  }
}

// Takes `amount` off `count`, stopping at the limits of int.
inline void SaturatingSubtract(int& count, int amount) {
  const std::int64_t result = static_cast<std::int64_t>(count) - amount;
  count = result > INT_MAX ? INT_MAX : result < INT_MIN ? INT_MIN : static_cast<int>(result);
}

// ---- Whole groups -------------------------------------------------------------

// Counter and ranged counter groups: each distinct key with a copy of
// `initial`. False, changing nothing, when the name is taken (by a group of
// any type) or `keys` is empty.
template <typename K, typename V>
bool AddGroup(const std::string& name, const KeyList<K>& keys, const V& initial) {
  return detail::AddGroupWith<K, V>(name, keys, [&initial]() -> const V& { return initial; });
}

// Statistics groups: each distinct key with an empty counter.
template <typename K, typename V = Statistic>
bool AddGroup(const std::string& name, const KeyList<K>& keys) {
  return detail::AddGroupWith<K, V>(name, keys, [] { return V(); });
}

// Another owner of the live group map, or empty. Hold the registry lock while
// using the map.
template <typename K, typename V>
GroupPtr<K, V> GetGroup(const std::string& name) {
  RegistryLock lock;
  GroupPtr<K, V>* owner = detail::FindGroupLocked<K, V>(name);
  return owner ? *owner : GroupPtr<K, V>();
}

// A snapshot of the whole group map, or empty.
template <typename K, typename V>
boost::optional<Group<K, V>> CopyGroup(const std::string& name) {
  RegistryLock lock;
  const Group<K, V>* group = detail::FindMapLocked<K, V>(name);
  if (!group) return boost::none;
  return boost::optional<Group<K, V>>(*group);
}

// True when a group of that name, of any type, was removed.
inline bool RemoveGroup(const std::string& name) {
  RegistryLock lock;
  return GetGroupManager().erase(name) != 0;
}

// Removes every group of the registry.
inline void ClearGroups() {
  RegistryLock lock;
  GetGroupManager().clear();
}

// ---- Single values --------------------------------------------------------------

// Counter groups (any group of int values, by exact key). Counts saturate at
// the limits of int.
template <typename K>
bool Increment(const std::string& name, const K& key, const int& delta) {
  RegistryLock lock;
  Group<K, int>* group = detail::FindMapLocked<K, int>(name);
  if (!group) return false;
  const auto entry = group->find(key);
  if (entry == group->end()) return false;
  SaturatingAdd(entry->second, delta);
  return true;
}

template <typename K>
bool SetValue(const std::string& name, const K& key, const int& value) {
  RegistryLock lock;
  Group<K, int>* group = detail::FindMapLocked<K, int>(name);
  if (!group) return false;
  const auto entry = group->find(key);
  if (entry == group->end()) return false;
  entry->second = value;
  return true;
}

// Ranged counter groups: adds `delta` to every range holding `value` (both
// bounds included). True whenever the group exists.
template <typename T>
bool IncrementInRange(const std::string& name, const T& value, const int& delta) {
  RegistryLock lock;
  Group<moxcore::value_range<T>, int>* group = detail::FindMapLocked<moxcore::value_range<T>, int>(name);
  if (!group) return false;
  for (auto& entry : *group) {
    if (entry.first.contains(value)) SaturatingAdd(entry.second, delta);
  }
  return true;
}

template <typename T>
bool IncrementInRange(const std::string& name, T value) {
  return IncrementInRange<T>(name, value, 1);
}

// Statistics groups: feeds `value` to the key's counter.
template <typename K, typename V = Statistic>
bool AddSample(const std::string& name, const K& key, const double& value) {
  RegistryLock lock;
  Group<K, V>* group = detail::FindMapLocked<K, V>(name);
  if (!group) return false;
  const auto entry = group->find(key);
  if (entry == group->end()) return false;
  entry->second.LogValue(value);
  return true;
}

// A copy of the key's value, made under the lock, or empty.
template <typename K, typename V>
boost::optional<V> GetValue(const std::string& name, const K& key) {
  RegistryLock lock;
  const Group<K, V>* group = detail::FindMapLocked<K, V>(name);
  if (!group) return boost::none;
  const auto entry = group->find(key);
  if (entry == group->end()) return boost::none;
  return boost::optional<V>(entry->second);
}

// Counter and ranged counter groups: every count set to `value`.
template <typename K>
bool ResetGroup(const std::string& name, const int& value) {
  RegistryLock lock;
  Group<K, int>* group = detail::FindMapLocked<K, int>(name);
  if (!group) return false;
  for (auto& entry : *group) entry.second = value;
  return true;
}

// Statistics groups: every counter emptied.
template <typename K, typename V = Statistic>
bool ResetGroup(const std::string& name) {
  RegistryLock lock;
  Group<K, V>* group = detail::FindMapLocked<K, V>(name);
  if (!group) return false;
  for (auto& entry : *group) entry.second.Reset();
  return true;
}

}  // namespace Accumulator
}  // namespace Velmark
