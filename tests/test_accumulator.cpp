// The Accumulator: range keys, the group registry over every group kind, the
// operations on single values, saturation and exception safety.

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Accumulator.h"
#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/MemoryRecycler.h"

namespace {

namespace A = Velmark::Accumulator;
using moxcore::value_range;
using Velmark::SessionLogKey;
using Velmark::SurfaceRendererInteropResult;
using velmark_test::HostTest;
using DoubleRange = value_range<double>;
using IntRange = value_range<int>;

// Compares false with every number, itself included, so no range may contain it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- value_range -------------------------------------------------------------

// Expected hashes worked out apart from the code, by the combining steps: seed
// 0; for h in (hash(low), hash(high), hash(start)): k = h * m; k ^= k >> 47;
// k *= m; seed ^= k; seed *= m; seed += 0xe6546b64 (m = 0xc6a4a7935bd1e995,
// modulo 2^64). For [0, 0] every h is 0, so the first step gives 0xe6546b64.
TEST(ValueRange, HashFollowsTheCombiningSteps) {
  struct IntCase {
    IntRange range;
    std::uint64_t hash;
  };
  // For [1, 5] the three combined hashes are those of 1, 5 and 1; for the reversed [10, 5] they
  // are those of 10, 5 and 5.
  const IntCase intCases[] = {
      {IntRange(1, 5), 0xe7298986128e432fULL},
      {IntRange(-3, 2), 0x771727b5adc3885cULL},  // -3 sign-extended to 64 bits
      {IntRange(10, 5), 0x2f8ff1bc185b8f8fULL},  // reversed: start is the high bound
      {IntRange(0, 0), 0xf7f700b40aaacbdcULL},
  };
  for (const IntCase& c : intCases) {
    EXPECT_EQ(static_cast<std::uint64_t>(std::hash<IntRange>()(c.range)), c.hash)
        << c.range.low() << ".." << c.range.high();
  }

  struct DoubleCase {
    DoubleRange range;
    std::uint64_t hash;
  };
  // The quotient 1000.0 / 60 has no exact double, so its expected hash belongs to the rounded
  // value and would change if the bound were written as a shortened decimal.
  const DoubleCase doubleCases[] = {
      {DoubleRange(0.0, 10.0), 0xfc663dc800bfa5a4ULL},
      {DoubleRange(-0.0, 10.0), 0xfc663dc800bfa5a4ULL},  // both zeros hash as 0
      {DoubleRange(1000.0 / 60, 20.0), 0xd562e346b819b7ecULL},
      {DoubleRange(200.0, 10000.0), 0x0ada7a752b6149f0ULL},
  };
  for (const DoubleCase& c : doubleCases) {
    EXPECT_EQ(static_cast<std::uint64_t>(std::hash<DoubleRange>()(c.range)), c.hash)
        << c.range.low() << ".." << c.range.high();
  }
}

TEST(ValueRange, EqualityByStartAndLength) {
  struct Case {
    IntRange a;
    IntRange b;
    bool equal;
  };
  // The last two cases guard the width of the length. From INT_MIN the distances are 4294967295
  // and 2147483647, so a length clamped to INT_MAX would make these different ranges equal.
  const Case cases[] = {
      {IntRange(1, 5), IntRange(1, 5), true},
      {IntRange(1, 5), IntRange(1, 3), false},  // a key is never found by containment
      {IntRange(1, 5), IntRange(2, 6), false},  // same length, other start
      {IntRange(10, 5), IntRange(5, 5), true},  // reversed: length 0 from the high bound
      {IntRange(INT_MIN, INT_MAX), IntRange(INT_MIN, INT_MAX), true},
      {IntRange(INT_MIN, INT_MAX), IntRange(INT_MIN, -1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::equal_to<IntRange>()(c.a, c.b), c.equal)
        << c.a.low() << ".." << c.a.high() << " vs " << c.b.low() << ".." << c.b.high();
  }
  // Both zeros must be one key here because they also hash alike; a hashed map needs equality and
  // hash to agree.
  EXPECT_TRUE(std::equal_to<DoubleRange>()(DoubleRange(-0.0, 10.0), DoubleRange(0.0, 10.0)));
  EXPECT_FALSE(std::equal_to<DoubleRange>()(DoubleRange(0.0, 10.0), DoubleRange(0.0, 10.5)));
}

TEST(ValueRange, ContainmentIncludesBothBounds) {
  struct Case {
    DoubleRange range;
    double value;
    bool contained;
  };
  // A NaN as value or as bound must give false, so the test has to ask for both comparisons to
  // hold; asking that neither "below" nor "above" holds would let NaN in. The reversed range 10..0
  // contains nothing, while 5..5 contains its single point.
  const Case cases[] = {
      {DoubleRange(0, 10), 0, true},     {DoubleRange(0, 10), 10, true},  {DoubleRange(0, 10), -0.0, true},
      {DoubleRange(0, 10), 10.5, false}, {DoubleRange(0, 10), -1, false}, {DoubleRange(0, 10), kNaN, false},
      {DoubleRange(kNaN, 10), 5, false}, {DoubleRange(10, 0), 5, false},  {DoubleRange(5, 5), 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.range.contains(c.value), c.contained) << c.range.low() << ".." << c.range.high() << " " << c.value;
  }
  // The distance from INT_MIN to 0 is 2147483648, one more than an int can hold, so containment
  // must not depend on an int subtraction.
  EXPECT_TRUE(IntRange(INT_MIN, INT_MAX).contains(0));
  // -3 lies between the two bounds, but they are reversed, so it is not contained.
  EXPECT_FALSE(IntRange(-1, -5).contains(-3));
}

// ---- The registry, over every group kind ---------------------------------------

struct IntCounter {
  using K = int;
  using V = int;
  // In each kind Keys gives three distinct keys, and KeysWithRepeat gives three entries of which
  // two are distinct. The typed tests rely on the resulting group sizes 3 and 2.
  static A::KeyList<K> Keys() { return {1, 2, 3}; }
  static A::KeyList<K> KeysWithRepeat() { return {1, 1, 2}; }
};
struct InteropCounter {
  using K = SurfaceRendererInteropResult;
  using V = int;
  static A::KeyList<K> Keys() { return {Velmark::Device, Velmark::Host, Velmark::CatastrophicError}; }
  static A::KeyList<K> KeysWithRepeat() { return {Velmark::Host, Velmark::Host, Velmark::Device}; }
};
// Neighbouring ranges share a bound, such as 10, yet stay separate keys because their starts
// differ.
struct DoubleRanges {
  using K = DoubleRange;
  using V = int;
  static A::KeyList<K> Keys() { return {K(0, 10), K(10, 20), K(20, 30)}; }
  static A::KeyList<K> KeysWithRepeat() { return {K(0, 10), K(-0.0, 10), K(10, 20)}; }  // -0.0 equals 0
};
// The ranges overlap: 4 lies in both [1, 5] and [3, 8]. Keys are told apart by equality, so the
// overlap must not merge them.
struct IntRanges {
  using K = IntRange;
  using V = int;
  static A::KeyList<K> Keys() { return {K(1, 5), K(3, 8), K(6, 10)}; }
  static A::KeyList<K> KeysWithRepeat() { return {K(1, 5), K(1, 5), K(3, 8)}; }
};
// The one kind whose value is not an int, so it takes the other branch in each helper of the
// fixture below.
struct Statistics {
  using K = SessionLogKey;
  using V = A::Statistic;
  static A::KeyList<K> Keys() { return {Velmark::SessionKey0, SessionLogKey(1), SessionLogKey(2)}; }
  static A::KeyList<K> KeysWithRepeat() { return {Velmark::SessionKey0, Velmark::SessionKey0, SessionLogKey(1)}; }
};

// Fixture instantiated once for each kind. Its helpers hide whether a group holds counts or
// statistics, so a test body is written once and compares plain levels. The helpers branch with if
// constexpr because the branch for the other value type would not compile.
template <typename Kind>
class GroupKind : public HostTest {
 protected:
  using K = typename Kind::K;
  using V = typename Kind::V;
  // Chooses the branch in the helpers; a further kind with a value type other than int would be
  // handled as statistics.
  static constexpr bool kCounts = std::is_same<V, int>::value;

  // Counters start at 7 so that a copy of the initial value shows.
  static bool Add(const std::string& name, const A::KeyList<K>& keys) {
    if constexpr (kCounts) {
      return A::AddGroup(name, keys, 7);
    } else {
      return A::AddGroup(name, keys);
    }
  }
  // A comparable view of a value: the count, or the number of samples.
  static std::int64_t Level(const V& value) {
    if constexpr (kCounts) {
      return value;
    } else {
      // The samples' values do not matter here: each one raises the level by one.
      return static_cast<std::int64_t>(value.GetCount());
    }
  }
  static std::int64_t Initial() { return kCounts ? 7 : 0; }
  // Raises the key's level by one through the kind's own operation.
  static void Raise(A::Group<K, V>& group, const K& key) {
    // Works on a map the caller holds, without going through the registry, so it can change a copy
    // or a removed group. RaiseByOperation is the counterpart that finds the group by name.
    if constexpr (kCounts) {
      group.at(key) += 1;
    } else {
      group.at(key).LogValue(1.0);
    }
  }
  static bool RaiseByOperation(const std::string& name, const K& key) {
    if constexpr (kCounts) {
      return A::Increment(name, key, 1);
    } else {
      return A::AddSample(name, key, 1.0);
    }
  }
  static std::size_t RegistrySize() {
    // Other threads may change the registry, so its size is read under the lock.
    A::RegistryLock lock;
    return A::GetGroupManager().size();
  }
  // GetGroup and CopyGroup for the types <OK, OV> find the group only when
  // they are this kind's types.
  template <typename OK, typename OV>
  static void ExpectFoundOnlyAsOwnType(const std::string& name) {
    // Both types must match. A statistics group asked for with the right key type but int values
    // must not be found.
    const bool own = std::is_same<OK, K>::value && std::is_same<OV, V>::value;
    // The two calls return different types, a pointer and an optional copy; the cast reduces both
    // to found or not found.
    EXPECT_EQ(static_cast<bool>(A::GetGroup<OK, OV>(name)), own);
    EXPECT_EQ(static_cast<bool>(A::CopyGroup<OK, OV>(name)), own);
  }
};

using Kinds = ::testing::Types<IntCounter, InteropCounter, DoubleRanges, IntRanges, Statistics>;
// Gives the typed tests readable names in place of an index. The last return is the fallback, so a
// kind added to the list without a branch here would also be called Statistics.
struct KindNames {
  template <typename Kind>
  static std::string GetName(int) {
    if (std::is_same<Kind, IntCounter>::value) return "IntCounter";
    if (std::is_same<Kind, InteropCounter>::value) return "InteropCounter";
    if (std::is_same<Kind, DoubleRanges>::value) return "DoubleRanges";
    if (std::is_same<Kind, IntRanges>::value) return "IntRanges";
    return "Statistics";
  }
};
TYPED_TEST_SUITE(GroupKind, Kinds, KindNames);

TYPED_TEST(GroupKind, AddGroupKeepsEachDistinctKeyOnce) {
  ASSERT_TRUE(this->Add("test123", TypeParam::Keys()));
  const auto copy = A::CopyGroup<typename TypeParam::K, typename TypeParam::V>("test123");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->size(), 3u);
  // Counters show 7 for each key and statistics show 0 samples.
  for (const auto& key : TypeParam::Keys()) EXPECT_EQ(this->Level(copy->at(key)), this->Initial());

  ASSERT_TRUE(this->Add("repeats", TypeParam::KeysWithRepeat()));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((A::CopyGroup<typename TypeParam::K, typename TypeParam::V>("repeats")->size()), 2u);
}

TYPED_TEST(GroupKind, TakenNameOrNoKeysCreatesNothing) {
  using K = typename TypeParam::K;
  using V = typename TypeParam::V;
  ASSERT_TRUE(this->Add("test123", TypeParam::Keys()));
  const K first = TypeParam::Keys().front();
  // Raises one level first, so that a refused AddGroup which reset or replaced the group would
  // show in the check below: a counter must still read 8, not 7.
  ASSERT_TRUE(this->RaiseByOperation("test123", first));

  // The repeated keys would make a group of two, so the size check of 3 also shows that the old
  // keys stayed.
  EXPECT_FALSE(this->Add("test123", TypeParam::KeysWithRepeat()));
  EXPECT_FALSE(A::AddGroup("test123", A::KeyList<int>{9}, 0));  // another type
  EXPECT_FALSE(A::AddGroup("test123", A::KeyList<SessionLogKey>{Velmark::SessionKey0}));
  const auto copy = A::CopyGroup<K, V>("test123");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->size(), 3u);
  EXPECT_EQ(this->Level(copy->at(first)), this->Initial() + 1);

