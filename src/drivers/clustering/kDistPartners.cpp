#include "kDistPartners.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "generalization.h"
#include "report.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Whether a group whose two cells alone cost `bound` can hold no partner as near as `dist`. A
// pair's distance is at least the bound up to the rounding of a few float sums, far inside the
// margin.
bool beyond(float bound, float dist) { return static_cast<double>(bound) * (1 - 1e-5) > dist; }

int64_t groupKey(int32_t c1, int32_t c2) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(c1)) << 32 |
                              static_cast<uint32_t>(c2));
}

}  // namespace

PartnerIndex::PartnerIndex(const Config& config, const GeneralizedAllTable& table,
                           EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass)
    : config_(config), table_(table), costs_(config, table), q_(costs_.noOfQuasi()) {
  // The grouping attributes: the two whose cells vary most over the tuples (highest entropy).
  const size_t total = proEqClass.tuples.size() + finalEqClass.tuples.size();
  std::vector<int32_t> cells(static_cast<size_t>(q_));
  std::vector<std::vector<long long>> counts(static_cast<size_t>(q_));
  for (int j = 0; j < q_; ++j) counts[j].assign(static_cast<size_t>(costs_.slots(j)) + 1, 0);
  for (const EquivalenceClass* c : {&proEqClass, &finalEqClass})
    for (const auto& t : c->tuples) {
      costs_.number(*t, cells.data());
      for (int j = 0; j < q_; ++j) ++counts[j][cells[j]];
    }
  double best1 = -1, best2 = -1;
  for (int j = 0; j < q_; ++j) {
    double sum = 0;
    for (long long n : counts[j])
      if (n > 0) sum += static_cast<double>(n) * std::log(static_cast<double>(n));
    const double h = total > 0 ? std::log(static_cast<double>(total)) - sum / total : 0;
    if (h > best1) {
      best2 = best1;
      attr2_ = attr1_;
      best1 = h;
      attr1_ = j;
    } else if (h > best2) {
      best2 = h;
      attr2_ = j;
    }
  }
  live_.resize(static_cast<size_t>(q_));
  gaps_.resize(static_cast<size_t>(q_));
  gapsKnown_.resize(static_cast<size_t>(q_));
  for (int j = 0; j < q_; ++j) {
    live_[j].assign(static_cast<size_t>(costs_.slots(j)) + 1, 0);
    gaps_[j].resize(static_cast<size_t>(costs_.slots(j)) + 1);
    gapsKnown_[j].assign(static_cast<size_t>(costs_.slots(j)) + 1, 0);
  }
  tree_.assign(1024 + 1, 0);
  buildWalk();
  for (auto& t : proEqClass.tuples) add(std::move(t), true);
  for (auto& t : finalEqClass.tuples) add(std::move(t), false);
  proEqClass = new_equivalenceClass();
  finalEqClass = new_equivalenceClass();
}

void PartnerIndex::mark(int slot, int delta) {
  const int size = static_cast<int>(tree_.size()) - 1;
  for (int i = slot + 1; i <= size; i += i & -i) tree_[i] += delta;
}

