// The distance store of the hierarchical driver, in memory linear in the number of tuples.
//
// There is one entry for every pair of an open tuple (proEqClass) and another tuple, none for two
// filed ones (finalEqClass). An entry is made when the later of its two tuples has its entries
// made; entries are ordered by distance, then by the count and the weight of the
// quasi-identifiers in which the pair differs, then by insertion. The store keeps no entry for
// good. It keeps, for every open tuple, its few nearest entries (a prefix of its entries in that
// order) and a bound below all its other entries, and a min-tree over the open tuples' nearest
// entries gives the least entry of all; an entry's insertion number follows from the events at
// which its tuples had their entries made (see PairKey).
//
// A tuple's partners are scanned again only when every one of its nearest entries has gone; a
// tuple whose entries are made again leaves and comes back, and its new entry joins a nearest
// list when it comes before the bound. The scans walk the tree of the tuples' cells
// (kDistGroups.h) and measure only the subtrees whose bound could hold an entry they need, so
// that a scan costs what the neighbourhood of its tuple holds; where the rows cannot cost every
// pair, every tuple is measured, in parallel. The initial pass scans the open tuples in
// parallel; no result depends on how the loops are split.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "kDistCost.h"
#include "kDistGroups.h"
#include "readGen.h"

// An entry's place in the store's order. Insertion is (event, place): the event at which the
// entry was made, and the partner's place among the tuples that the event's tuple was paired
// with: open ones first, each class in its order. In the initial pass the entry of open positions
// a < b is made in a's scan, the one of an open and a filed tuple in the open one's scan; every
// later entry in the event of the later of its two tuples.
struct PairKey {
  float dist = 0;
  int count = 0;         // quasi-identifiers in which the pair differs
  long long weight = 0;  // their level-0 entry counts, summed
  uint64_t event = 0;
  uint64_t place = 0;
};

// Returns whether a comes before b in the store's order.
inline bool operator<(const PairKey& a, const PairKey& b) {
  if (a.dist != b.dist) return a.dist < b.dist;
  if (a.count != b.count) return a.count < b.count;
  if (a.weight != b.weight) return a.weight < b.weight;
  if (a.event != b.event) return a.event < b.event;
  return a.place < b.place;
}

// One pairwise distance as the store hands it out.
struct DistEntry {
  float dist = 0;
  EquivalenceTuple* eqTuple1 = nullptr;  // the tuple with the smaller id
  EquivalenceTuple* eqTuple2 = nullptr;  // the tuple with the larger id
};

// The tuples of one class as the distance loops read them, in no particular order (a tuple that
// leaves is replaced by the last one).
struct TupleSet {
  std::vector<int32_t> cells;   // noOfQuasi cell numbers per tuple
  std::vector<int> members;
  std::vector<int> ids;
  std::vector<EquivalenceTuple*> tuples;
  std::vector<uint64_t> event;  // when the tuple's entries were made
  std::vector<uint64_t> place;  // its place in its class's order (filed ones: the top bit set)
  // Open tuples only: the distance of the nearest entry, -1 when there is none (the gate, the
  // bound's distance, is kept in the tuple's group).
  std::vector<float> first;
  std::vector<char> dirty;  // its nearest entries changed during the current loop
  int size() const { return static_cast<int>(ids.size()); }
};

// How many nearest entries an open tuple keeps at most (Hash::nearCap: how many it keeps).
constexpr int kNearEntries = 4;

// One of a tuple's nearest entries.
struct NearEntry {
  PairKey key;
  int partner = -1;  // the other tuple's id
};

// What the store knows of one tuple id.
struct StoreTuple {
  EquivalenceTuple* tuple = nullptr;  // owned by its class
  int set = -1;                       // -1 not in the store, 0 open, 1 filed
  int dense = -1;                     // position in its set
  int group = -1, inGroup = -1;       // its group and its position there
  // Open tuples: the nearest entries, in order (near[0] the least), and a key that every other
  // entry of the tuple comes at or after (dist infinite: there is no other).
  int noOfNear = 0;
  NearEntry near[kNearEntries];
  PairKey bound;
  bool pending = false;  // no nearest entry left but other entries: listed in Hash::pending
  int watchedAt = 0;     // size of watchers[id] after its last compaction
};

