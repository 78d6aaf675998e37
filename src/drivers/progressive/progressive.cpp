/*
 * Anonymizes a table by moving members from a working class, proEqClass, to a published one,
 * finalEqClass, until the working class is empty or can no longer change. Each pass of the driver
 * splits trunks off the tuples that qualify, computes a budget over what remains, spends it first
 * on the stubs and then on other qualifying tuples, and generalizes and merges the rest for the
 * next pass. The steps within a pass share positions: the trunk list indexes proEqClass, and trunk
 * i lies at firstIdx + i in finalEqClass, so neither class may be reordered between the split and
 * the end of the removal.
 */
#include "progressive.h"

#include <cstdio>
#include <utility>

#include "distortion.h"
#include "entropy.h"
#include "generalization.h"

// ---------------------------------------------------------------------------------------------
// Trunk splitting

int eqClass_isPotentialTrunk(const EquivalenceTuple& tuple, const Config& config) {
  const int n = tuple.noOfMember;
  const int s = tuple.noOfSen;
  // With k = 4 and alpha = 0.5, a tuple of 10 members with 3 sensitive ones passes all tests: 10
  // >= 4, 3 >= 2 (the bound of 4) and 3 <= 5 (the bound of 10). With 1 sensitive member it fails
  // the second test, with 6 the third.
  if (n < config.k) return 0;
  if (s < alphaBound(config.k, config.alpha)) return 0;
  return alphaBound(n, config.alpha) >= s ? 1 : 0;
}

std::vector<int> getListEqClass_PotentialTrunk(const EquivalenceClass& eqClass,
                                               const Config& config, int& count) {
  std::vector<int> list;
  for (int i = 0; i < eqClass.noOfTuple; ++i)
    if (eqClass_isPotentialTrunk(eqClass[i], config) == 1) list.push_back(i);
  count = static_cast<int>(list.size());
  return list;
}

EquivalenceTuple splitEqClass_Trunk(EquivalenceTuple& tuple, const Config& config) {
  const int n = tuple.noOfMember;
  const int s = tuple.noOfSen;

  // The fewest members whose alpha bound hosts s sensitive ones.
  long long m = alphaMinMembers(s, config.alpha);
  // The comparison is made in long long, so the cast only happens for a value already known to be
  // below n. For a tuple that passed eqClass_isPotentialTrunk the bound of n hosts s, so the
  // minimum does not exceed n.
  int size = m < n ? static_cast<int>(m) : n;
  if (size < 0) size = 0;  // only a tuple without sensitive members could get here

  EquivalenceTuple trunk;
  trunk.values = tuple.values;
  trunk.noOfSen = s;
  trunk.noOfMember = size;
  trunk.id = tuple.id;
  trunk.members.reserve(size);
  trunk.sens.reserve(size);

  // Sensitive members first, then the first non-sensitive ones in member order; whatever is not
  // taken stays behind as the stub, in its order.
  int sensitive = 0;
  // Counted from the flags, since the loop below deals members by flag. For flags 0 1 0 0 1 0 and
  // alpha = 0.5, two sensitive members need size 3, which leaves one free place: the trunk takes
  // positions 1, 4 and 0, the stub keeps 2, 3 and 5.
  for (int i = 0; i < n; ++i) sensitive += (tuple.sens[i] == 1);
  if (sensitive > size) sensitive = size;
  int freePlaces = size - sensitive;

  // Held apart because one pass meets both kinds interleaved, while the trunk lists its sensitive
  // members first; they are appended after the loop.
  std::vector<int> nonSenTaken;
  nonSenTaken.reserve(freePlaces);
  std::vector<int> stubMembers, stubSens;
  stubMembers.reserve(n - size);
  stubSens.reserve(n - size);
  int senLeft = sensitive;
  for (int i = 0; i < n; ++i) {
    if (tuple.sens[i] == 1 && senLeft > 0) {
      trunk.members.push_back(tuple.members[i]);
      trunk.sens.push_back(1);
      --senLeft;
    } else if (tuple.sens[i] != 1 && freePlaces > 0) {
      nonSenTaken.push_back(tuple.members[i]);
      --freePlaces;
    } else {
      stubMembers.push_back(tuple.members[i]);
      stubSens.push_back(tuple.sens[i]);
    }
  }
  for (int member : nonSenTaken) {
    trunk.members.push_back(member);
    trunk.sens.push_back(0);
  }

  // Replaced only now, because the loop above still reads the old lists. The tuple's values stay,
  // so the stub can go on being generalized if the budget does not take it.
  tuple.members = std::move(stubMembers);
  tuple.sens = std::move(stubSens);
  tuple.noOfMember -= size;
  tuple.noOfSen = 0;
  return trunk;
}

