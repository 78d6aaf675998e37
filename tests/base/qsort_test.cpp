/*
 * Holds the library's sorts to one exact result: keys in descending order, an index array permuted
 * with them, and ties left in the order that a plain Hoare quicksort produces. sortWith starts
 * from the identity index, so the index that comes back shows where each key came from. Small
 * cases compare with written-out results, larger ones run the naive reference and the library on
 * copies of the same keys, and the largest checks order and permutation directly.
 */
#include "qsort.h"

#include <cmath>
#include <numeric>
#include <random>

#include "test_util.h"

namespace {

// The scheme written out naively: Hoare partition, pivot = first key, both comparisons
// reversed, then recursion into low..p and p+1..high.
template <class I, class K>
int naivePartition(I* index, K* key, int low, int high) {
  // A copy, because the first swap may move key[low] away.
  K pivot = key[low];
  int i = low - 1, j = high + 1;
  for (;;) {
    // Both comparisons are strict, so a scan stops at a key equal to the pivot. The pivot itself
    // ends the first pair of scans and the keys just swapped end the later ones, which keeps i and
    // j inside the range without bounds checks.
    do j = j - 1;
    while (key[j] < pivot);
    do i = i + 1;
    while (key[i] > pivot);
    // For low < high the result lies in low..high - 1: i stops at low in the first round, and j
    // either stops there too or moves down at least once more after a swap. Both parts are thus
    // shorter than the range and the recursion ends.
    if (i >= j) return j;
    K k = key[i];
    key[i] = key[j];
    key[j] = k;
    I x = index[i];
    index[i] = index[j];
    index[j] = x;
  }
}

template <class I, class K>
void naiveSort(I* index, K* key, int low, int high) {
  if (low >= high) return;
  int p = naivePartition(index, key, low, high);
  naiveSort(index, key, low, p);
  naiveSort(index, key, p + 1, high);
}

template <class I, class K>
struct Sorted {
  std::vector<I> index;
  std::vector<K> key;
};

template <class I = int, class K>
Sorted<I, K> sortWith(void (*sort)(I*, K*, int, int), std::vector<K> key) {
  Sorted<I, K> s;
  s.key = std::move(key);
  s.index.resize(s.key.size());
  std::iota(s.index.begin(), s.index.end(), I(0));
  // The bounds are inclusive. The size becomes an int before the subtraction, so an empty vector
  // gives high = -1, an empty range.
  sort(s.index.data(), s.key.data(), 0, static_cast<int>(s.key.size()) - 1);
  return s;
}

TEST(Qsort, SelfCheckPrintsKeysAndIndicesBeforeAndAfter) {
  testing::internal::CaptureStdout();
  testQsort();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Value: 2 1 0 3 4 5 \nIndex: 0 1 2 3 4 5 \nSorting...\n"
            "Value: 5 4 3 2 1 0 \nIndex: 5 4 3 0 1 2 \n");
}

// The orders that the groupings inherit, for every variant of the sort.
TEST(Qsort, EqualKeysComeOutInTheSchemesOrder) {
  // For four equal keys the first partition swaps positions 0 and 3, then 1 and 2, giving indices
  // 3 2 1 0 and split 1; each half is then swapped once more, which ends at 2 3 0 1.
  struct Case {
    std::vector<int> key, wantKey, wantIndex;
  } cases[] = {
      {{7, 7, 7, 7}, {7, 7, 7, 7}, {2, 3, 0, 1}},
      {{0, 1, 0, 1, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 0}, {5, 3, 6, 1, 4, 0, 2}},
      {{2, 1, 0, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {5, 4, 3, 0, 1, 2}},
      {{9}, {9}, {0}},
      {{}, {}, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.key));
    std::vector<int64_t> key64(tc.key.begin(), tc.key.end());
    std::vector<double> keyD(tc.key.begin(), tc.key.end());
    // The explicit template arguments choose the overload of quicksort_i.
    auto a = sortWith<int, int64_t>(quicksort_i, key64);
    auto b = sortWith<int, int>(quicksort_i, tc.key);
    auto c = sortWith<uint16_t, int>(quicksort_i_indShort, tc.key);
    auto d = sortWith<int, double>(quicksort, keyD);
    EXPECT_EQ(std::vector<int>(a.key.begin(), a.key.end()), tc.wantKey);
    EXPECT_EQ(b.key, tc.wantKey);
    EXPECT_EQ(c.key, tc.wantKey);
    EXPECT_EQ(std::vector<int>(d.key.begin(), d.key.end()), tc.wantKey);
    EXPECT_EQ(a.index, tc.wantIndex);
    EXPECT_EQ(b.index, tc.wantIndex);
    EXPECT_EQ(std::vector<int>(c.index.begin(), c.index.end()), tc.wantIndex);
    EXPECT_EQ(d.index, tc.wantIndex);
  }
}

