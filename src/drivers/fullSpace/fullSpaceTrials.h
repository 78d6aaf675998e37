// The trials of the full-space search: the projections of the starting class onto an attribute
// set, the grouping of a candidate vector's keys and its verdict, and the checking of one set's
// vectors in order. Shared by the trials and the driver of this folder only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "fullSpace.h"

namespace fullspace_detail {

// Groups of equal merge keys, numbered in order of first appearance (open addressing).
class KeyGroups {
 public:
  void reset(int expected) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(expected)) size <<= 1;
    slot_.assign(size, 0);
    mask_ = size - 1;
    key.clear();
    members.clear();
    sens.clear();
  }
  // Returns the group of `k`, opening a new one (with zero counts) when it is new.
  int add(Key k) {
    size_t h = hash(k) & mask_;
    while (slot_[h] != 0) {
      const int g = slot_[h] - 1;
      if (key[g] == k) return g;
      h = (h + 1) & mask_;
    }
    key.push_back(k);
    members.push_back(0);
    sens.push_back(0);
    slot_[h] = static_cast<int>(key.size());
    return static_cast<int>(key.size()) - 1;
  }
  std::vector<Key> key;
  std::vector<int> members, sens;

 private:
  static size_t hash(Key k) {
    uint64_t x = static_cast<uint64_t>(k) + 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(x ^ (x >> 31));
  }
  std::vector<int> slot_;
  size_t mask_ = 0;
};

// Groups of equal keys, numbered in order of first appearance: open addressing over entries that
// hold their key, so that a look-up touches one place. A reset only moves to a new stamp; the
// table is cleared when it grows.
class FastGroups {
 public:
  void reset(int expected) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(expected)) size <<= 1;
    if (entries_.size() < size || stamp_ == INT32_MAX) {
      entries_.assign(std::max(size, entries_.size()), Entry{});
      stamp_ = 0;
    }
    mask_ = size - 1;
    ++stamp_;
    count_ = 0;
  }
  // Returns the group of `k`, opening the next one when it is new.
  int add(Key k) {
    uint64_t x = static_cast<uint64_t>(k) * 0x9e3779b97f4a7c15ull;
    size_t h = static_cast<size_t>(x ^ (x >> 32)) & mask_;
    for (;;) {
      Entry& e = entries_[h];
      if (e.stamp != stamp_) {
        e.key = k;
        e.group = count_;
        e.stamp = stamp_;
        return count_++;
      }
      if (e.key == k) return e.group;
      h = (h + 1) & mask_;
    }
  }
  int size() const { return count_; }

 private:
  struct Entry {
    Key key = 0;
    int group = 0;
    int stamp = 0;
  };
  std::vector<Entry> entries_;
  size_t mask_ = 0;
  int stamp_ = 0;
  int count_ = 0;
};

// The groups of one trial: per group the first projection tuple that went into it, and the
// summed counts, in order of first appearance.
struct TrialGrouping {
  std::vector<int> genLevel;  // the vector tried
  std::vector<int> rep, members, sens;
};

// The scratch of one attribute set's work; each thread has its own.
struct SetScratch {
  KeyGroups groups;
  FastGroups fast;
  std::vector<int> rep;          // splitting: the first tuple of each new group
  std::vector<int64_t> counts;   // splitting: members << 32 + sensitive, per new group
  std::vector<int> slot;   // direct table of dense codes: group + 1, or 0
  std::vector<int> codes;  // the codes of the direct table in use, to clear it afterwards
  std::vector<int> members, sens;  // a trial's groups
  std::vector<const Key*> parts;
  std::vector<const int*> values;
  std::vector<Key> mult;
  std::vector<Key> key, tab, nextTab;  // a fast trial's keys and one pack's ids -> key part
};

// Per attribute set of a pass: the group of every starting tuple over the set's attributes,
// numbered by first appearance. Empty when the set was projected another way.
struct SetGrouping {
  std::vector<int> attrs;
  int noOfGroup = 0;
  std::vector<int> groupOf;         // while the groups are made, and where they are many
  std::vector<uint16_t> groupOf16;  // instead, once made, where they are at most 65536