EquivalenceTuple splitEqClass_LastOne(EquivalenceTuple& tuple, const Config& config) {
  EquivalenceTuple copy = cloneEquivalenceTuple(tuple, config);
  // The source keeps its noOfSen: the removal budget of this iteration is computed over it.
  tuple.noOfMember = 0;
  tuple.members.clear();
  tuple.sens.clear();
  return copy;
}

// A split leaves its stub in place even when no member remains, so the returned positions stay
// valid for removeGreatestPossTuples, which needs them to find the stubs.
std::vector<int> removePreciseAlphaTrunk(EquivalenceClass& proEqClass, const Config& config,
                                         EquivalenceClass& finalEqClass, int& count) {
  std::vector<int> list = getListEqClass_PotentialTrunk(proEqClass, config, count);
  for (int position : list)
    insertEqTupleIntoEqClass(finalEqClass, splitEqClass_Trunk(proEqClass[position], config));
  return list;
}

void removeLastOne(EquivalenceClass& proEqClass, const Config& config,
                   EquivalenceClass& finalEqClass, int& count) {
  // With a count of 0 the removal step looks for no stubs, and its final sweep then drops the
  // emptied tuple, which ends the driver's loop.
  count = 0;
  if (proEqClass.noOfTuple == 1)
    insertEqTupleIntoEqClass(finalEqClass, splitEqClass_LastOne(proEqClass[0], config));
}

// ---------------------------------------------------------------------------------------------
// Greatest-possible removal

void updateFinalEquivalenceClassWithStub(EquivalenceClass& finalEqClass, int position,
                                         EquivalenceTuple& stub, int count) {
  // Enlarging a trunk this way cannot break it: the alpha bound does not shrink as members are
  // added, and the number of sensitive ones stays the same.
  const int n = stub.noOfMember;
  if (count <= 0 || n <= 0) return;
  if (count > n) count = n;
  EquivalenceTuple& trunk = finalEqClass[position];
  trunk.members.insert(trunk.members.end(), stub.members.begin(), stub.members.begin() + count);
  trunk.sens.insert(trunk.sens.end(), stub.sens.begin(), stub.sens.begin() + count);
  trunk.noOfMember += count;  // stub members are non-sensitive: noOfSen stays
  if (count == n) {
    stub.noOfMember = 0;
    stub.members.clear();
    stub.sens.clear();
  } else {
    // Members leave from the front in both lists alike, so each flag stays at its member's index.
    stub.members.erase(stub.members.begin(), stub.members.begin() + count);
    stub.sens.erase(stub.sens.begin(), stub.sens.begin() + count);
    stub.noOfMember = n - count;
  }
}

void insertFinalEquivalenceClassWithFurtherRemoval(EquivalenceClass& finalEqClass,
                                                   EquivalenceTuple& tuple, int count) {
  const int n = tuple.noOfMember;
  if (count > n) count = n;
  EquivalenceTuple part;
  part.values = tuple.values;  // proEqClass goes on being generalized in place
  part.id = tuple.id;
  if (count == n) {
    part.members = std::move(tuple.members);
    part.sens = std::move(tuple.sens);
    part.noOfMember = n;
    part.noOfSen = tuple.noOfSen;
    // A moved-from vector has no guaranteed content, so both lists are cleared explicitly to match
    // noOfMember 0.
    tuple.members.clear();
    tuple.sens.clear();
    tuple.noOfMember = 0;
  } else {
    part.members.assign(tuple.members.begin(), tuple.members.begin() + count);
    part.sens.assign(tuple.sens.begin(), tuple.sens.begin() + count);
    part.noOfMember = count;
    // A prefix can hold any mix of flags, so its sensitive members are counted and then subtracted
    // from the rest. Flags 1 0 0 1 with count 3 give a part with 1 sensitive member and leave 1
    // behind.
    for (int flag : part.sens) part.noOfSen += (flag == 1);
    tuple.members.erase(tuple.members.begin(), tuple.members.begin() + count);
    tuple.sens.erase(tuple.sens.begin(), tuple.sens.begin() + count);
    tuple.noOfMember -= count;
    tuple.noOfSen -= part.noOfSen;
  }
  insertEqTupleIntoEqClass(finalEqClass, std::move(part));
}

