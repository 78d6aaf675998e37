// Progressive generalization: bottom-up driver that publishes trunks, spends the removal budget
// the sensitive ratio allows, and generalizes the attribute of highest entropy each iteration.
#pragma once

#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

// Runs the progressive driver with the shared report frame; returns the status of closing the
// log. Throws AlphakError "This data set cannot satisfy the alpha K anonymity!\n" when the table's
// sensitive share breaks alpha, and a message of its own when the remaining tuples can no longer
// be generalized. Moves the final class into *finalOut after the report when given.
int progressiveMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                    EquivalenceClass* finalOut = nullptr);

// --- Trunk splitting ---

// Returns 1 when the tuple has at least k members, at least ceiling(alpha * k) sensitive ones and
// at most ceiling(alpha * n) sensitive ones; else 0.
int eqClass_isPotentialTrunk(const EquivalenceTuple& tuple, const Config& config);
// Returns the positions of the potential trunks of the class in ascending order; stores their
// number in `count`.
std::vector<int> getListEqClass_PotentialTrunk(const EquivalenceClass& eqClass,
                                               const Config& config, int& count);
// Returns the trunk split off the tuple: all sensitive members, then the first non-sensitive
// ones, as few as alpha needs to host them. The tuple keeps the rest (the stub) with noOfSen 0.
EquivalenceTuple splitEqClass_Trunk(EquivalenceTuple& tuple, const Config& config);
// Returns a copy of the whole tuple; the tuple is left with noOfMember 0 and no members, but
// keeps its noOfSen.
EquivalenceTuple splitEqClass_LastOne(EquivalenceTuple& tuple, const Config& config);
// Splits every potential trunk of proEqClass (all tested before any is split) and appends the
// trunks to finalEqClass in list order. Returns the trunk list; its length goes to `count`.
std::vector<int> removePreciseAlphaTrunk(EquivalenceClass& proEqClass, const Config& config,
                                         EquivalenceClass& finalEqClass, int& count);
// Sets `count` to 0; when proEqClass holds exactly one tuple, appends its whole copy to
// finalEqClass and empties it.
void removeLastOne(EquivalenceClass& proEqClass, const Config& config,
                   EquivalenceClass& finalEqClass, int& count);

// --- Greatest-possible removal ---

// Spends the budget `R`: stubs back to their trunks (trunk i sits at firstIdx + i in
// finalEqClass), then qualifying tuples to finalEqClass; then drops tuples without members.
void removeGreatestPossTuples(EquivalenceClass& proEqClass, const Config& config,
                              EquivalenceClass& finalEqClass, const std::vector<int>& trunkList,
                              int trunkCount, int firstIdx, int R);
// Moves the first `count` members of the stub, with their flags, to the end of the final tuple at
// `position`. Does nothing when count <= 0 or the stub is empty.
void updateFinalEquivalenceClassWithStub(EquivalenceClass& finalEqClass, int position,
                                         EquivalenceTuple& stub, int count);
// Moves tuples that satisfy (alpha, k), whole or one of them in part, from proEqClass to
// finalEqClass, at most `budget` members; positions with a taken flag of 1 are skipped.
void furtherRemoval(EquivalenceClass& finalEqClass, EquivalenceClass& proEqClass,
                    const Config& config, const std::vector<int>& taken, int budget);
// Appends to finalEqClass a tuple of the first `count` members of `tuple`; the tuple keeps the
// rest (noOfMember 0 when all were taken).
void insertFinalEquivalenceClassWithFurtherRemoval(EquivalenceClass& finalEqClass,
                                                   EquivalenceTuple& tuple, int count);

// --- Loop guard ---

// Returns 1 when generalizing attribute `attr` of the class one step would change a value: some
// tuple's code has an entry in the level table of the first tuple's level. 0 for an empty class.
int progressive_canGeneralize(const EquivalenceClass& eqClass, int attr,
                              const GeneralizedAllTable& table);
// Returns the attribute of greatest entropy among those outside senAttrList that can still be
// generalized (lowest number on ties, entropy 0 allowed), or -1 when none can.
int progressive_chooseMovableAttribute(const EquivalenceClass& eqClass, const DataSet& data,
                                       const Config& config, const GeneralizedAllTable& table);