TEST(Qsort, EmptyAndSingleRangesAndTheVectorFormLeaveOtherPositionsAlone) {
  std::vector<int64_t> key = {3, 1, 2, 0};
  std::vector<int> index = {0, 1, 2, 3};
  quicksort_i(index.data(), key.data(), 2, 1);  // empty range: high = low - 1
  quicksort_i(index.data(), key.data(), 1, 1);
  EXPECT_EQ(key, (std::vector<int64_t>{3, 1, 2, 0}));
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3}));
  quicksort_i(index.data(), key.data(), 1, 2);  // a sub-range only
  EXPECT_EQ(key, (std::vector<int64_t>{3, 2, 1, 0}));
  EXPECT_EQ(index, (std::vector<int>{0, 2, 1, 3}));
  std::vector<int64_t> none;
  std::vector<int> noIndex;
  quicksort_i(noIndex, none);
  EXPECT_TRUE(none.empty());
}

TEST(Qsort, PartitionReturnsTheSplitAndSwapsBothArrays) {
  std::vector<int64_t> key = {3, 5, 1, 3, 4, 3};
  std::vector<int> index = {0, 1, 2, 3, 4, 5};
  std::vector<int64_t> k2 = key;
  std::vector<int> i2 = index;
  int p = partition_i(index.data(), key.data(), 0, 5);
  EXPECT_EQ(p, naivePartition(i2.data(), k2.data(), 0, 5));
  EXPECT_EQ(key, k2);
  EXPECT_EQ(index, i2);
  // Pivot 3: positions 0 and 5 swap, then 2 and 4, and both scans meet at the 3 in position 3.
  // Keys 0..3 are now at least 3 and keys 4..5 at most 3.
  EXPECT_EQ(p, 3);
  EXPECT_EQ(key, (std::vector<int64_t>{3, 5, 4, 3, 1, 3}));
  EXPECT_EQ(index, (std::vector<int>{5, 1, 4, 3, 2, 0}));
  q_swap_i(index.data(), key.data(), 0, 4);
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(index[0], 2);
  EXPECT_EQ(key[4], 3);
  EXPECT_EQ(index[4], 5);
}

// Ordered comparisons with NaN are false, so both scans stop at it as at a key equal to the pivot.
TEST(Qsort, NaNStopsTheScansOfTheDoubleVariant) {
  double nan = std::nan("");
  std::vector<double> key = {1, nan, 3, 2};
  std::vector<double> k2 = key;
  std::vector<int> i2 = {0, 1, 2, 3};
  naiveSort(i2.data(), k2.data(), 0, 3);
  auto s = sortWith<int, double>(quicksort, key);
  // Only the indices are compared, since NaN is unequal to itself and would make matching key
  // arrays differ.
  EXPECT_EQ(s.index, i2);
}

// Inputs of the shapes that make the literal scans long, and some that do not.
std::vector<int64_t> makeKeys(const std::string& shape, int n, std::mt19937_64& rng) {
  std::vector<int64_t> k(n);
  auto uniform = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int i = 0; i < n; ++i) {
    if (shape == "random") k[i] = uniform(0, 1000000000000LL);
    if (shape == "ascending") k[i] = i;
    if (shape == "descending") k[i] = n - i;
    if (shape == "all-equal") k[i] = 42;
    if (shape == "few-distinct") k[i] = uniform(0, 3);
    if (shape == "ascending-runs") k[i] = i / 37;  // sorted with many equal keys
    if (shape == "nearly-sorted") k[i] = (uniform(0, 99) == 0) ? uniform(0, n) : i;
    // Rises to the middle and falls again: n = 50 climbs from 0 to 25 and ends at 1.
    if (shape == "organ-pipe") k[i] = std::min(i, n - i);
    if (shape == "sawtooth") k[i] = i % 1000;
    if (shape == "descending-noisy") k[i] = n - i + uniform(-3, 3);
  }
  return k;
}

