// Distance clustering: the hierarchical driver (closest pair first, over a store of every pairwise
// distance) and the random driver (a random open tuple with its nearest partner), with the
// suppression of isolated tuples and the split merge that they share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

int hierachicalMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
        EquivalenceClass* finalOut = nullptr);
int randomMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
               EquivalenceClass* finalOut = nullptr);

// ---------------------------------------------------------------------------------------------
// The distance store.
//
// It holds one entry for every pair of two open tuples (proEqClass) and for every pair of an
// open and a filed tuple (finalEqClass). An entry is live from its insertion until one of its two
// tuples has its entries removed; removals never change the order of the others. Entries are
// ordered by distance, then by insertion; the band layout (bands of slotWidth) only survives as
// the band count that printDistStorage walks.
//
// Layout: every tuple that has entries is a node. An open node keeps a copy of each of its
// entries (distance, other node, insertion number) in a min-heap on distance, the latest ones in
// a small inbox first, so its nearest distance is the smaller of the heap's top and the inbox's
// least; filed nodes keep nothing, since every entry has an open side.
// Removing a tuple's entries kills its node; the copies that other nodes hold are dropped when
// they come to the top of a heap or when a full heap is compacted. A tuple whose entries are made
// again gets a new node. The storage keeps a min-tree over the open nodes' heap tops (a lower
// bound while a top is stale), so the smallest distance of the store is its root.
// ---------------------------------------------------------------------------------------------

// One pairwise distance as the store hands it out.
struct DistEntry {
  float dist = 0;
  EquivalenceTuple* eqTuple1 = nullptr;  // the tuple with the smaller id
  EquivalenceTuple* eqTuple2 = nullptr;  // the tuple with the larger id
};

// An entry as an open node holds it. The two copies of an entry between open tuples share seq.
struct DistItem {
  float dist = 0;
  uint32_t partner = 0;  // the other node
  uint32_t seq = 0;      // insertion number: the earlier entry wins a tie
};

struct DistNode {
  static constexpr int kInbox = 16;
  EquivalenceTuple* tuple = nullptr;  // owned by its class; read only while the node is alive
  int id = 0;
  bool alive = false;
  bool open = false;            // a proEqClass tuple: holds a copy of each of its entries
  int noOfInbox = 0;            // copies in its inbox (Hash::inbox), not yet in the heap
  std::vector<DistItem> heap;   // min-heap on dist, with copies whose other node died
  uint32_t nearPartner = UINT32_MAX;  // the partner of the last nearest distance found
  float nearDist = 0;                 // that distance
};

// The index by tuple: the live node of every id, and through the open nodes every entry.
struct Hash {
  int noOfSlot = 0;           // the sizing figure it was created with; no result depends on it
  std::vector<int> nodeOfId;  // id -> live node, or -1
  std::vector<DistNode> nodes;
  std::vector<DistItem> inbox;  // DistNode::kInbox slots per node
  int noOfLiveNode = 0;
  uint64_t nextSeq = 0;       // insertion numbers are renumbered before they pass 32 bits
};

// The order by distance: a min-tree over the heap tops of the open nodes.
struct DistStorage {
  float slotWidth = 5.0f;
  int noOfSlot = 0;            // bands of the band layout; grows to hold any distance
  int capacity = 0;            // leaves of the tree (a power of two)
  std::vector<float> tree;     // tree[1] is the root; leaf i sits at capacity + i
  std::vector<int> leafNode;   // node at each leaf, or -1
  std::vector<int> leafOfId;   // id -> leaf of its open node, or -1
  std::vector<int> freeLeaves;
};

// Returns the entry for the pair, the tuple with the smaller id in eqTuple1 (with equal ids, b).
DistEntry distEntry_new(float dist, EquivalenceTuple* a, EquivalenceTuple* b);
// Returns an empty index; noOfSlot is kept as a figure only.
Hash hash_new(int noOfSlot);
// Returns an empty storage of trunc(maxDist / slotWidth) + 2 bands.
DistStorage distStorage_new(float slotWidth, float maxDist);
// Returns the band of a distance: trunc(dist / slotWidth) in double precision.
int kDist_bandOf(const DistStorage& storage, float dist);