  // An empty key list is refused and must not reserve the name either; the same name is accepted
  // with keys at the end of the test.
  EXPECT_FALSE(this->Add("empty", A::KeyList<K>()));
  EXPECT_FALSE((A::GetGroup<K, V>("empty")));
  EXPECT_EQ(this->RegistrySize(), 1u);
  EXPECT_TRUE(this->Add("empty", TypeParam::Keys()));
}

TYPED_TEST(GroupKind, LookupsCompareTheTypeExactly) {
  ASSERT_TRUE(this->Add("test123", TypeParam::Keys()));
  // Exactly one of these nine pairs is the kind's own. The near misses matter most: unsigned int
  // against int, float ranges against double ranges, and an enumeration against int must not be
  // converted into a match.
  this->template ExpectFoundOnlyAsOwnType<int, int>("test123");
  this->template ExpectFoundOnlyAsOwnType<unsigned int, int>("test123");
  this->template ExpectFoundOnlyAsOwnType<int, A::Statistic>("test123");
  this->template ExpectFoundOnlyAsOwnType<SurfaceRendererInteropResult, int>("test123");
  this->template ExpectFoundOnlyAsOwnType<DoubleRange, int>("test123");
  this->template ExpectFoundOnlyAsOwnType<IntRange, int>("test123");
  this->template ExpectFoundOnlyAsOwnType<value_range<float>, int>("test123");
  this->template ExpectFoundOnlyAsOwnType<SessionLogKey, A::Statistic>("test123");
  this->template ExpectFoundOnlyAsOwnType<SessionLogKey, int>("test123");
  // Names are compared byte for byte.
  EXPECT_FALSE((A::GetGroup<typename TypeParam::K, typename TypeParam::V>("test1234")));
  EXPECT_FALSE((A::CopyGroup<typename TypeParam::K, typename TypeParam::V>("Test123")));
}

