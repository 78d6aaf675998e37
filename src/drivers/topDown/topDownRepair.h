// The repair of a top-down split: what stays behind in the parent copy after its unsatisfying
// branches went back must itself satisfy (alpha, k), so it draws members from the satisfying
// branches or, failing that, takes the whole tuple back. Written once over three kinds of tuple
// (tuple objects, counts alone, members in arrays of the run), with the very same decisions.
#pragma once

#include <vector>

#include "config.h"
#include "equivalence.h"

// The branches of one split, in branch-number order; branch b stands for value b of the target
// level.
using BranchList = std::vector<EquivalenceTuple>;
// One flag per branch: 1 for a branch that satisfies (alpha, k) and holds its members.
using SatisfyFlags = std::vector<int>;

// A tuple reduced to its two counts: the repair's decisions depend on nothing else.
struct CountTuple {
  int noOfMember = 0;
  int noOfSen = 0;
};

// A tuple whose members lie in arrays owned by the run: a branch's in the next iteration's
// member array (it only shrinks), the parent copy's in a buffer that holds every member of the
// tuple. The repair leaves the same members in the same order as on tuple objects.
struct FlatTuple {
  int* members = nullptr;
  int* sens = nullptr;
  int noOfMember = 0;
  int noOfSen = 0;
};

// ceiling(m * alpha), looked up for m below kAlphaTableSize (one table per thread: every split
// asks it for each of its branches) and computed above it, so that the tables of a run's threads
// stay small however large its tuples. A table starts over when alpha changes. The table last
// made on this thread is kept below, so that a lookup within it is a few compares;
// top_alphaBoundSlow makes it, or computes the bound beyond it.
constexpr int kAlphaTableSize = 1 << 16;
struct AlphaBoundTable {
  unsigned long long num = 0;
  int scale = -1;
  int size = 0;
  const int* bound = nullptr;
};
inline thread_local AlphaBoundTable t_alphaBoundTable;
int top_alphaBoundSlow(int m, const Alpha& alpha);

inline int top_alphaBound(int m, const Alpha& alpha) {
  const AlphaBoundTable& t = t_alphaBoundTable;
  if (m < t.size && alpha.num == t.num && alpha.scale == t.scale) return t.bound[m];
  return top_alphaBoundSlow(m, alpha);
}

// A branch that must send its members back: fewer than k, or more sensitive than alpha allows
// (m >= 0).
inline bool top_isUnsatisfying(int m, int s, const Config& config) {
  return m < config.k || s > top_alphaBound(m, config.alpha);
}

// Empties a tuple and gives its arrays back: an empty tuple holds no arrays.
void top_releaseMembers(EquivalenceTuple& tuple);

// Repairs the parent copy once its branches are sorted (count of them, the satisfying ones
// flagged): leaves it empty, satisfying (alpha, k), or holding the whole tuple with no branch
// flagged.
void top_repairParent(EquivalenceTuple& parent, BranchList& branches, SatisfyFlags& flags,
                      int count, const Config& config);
void top_repairParent(CountTuple& parent, std::vector<CountTuple>& branches, SatisfyFlags& flags,
                      int count, const Config& config);
void top_repairParent(FlatTuple& parent, std::vector<FlatTuple>& branches, SatisfyFlags& flags,
                      int count, const Config& config);

// ---------------------------------------------------------------------------------------------
// Member and sensitive bookkeeping. Members and flags stay parallel and in order; new members
// are appended; an empty tuple holds no arrays.

// Takes out the member and flag at `position`, keeping the order of the rest.
void top_removeMemberSen_One(EquivalenceTuple& tuple, int position, int& member, int& flag);
// Hands the tuple's arrays over (they are moved out) with its counts; the counts stay. Returns
// noOfSen.
int top_removeMemberSen_All(EquivalenceTuple& tuple, std::vector<int>& members,
                            std::vector<int>& flags, int& count, int& senCount);
// Appends one member and its flag.
void top_insertMemberSen_One(EquivalenceTuple& tuple, int member, int flag);
// Appends the first `count` pairs; noOfSen grows by senCount as given. A count <= 0 does nothing.
void top_insertMemberSen_All(EquivalenceTuple& tuple, const std::vector<int>& members,
                             const std::vector<int>& flags, int count, int senCount);
// Moves the member at `position` of source to the end of target.
void top_moveMemberSen_One(EquivalenceTuple& source, EquivalenceTuple& target, int position);
// Appends all of source's members to target in order and empties source (values untouched).
void top_moveMemberSen_All(EquivalenceTuple& source, EquivalenceTuple& target);
// Moves the members at the given ascending positions of source to the end of target, highest
// position first, as that many top_moveMemberSen_One calls would; one compaction pass.
void top_moveMemberSen_Positions(EquivalenceTuple& source, EquivalenceTuple& target,
                                 const std::vector<int>& positions);

// ---------------------------------------------------------------------------------------------
// Repair of the parent copy

// Repairs a parent copy with fewer than k members. Stops when a nested step moves nothing.
void top_processInsuffK(EquivalenceTuple& parentCopy, BranchList& branches,
                        SatisfyFlags& satisfyFlags, int branchCount, const Config& config);
// Moves `need` non-sensitive members from the flagged branches' surpluses into the parent copy,
// or dissolves every flagged branch into it when they cannot spare that many.
void top_moveNonSenUp(EquivalenceTuple& parentCopy, BranchList& branches,
                      SatisfyFlags& satisfyFlags, int branchCount, int need,
                      const Config& config);
// Moves up to `need` sensitive members from the flagged branches' allowances into the parent
// copy, or falls back to non-sensitive ones when none can be spared.
void top_moveSenUp(EquivalenceTuple& parentCopy, BranchList& branches, SatisfyFlags& satisfyFlags,
                   int branchCount, int need, const Config& config);
// Moves the branch's first `take` non-sensitive members to the parent copy.
void top_moveNonSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take);
// Moves the branch's first `take` sensitive members to the parent copy.
void top_moveSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take);
// Dissolves the last flagged, non-empty branch into the parent copy.
void top_moveOneSatifiedUp(EquivalenceTuple& parentCopy, BranchList& branches,
                           SatisfyFlags& satisfyFlags, int branchCount);

// Returns the least number of non-sensitive members the tuple must gain to satisfy alpha.
int top_findNoOfNonSenRequire(const EquivalenceTuple& tuple, const Alpha& alpha);
// Returns the largest number of sensitive members the tuple can gain and still satisfy alpha
// (noOfRecord when alpha >= 1).
int top_findNoOfSenRequire(const EquivalenceTuple& tuple, const Config& config);
// Returns the fewest members a tuple with its sensitive members must keep: the larger of k and
// the least count whose alpha bound admits them.
int top_findMinNoOfMemberSatisfyK(const EquivalenceTuple& tuple, const Config& config);
// Returns max(trunc((s - alpha) / alpha - m), 1).
int top_findMinNoOfNonSen_forK(const EquivalenceTuple& tuple, const Config& config);