// Goes through the class in position order without looking for the best fit. With k = 3 and
// qualifying tuples of 4, 5 and 6 members, a budget of 12 moves 4 and 5 whole and 3 members of the
// last; a budget of 10 moves only the first two, since a rest of 1 is below k.
void furtherRemoval(EquivalenceClass& finalEqClass, EquivalenceClass& proEqClass,
                    const Config& config, const std::vector<int>& taken, int budget) {
  int sum = 0;
  for (int i = 0; i < proEqClass.noOfTuple; ++i) {
    if (taken[i] == 1) continue;
    EquivalenceTuple& tuple = proEqClass[i];
    const int a = tuple.noOfMember;
    // A tuple that does not qualify is passed over and costs no budget; it stays in process for
    // the coming generalization.
    if (isAlphaKAnonymity_EquivalenceClass(tuple, config) != 1) continue;
    if (sum + a <= budget) {
      insertFinalEquivalenceClassWithFurtherRemoval(finalEqClass, tuple, a);
      sum += a;
      continue;
    }
    // The first qualifying tuple that does not fit ends the removal; a rest of at least k
    // members still leaves as a part of it.
    if (sum < budget && budget - sum >= config.k)
      insertFinalEquivalenceClassWithFurtherRemoval(finalEqClass, tuple, budget - sum);
    // Stops here even if a later, smaller tuple would still fit.
    break;
  }
}

void removeGreatestPossTuples(EquivalenceClass& proEqClass, const Config& config,
                              EquivalenceClass& finalEqClass, const std::vector<int>& trunkList,
                              int trunkCount, int firstIdx, int R) {
  int moved = 0;
  bool spent = false;
  for (int i = 0; i < trunkCount; ++i) {
    EquivalenceTuple& stub = proEqClass[trunkList[i]];
    const int e = stub.noOfMember;
    // An empty stub always fits while the budget is not overdrawn, so it does not end the loop.
    // Stubs of 3, 0 and 4 members with R = 5 give 3, nothing and 2, and the last one marks the
    // budget as spent.
    if (moved + e <= R) {
      if (e > 0) {
        updateFinalEquivalenceClassWithStub(finalEqClass, firstIdx + i, stub, e);
        moved += e;
      }
      continue;
    }
    // This stub does not fit whole: it gets what is left of the budget, and that is the end.
    if (moved < R) updateFinalEquivalenceClassWithStub(finalEqClass, firstIdx + i, stub, R - moved);
    spent = true;
    break;
  }
  // Reached with budget left only when every stub went back whole. The listed positions are then
  // empty tuples, and the flags keep furtherRemoval from testing them.
  if (!spent && moved != R) {
    std::vector<int> taken(proEqClass.noOfTuple, 0);
    for (int i = 0; i < trunkCount; ++i) taken[trunkList[i]] = 1;
    furtherRemoval(finalEqClass, proEqClass, config, taken, R - moved);
  }
  // Dropping empty tuples shifts positions, so it has to wait until trunkList and the taken flags
  // are no longer used.
  removeEquivalenceClassWithZeroMember(proEqClass);
}

// ---------------------------------------------------------------------------------------------
// Loop guard

int progressive_canGeneralize(const EquivalenceClass& eqClass, int attr,
                              const GeneralizedAllTable& table) {
  // Must come first: the level is read from tuple 0, which an empty class does not have.
  if (eqClass.noOfTuple == 0) return 0;
  const AttrHierarchy& hierarchy = table.attrs[attr];
  const int level = eqClass[0].values[attr].genLevel;
  // A level without a table offers no mapping to climb, so the attribute counts as finished.
  if (level < 0 || level >= static_cast<int>(hierarchy.levels.size())) return 0;
  // The whole class is looked up in the first tuple's table, as the generalization step does.
  const GeneralizedLevelTable& levelTable = hierarchy.levels[level];
  for (int t = 0; t < eqClass.noOfTuple; ++t)
    if (levelTable.find(eqClass[t].values[attr].value) != -1) return 1;
  return 0;
}