TYPED_TEST(GroupKind, RemovedGroupLivesOnForItsHolder) {
  using K = typename TypeParam::K;
  using V = typename TypeParam::V;
  ASSERT_TRUE(this->Add("test123", TypeParam::Keys()));
  // Shares ownership of the map, which is what keeps it alive after the registry lets go of it.
  const A::GroupPtr<K, V> held = A::GetGroup<K, V>("test123");
  ASSERT_TRUE(held);

  EXPECT_TRUE(A::RemoveGroup("test123"));
  // The second removal answers false because the first one took the name out.
  EXPECT_FALSE(A::RemoveGroup("test123"));
  EXPECT_FALSE(A::RemoveGroup("test1234"));
  EXPECT_FALSE((A::GetGroup<K, V>("test123")));
  EXPECT_FALSE(this->RaiseByOperation("test123", TypeParam::Keys().front()));

  // The holder's map is whole and usable; a new group of the name starts
  // afresh and shares nothing with it.
  EXPECT_EQ(held->size(), 3u);
  // Raises only the held map, so that a new group sharing its storage would start one level too
  // high.
  this->Raise(*held, TypeParam::Keys().front());
  ASSERT_TRUE(this->Add("test123", TypeParam::Keys()));
  const A::GroupPtr<K, V> fresh = A::GetGroup<K, V>("test123");
  // The old map is still held, so its address cannot have been reused and different pointers do
  // mean different maps.
  EXPECT_NE(fresh, held);
  EXPECT_EQ(this->Level(fresh->at(TypeParam::Keys().front())), this->Initial());
  EXPECT_EQ(this->Level(held->at(TypeParam::Keys().front())), this->Initial() + 1);
}

