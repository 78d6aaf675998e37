// The partition is a Hoare partition with the first key as pivot and both comparisons reversed,
// so larger keys come first; the scans stop at keys equal to the pivot, which fixes the order in
// which equal keys come out.
//
// On ordered input that scheme makes partitions of one element after scanning the whole range,
// n^2 / 2 steps. To keep the exact permutation at O(n log n) cost, a scan that runs long switches
// to a min/max segment tree over the keys, which finds the position where the literal scan would
// stop in logarithmic time; swaps keep the tree up to date while it exists. The swaps and split
// points are those of the literal scheme, only found faster.
#include "qsort.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "sink.h"

namespace {

// Literal scan steps allowed before a scan asks the tree; the budget doubles each time a tree
// does not pay for itself, up to kMaxScanBudget, and falls back when one does.
constexpr int kScanBudget = 48;
constexpr int kMaxScanBudget = 1 << 14;
// Ranges shorter than this are always scanned literally.
constexpr int kTreeMinRange = 512;

// Min and max of blocks of kBlock consecutive keys, and of every power-of-two run of blocks
// above them: a query descends to a block and scans its few keys, so the tree takes a fraction
// of the keys' own memory (a tree over single keys would take four times as much as they do).
template <class K>
class MinMaxTree {
 public:
  static constexpr int kBlock = 8;

  // Rebuilds the tree over key[base .. base + n - 1], reusing its memory.
  void build(const K* key, int base, int n) {
    key_ = key;
    base_ = base;
    n_ = n;
    const int blocks = (n + kBlock - 1) / kBlock;
    size_ = 1;
    while (size_ < blocks) size_ <<= 1;
    mn_.assign(2 * size_, std::numeric_limits<K>::max());
    mx_.assign(2 * size_, std::numeric_limits<K>::lowest());
    for (int b = 0; b < blocks; ++b) leaf(b);
    for (int v = size_ - 1; v >= 1; --v) pull(v);
  }
  // The key at pos has changed in the key array.
  void update(int pos) {
    const int b = (pos - base_) / kBlock;
    leaf(b);
    for (int v = (size_ + b) >> 1; v >= 1; v >>= 1) pull(v);
  }
  // Largest position p in [l, r] with key[p] >= value, or -1.
  int lastAtLeast(int l, int r, K value) const {
    return lastGE(1, 0, size_ - 1, l - base_, r - base_, value);
  }
  // Smallest position p in [l, r] with key[p] <= value, or -1.
  int firstAtMost(int l, int r, K value) const {
    return firstLE(1, 0, size_ - 1, l - base_, r - base_, value);
  }

 private:
  void leaf(int b) {
    const K* k = key_ + base_ + static_cast<long>(b) * kBlock;
    const int count = static_cast<int>(std::min<long long>(kBlock, n_ - first(b)));
    K lo = k[0], hi = k[0];
    for (int i = 1; i < count; ++i) {
      lo = std::min(lo, k[i]);
      hi = std::max(hi, k[i]);
    }
    mn_[size_ + b] = lo;
    mx_[size_ + b] = hi;
  }
  void pull(int v) {
    mn_[v] = std::min(mn_[2 * v], mn_[2 * v + 1]);
    mx_[v] = std::max(mx_[2 * v], mx_[2 * v + 1]);
  }
  // The first and last position (from base) of block b.
  static long long first(int b) { return static_cast<long long>(b) * kBlock; }
  static long long last(int b) { return first(b) + kBlock - 1; }
  // Over blocks nl .. nr, that is positions first(nl) .. last(nr).
  int lastGE(int v, int nl, int nr, int l, int r, K value) const {
    if (last(nr) < l || first(nl) > r || mx_[v] < value) return -1;
    if (nl == nr) {
      const int lo = static_cast<int>(std::max<long long>(l, first(nl)));
      const int hi = static_cast<int>(std::min<long long>(r, last(nl)));
      for (int p = hi; p >= lo; --p)
        if (key_[base_ + p] >= value) return p + base_;
      return -1;
    }
    int mid = (nl + nr) / 2;
    int p = lastGE(2 * v + 1, mid + 1, nr, l, r, value);
    return p >= 0 ? p : lastGE(2 * v, nl, mid, l, r, value);
  }
  int firstLE(int v, int nl, int nr, int l, int r, K value) const {
    if (last(nr) < l || first(nl) > r || mn_[v] > value) return -1;
    if (nl == nr) {
      const int lo = static_cast<int>(std::max<long long>(l, first(nl)));
      const int hi = static_cast<int>(std::min<long long>(r, last(nl)));
      for (int p = lo; p <= hi; ++p)
        if (key_[base_ + p] <= value) return p + base_;
      return -1;
    }
    int mid = (nl + nr) / 2;
    int p = firstLE(2 * v, nl, mid, l, r, value);
    return p >= 0 ? p : firstLE(2 * v + 1, mid + 1, nr, l, r, value);
  }
  const K* key_ = nullptr;
  int base_ = 0, n_ = 0, size_ = 1;
  std::vector<K> mn_, mx_;
};

template <class I, class K>
void swapBoth(I* index, K* key, int i, int j) {
  std::swap(key[i], key[j]);
  std::swap(index[i], index[j]);
}

template <class I, class K>
int literalPartition(I* index, K* key, int low, int high) {
  K pivot = key[low];
  int i = low - 1, j = high + 1;
  for (;;) {
    do --j;
    while (key[j] < pivot);
    do ++i;
    while (key[i] > pivot);
    if (i >= j) return j;
    swapBoth(index, key, i, j);
  }
}

// One sort call. A tree is built over the range of a partition whose scan runs long, serves
// every partition nested inside that range, and is dropped when the recursion leaves the range
// or when keeping it up to date costs more than the scan steps it saves (random input, where
// long scans are rare and swaps are many). Building it costs about as much as one literal scan
// of the range, so the sort never does more than a constant factor of the literal work, and
// ordered input, where every scan runs long and swaps are few, costs O(n log n).
template <class I, class K>
class Sorter {
 public:
  Sorter(I* index, K* key, int low, int high) : index_(index), key_(key), low_(low), high_(high) {}