int PartnerIndex::add(std::unique_ptr<EquivalenceTuple> tuple, bool open) {
  const int slot = static_cast<int>(tuples_.size());
  cells_.resize(cells_.size() + static_cast<size_t>(q_));
  int32_t* cells = cells_.data() + static_cast<size_t>(slot) * q_;
  costs_.number(*tuple, cells);
  for (int j = 0; j < q_; ++j) ++live_[j][cells[j]];
  members_.push_back(tuple->noOfMember);
  isOpen_.push_back(open ? 1 : 0);
  const int32_t c1 = attr1_ >= 0 ? cells[attr1_] : 0, c2 = attr2_ >= 0 ? cells[attr2_] : 0;
  auto [it, made] = groupOf_.try_emplace(groupKey(c1, c2), static_cast<int>(groups_.size()));
  if (made) groups_.push_back(Group{c1, c2, {}, {}, {}, -1});
  Group& g = groups_[it->second];
  group_.push_back(it->second);
  inGroup_.push_back(static_cast<int>(g.slots.size()));
  g.slots.push_back(slot);
  g.cells.insert(g.cells.end(), cells, cells + q_);
  g.members.push_back(tuple->noOfMember);
  if (g.listed < 0) {
    g.listed = static_cast<int>(nonEmpty_.size());
    nonEmpty_.push_back(it->second);
  }
  tuples_.push_back(std::move(tuple));
  walkAdd(slot);
  if (slot + 1 >= static_cast<int>(tree_.size())) {
    // Twice the slots, counted again.
    tree_.assign(tree_.size() * 2, 0);
    for (int i = 0; i < slot; ++i)
      if (tuples_[i] && isOpen_[i]) mark(i, 1);
  }
  if (open) {
    mark(slot, 1);
    ++open_;
    openMembers_ += members_[slot];
  }
  return slot;
}

std::unique_ptr<EquivalenceTuple> PartnerIndex::remove(int slot) {
  Group& g = groups_[group_[slot]];
  const int at = inGroup_[slot], last = g.slots.back();
  const size_t end = g.slots.size() - 1;
  g.slots[at] = last;
  g.members[at] = g.members[end];
  std::copy(g.cells.begin() + static_cast<ptrdiff_t>(end * q_),
            g.cells.begin() + static_cast<ptrdiff_t>((end + 1) * q_),
            g.cells.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(at) * q_));
  inGroup_[last] = at;
  g.slots.pop_back();
  g.members.pop_back();
  g.cells.resize(end * q_);
  if (g.slots.empty()) {
    const int moved = nonEmpty_.back();
    nonEmpty_[g.listed] = moved;
    groups_[moved].listed = g.listed;
    nonEmpty_.pop_back();
    g.listed = -1;
  }
  const int32_t* cells = cellsOf(slot);
  for (int j = 0; j < q_; ++j) --live_[j][cells[j]];
  walkRemove(slot);
  if (isOpen_[slot]) {
    mark(slot, -1);
    --open_;
    openMembers_ -= members_[slot];
  }
  return std::move(tuples_[slot]);
}

int PartnerIndex::openAt(int r) const {
  const int size = static_cast<int>(tree_.size()) - 1;
  int step = 1;
  while (step * 2 <= size) step *= 2;
  int pos = 0, rest = r + 1;
  for (; step > 0; step /= 2)
    if (pos + step <= size && tree_[pos + step] < rest) {
      pos += step;
      rest -= tree_[pos];
    }
  return pos;  // the slot after the last one counted below `rest`
}

bool PartnerIndex::before(const DistanceTable::From& from, const int32_t* mine, Near& a,
                          Near& b) const {
  if (a.dist != b.dist) return a.dist < b.dist;
  for (Near* n : {&a, &b})
    if (n->count < 0)
      costs_.difference(mine, *from.tuple, cellsOf(n->slot), *tuples_[n->slot], n->count,
                        n->weight);
  if (a.count != b.count) return a.count < b.count;
  if (a.weight != b.weight) return a.weight < b.weight;
  if (isOpen_[a.slot] != isOpen_[b.slot]) return isOpen_[a.slot] > isOpen_[b.slot];
  return a.slot < b.slot;
}

PartnerIndex::Near PartnerIndex::nearer(const DistanceTable::From& from, int s, Near a,
                                        Near b) const {
  if (a.slot < 0) return b;
  if (b.slot < 0) return a;
  return before(from, cellsOf(s), a, b) ? a : b;
}