TYPED_TEST(GroupKind, ClearGroupsEmptiesTheRegistry) {
  using K = typename TypeParam::K;
  using V = typename TypeParam::V;
  A::ClearGroups();  // on an empty registry
  EXPECT_EQ(this->RegistrySize(), 0u);
  ASSERT_TRUE(this->Add("a", TypeParam::Keys()));
  // A counter group beside the kind's own, so that clearing is also tried on a registry of mixed
  // types.
  ASSERT_TRUE(A::AddGroup("b", A::KeyList<int>{1}, 0));
  A::ClearGroups();
  EXPECT_EQ(this->RegistrySize(), 0u);
  EXPECT_FALSE((A::GetGroup<K, V>("a")));
  EXPECT_FALSE(A::Increment("b", 1, 1));
  EXPECT_FALSE(A::RemoveGroup("a"));
}

TYPED_TEST(GroupKind, CopyIsASnapshot) {
  using K = typename TypeParam::K;
  using V = typename TypeParam::V;
  ASSERT_TRUE(this->Add("test123", TypeParam::Keys()));
  const K key = TypeParam::Keys().back();
  // Not const, because the test changes the copy to see whether the registry follows.
  auto copy = A::CopyGroup<K, V>("test123");
  ASSERT_TRUE(copy);
  this->Raise(*copy, key);
  // The change to the copy must not reach the registered group.
  EXPECT_EQ(this->Level(*A::GetValue<K, V>("test123", key)), this->Initial());

  ASSERT_TRUE(this->RaiseByOperation("test123", key));
  // Raised twice so that the two sides end at different levels. For counters the copy reads 8 and
  // the registry 9; after a single raise both would read 8 and a shared map would go unnoticed.
  ASSERT_TRUE(this->RaiseByOperation("test123", key));
  EXPECT_EQ(this->Level(copy->at(key)), this->Initial() + 1);
  EXPECT_EQ(this->Level(*A::GetValue<K, V>("test123", key)), this->Initial() + 2);
}

