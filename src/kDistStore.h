// The distance store of the hierarchical driver, in memory linear in the number of tuples.
//
// There is one entry for every pair of an open tuple (proEqClass) and another tuple, none for two
// filed ones (finalEqClass). An entry is made when the later of its two tuples has its entries
// made; entries are ordered by distance, then by the count and the weight of the
// quasi-identifiers in which the pair differs, then by insertion. The store keeps no entry. It
// keeps, for every open tuple, its best partner (its least entry), and a min-tree over the open
// tuples gives the least entry of all; an entry's insertion number follows from the events at
// which its tuples had their entries made (see PairKey).
//
// A best partner is looked for again only when it leaves the store, and then only if none of the
// entries made since beats what it was; a tuple whose entries are made again leaves and comes
// back. The distance loops run in parallel; no result depends on how they are split.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "kDistCost.h"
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
  // Open tuples only: a new entry at a distance above the gate cannot change the tuple's best
  // partner; bestOf is the best partner's id (for an orphan, that of the best new entry), or -1.
  std::vector<float> gate;
  std::vector<int> bestOf;
  std::vector<char> dirty;  // its best partner changed during the current loop
  int size() const { return static_cast<int>(ids.size()); }
};

enum class BestState : uint8_t {
  Valid,   // partner/best is the tuple's least entry
  Orphan,  // its best partner left; partner/best is the least entry made since, if any
  Rescan,  // to be found by a scan of every partner
};

// What the store knows of one tuple id.
struct StoreTuple {
  EquivalenceTuple* tuple = nullptr;  // owned by its class
  int set = -1;                       // -1 not in the store, 0 open, 1 filed
  int dense = -1;                     // position in its set
  // Open tuples:
  BestState state = BestState::Valid;
  int partner = -1;                   // id of the best partner, or -1 when there is none
  PairKey best;
  bool tied = false;  // another entry may share best's distance, count and weight
  bool pending = false;  // listed in Hash::pending
  // An orphan's old best entry: every entry older than the orphaning comes after it, and only
  // when boundTied may one share its distance, count and weight.
  float boundDist = 0;
  int boundCount = 0;
  long long boundWeight = 0;
  bool boundTied = false;
};

// The store's tuples and their best partners.
struct Hash {
  int noOfSlot = 0;  // the sizing figure it was created with; no result depends on it
  const Config* config = nullptr;
  const GeneralizedAllTable* table = nullptr;
  DistanceTable costs;
  TupleSet open, filed;
  std::vector<StoreTuple> byId;
  std::vector<int> pending;  // open ids whose best partner must be settled before it is read
  std::vector<int> staleLeaves;  // ids settled without the min-tree at hand
  uint64_t clock = 1;        // the next event
  uint64_t firstLater = 1;   // the first event after the initial pass
};

// The order by distance: a min-tree over the open tuples' best entries, by id.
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

// Fills an empty store with the tuples of the two classes and finds every open tuple's best
// partner, printing "   ~~~ %d ~~~~\n" for open positions 0, 100, 200, ... Throws the error of the
// first pair, in the order of the initial pass, that cannot be measured.
void kDist_fillStore(Hash& hash, DistStorage& storage, const EquivalenceClass& proEqClass,
                     const EquivalenceClass& finalEqClass, const GeneralizedAllTable& table,
                     const Config& config);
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