template <class At>
void PartnerIndex::measure(const DistanceTable::From& from, int s, size_t n, const At& at,
                           Near& acc) const {
  const int32_t* mine = cellsOf(s);
  for (size_t i = 0; i < n; ++i) {
    const auto [u, cells, members] = at(i);
    if (u == s) continue;
    const float d = costs_.distance(from, cells, members, tuples_[u].get());
    if (d > acc.dist) continue;
    Near cand{d, u, -1, 0};
    if (acc.slot < 0 || before(from, mine, cand, acc)) acc = cand;
  }
}

void PartnerIndex::scanGroup(const DistanceTable::From& from, int s, const Group& g,
                             Near& acc) const {
  measure(from, s, g.slots.size(), [&](size_t i) {
    return std::tuple{g.slots[i], g.cells.data() + i * q_, g.members[i]};
  }, acc);
}

void PartnerIndex::scanGroups(const DistanceTable::From& from, int s, size_t begin, size_t end,
                              Near& acc) const {
  for (size_t i = begin; i < end; ++i) {
    const int listed = candidates_[i];
    if (beyond(bound_[listed], acc.dist)) continue;
    scanGroup(from, s, groups_[nonEmpty_[listed]], acc);
  }
}

bool PartnerIndex::anyGap(const DistanceTable::From& from, const int32_t* mine, int skip) {
  for (int j = 0; j < q_; ++j) {
    if (j == skip) continue;
    const int32_t c = mine[j];
    std::vector<int32_t>& gaps = gaps_[j][c];
    if (!gapsKnown_[j][c]) {
      const int32_t size = costs_.slots(j) + 1;
      for (int32_t other = 0; other < size; ++other)
        if (from.rows[j][other].a < 0) gaps.push_back(other);
      gapsKnown_[j][c] = 1;
    }
    for (int32_t other : gaps)
      if (live_[j][other] > 0) return true;
  }
  return false;
}

int PartnerIndex::nearest(int s) {
  const EquivalenceTuple& t = *tuples_[s];
  const DistanceTable::From from = costs_.from(t, cellsOf(s));
  // The bounds below hold for an open tuple of the driver (fewer than k members, so every
  // partner weighs at least 1) whose pairs all have their costs in the rows.
  if (t.noOfMember >= costs_.k() || t.noOfMember < 1) return scanAll(s, from);
  if (anyGap(from, cellsOf(s))) {
    if (walk_.attr >= 0 && walk_.outside == 0 && !anyGap(from, cellsOf(s), walk_.attr))
      return walkNearest(s, from);
    return scanAll(s, from);
  }

  // What the two grouping cells alone cost each group's pairs with t: every partner is at
  // least 1 member after the weighting.
  const double mA = t.noOfMember;
  const CellCost none{};
  const CellCost* row1 = attr1_ >= 0 ? from.rows[attr1_] : nullptr;
  const CellCost* row2 = attr2_ >= 0 ? from.rows[attr2_] : nullptr;
  const size_t listed = nonEmpty_.size();
  bound_.resize(listed);
  size_t least = 0;
  for (size_t i = 0; i < listed; ++i) {
    const Group& g = groups_[nonEmpty_[i]];
    const CellCost& x = row1 ? row1[g.c1] : none;
    const CellCost& y = row2 ? row2[g.c2] : none;
    bound_[i] = static_cast<float>(mA * (x.a + y.a) + (x.b + y.b));
    if (bound_[i] < bound_[least]) least = i;
  }
  Near acc{kInf, -1, -1, 0};
  {
    scanGroup(from, s, groups_[nonEmpty_[least]], acc);
  }
  candidates_.clear();
  size_t partners = 0;
  for (size_t i = 0; i < listed; ++i)
    if (i != least && !beyond(bound_[i], acc.dist)) {
      candidates_.push_back(static_cast<int>(i));
      partners += groups_[nonEmpty_[i]].slots.size();
    }
  if (partners <= 16 * kDist_grain) {
    scanGroups(from, s, 0, candidates_.size(), acc);
    return acc.slot;
  }
  // Chunks of about kDist_grain partners; each starts from the partner found so far, which the
  // minimum of a total order absorbs.
  const size_t grain = std::max<size_t>(1, kDist_grain * candidates_.size() / partners);
  auto body = [&](size_t begin, size_t end, Near& a) { scanGroups(from, s, begin, end, a); };
  auto join = [&](Near a, Near b) { return nearer(from, s, a, b); };
  return kDist_reduce(candidates_.size(), grain, acc, body, join).slot;
}