// Gives the tuple a new node (open: it keeps its entries and takes part in the minimum). The
// tuple's previous node, if still alive, must have been removed first.
void kDist_registerTuple(Hash& hash, DistStorage& storage, EquivalenceTuple* tuple, bool open);
// Adds the entry to the open side(s) of its pair. Requires: both tuples have live nodes, one of
// them open, and the pair has no entry yet.
void kDist_insertDistEntry2Hash(Hash& hash, const DistEntry& entry);
// Lowers the minima of the entry's open tuples to its distance; grows the band count to hold it.
void kDist_insertDistEntry2DistStorage(DistStorage& storage, const DistEntry& entry);
// Removes every entry of the tuple with that id from the index (kills its node).
void kDist_removeTupleFromHash(Hash& hash, int id);
// Takes the tuple with that id out of the minimum (after kDist_removeTupleFromHash).
void kDist_removeTupleFromDistStorage(DistStorage& storage, int id);
// Returns the live entry for the pair of ids, in either order, or none. Scans the open side's
// entries: meant for checks, not for the hot path.
std::optional<DistEntry> kDist_findDistEntry(const Hash& hash, int id1, int id2);
// Returns the position of the first tuple with that id in the class, or -1.
int kDist_findEqTupleIndex(int id, const EquivalenceClass& eqClass);
// Returns every live entry, band by band and in insertion order within a band.
std::vector<std::vector<DistEntry>> kDist_entriesByBand(const DistStorage& storage,
                                                        const Hash& hash);
// Prints every band and its entries to standard output and to `file` (diagnostic).
void printDistStorage(FILE* file, const DistStorage& storage, const Hash& hash);

// ---------------------------------------------------------------------------------------------
// Pair distances with suppression.
// ---------------------------------------------------------------------------------------------

// Raises every quasi-identifier of the tuple to the top of its hierarchy, one level table after
// the other from its current level.
void kDist_suppressEquivalenceTuple(EquivalenceTuple& tuple, const GeneralizedAllTable& table,
                                    int noOfAttr);
// Removes every entry of the tuple (its partners are open or filed tuples); `position` receives
// its position in proEqClass, or -1.
void kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(Hash& hash, DistStorage& storage,
                                                               int id,
                                                               const EquivalenceClass& finalEqClass,
                                                               const EquivalenceClass& proEqClass,
                                                               int& position);
// Removes every entry of the tuple (its partners are open tuples); `position` receives its
// position in finalEqClass, or -1.
void kDist_removeAllSatisfiedDistEntryFromHashAndDistStorage(Hash& hash, DistStorage& storage,
                                                             int id,
                                                             const EquivalenceClass& finalEqClass,
                                                             const EquivalenceClass& proEqClass,
                                                             int& position);
// The unsatisfied variant when noOfMember < k, else the satisfied one.
void kDist_removeAllAnyDistEntryFromHashAndDistStorage(int noOfMember, int k, Hash& hash,
                                                       DistStorage& storage, int id,
                                                       const EquivalenceClass& finalEqClass,
                                                       const EquivalenceClass& proEqClass,
                                                       int& position);
// Adds an entry between the tuple and every tuple of the class with another id, in class order.
void kDist_createAllDistEntry(EquivalenceTuple& tuple, const EquivalenceClass& eqClass, Hash& hash,
                              DistStorage& storage, const GeneralizedAllTable& table,
                              const Config& config);
// Gives the tuple a new node and its entries: an open tuple (fewer than k members) with
// proEqClass then finalEqClass, a filed one with proEqClass only.
void kDist_createAllPairsDistEntry(EquivalenceTuple& tuple, const EquivalenceClass& proEqClass,
                                   const EquivalenceClass& finalEqClass, Hash& hash,
                                   DistStorage& storage, const GeneralizedAllTable& table,
                                   const Config& config);
// Gives a just suppressed (filed) tuple a new node and its entries with proEqClass.
void kDist_createAllPairsDistEntrySuppression(EquivalenceTuple& tuple,
                                              const EquivalenceClass& proEqClass,
                                              const EquivalenceClass& finalEqClass, Hash& hash,
                                              DistStorage& storage,
                                              const GeneralizedAllTable& table,
                                              const Config& config);
// Returns the smallest distance of the tuple's entries with tuples of the two classes, or -1.0.
float kDist_findMinDist_proEqTuple(int id, Hash& hash, const EquivalenceClass& first,
                                   const EquivalenceClass& second);
// Returns the suppression threshold of a tuple: (noOfAttr - 1) x noOfMember as a float.
float kDist_suppressionThreshold(const EquivalenceTuple& tuple, int noOfAttr);
// Suppresses the open tuple with that id, files it, and gives it entries with proEqClass.
void kDist_suppressBatch(Hash& hash, DistStorage& storage, int id, EquivalenceClass& finalEqClass,
                         EquivalenceClass& proEqClass, const GeneralizedAllTable& table,
                         const Config& config);
// Fills the store for the initial classes, then suppresses the open tuples whose nearest
// distance exceeds their threshold, from the last position to the first.
void kDist_calculatePairDistanceWithSuppression(Hash& hash, DistStorage& storage,
                                                EquivalenceClass& finalEqClass,
                                                EquivalenceClass& proEqClass,
                                                const GeneralizedAllTable& table,
                                                const Config& config);
// Moves every tuple with at least k members from source to target, both keeping their order.
void kDist_moveSatisfiedEqClass(EquivalenceClass& source, EquivalenceClass& target, int k);
// One suppression pass over proEqClass; a tuple that moves into a suppressed one's position is
// left for the next pass.
void kDist_suppressIteration(Hash& hash, DistStorage& storage, EquivalenceClass& proEqClass,
                             EquivalenceClass& finalEqClass, const Config& config,
                             const GeneralizedAllTable& table);