// The store's tuples and their best partners.
struct Hash {
  int noOfSlot = 0;  // the sizing figure it was created with; no result depends on it
  int nearCap = kNearEntries;  // nearest entries per open tuple, 1 .. kNearEntries
  const Config* config = nullptr;
  const GeneralizedAllTable* table = nullptr;
  DistanceTable costs;
  TupleSet open, filed;
  PartnerGroups groups;
  long long isolated = 0;  // open tuples whose nearest entry lies beyond their threshold
  std::vector<StoreTuple> byId;
  // watchers[p]: the open ids that may hold p among their nearest entries (or may no longer).
  std::vector<std::vector<int>> watchers;
  std::vector<int> pending;      // open ids whose nearest entries must be found by a scan
  std::vector<int> staleLeaves;  // ids rescanned without the min-tree at hand
  // While set, a filed tuple whose every pair must be measured joins without offering its
  // entries to the open tuples (see kDist_endDeferred); deferredAny: one did.
  bool deferFiled = false, deferredAny = false;
  uint64_t clock = 1;        // the next event
  uint64_t firstLater = 1;   // the first event after the initial pass
};

// The order by distance: a min-tree over the open tuples' nearest entries, by id.
struct DistStorage {
  float slotWidth = 5.0f;
  int noOfSlot = 0;       // bands of width slotWidth that the diagnostic print walks at least
  int capacity = 0;       // leaves (a power of two)
  std::vector<int> tree;  // tree[1] is the root; id i's leaf sits at capacity + i; -1 empty
};

// Returns the entry for the pair, the tuple with the smaller id in eqTuple1 (with equal ids, b).
DistEntry distEntry_new(float dist, EquivalenceTuple* a, EquivalenceTuple* b);
// Returns an empty store; noOfSlot is kept as a figure only.
Hash hash_new(int noOfSlot);
// Returns an empty order of trunc(maxDist / slotWidth) + 2 bands.
DistStorage distStorage_new(float slotWidth, float maxDist);
// Returns the band of a distance: trunc(dist / slotWidth) in double precision.
int kDist_bandOf(const DistStorage& storage, float dist);

// Fills an empty store with the tuples of the two classes and finds every open tuple's nearest
// entries, printing "   ~~~ %d ~~~~\n" for open positions 0, 100, 200, ... Throws the error of the
// first pair, in the order of the initial pass, that cannot be measured. With `nearest`, writes
// there the nearest distance of every open position (-1.0 when none), and a tuple whose every
// pair must be measured has its nearest entries found only when they are first needed.
void kDist_fillStore(Hash& hash, DistStorage& storage, const EquivalenceClass& proEqClass,
                     const EquivalenceClass& finalEqClass, const GeneralizedAllTable& table,
                     const Config& config, std::vector<float>* nearest = nullptr);
// Ends a stretch during which the entries of filed tuples whose every pair must be measured were
// not offered to the open tuples (Hash::deferFiled): every open tuple then finds its nearest
// entries again when they are first needed, one scan each instead of one per filed tuple.
void kDist_endDeferred(Hash& hash);
// Makes the tuple's entries (open: with every other tuple of the store; filed: with the open
// ones), as one new event. Requires: the tuple's id is not in the store.
void kDist_addTuple(Hash& hash, DistStorage& storage, EquivalenceTuple& tuple, bool open,
                    const GeneralizedAllTable& table, const Config& config);
// Removes the tuple with that id and all its entries (nothing when it is not in the store).
void kDist_removeTuple(Hash& hash, DistStorage& storage, int id);
// Returns whether the id is in the store (open or filed).
bool kDist_inStore(const Hash& hash, int id);
// Returns the least distance of the tuple's entries, or -1.0 when it has none (or is not in the
// store).
float kDist_nearest(Hash& hash, int id);
// Settles every open tuple and returns whether one of them stands farther from its nearest
// partner than its suppression threshold, (noOfAttr - 1) x noOfMember.
bool kDist_anyIsolated(Hash& hash, DistStorage& storage, int noOfAttr);
// Returns the least entry of the store, or none when it holds none.
std::optional<DistEntry> kDist_leastEntry(Hash& hash, DistStorage& storage);
// Returns the entry for the pair of ids, in either order, or none.
std::optional<DistEntry> kDist_findDistEntry(const Hash& hash, int id1, int id2);
// Returns every entry, band by band and in insertion order within a band (computed: costs a
// distance per entry).
std::vector<std::vector<DistEntry>> kDist_entriesByBand(const DistStorage& storage,
                                                        const Hash& hash);
// Prints every band and its entries to standard output and to `file` (diagnostic).
void printDistStorage(FILE* file, const DistStorage& storage, const Hash& hash);