int progressive_chooseMovableAttribute(const EquivalenceClass& eqClass, const DataSet& data,
                                       const Config& config, const GeneralizedAllTable& table) {
  std::vector<double> entropy = returnEntropyList(eqClass, data, config);
  int chosen = -1;
  // Starts below zero so that an attribute of entropy 0 can still win. The strict comparison keeps
  // the earlier one on ties: 0, 0.7, 0.7 chooses attribute 1.
  double best = -1.0;
  // Only quasi-identifiers: the last cell takes no part in merging.
  for (int a = 0; a < config.noOfAttr - 1; ++a) {
    if (isSensitiveAttribute(config, a)) continue;
    if (progressive_canGeneralize(eqClass, a, table) != 1) continue;
    if (entropy[a] > best) {
      best = entropy[a];
      chosen = a;
    }
  }
  return chosen;
}

// ---------------------------------------------------------------------------------------------
// Driver

int progressiveMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                    EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  FILE* log = report_openLog();

  Summary summary = createSummary(data);
  if (isAlphaKAnonymity(data, summary, config) == 0)
    throw AlphakError("This data set cannot satisfy the alpha K anonymity!\n");

  EquivalenceClass proEqClass = generateEquivalenceClass(data, summary, config);
  EquivalenceClass finalEqClass = new_equivalenceClass();
  logThenStdout(log, "Starting.....\n");

  int iteration = 0;
  while (proEqClass.noOfTuple > 0) {
    sink_checkpoint();
    ++iteration;
    // Taken before the split, so that members published by either the split or the budget count as
    // progress in the check further down.
    const long long membersBefore = countMembers(proEqClass);
    // Must be read before trunks are appended, as it is the position the first of them will get.
    const int firstIdx = finalEqClass.noOfTuple;

    int trunkCount = 0;
    std::vector<int> trunkList;
    if (proEqClass.noOfTuple == 1)
      removeLastOne(proEqClass, config, finalEqClass, trunkCount);
    else
      trunkList = removePreciseAlphaTrunk(proEqClass, config, finalEqClass, trunkCount);

    logThenStdout(log, "Iteration %d.....\n", iteration);
    logThenStdout(log, "############## proEqClass ##################\n");
    printEquivalenceClass(log, proEqClass, config.noOfAttr);
    logThenStdout(log, "############## finalEqClass ##################\n");
    printEquivalenceClass(log, finalEqClass, config.noOfAttr);

    // After the split, so the stubs count toward the budget.
    const int R = calculateGreatestPossRemovalCount(proEqClass, config);
    removeGreatestPossTuples(proEqClass, config, finalEqClass, trunkList, trunkCount, firstIdx, R);
    logThenStdout(log, "Iteration %d.....\n", iteration);
    // Splitting and removal only move members between the two classes, so the records not counted
    // here are those already published.
    const long long membersLeft = countMembers(proEqClass);
    report_progress(iteration, proEqClass.noOfTuple, data.noOfRecord - membersLeft);
    if (proEqClass.noOfTuple == 0) break;

    // Needs a class with tuples, which the break above ensures.
    int best = chooseBestAttribute(proEqClass, data, config);
    // An iteration in which no member left and the chosen step moves nothing would repeat
    // forever: fall back on an attribute that can still move, or give up.
    if (membersLeft == membersBefore &&
        progressive_canGeneralize(proEqClass, best, table) != 1) {
      // Only needed when nothing moved: if members did leave, the working class has shrunk, and
      // that can happen only finitely often even when the chosen step changes no value.
      best = progressive_chooseMovableAttribute(proEqClass, data, config, table);
      if (best < 0) {
        report_progressDone();
        throw AlphakError(formatMessage(
            "progressive: %d tuples are left in process and no quasi-identifier outside "
            "senAttrList can be generalized further; the run cannot end.\n",
            proEqClass.noOfTuple));
      }
    }
    stdoutThenLog(log, " Best Attribute No. : %d\n", best);

    // Generalizing has to come before merging, since tuples that differ only in this attribute can
    // become equal only once their values have climbed.
    generalizeEqClass(proEqClass, best, config, table);
    logThenStdout(log, "After Generalization .....\n");
    mergeEqClass(proEqClass, data, config);
    logThenStdout(log, "After Merging .....\n");
    progressf("\n");
  }

  return report_finish(log, start, finalEqClass, config, table, finalOut);
}