// ---- Operations on single values -------------------------------------------------

class Operations : public HostTest {};

// Each step: the operation, its answer, then the values of the keys 1, 2, 3
// and 7 (empty: no such key).
struct CounterStep {
  // Printed when a check fails, as the steps run in one loop.
  const char* what;
  std::function<bool()> op;
  bool answer;
  // Has one entry for each key that the test reads back, in the same order: four in CounterGroup,
  // five in RangedCounterGroup. A shorter list would be read past its end.
  std::vector<boost::optional<int>> after;
};

// The steps build on one another: each starts from the values the previous one left, so adding or
// moving a step changes the expected values after it.
TEST_F(Operations, CounterGroup) {
  ASSERT_TRUE(A::AddGroup("test123", A::KeyList<int>{1, 2, 3}, 0));
  const boost::optional<int> none;
  const std::vector<CounterStep> steps = {
      {"Increment", [] { return A::Increment("test123", 1, 1); }, true, {1, 0, 0, none}},
      {"Increment absent group", [] { return A::Increment("test1234", 1, 1); }, false, {1, 0, 0, none}},
      {"Increment absent key", [] { return A::Increment("test123", 7, 1); }, false, {1, 0, 0, none}},
      {"Increment negative", [] { return A::Increment("test123", 3, -4); }, true, {1, 0, -4, none}},
      {"SetValue", [] { return A::SetValue("test123", 2, 2); }, true, {1, 2, -4, none}},
      {"SetValue absent group", [] { return A::SetValue("test1234", 2, 5); }, false, {1, 2, -4, none}},
      {"SetValue absent key", [] { return A::SetValue("test123", 7, 5); }, false, {1, 2, -4, none}},
      {"ResetGroup", [] { return A::ResetGroup<int>("test123", 3); }, true, {3, 3, 3, none}},
      {"ResetGroup absent group", [] { return A::ResetGroup<int>("test1234", 0); }, false, {3, 3, 3, none}},
      {"IncrementInRange on a counter group",
       [] { return A::IncrementInRange("test123", 1, 1); },
       false,
       {3, 3, 3, none}},
      {"AddSample on a counter group", [] { return A::AddSample<int>("test123", 1, 1.0); }, false, {3, 3, 3, none}},
  };
  for (const CounterStep& step : steps) {
    EXPECT_EQ(step.op(), step.answer) << step.what;
    // Key 7 is read after each step too. It must stay empty, which shows that a refused operation
    // on an absent key does not insert it.
    const int keys[] = {1, 2, 3, 7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ((A::GetValue<int, int>("test123", keys[i])), step.after[i]) << step.what;
  }
  EXPECT_EQ((A::CopyGroup<int, int>("test123")->size()), 3u);
  EXPECT_FALSE((A::GetValue<int, int>("test1234", 1)));
}

TEST_F(Operations, RangedCounterGroup) {
  ASSERT_TRUE(A::AddGroup("test123",
                          A::KeyList<IntRange>{IntRange(1, 5), IntRange(3, 8), IntRange(6, 10), IntRange(11, 15)}, 0));
  const boost::optional<int> none;
  // Values of [1, 5], [3, 8], [6, 10], [11, 15] and the key [1, 3].
  const std::vector<CounterStep> steps = {
      {"value on a low bound", [] { return A::IncrementInRange("test123", 1, 1); }, true, {1, 0, 0, 0, none}},
      {"overlapping ranges", [] { return A::IncrementInRange("test123", 4, 5); }, true, {6, 5, 0, 0, none}},
      {"shared neighbourhood, form adding one",
       [] { return A::IncrementInRange("test123", 6); },
       true,
       {6, 6, 1, 0, none}},
      {"high bound", [] { return A::IncrementInRange("test123", 15, 2); }, true, {6, 6, 1, 2, none}},
      {"outside every range", [] { return A::IncrementInRange("test123", 16, 1); }, true, {6, 6, 1, 2, none}},
      {"absent group", [] { return A::IncrementInRange("test1234", 4, 1); }, false, {6, 6, 1, 2, none}},
      {"other value type", [] { return A::IncrementInRange("test123", 4.0, 1); }, false, {6, 6, 1, 2, none}},
      {"Increment by exact key", [] { return A::Increment("test123", IntRange(11, 15), 1); }, true, {6, 6, 1, 3, none}},
      {"SetValue", [] { return A::SetValue("test123", IntRange(1, 5), 2); }, true, {2, 6, 1, 3, none}},
      {"SetValue with a contained range",
       [] { return A::SetValue("test123", IntRange(1, 3), 9); },
       false,
       {2, 6, 1, 3, none}},
      {"ResetGroup", [] { return A::ResetGroup<IntRange>("test123", 3); }, true, {3, 3, 3, 3, none}},
  };
  for (const CounterStep& step : steps) {
    EXPECT_EQ(step.op(), step.answer) << step.what;
    // [1, 3] lies inside [1, 5] but was not added, so reading it must give empty even after
    // SetValue was tried with it.
    const IntRange keys[] = {IntRange(1, 5), IntRange(3, 8), IntRange(6, 10), IntRange(11, 15), IntRange(1, 3)};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ((A::GetValue<IntRange, int>("test123", keys[i])), step.after[i]) << step.what << " key " << i;
    }
  }
}

