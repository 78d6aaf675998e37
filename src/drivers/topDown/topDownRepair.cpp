#include "topDownRepair.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "alpha.h"

void top_releaseMembers(EquivalenceTuple& tuple) {
  std::vector<int>().swap(tuple.members);
  std::vector<int>().swap(tuple.sens);
  tuple.noOfMember = 0;
  tuple.noOfSen = 0;
}

int top_alphaBoundSlow(int m, const Alpha& alpha) {
  static thread_local Alpha tableAlpha{0, -1, ""};
  static thread_local std::vector<int> bound;
  if (m >= kAlphaTableSize) return static_cast<int>(alphaBound(static_cast<long long>(m), alpha));
  if (alpha.num != tableAlpha.num || alpha.scale != tableAlpha.scale || bound.empty()) {
    tableAlpha = alpha;
    bound.resize(kAlphaTableSize);
    for (int i = 0; i < kAlphaTableSize; ++i)
      bound[i] = static_cast<int>(alphaBound(static_cast<long long>(i), alpha));
  }
  t_alphaBoundTable = {alpha.num, alpha.scale, kAlphaTableSize, bound.data()};
  return bound[m];
}

namespace {

int alphaBound(int m, const Alpha& alpha) {
  if (m < 0) return static_cast<int>(alphaBound(static_cast<long long>(m), alpha));
  return top_alphaBound(m, alpha);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Member and sensitive bookkeeping

void top_removeMemberSen_One(EquivalenceTuple& tuple, int position, int& member, int& flag) {
  member = tuple.members[position];
  flag = tuple.sens[position];
  // Removing the last position, as the dealing always does, is a pop.
  tuple.members.erase(tuple.members.begin() + position);
  tuple.sens.erase(tuple.sens.begin() + position);
  tuple.noOfMember -= 1;
  if (flag == 1) tuple.noOfSen -= 1;
  if (tuple.noOfMember == 0) top_releaseMembers(tuple);
}

int top_removeMemberSen_All(EquivalenceTuple& tuple, std::vector<int>& members,
                            std::vector<int>& flags, int& count, int& senCount) {
  members = std::move(tuple.members);
  flags = std::move(tuple.sens);
  count = tuple.noOfMember;
  senCount = tuple.noOfSen;
  return tuple.noOfSen;
}

void top_insertMemberSen_One(EquivalenceTuple& tuple, int member, int flag) {
  tuple.members.push_back(member);
  tuple.sens.push_back(flag);
  tuple.noOfMember += 1;
  if (flag == 1) tuple.noOfSen += 1;
}

void top_insertMemberSen_All(EquivalenceTuple& tuple, const std::vector<int>& members,
                             const std::vector<int>& flags, int count, int senCount) {
  if (count <= 0) return;
  tuple.members.insert(tuple.members.end(), members.begin(), members.begin() + count);
  tuple.sens.insert(tuple.sens.end(), flags.begin(), flags.begin() + count);
  tuple.noOfMember += count;
  tuple.noOfSen += senCount;
}

void top_moveMemberSen_One(EquivalenceTuple& source, EquivalenceTuple& target, int position) {
  int member = 0, flag = 0;
  top_removeMemberSen_One(source, position, member, flag);
  top_insertMemberSen_One(target, member, flag);
}

void top_moveMemberSen_All(EquivalenceTuple& source, EquivalenceTuple& target) {
  if (source.noOfMember <= 0) return;
  if (target.noOfMember == 0) {
    // Onto an empty target the arrays change hands as they are.
    target.members = std::move(source.members);
    target.sens = std::move(source.sens);
    target.noOfMember = source.noOfMember;
    target.noOfSen = source.noOfSen;
  } else {
    std::vector<int> members, flags;
    int count = 0, senCount = 0;
    top_removeMemberSen_All(source, members, flags, count, senCount);
    top_insertMemberSen_All(target, members, flags, count, senCount);
  }
  top_releaseMembers(source);
}

void top_moveMemberSen_Positions(EquivalenceTuple& source, EquivalenceTuple& target,
                                 const std::vector<int>& positions) {
  if (positions.empty()) return;
  for (size_t p = positions.size(); p-- > 0;)
    top_insertMemberSen_One(target, source.members[positions[p]], source.sens[positions[p]]);
  // One stable compaction removes them all.
  size_t write = positions[0];
  size_t next = 0;
  int lostSen = 0;
  for (size_t read = positions[0]; read < source.members.size(); ++read) {
    if (next < positions.size() && read == static_cast<size_t>(positions[next])) {
      ++next;
      lostSen += source.sens[read] == 1;
      continue;
    }
    source.members[write] = source.members[read];
    source.sens[write] = source.sens[read];
    ++write;
  }
  source.members.resize(write);
  source.sens.resize(write);
  source.noOfMember = static_cast<int>(write);
  source.noOfSen -= lostSen;
  if (source.noOfMember == 0) top_releaseMembers(source);
}

// ---------------------------------------------------------------------------------------------
// Repair
//
// The repair decides everything from member and sensitive counts; only the two "first matching
// members" moves and the dissolve touch member lists. It is written once over a tuple type T:
// EquivalenceTuple moves the members themselves, CountTuple (counts only) lets the driver score
// an attribute without moving a single member, with the very same decisions.

namespace {

// Counting formulas on m members of which s are sensitive, in exact arithmetic on alpha. A count
// that no table could reach (a tiny alpha makes (s - 1) / alpha astronomically large) saturates
// at INT_MAX: as a need it can never be met, as a minimum size no branch reaches it.
constexpr long long kUnreachable = INT_MAX / 2;

// ceiling(n * alpha) from this thread's bound table where it reaches, computed elsewhere.
long long boundAt(long long n, const Alpha& alpha) {
  const AlphaBoundTable& t = t_alphaBoundTable;
  if (n >= 0 && n < t.size && alpha.num == t.num && alpha.scale == t.scale) return t.bound[n];
  return alphaBound(n, alpha);
}

int nonSenRequire(int m, int s, const Alpha& alpha) {
  // n starts at trunc((s - 1) / alpha - m), rounded toward zero whichever its sign.
  long long n;
  if (s >= 1) {
    const long long q = alphaDivFloor(s - 1, alpha);
    if (q >= kAlphaHuge || q - m >= kUnreachable) return INT_MAX;
    n = q >= m ? q - m : alphaDivCeil(s - 1, alpha) - m;
  } else {
    // A tuple without sensitive members never breaks alpha; the driver does not ask for it.
    const long long q = alphaDivFloor(1 - static_cast<long long>(s), alpha);
    if (q >= kUnreachable) return INT_MIN;
    n = -q - m;
  }
  while (boundAt(m + n, alpha) < s) ++n;
  return static_cast<int>(n);
}

int senRequire(int m, int s, const Config& config) {
  const Alpha& alpha = config.alpha;
  if (alpha_isOne(alpha)) return config.noOfRecord;
  // The walk starts at ceiling((alpha * m + 1 - s) / (1 - alpha)) = ceiling(1 - s + f) with
  // f = (m - s + 1) * alpha / (1 - alpha), rounded as `ceiling` rounds: toward zero, plus one
  // when not whole.
  bool whole;
  const long long f = alphaOddsFloor(static_cast<long long>(m) - s + 1, alpha, &whole);
  if (f >= kAlphaHuge || 1 - s + f >= kUnreachable) return INT_MAX;
  const long long base = 1 - s + f;  // the start lies in [base, base + 1)
  long long b = whole ? base : base >= 0 ? base + 1 : base + 2;
  while (s + b > boundAt(m + b, alpha)) --b;
  return static_cast<int>(b);
}

int minMembersSatisfyK(int s, const Config& config) {
  const long long i = alphaMinMembers(s, config.alpha);
  if (i >= kUnreachable) return INT_MAX;
  return i < config.k ? config.k : static_cast<int>(i);
}

int minNonSenForK(int m, int s, const Config& config) {
  // trunc((s - alpha) / alpha - m) = trunc(s / alpha) - 1 - m when that is not negative; below
  // zero the result is 1 either way.
  const long long f = alphaDivFloor(s, config.alpha);
  if (f >= kUnreachable) return INT_MAX;
  const long long r = f - 1 - m;
  return r > 1 ? static_cast<int>(r) : 1;
}

// The two member-moving primitives and the dissolve, for real tuples...
void moveNonSen(EquivalenceTuple& parent, EquivalenceTuple& branch, int take) {
  top_moveNonSenUp_One(parent, branch, take);
}
void moveSen(EquivalenceTuple& parent, EquivalenceTuple& branch, int take) {
  top_moveSenUp_One(parent, branch, take);
}
void moveAll(EquivalenceTuple& branch, EquivalenceTuple& parent) {
  top_moveMemberSen_All(branch, parent);
}

// ...and for counts: the same number of members moves as the real primitive moves.
void moveNonSen(CountTuple& parent, CountTuple& branch, int take) {
  if (take <= 0) return;
  const int moved = findMin(take, branch.noOfMember - branch.noOfSen);
  branch.noOfMember -= moved;
  parent.noOfMember += moved;
}
void moveSen(CountTuple& parent, CountTuple& branch, int take) {
  if (take <= 0) return;
  const int moved = findMin(take, branch.noOfSen);
  branch.noOfMember -= moved;
  branch.noOfSen -= moved;
  parent.noOfMember += moved;
  parent.noOfSen += moved;
}
void moveAll(CountTuple& branch, CountTuple& parent) {
  parent.noOfMember += branch.noOfMember;
  parent.noOfSen += branch.noOfSen;
  branch = CountTuple{};
}

// ...and for tuples whose members lie in arrays owned by the run: the same members move, in the
// same order, as the real primitives move.

void moveFirstWithFlag(FlatTuple& parent, FlatTuple& branch, int take, int flag) {
  if (take <= 0) return;
  static thread_local std::vector<int> positions;
  positions.clear();
  for (int i = 0; i < branch.noOfMember && static_cast<int>(positions.size()) < take; ++i)
    if (branch.sens[i] == flag) positions.push_back(i);
  if (positions.empty()) return;
  // Appended highest position first, as one move at a time from the top would leave them.
  for (size_t p = positions.size(); p-- > 0;) {
    parent.members[parent.noOfMember] = branch.members[positions[p]];
    parent.sens[parent.noOfMember] = branch.sens[positions[p]];
    parent.noOfMember += 1;
  }
  const int moved = static_cast<int>(positions.size());
  if (flag == 1) {
    parent.noOfSen += moved;
    branch.noOfSen -= moved;
  }
  int write = positions[0];
  size_t next = 0;
  for (int read = positions[0]; read < branch.noOfMember; ++read) {
    if (next < positions.size() && read == positions[next]) {
      ++next;
      continue;
    }
    branch.members[write] = branch.members[read];
    branch.sens[write] = branch.sens[read];
    ++write;
  }
  branch.noOfMember = write;
}
void moveNonSen(FlatTuple& parent, FlatTuple& branch, int take) {
  moveFirstWithFlag(parent, branch, take, 0);
}
void moveSen(FlatTuple& parent, FlatTuple& branch, int take) {
  moveFirstWithFlag(parent, branch, take, 1);
}
void moveAll(FlatTuple& branch, FlatTuple& parent) {
  if (branch.noOfMember <= 0) return;
  std::copy(branch.members, branch.members + branch.noOfMember, parent.members + parent.noOfMember);
  std::copy(branch.sens, branch.sens + branch.noOfMember, parent.sens + parent.noOfMember);
  parent.noOfMember += branch.noOfMember;
  parent.noOfSen += branch.noOfSen;
  branch.noOfMember = 0;
  branch.noOfSen = 0;
}

struct Giver {
  int branch;
  int amount;
};

template <class T>
void insuffK(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count,
             const Config& config);

// Every nested repair is entered only when the step before it moved at least one member into the
// parent copy. A step that moves nothing (no flagged branch is left to draw from, as with a
// table of fewer than k records) would meet the same state again, so the repair ends there.

// Scans the flagged branches in order; each whose spare amount is above 0 becomes a giver, and
// the scan stops after the flagged branch at which the running sum reaches need. Returns the sum.
template <class T, class Spare>
int gatherGivers(const std::vector<T>& branches, const SatisfyFlags& flags, int count, int need,
                 std::vector<Giver>& givers, Spare spare) {
  givers.clear();
  int sum = 0;
  for (int b = 0; b < count; ++b) {
    if (flags[b] != 1) continue;
    const int amount = spare(branches[b]);
    if (amount > 0) {
      givers.push_back({b, amount});
      sum += amount;
    }
    if (sum >= need) break;
  }
  return sum;
}

// Every giver but the last gives its whole amount; the last gives what completes `total`.
template <class T, class Move>
void giveFrom(std::vector<T>& branches, const std::vector<Giver>& givers, int total, Move move) {
  int given = 0;
  const size_t n = givers.size();
  for (size_t g = 0; g < n; ++g) {
    const int gift = g + 1 == n ? total - given : givers[g].amount;
    move(branches[givers[g].branch], gift);
    given += gift;
  }
}

template <class T>
void nonSenUp(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count, int need,
              const Config& config) {
  static thread_local std::vector<Giver> givers;
  const int sum = gatherGivers(branches, flags, count, need, givers, [&](const T& branch) {
    return branch.noOfMember - minMembersSatisfyK(branch.noOfSen, config);
  });
  if (sum >= need) {
    const int before = parent.noOfMember;
    giveFrom(branches, givers, need, [&](T& giver, int gift) { moveNonSen(parent, giver, gift); });
    if (parent.noOfMember < config.k && parent.noOfMember > before)
      insuffK(parent, branches, flags, count, config);
  } else {
    // The branches cannot spare enough: the parent copy takes the whole tuple back.
    for (int b = 0; b < count; ++b) {
      if (flags[b] == 1) {
        moveAll(branches[b], parent);
        flags[b] = 0;
      }
    }
  }
}

template <class T>
void senUp(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count, int need,
           const Config& config) {
  static thread_local std::vector<Giver> givers;
  const int sum = gatherGivers(branches, flags, count, need, givers, [&](const T& branch) {
    return findMin(branch.noOfSen, branch.noOfMember - config.k);
  });
  const int total = sum >= need ? need : sum;
  const int before = parent.noOfMember;
  if (total != 0) {
    giveFrom(branches, givers, total, [&](T& giver, int gift) { moveSen(parent, giver, gift); });
  } else {
    // No branch can spare a sensitive member: fill up with non-sensitive ones instead.
    nonSenUp(parent, branches, flags, count, findMax(1, config.k - parent.noOfMember), config);
  }
  if (parent.noOfMember < config.k && parent.noOfMember > before)
    insuffK(parent, branches, flags, count, config);
}

template <class T>
void insuffK(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count,
             const Config& config) {
  const int m = parent.noOfMember;
  const int s = parent.noOfSen;
  const int k = config.k;
  if (alphaBound(m, config.alpha) < s) {
    nonSenUp(parent, branches, flags, count, nonSenRequire(m, s, config.alpha), config);
    return;
  }
  // Short of members only: take sensitive ones while the parent copy can absorb them.
  const int b = findMin(senRequire(m, s, config), k - m);
  if (b > 0) {
    senUp(parent, branches, flags, count, b, config);
    return;
  }
  const int c = findMin(minNonSenForK(m, s, config), k - m);
  nonSenUp(parent, branches, flags, count, c, config);
  if (parent.noOfMember < k && parent.noOfMember > m)
    insuffK(parent, branches, flags, count, config);
}

// Steps 2 to 4 of the expansion: what the parent copy needs once the branches are sorted.
template <class T>
void repairParent(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count,
                  const Config& config) {
  const int m = parent.noOfMember;
  const int s = parent.noOfSen;
  if (m == 0) return;
  if (alphaBound(m, config.alpha) < s)
    nonSenUp(parent, branches, flags, count, nonSenRequire(m, s, config.alpha), config);
  else if (m < config.k)
    insuffK(parent, branches, flags, count, config);
}

}  // namespace

void top_repairParent(EquivalenceTuple& parent, BranchList& branches, SatisfyFlags& flags,
                      int count, const Config& config) {
  repairParent(parent, branches, flags, count, config);
}

void top_repairParent(CountTuple& parent, std::vector<CountTuple>& branches, SatisfyFlags& flags,
                      int count, const Config& config) {
  repairParent(parent, branches, flags, count, config);
}

void top_repairParent(FlatTuple& parent, std::vector<FlatTuple>& branches, SatisfyFlags& flags,
                      int count, const Config& config) {
  repairParent(parent, branches, flags, count, config);
}

int top_findNoOfNonSenRequire(const EquivalenceTuple& tuple, const Alpha& alpha) {
  return nonSenRequire(tuple.noOfMember, tuple.noOfSen, alpha);
}

int top_findNoOfSenRequire(const EquivalenceTuple& tuple, const Config& config) {
  return senRequire(tuple.noOfMember, tuple.noOfSen, config);
}

int top_findMinNoOfMemberSatisfyK(const EquivalenceTuple& tuple, const Config& config) {
  return minMembersSatisfyK(tuple.noOfSen, config);
}

int top_findMinNoOfNonSen_forK(const EquivalenceTuple& tuple, const Config& config) {
  return minNonSenForK(tuple.noOfMember, tuple.noOfSen, config);
}


void top_processInsuffK(EquivalenceTuple& parentCopy, BranchList& branches,
                        SatisfyFlags& satisfyFlags, int branchCount, const Config& config) {
  insuffK(parentCopy, branches, satisfyFlags, branchCount, config);
}

void top_moveNonSenUp(EquivalenceTuple& parentCopy, BranchList& branches,
                      SatisfyFlags& satisfyFlags, int branchCount, int need,
                      const Config& config) {
  nonSenUp(parentCopy, branches, satisfyFlags, branchCount, need, config);
}

void top_moveSenUp(EquivalenceTuple& parentCopy, BranchList& branches, SatisfyFlags& satisfyFlags,
                   int branchCount, int need, const Config& config) {
  senUp(parentCopy, branches, satisfyFlags, branchCount, need, config);
}

namespace {

// Moves the branch's first `take` members whose flag is `flag` to the parent copy.
void moveFirstWithFlag(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take,
                       int flag) {
  if (take <= 0) return;
  static thread_local std::vector<int> positions;
  positions.clear();
  for (int i = 0; i < branch.noOfMember && static_cast<int>(positions.size()) < take; ++i)
    if (branch.sens[i] == flag) positions.push_back(i);
  top_moveMemberSen_Positions(branch, parentCopy, positions);
}

}  // namespace

void top_moveNonSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take) {
  moveFirstWithFlag(parentCopy, branch, take, 0);
}

void top_moveSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take) {
  moveFirstWithFlag(parentCopy, branch, take, 1);
}

void top_moveOneSatifiedUp(EquivalenceTuple& parentCopy, BranchList& branches,
                           SatisfyFlags& satisfyFlags, int branchCount) {
  for (int b = branchCount - 1; b >= 0; --b) {
    if (satisfyFlags[b] == 1 && branches[b].noOfMember >= 1) {
      top_moveMemberSen_All(branches[b], parentCopy);
      satisfyFlags[b] = 0;
      return;
    }
  }
}
