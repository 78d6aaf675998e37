// The operations that the distance-clustering drivers build on: suppression of isolated tuples,
// the filing of tuples into the open class (proEqClass, fewer than k members) and the filed one
// (finalEqClass), the closest-pair merge with its split, and the upkeep of the distance store
// that goes with them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "kDistStore.h"
#include "readGen.h"

// Returns the position of the first tuple with that id in the class, or -1.
int kDist_findEqTupleIndex(int id, const EquivalenceClass& eqClass);

// ---------------------------------------------------------------------------------------------
// Pair distances with suppression.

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
// Makes the tuple's entries: an open tuple (fewer than k members) with every open then every
// filed tuple, a filed one with the open tuples. Requires: the tuple's previous entries, if any,
// were removed, and the classes hold the store's tuples.
void kDist_createAllPairsDistEntry(EquivalenceTuple& tuple, const EquivalenceClass& proEqClass,
                                   const EquivalenceClass& finalEqClass, Hash& hash,
                                   DistStorage& storage, const GeneralizedAllTable& table,
                                   const Config& config);
// Makes the entries of a just suppressed (filed) tuple with the open tuples.
void kDist_createAllPairsDistEntrySuppression(EquivalenceTuple& tuple,
                                              const EquivalenceClass& proEqClass,
                                              const EquivalenceClass& finalEqClass, Hash& hash,
                                              DistStorage& storage,
                                              const GeneralizedAllTable& table,
                                              const Config& config);
// Returns the smallest distance of the tuple's entries (with tuples of the two classes, which
// hold the store's tuples), or -1.0 when it has none.
float kDist_findMinDist_proEqTuple(int id, Hash& hash, const EquivalenceClass& first,
                                   const EquivalenceClass& second);
// Returns the suppression threshold of a tuple: (noOfAttr - 1) x noOfMember as a float.
float kDist_suppressionThreshold(const EquivalenceTuple& tuple, int noOfAttr);
// Suppresses the open tuple with that id, files it, and makes its entries with proEqClass.
void kDist_suppressBatch(Hash& hash, DistStorage& storage, int id, EquivalenceClass& finalEqClass,
                         EquivalenceClass& proEqClass, const GeneralizedAllTable& table,
                         const Config& config);
// Fills an empty store for the initial classes, then suppresses the open tuples whose nearest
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
// Merges a with b as both drivers do: one tuple when they hold fewer than 2k members together,
// otherwise the one with fewer than k members takes from the other just the members that make
// it k. Returns the tuples that were filed, the merged one first (then, after a split, the
// reduced giver, which keeps its record).
std::vector<EquivalenceTuple*> kDist_mergePair(EquivalenceTuple* a, EquivalenceTuple* b,
                                               const GeneralizedAllTable& table,
                                               const Config& config, EquivalenceClass& proEqClass,
                                               EquivalenceClass& finalEqClass);
// Prints the merge step's line for the pair of tuple ids, to standard output and then the log.
void kDist_printMerging(int id1, int id2);
// Merges the closest pair of the store (splitting the larger tuple when the pair reaches 2k
// members) and keeps the classes and the store consistent.
void kDist_findMinDistForGeneralization(DistStorage& storage, Hash& hash,
                                        const GeneralizedAllTable& table, const Config& config,
                                        EquivalenceClass& proEqClass,
                                        EquivalenceClass& finalEqClass);
