#pragma once

// The Accumulator's group operations: named, typed groups in the process-wide
// registry (GetGroupManager), all guarded by the one registry lock
// (GetGroupManagerLock). Every operation holds the lock for its whole run and
// answers false or empty for a missing group, a group of another type or a
// missing key.
//
// The module's own operations never add or remove a key of a group once
// AddGroup has made it, but code outside the module may change any group
// under the lock, so nothing here keeps a pointer into a group map between
// two lock holds. The operations on single values allocate nothing (GetValue
// and CopyGroup copy into their answer).

#include <array>
#include <boost/any.hpp>
#include <boost/optional.hpp>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The registry's own helpers (the module's composition helpers are
// Velmark::detail).
namespace internal {

// The registry and its lock: the objects GetGroupManager and
// GetGroupManagerLock answer, reached by the module's own calls without a
// call. Both are built on first use (thread-safe one-time initialisation)
// and destroyed at unload in reverse order; every operation asks for the
// lock first, so the lock outlives the registry. Code outside the module
// that includes this header (tests, benchmarks) reaches the module's
// objects through the exported functions.
#if defined(VELMARK_BUILDING)
inline GroupRegistry& Registry() {
  static GroupRegistry registry;
  return registry;
}

// The lock's words change hands with every acquisition; on a cache line of
// their own they take nothing read-only (the registry, the one-time
// initialisation guards) along.
struct alignas(64) LockLine {
  moxcore::threads::RecursiveMutex lock{nullptr};
};

inline moxcore::threads::RecursiveMutex& RegistryMutex() {
  static LockLine line;
  return line.lock;
}
#else
inline GroupRegistry& Registry() { return GetGroupManager(); }
inline moxcore::threads::RecursiveMutex& RegistryMutex() { return GetGroupManagerLock(); }
#endif

// RegistryLock for the module's recording calls.
class HeldRegistry {
 public:
  HeldRegistry() : mutex_(RegistryMutex()) { mutex_.Lock(nullptr, kRegistryLockTimeout); }
  ~HeldRegistry() { mutex_.Unlock(); }
  HeldRegistry(const HeldRegistry&) = delete;
  HeldRegistry& operator=(const HeldRegistry&) = delete;

 private:
  moxcore::threads::RecursiveMutex& mutex_;
};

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

// A fixed group name for a hot path: the text is compared with a length
// known at compile time, and the registry bucket that holds the name is
// asked for again only when the registry's bucket count changes. Lookups
// answer exactly as registry.find does. Used under the registry lock.
template <std::size_t Size>
class GroupName {
 public:
  explicit GroupName(const char (&text)[Size]) : text_(text) {}