void PartnerIndex::buildWalk() {
  // The attribute: one that the rows do not number, whose hierarchy maps every code of every
  // level below the top to a code one level up and has the single code 0 at the top; of
  // several, the one with the most codes.
  long long most = 0;
  for (int j = 0; j < q_; ++j) {
    const AttrHierarchy& h = table_.attrs[j];
    const int levels = h.noOfLevel;
    if (costs_.slots(j) > 0 || levels < 2 || static_cast<int>(h.levels.size()) < levels) continue;
    std::vector<int> width(static_cast<size_t>(levels), 0);
    bool regular = true;
    for (int l = 0; l + 1 < levels && regular; ++l)
      for (const GenEntry& e : h.levels[l].entries) {
        if (e.value < 0 || e.genValue < 0 || e.genLevel != l + 1) regular = false;
        width[l] = std::max(width[l], e.value + 1);
        width[l + 1] = std::max(width[l + 1], e.genValue + 1);
      }
    if (!regular || width[levels - 1] != 1) continue;
    long long nodes = 0;
    for (int l = 0; l < levels && regular; ++l) {
      if (l + 1 < levels)
        for (int v = 0; v < width[l]; ++v) {
          const int e = h.levels[l].find(v);
          if (e < 0 || h.levels[l].entries[e].genLevel != l + 1) regular = false;
        }
      nodes += width[l];
    }
    if (!regular || nodes <= most || nodes > (1LL << 28)) continue;
    most = nodes;
    Walk w;
    w.attr = j;
    w.total = distanceMeasureTotal(levels);
    w.offset.assign(static_cast<size_t>(levels) + 1, 0);
    for (int l = 0; l < levels; ++l) w.offset[l + 1] = w.offset[l] + width[l];
    const int n = w.offset[levels];
    w.parent.assign(static_cast<size_t>(n), -1);
    std::vector<int> count(static_cast<size_t>(n) + 1, 0);
    for (int l = 0; l + 1 < levels; ++l)
      for (int v = 0; v < width[l]; ++v) {
        const GenEntry& e = h.levels[l].entries[h.levels[l].find(v)];
        w.parent[w.offset[l] + v] = w.offset[l + 1] + e.genValue;
        ++count[w.offset[l + 1] + e.genValue];
      }
    w.childFrom.assign(static_cast<size_t>(n) + 1, 0);
    for (int x = 0; x < n; ++x) w.childFrom[x + 1] = w.childFrom[x] + count[x];
    w.childList.assign(static_cast<size_t>(w.childFrom[n]), 0);
    std::vector<int> fill(w.childFrom.begin(), w.childFrom.end() - 1);
    for (int x = 0; x < n; ++x)
      if (w.parent[x] >= 0) w.childList[fill[w.parent[x]]++] = x;
    w.below.assign(static_cast<size_t>(n), 0);
    w.here.resize(static_cast<size_t>(n));
    walk_ = std::move(w);
  }
}

void PartnerIndex::walkAdd(int slot) {
  if (walk_.attr < 0) return;
  const AttrValue& c = tuples_[slot]->values[walk_.attr];
  const int levels = static_cast<int>(walk_.offset.size()) - 1;
  int node = -1;
  if (c.genLevel >= 0 && c.genLevel < levels && c.value >= 0 &&
      c.value < walk_.offset[c.genLevel + 1] - walk_.offset[c.genLevel])
    node = walk_.offset[c.genLevel] + c.value;
  walk_.nodeOf.push_back(node);
  walk_.inHere.push_back(-1);
  if (node < 0) {
    ++walk_.outside;
    return;
  }
  walk_.inHere[slot] = static_cast<int>(walk_.here[node].size());
  walk_.here[node].push_back(slot);
  for (int x = node; x >= 0; x = walk_.parent[x]) ++walk_.below[x];
}