  void sort() { sortRange(low_, high_); }

  int partition(int low, int high) {
    K pivot = key_[low];
    int i = low - 1, j = high + 1;
    bool useTree = high - low + 1 >= kTreeMinRange;
    if (haveTree_ && (low < treeLow_ || high > treeHigh_)) dropTree();
    for (;;) {
      // j: next position from the right whose key is not below the pivot.
      --j;
      for (int steps = 0; key_[j] < pivot; --j) {
        if (useTree && ++steps > budget_) {
          int to = tree(low, high).lastAtLeast(low, j, pivot);
          saved_ += j - to;
          j = to;
          break;
        }
      }
      // i: next position from the left whose key is not above the pivot.
      ++i;
      for (int steps = 0; key_[i] > pivot; ++i) {
        if (useTree && ++steps > budget_) {
          int to = tree(low, high).firstAtMost(i, high, pivot);
          saved_ += to - i;
          i = to;
          break;
        }
      }
      if (i >= j) return j;
      swapBoth(index_, key_, i, j);
      if (haveTree_) {
        tree_.update(i);
        tree_.update(j);
        updateCost_ += 2 * treeDepth_;
        if (updateCost_ > saved_ + (treeHigh_ - treeLow_ + 1) / 2) dropTree();
      }
    }
  }

 private:
  MinMaxTree<K>& tree(int low, int high) {
    if (!haveTree_) {
      tree_.build(key_, low, high - low + 1);
      haveTree_ = true;
      treeLow_ = low;
      treeHigh_ = high;
      treeDepth_ = 1;
      while ((1 << treeDepth_) < high - low + 1) ++treeDepth_;
      saved_ = updateCost_ = 0;
    }
    return tree_;
  }

  // A tree that saved less than its building and upkeep cost makes the next one harder to get.
  void dropTree() {
    haveTree_ = false;
    if (saved_ > 2 * (updateCost_ + (treeHigh_ - treeLow_ + 1)))
      budget_ = kScanBudget;
    else if (budget_ < kMaxScanBudget)
      budget_ *= 2;
  }

  // Recurses into the smaller side and loops on the larger, so the stack stays logarithmic;
  // the two sides are sorted independently, so the order does not change the result.
  void sortRange(int low, int high) {
    while (low < high) {
      int p = partition(low, high);
      if (p - low < high - p) {
        sortRange(low, p);
        low = p + 1;
      } else {
        sortRange(p + 1, high);
        high = p;
      }
    }
  }

  I* index_;
  K* key_;
  int low_, high_;
  MinMaxTree<K> tree_;
  bool haveTree_ = false;
  int treeLow_ = 0, treeHigh_ = -1, treeDepth_ = 0, budget_ = kScanBudget;
  long long saved_ = 0, updateCost_ = 0;
};

// Doubles may hold NaN, which a min/max tree cannot order: sorted literally.
template <class I, class K>
void literalSort(I* index, K* key, int low, int high) {
  while (low < high) {
    int p = literalPartition(index, key, low, high);
    if (p - low < high - p) {
      literalSort(index, key, low, p);
      low = p + 1;
    } else {
      literalSort(index, key, p + 1, high);
      high = p;
    }
  }
}

}  // namespace

void q_swap(int* index, double* key, int i, int j) { swapBoth(index, key, i, j); }
void q_swap_i(int* index, int64_t* key, int i, int j) { swapBoth(index, key, i, j); }
void q_swap_i(int* index, int* key, int i, int j) { swapBoth(index, key, i, j); }
void q_swap_i_indShort(uint16_t* index, int* key, int i, int j) { swapBoth(index, key, i, j); }

int partition(int* index, double* key, int low, int high) {
  return literalPartition(index, key, low, high);
}
int partition_i(int* index, int64_t* key, int low, int high) {
  return Sorter<int, int64_t>(index, key, low, high).partition(low, high);
}
int partition_i(int* index, int* key, int low, int high) {
  return Sorter<int, int>(index, key, low, high).partition(low, high);
}
int partition_i_indShort(uint16_t* index, int* key, int low, int high) {
  return Sorter<uint16_t, int>(index, key, low, high).partition(low, high);
}

void quicksort(int* index, double* key, int low, int high) { literalSort(index, key, low, high); }
void quicksort_i(int* index, int64_t* key, int low, int high) {
  if (low < high) Sorter<int, int64_t>(index, key, low, high).sort();
}
void quicksort_i(int* index, int* key, int low, int high) {
  if (low < high) Sorter<int, int>(index, key, low, high).sort();
}
void quicksort_i_indShort(uint16_t* index, int* key, int low, int high) {
  if (low < high) Sorter<uint16_t, int>(index, key, low, high).sort();
}

void testQsort() {
  int key[6] = {2, 1, 0, 3, 4, 5};
  int index[6] = {0, 1, 2, 3, 4, 5};
  auto show = [&] {
    sink_printf("Value: ");
    for (int v : key) sink_printf("%d ", v);
    sink_printf("\n");
    sink_printf("Index: ");
    for (int v : index) sink_printf("%d ", v);
    sink_printf("\n");
  };
  show();
  sink_printf("Sorting...\n");
  quicksort_i(index, key, 0, 5);
  show();
}