  // The group held under this name, or nullptr.
  boost::any* FindIn(GroupRegistry& registry) {
    const std::size_t buckets = registry.bucket_count();
    if (buckets != buckets_) {
      bucket_ = registry.bucket(text_);
      buckets_ = buckets;
    }
    for (auto entry = registry.begin(bucket_); entry != registry.end(bucket_); ++entry) {
      if (entry->first.size() == Size - 1 && std::memcmp(entry->first.data(), text_.data(), Size - 1) == 0) {
        return &entry->second;
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::size_t buckets_ = 0;
  std::size_t bucket_ = 0;
};

// As FindGroupLocked, for a fixed name.
template <typename K, typename V, std::size_t Size>
inline GroupPtr<K, V>* FindGroupLocked(GroupName<Size>& name) {
  boost::any* held = name.FindIn(Registry());
  return held ? boost::any_cast<GroupPtr<K, V>>(held) : nullptr;
}

// A fixed key of a hot path, with the bucket that holds it in a group map of
// a given bucket count. Used under the registry lock, on whatever map the
// caller has just found by name and exact type: nothing about the map itself
// is remembered, so a group that outside code changed, emptied, swapped,
// rehashed or replaced is read as it stands.
//
// The walk reaches only the nodes the map holds now (through begin(n) and
// end(n) of the live map), so it never touches a freed node. It relies on
// this: a node of the remembered bucket whose key equals the key is the
// key's entry, since keys are unique. The remembered bucket is looked up
// again whenever the bucket count differs; and should the key not be in it
// (erased, or in a map whose library places keys otherwise), the ordinary
// find answers.
template <typename K>
class KeyBucket {
 public:
  explicit KeyBucket(const K& key) : key_(key) {}

  // The key's value in `group`, or nullptr when the map does not hold it.
  template <typename V>
  V* FindIn(Group<K, V>& group) {
    if (V* value = ProbeIn(group)) return value;
    const auto entry = group.find(key_);
    return entry != group.end() ? &entry->second : nullptr;
  }

  // The key's value when it is in the remembered bucket, else nullptr (the
  // map may still hold the key: ask FindIn).
  template <typename V>
  V* ProbeIn(Group<K, V>& group) {
    if (!Locate(group)) return nullptr;
    for (auto entry = group.begin(bucket_); entry != group.end(bucket_); ++entry) {
      if (group.key_eq()(entry->first, key_)) return &entry->second;
    }
    return nullptr;
  }

 private:
  template <typename V>
  bool Locate(const Group<K, V>& group) {
    const std::size_t buckets = group.bucket_count();
    if (buckets != buckets_) {
      if (buckets == 0) return false;
      bucket_ = group.bucket(key_);
      buckets_ = buckets;
    }
    return true;
  }

  K key_;
  std::size_t buckets_ = 0;
  std::size_t bucket_ = 0;
};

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

}  // namespace internal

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

namespace internal {

// Picks the counts of the ranges of `group` that hold `value` (both bounds
// included) into `picked`, which has room for every entry of the map, and
// answers how many. Every range the map holds now is looked at, without a
// branch on the value: which ranges hold it changes from call to call.
template <typename T, std::size_t N>
inline std::size_t PickRangesHolding(Group<moxcore::value_range<T>, int>& group, T value, std::array<int*, N>& picked) {
  std::size_t count = 0;
  for (auto& entry : group) {
    picked[count] = &entry.second;
    count +=
        static_cast<std::size_t>(entry.first.low() <= value) & static_cast<std::size_t>(value <= entry.first.high());
  }
  return count;
}

// Adds 1 to the count of every range of `group` that holds `value`, as
// IncrementInRange does; a map larger than the module's groups takes the
// plain walk. The registry lock must be held.
template <typename T>
inline void CountInRanges(Group<moxcore::value_range<T>, int>& group, T value) {
  constexpr std::size_t kMostPicked = 16;
  if (group.size() <= kMostPicked) {
    std::array<int*, kMostPicked> picked;
    const std::size_t count = PickRangesHolding(group, value, picked);
    for (std::size_t i = 0; i < count; ++i) SaturatingAdd(*picked[i], 1);
    return;
  }
  for (auto& entry : group) {
    if (entry.first.contains(value)) SaturatingAdd(entry.second, 1);
  }
}

}  // namespace internal

// ---- Whole groups -------------------------------------------------------------

// Counter and ranged counter groups: each distinct key with a copy of
// `initial`. False, changing nothing, when the name is taken (by a group of
// any type) or `keys` is empty.
template <typename K, typename V>
bool AddGroup(const std::string& name, const KeyList<K>& keys, const V& initial) {
  return internal::AddGroupWith<K, V>(name, keys, [&initial]() -> const V& { return initial; });
}

// Statistics groups: each distinct key with an empty counter.
template <typename K, typename V = Statistic>
bool AddGroup(const std::string& name, const KeyList<K>& keys) {
  return internal::AddGroupWith<K, V>(name, keys, [] { return V(); });
}

// Another owner of the live group map, or empty. Hold the registry lock while
// using the map.
template <typename K, typename V>
GroupPtr<K, V> GetGroup(const std::string& name) {
  RegistryLock lock;
  GroupPtr<K, V>* owner = internal::FindGroupLocked<K, V>(name);
  return owner ? *owner : GroupPtr<K, V>();
}

// A snapshot of the whole group map, or empty.
template <typename K, typename V>
boost::optional<Group<K, V>> CopyGroup(const std::string& name) {
  RegistryLock lock;
  const Group<K, V>* group = internal::FindMapLocked<K, V>(name);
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
  Group<K, int>* group = internal::FindMapLocked<K, int>(name);
  if (!group) return false;
  const auto entry = group->find(key);
  if (entry == group->end()) return false;
  SaturatingAdd(entry->second, delta);
  return true;
}

template <typename K>
bool SetValue(const std::string& name, const K& key, const int& value) {
  RegistryLock lock;
  Group<K, int>* group = internal::FindMapLocked<K, int>(name);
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
  Group<moxcore::value_range<T>, int>* group = internal::FindMapLocked<moxcore::value_range<T>, int>(name);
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
  Group<K, V>* group = internal::FindMapLocked<K, V>(name);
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
  const Group<K, V>* group = internal::FindMapLocked<K, V>(name);
  if (!group) return boost::none;
  const auto entry = group->find(key);
  if (entry == group->end()) return boost::none;
  return boost::optional<V>(entry->second);
}

// Counter and ranged counter groups: every count set to `value`.
template <typename K>
bool ResetGroup(const std::string& name, const int& value) {
  RegistryLock lock;
  Group<K, int>* group = internal::FindMapLocked<K, int>(name);
  if (!group) return false;
  for (auto& entry : *group) entry.second = value;
  return true;
}

// Statistics groups: every counter emptied.
template <typename K, typename V = Statistic>
bool ResetGroup(const std::string& name) {
  RegistryLock lock;
  Group<K, V>* group = internal::FindMapLocked<K, V>(name);
  if (!group) return false;
  for (auto& entry : *group) entry.second.Reset();
  return true;
}

}  // namespace Accumulator
}  // namespace Velmark