// The fast partition must make exactly the swaps and splits of the literal scheme: the key and
// index permutations must equal those of the naive sort.
TEST(Qsort, EqualsTheNaiveSchemeOnLongAndOrderedInputs) {
  std::mt19937_64 rng(20240607);
  const char* shapes[] = {"random",         "ascending",     "descending", "all-equal",
                          "few-distinct",   "ascending-runs", "nearly-sorted", "organ-pipe",
                          "sawtooth",       "descending-noisy"};
  for (const char* shape : shapes)
    for (int n : {1, 2, 3, 50, 511, 512, 513, 2000, 20000}) {
      SCOPED_TRACE(std::string(shape) + " n=" + std::to_string(n));
      std::vector<int64_t> keys = makeKeys(shape, n, rng);
      auto want = sortWith<int, int64_t>(naiveSort<int, int64_t>, keys);
      auto got = sortWith<int, int64_t>(quicksort_i, keys);
      ASSERT_EQ(got.key, want.key);
      ASSERT_EQ(got.index, want.index);
      // The other index and key types share the scheme.
      if (n <= 2000) {
        std::vector<int> keys32(keys.size());
        // Random keys reach 10^12; the remainder fits an int. It also changes their order, so the
        // naive sort runs again on the reduced keys.
        for (size_t i = 0; i < keys.size(); ++i) keys32[i] = static_cast<int>(keys[i] % 2000000000);
        auto want32 = sortWith<int, int>(naiveSort<int, int>, keys32);
        auto got32 = sortWith<int, int>(quicksort_i, keys32);
        auto gotShort = sortWith<uint16_t, int>(quicksort_i_indShort, keys32);
        ASSERT_EQ(got32.index, want32.index);
        ASSERT_EQ(std::vector<int>(gotShort.index.begin(), gotShort.index.end()), want32.index);
      }
    }
}

TEST(Qsort, SubRangesOfALongArrayMatchTheNaiveScheme) {
  // The index over the keys covers only the range of the call; the keys outside stay put.
  std::mt19937_64 rng(7);
  std::vector<int64_t> keys = makeKeys("ascending", 6000, rng);
  for (int i = 0; i < 6000; i += 3) keys[i] = 100000;  // beyond every key of the range
  std::vector<int64_t> k1 = keys, k2 = keys;
  std::vector<int> i1(6000), i2(6000);
  std::iota(i1.begin(), i1.end(), 0);
  std::iota(i2.begin(), i2.end(), 0);
  naiveSort(i1.data(), k1.data(), 1000, 4999);
  quicksort_i(i2.data(), k2.data(), 1000, 4999);
  // Whole arrays are compared, so a change outside 1000..4999 would show as well.
  EXPECT_EQ(k2, k1);
  EXPECT_EQ(i2, i1);
}

TEST(Qsort, MillionsOfOrderedKeysSortWithoutDeepRecursion) {
  // The naive scheme would recurse about n deep here and take n^2 / 2 steps.
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    const int n = 300000;
    std::vector<int64_t> key(n);
    // Dividing by 3 puts runs of equal keys throughout the ordered input.
    for (int i = 0; i < n; ++i) key[i] = ascending ? i / 3 : (n - i) / 3;
    std::vector<int> index(n);
    std::iota(index.begin(), index.end(), 0);
    std::vector<int64_t> original = key;
    quicksort_i(index, key);
    ASSERT_TRUE(std::is_sorted(key.rbegin(), key.rend()));
    // With n entries and no position seen twice, index is a permutation; together with the key
    // check this shows that no key was lost, doubled or parted from its index.
    std::vector<char> seen(n, 0);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(key[i], original[index[i]]);
      ASSERT_FALSE(seen[index[i]]);
      seen[index[i]] = 1;
    }
  }
}

}  // namespace