// Returns the last tuple of proEqClass when the tuple has fewer than k members, else the last of
// finalEqClass (null when that class is empty).
EquivalenceTuple* kDist_getEqTupleFromProcFinal(const EquivalenceTuple& tuple,
                                                EquivalenceClass& proEqClass,
                                                EquivalenceClass& finalEqClass, int k);

// ---------------------------------------------------------------------------------------------
// Minimum-distance merging.
// ---------------------------------------------------------------------------------------------

// The quasi-identifiers in which two tuples differ (level or code), ascending.
struct AttributeList {
  int noOfAttribute = 0;
  std::vector<int> attributes;
};

// Returns the attributes 0 .. noOfAttr - 2 in which a and b differ.
AttributeList kDist_getAttributeList(int noOfAttr, const EquivalenceTuple& a,
                                     const EquivalenceTuple& b);
// Returns the sum of the attributes' weights: the entry count of each one's level-0 table.
long long kDist_getAttributeListWeight(const AttributeList& list, const GeneralizedAllTable& table);
// Returns the entry to merge: smallest distance, then fewest differing attributes, then smallest
// weight, then the earliest inserted; none when the store is empty.
std::optional<DistEntry> kDist_findDistEntryWithMinDist(DistStorage& storage, Hash& hash,
                                                        const GeneralizedAllTable& table,
                                                        int noOfAttr);
// Moves the first c members of the tuple into a new tuple with a copy of its cells and its id;
// none, and nothing changed, when c is not below noOfMember.
std::optional<EquivalenceTuple> kDist_splitEquivalenceTuple(EquivalenceTuple& tuple, int c,
                                                            int noOfAttr);
// Takes the tuple (found by id) out of proEqClass when it has fewer than k members and is
// there, else out of finalEqClass; returns it, or null when neither holds it.
std::unique_ptr<EquivalenceTuple> kDist_removeEqTupleFromProcFinal(EquivalenceClass& proEqClass,
                                                                   EquivalenceClass& finalEqClass,
                                                                   const EquivalenceTuple& tuple,
                                                                   int k);
// Appends the tuple to proEqClass when it has fewer than k members, else to finalEqClass.
EquivalenceTuple* kDist_insertEqTuple2ProcFinal(EquivalenceClass& proEqClass,
                                                EquivalenceClass& finalEqClass,
                                                std::unique_ptr<EquivalenceTuple> tuple, int k);
// Releases the tuple's members, sens and values (its counts drop to 0).
void free_eqClass(EquivalenceTuple& tuple);
// Merges the closest pair of the store (splitting the larger tuple when the pair reaches 2k
// members) and keeps the classes and the store consistent.
void kDist_findMinDistForGeneralization(DistStorage& storage, Hash& hash,
                                        const GeneralizedAllTable& table, const Config& config,
                                        EquivalenceClass& proEqClass,
                                        EquivalenceClass& finalEqClass);

// ---------------------------------------------------------------------------------------------
// Hierarchical and random drivers.
// ---------------------------------------------------------------------------------------------

// Returns the hash sizing figure: 5 up to 200 records, else n x n / 200 - 1 (in 64 bits, capped).
int kDist_hashSize(int noOfRecord);
// Returns (2 x noOfAttr) x noOfRecord / k as a float.
float kDist_maxDist(const Config& config);
// Raises, for the whole table, every quasi-identifier that has a value held by 1 to k - 1
// records, until none has. Throws AlphakError when such an attribute cannot be raised further.
void prepProcessDataSet(DataSet& data, int k, const GeneralizedAllTable& table);

// One random step: a random open tuple merged with its nearest partner.
void kDist_randomGeneralization(const GeneralizedAllTable& table, const Config& config,
                                EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass);
// Returns the distances from the open tuple at position r to every open tuple, then every filed
// one (0.0 for itself).
std::vector<float> kDist_getPairDistance(int r, const EquivalenceClass& finalEqClass,
                                         const EquivalenceClass& proEqClass,
                                         const GeneralizedAllTable& table, const Config& config);
// Returns the combined index (open positions, then n + filed positions) of the nearest partner
// of the open tuple at position r: smallest distance, fewest differing attributes, smallest
// weight, first. Requires: at least one other tuple.
int kDist_getMinDistIndex(int r, const EquivalenceClass& proEqClass,
                          const EquivalenceClass& finalEqClass, const std::vector<float>& dists,
                          const GeneralizedAllTable& table, int noOfAttr);
// Suppresses the first open tuple and files it (the id is not consulted).
void kDist_suppressBatchRandom(int id, EquivalenceClass& finalEqClass,
                               EquivalenceClass& proEqClass, const GeneralizedAllTable& table,
                               const Config& config);