TEST_F(Operations, DoubleRangesCountSharedBoundsInBoth) {
  ASSERT_TRUE(A::AddGroup("test123", A::KeyList<DoubleRange>{DoubleRange(0, 10), DoubleRange(10, 20)}, 0));
  struct Case {
    double value;
    int first;
    int second;
  };
  // The shared bound 10 counts in both ranges, 20 only in the second. NaN and infinity count in
  // neither, and the operation still answers true.
  const Case cases[] = {{10, 1, 1}, {20, 0, 1},   {0, 1, 0},    {-0.0, 1, 0},
                        {-1, 0, 0}, {20.5, 0, 0}, {kNaN, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}};
  for (const Case& c : cases) {
    // Starts each case from zero, so the expected counts do not depend on the order of the table.
    ASSERT_TRUE(A::ResetGroup<DoubleRange>("test123", 0));
    EXPECT_TRUE(A::IncrementInRange("test123", c.value)) << c.value;
    EXPECT_EQ((A::GetValue<DoubleRange, int>("test123", DoubleRange(0, 10))), c.first) << c.value;
    EXPECT_EQ((A::GetValue<DoubleRange, int>("test123", DoubleRange(10, 20))), c.second) << c.value;
  }
}

TEST_F(Operations, StatisticsGroup) {
  ASSERT_TRUE(A::AddGroup("stats", A::KeyList<SessionLogKey>{Velmark::SessionKey0}));
  // A sample for an absent key is refused and must not create the key, hence the size of 1 below.
  EXPECT_FALSE(A::AddSample("stats", SessionLogKey(1), 1.0));
  EXPECT_FALSE((A::GetValue<SessionLogKey, A::Statistic>("stats", SessionLogKey(1))));
  EXPECT_EQ((A::CopyGroup<SessionLogKey, A::Statistic>("stats")->size()), 1u);

  // The three samples give a minimum of 1, a maximum of 3 and an average of 6 / 3 = 2.
  for (const double sample : {1.0, 2.0, 3.0}) EXPECT_TRUE(A::AddSample("stats", Velmark::SessionKey0, sample));
  const auto copy = A::GetValue<SessionLogKey, A::Statistic>("stats", Velmark::SessionKey0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetCount(), 3u);
  EXPECT_EQ(copy->GetMin(), 1.0);
  EXPECT_EQ(copy->GetMax(), 3.0);
  EXPECT_EQ(copy->GetAverage(), 2.0);
  // The fourth sample goes to the registered statistic; the copy taken before it must still count
  // 3.
  EXPECT_TRUE(A::AddSample("stats", Velmark::SessionKey0, 10.0));
  EXPECT_EQ(copy->GetCount(), 3u);

  // Count operations do not find a statistics group, nor AddSample a counter group.
  EXPECT_FALSE(A::Increment("stats", Velmark::SessionKey0, 1));
  EXPECT_FALSE(A::SetValue("stats", Velmark::SessionKey0, 1));
  EXPECT_FALSE(A::IncrementInRange("stats", 1.0));
  // The form with a value resets counters and the form without one resets statistics, so each must
  // refuse a group of the other sort.
  EXPECT_FALSE(A::ResetGroup<SessionLogKey>("stats", 0));
  ASSERT_TRUE(A::AddGroup("counts", A::KeyList<SessionLogKey>{Velmark::SessionKey0}, 0));
  EXPECT_FALSE(A::AddSample("counts", Velmark::SessionKey0, 1.0));
  EXPECT_FALSE(A::ResetGroup<SessionLogKey>("counts"));

  // Resetting empties the statistic but keeps its key, so GetValue still finds it, with a count of
  // 0.
  EXPECT_TRUE(A::ResetGroup<SessionLogKey>("stats"));
  EXPECT_EQ((A::GetValue<SessionLogKey, A::Statistic>("stats", Velmark::SessionKey0)->GetCount()), 0u);
  EXPECT_FALSE(A::ResetGroup<SessionLogKey>("absent"));
  EXPECT_EQ(Take(), std::vector<std::string>{});  // the Accumulator reports nothing
}