  bool empty() const { return groupOf.empty() && groupOf16.empty(); }
  // Keeps the groups in two bytes each where they fit.
  void narrow() {
    if (noOfGroup > 0x10000 || groupOf.empty()) return;
    groupOf16.assign(groupOf.begin(), groupOf.end());
    std::vector<int>().swap(groupOf);
  }
  void release() {
    std::vector<int>().swap(groupOf);
    std::vector<uint16_t>().swap(groupOf16);
  }
};

// One quasi-identifier's column over the starting class, raised step by step, for a column that
// stands at one level at every step: its distinct starting values numbered, and per step the
// code each of them is raised to. Every column of a projection is a subset of this one, raised
// through the same tables, so a trial needs only these maps.
struct StepCodes {
  int ids = 0;                           // distinct starting values
  std::vector<int> idOf;                 // per starting tuple: the number of its value
  std::vector<std::vector<int>> code;    // [steps][id]: dense code of the raised value
  std::vector<int> count;                // [steps]: number of codes
  std::vector<std::vector<int>> value;   // [steps][code]: the raised cell's value
  std::vector<int> level;                // [steps]: the level every cell stands at
};

// What every set of a search shares: the starting class in flat form, and per quasi-identifier
// whether its column, raised step by step over the whole starting class, always stands at one
// level. Where it does, the level table of every step is the same for every projection, so a
// projection's tuple order does not matter to its trials, and `steps` holds the column's maps.
struct SearchContext {
  std::function<const EquivalenceClass&()> start;  // the starting class, made on first use
  FlatClass source;
  std::vector<char> oneLevel;
  std::vector<StepCodes> steps;  // per quasi-identifier; filled where oneLevel
  std::vector<int> idRow;        // starting tuple t, attribute a at t * noOfQI + a: steps[a].idOf[t]
  std::vector<Key> weight;       // radix weights of the merge key
};

// A set's projection as the fast trials use it: one tuple per group of starting tuples that
// agree on the set's attributes, given by its first starting tuple, with the summed counts.
struct SetProjection {
  int n = 0;
  std::vector<int> rep;  // the first starting tuple of each
  std::vector<int> members, sens;
  // The listed attributes in packs of consecutive positions whose value ids, taken together,
  // are few: a trial looks each pack up in one table instead of each attribute in its own.
  std::vector<int> packStart;            // first position of each pack; then the list's size
  std::vector<std::vector<int>> column;  // per pack: each tuple's ids in a mixed radix
};

// Each thread's scratch, kept from pass to pass.
using Scratches = tbb::enumerable_thread_specific<SetScratch>;

// Returns the context of a search over the starting class in flat form; `start` makes the
// starting class as tuples when a step needs it.
SearchContext makeContext(FlatClass source, std::function<const EquivalenceClass&()> start,
                          const GeneralizedAllTable& table, const DataSet& data);
// Returns whether the fast trials can run on the set.
bool fastTrialsFit(const GeneralizationDomainSet& set, const SearchContext& ctx);
// Returns the position in `previous` of the grouping that the set's grouping is split from (of
// the sets that hold all its attributes but one, the one whose split looks up the fewest
// pairs), with that one attribute in *extra; -1 when there is none.
int parentGrouping(const SearchContext& ctx, const AttrList& list,
                   const std::vector<SetGrouping>& previous, int& extra);
// Tests every untested vector of one set in vector order, marking passes and their parents,
// and stores in `distortions` (when given) the distortion of every vector that passes.
// Returns the set's grouping for the next pass. The set's grouping is split from `parent`'s
// (chosen by parentGrouping, with its attribute `extra`) when given; once split, the parent's
// grouping is released when *parentUsers falls to 0.
SetGrouping checkSet(GeneralizationDomainSet& set, const SearchContext& ctx, const Config& config,
                     const DataSet& data, const GeneralizedAllTable& table, SetGrouping* parent,
                     int extra, std::atomic<int>* parentUsers, std::vector<double>* distortions,
                     SetScratch& scratch);

}  // namespace fullspace_detail