void PartnerIndex::walkRemove(int slot) {
  if (walk_.attr < 0) return;
  const int node = walk_.nodeOf[slot];
  if (node < 0) {
    --walk_.outside;
    return;
  }
  std::vector<int>& list = walk_.here[node];
  const int at = walk_.inHere[slot], last = list.back();
  list[at] = last;
  walk_.inHere[last] = at;
  list.pop_back();
  for (int x = node; x >= 0; x = walk_.parent[x]) --walk_.below[x];
}

int PartnerIndex::walkNearest(int s, const DistanceTable::From& from) {
  const double mA = from.members;
  const int start = walk_.nodeOf[s];
  const int level = static_cast<int>(
      std::upper_bound(walk_.offset.begin(), walk_.offset.end(), start) - walk_.offset.begin() - 1);
  Near acc{kInf, -1, -1, 0};
  std::vector<int>& stack = candidates_;
  int prev = -1;
  for (int node = start, l = level; node >= 0; prev = node, node = walk_.parent[node], ++l) {
    // The partners under this ancestor and not under the last one.
    stack.assign(1, node);
    while (!stack.empty()) {
      const int x = stack.back();
      stack.pop_back();
      const std::vector<int>& list = walk_.here[x];
      measure(from, s, list.size(), [&](size_t i) {
        const int u = list[i];
        return std::tuple{u, cellsOf(u), members_[u]};
      }, acc);
      for (int c = walk_.childFrom[x]; c < walk_.childFrom[x + 1]; ++c) {
        const int y = walk_.childList[c];
        if (y != prev && walk_.below[y] > 0) stack.push_back(y);
      }
    }
    // Every partner left lies outside: its common code with s is above level l.
    if (acc.slot >= 0 && walk_.total > 0 && beyond(mA * (l + 1 - level) / walk_.total, acc.dist))
      break;
  }
  return acc.slot;
}

int PartnerIndex::scanAll(int s, const DistanceTable::From& from) {
  candidates_.clear();
  for (int u = 0; u < static_cast<int>(tuples_.size()); ++u)
    if (tuples_[u]) candidates_.push_back(u);
  auto body = [&](size_t begin, size_t end, Near& a) {
    measure(from, s, end - begin, [&](size_t i) {
      const int u = candidates_[begin + i];
      return std::tuple{u, cellsOf(u), members_[u]};
    }, a);
  };
  auto join = [&](Near a, Near b) { return nearer(from, s, a, b); };
  try {
    return kDist_reduce(candidates_.size(), kDist_grain, Near{kInf, -1, -1, 0}, body, join).slot;
  } catch (const AlphakError&) {
    // The error that measuring in class order meets first.
    const EquivalenceTuple& t = *tuples_[s];
    for (const bool open : {true, false})
      for (int u : candidates_)
        if (static_cast<bool>(isOpen_[u]) == open && tuples_[u]->id != t.id)
          calculateDistanceBetweenEquivalenceTuple(config_, table_, t, *tuples_[u]);
    throw;
  }
}

void PartnerIndex::release(EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass) {
  proEqClass = new_equivalenceClass();
  finalEqClass = new_equivalenceClass();
  for (const bool open : {true, false})
    for (size_t u = 0; u < tuples_.size(); ++u)
      if (tuples_[u] && static_cast<bool>(isOpen_[u]) == open)
        insertEqTupleIntoEqClass(open ? proEqClass : finalEqClass, std::move(tuples_[u]));
  groups_.clear();
  groupOf_.clear();
  nonEmpty_.clear();
  open_ = 0;
  openMembers_ = 0;
}