// Counts stop at the limits of int instead of overflowing, in both count
// operations.
TEST_F(Operations, CountsSaturate) {
  struct Case {
    int start;
    int delta;
    int result;
  };
  // INT_MAX - 1 plus 5 would be 2147483651 and stops at 2147483647. Opposite signs cannot
  // overflow, so INT_MAX plus INT_MIN must give exactly -1, and INT_MAX - 1 plus 1 reaches the
  // limit without being cut.
  const Case cases[] = {
      {INT_MAX - 1, 5, INT_MAX},  {INT_MAX, 1, INT_MAX},  {INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN + 1, -5, INT_MIN}, {INT_MIN, -1, INT_MIN}, {INT_MIN, INT_MIN, INT_MIN},
      {INT_MAX, INT_MIN, -1},     {INT_MIN, INT_MAX, -1}, {5, -10, -5},
      {INT_MAX - 1, 1, INT_MAX},
  };
  ASSERT_TRUE(A::AddGroup("counts", A::KeyList<int>{1}, 0));
  ASSERT_TRUE(A::AddGroup("ranges", A::KeyList<IntRange>{IntRange(0, 10)}, 0));
  for (const Case& c : cases) {
    ASSERT_TRUE(A::SetValue("counts", 1, c.start));
    EXPECT_TRUE(A::Increment("counts", 1, c.delta));
    EXPECT_EQ((A::GetValue<int, int>("counts", 1)), c.result) << c.start << " + " << c.delta;

    // The same case through the ranged operation; 5 lies inside the only range, so its counter
    // takes the whole delta.
    ASSERT_TRUE(A::SetValue("ranges", IntRange(0, 10), c.start));
    EXPECT_TRUE(A::IncrementInRange("ranges", 5, c.delta));
    EXPECT_EQ((A::GetValue<IntRange, int>("ranges", IntRange(0, 10))), c.result) << c.start << " + " << c.delta;
  }
}

// ---- Exception safety ---------------------------------------------------------

bool RegistryLockIsFree() {
  bool free = false;
  // The lock is recursive, so TryLock on the thread that holds it would succeed. Only another
  // thread can tell whether it is held.
  std::thread probe([&free] {
    moxcore::threads::RecursiveMutex& lock = A::GetGroupManagerLock();
    free = lock.TryLock();
    // Given back by the thread that took it, before that thread ends; otherwise the probe itself
    // would leave the lock held.
    if (free) lock.Unlock();
  });
  // The result is read only after the join, so a plain bool is enough.
  probe.join();
  return free;
}

// The public guard: held for its scope, nested on one thread, and given back
// when an exception leaves the scope.
TEST(RegistryLockGuard, HoldsTheLockForItsScope) {
  {
    const A::RegistryLock outer;
    EXPECT_FALSE(RegistryLockIsFree());
    { const A::RegistryLock inner; }
    // The inner guard has ended here, but the outer hold must remain.
    EXPECT_FALSE(RegistryLockIsFree()) << "the inner guard released the outer one's hold";
  }
  EXPECT_TRUE(RegistryLockIsFree());
  try {
    const A::RegistryLock lock;
    throw std::runtime_error("host");
  } catch (const std::runtime_error&) {
  }
  // Leaving the scope through the exception must run the guard's destructor, just as a normal exit
  // does.
  EXPECT_TRUE(RegistryLockIsFree());
}

// Every allocation AddGroup makes from the host allocator is made to fail in
// turn: the failure reaches the caller, the lock is free, the registry is as
// before; the next attempt gets one allocation further.
TEST_F(Operations, AddGroupLeavesTheRegistryUnchangedWhenAllocationFails) {
  using moxcore::allocator::MemoryRecycler;
  ASSERT_TRUE(A::AddGroup("kept", A::KeyList<int>{1, 2}, 0));
  // Gives the bystander group a value other than its initial one, so that a registry rebuilt after
  // a failure would show.
  ASSERT_TRUE(A::Increment("kept", 2, 5));
  A::KeyList<DoubleRange> ranges;
  // Ten ranges from [0, 10] to [90, 100]. Both key lists are built before a failure is armed, so
  // their own allocations cannot use it up.
  for (int i = 0; i < 10; ++i) ranges.emplace_back(i * 10.0, i * 10.0 + 10.0);
  A::KeyList<SessionLogKey> statisticKeys{Velmark::SessionKey0, SessionLogKey(1)};

  const std::vector<std::pair<const char*, std::function<bool()>>> builds = {
      {"ranged", [&ranges] { return A::AddGroup("frame_blit_time", ranges, 0); }},
      {"statistics", [&statisticKeys] { return A::AddGroup("SessionLogging", statisticKeys); }},
  };
  for (const auto& build : builds) {
    int failures = 0;
    // Ends at the first n beyond the number of allocations one build makes. If a build makes
    // three, then n = 1, 2 and 3 fail and n = 4 succeeds.
    for (std::uint64_t n = 1;; ++n) {
      // Stops the loop if the build keeps failing and never gets through.
      ASSERT_LT(n, 1000u) << build.first;
      MemoryRecycler::FailNthAllocation(n);
      bool created = false;
      try {
        created = build.second();
      } catch (const std::bad_alloc&) {
        // Disarmed first, so that the checks below cannot run into a pending failure.
        MemoryRecycler::FailNthAllocation(0);
        ++failures;
        // Probed before this thread takes the lock itself on the next line, which would make the
        // answer false.
        EXPECT_TRUE(RegistryLockIsFree()) << build.first << " n=" << n;
        A::RegistryLock lock;
        // Only "kept" may be registered: the failed build must not leave its name behind.
        EXPECT_EQ(A::GetGroupManager().size(), 1u) << build.first << " n=" << n;
        EXPECT_EQ((A::GetValue<int, int>("kept", 2)), 5) << build.first << " n=" << n;
        continue;
      }
      // On success the armed failure was not reached and would otherwise hit a later allocation.
      MemoryRecycler::FailNthAllocation(0);
      EXPECT_TRUE(created) << build.first;
      break;
    }
    // The group map's nodes and buckets and the registry's node and buckets.
    EXPECT_GE(failures, 3) << build.first;
    // The label's first letter selects the name of the group just built, so a further build needs
    // its own case here. Removing the group brings the registry back to one entry, which the next
    // build's checks expect.
    ASSERT_TRUE(A::RemoveGroup(build.first[0] == 'r' ? "frame_blit_time" : "SessionLogging"));
  }
  // After all the failures the registry must still accept a new group and find the old one.
  EXPECT_TRUE(A::AddGroup("later", A::KeyList<int>{1}, 0));
  EXPECT_TRUE(A::Increment("kept", 1, 1));
}

}  // namespace
