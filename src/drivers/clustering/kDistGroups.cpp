/*
 * Keeps tuples with equal cell numbers together in groups, which hang from the leaves of a prefix
 * tree that branches on one attribute per depth. groups_choose fixes the attribute order and must
 * come before the first tuple, since existing paths follow it. groups_add and groups_remove then
 * keep the tree's counts, the live cell counts and the list of non-empty groups in step. Gates are
 * raised up the tree by groups_raiseGate, and groups_anyGap reads the live counts.
 */
#include "kDistGroups.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Sizes the per-cell tables on first use. Each has one entry more than the attribute has slots,
// for the number that marks a cell outside the numbering.
void ensureCounts(PartnerGroups& g, const DistanceTable& costs) {
  const int q = costs.noOfQuasi();
  if (static_cast<int>(g.live.size()) == q) return;
  g.live.assign(q, {});
  g.gaps.assign(q, {});
  g.gapsKnown.assign(q, {});
  for (int j = 0; j < q; ++j) {
    const size_t numbers = static_cast<size_t>(costs.slots(j)) + 1;
    g.live[j].assign(numbers, 0);
    g.gaps[j].resize(numbers);
    g.gapsKnown[j].assign(numbers, 0);
  }
}

int newNode(PartnerGroups& g, int parent, int32_t cell) {
  int n;
  if (!g.freeNodes.empty()) {
    n = g.freeNodes.back();
    g.freeNodes.pop_back();
    g.nodes[n] = PartnerNode{};
  } else {
    n = static_cast<int>(g.nodes.size());
    g.nodes.emplace_back();
  }
  // Taken only now, as emplace_back may move the nodes. inParent records the node's index among
  // its siblings, so that removal needs no search.
  PartnerNode& node = g.nodes[n];
  node.cell = cell;
  node.parent = parent;
  node.depth = g.nodes[parent].depth + 1;
  node.inParent = static_cast<int>(g.nodes[parent].children.size());
  g.nodes[parent].children.push_back(n);
  return n;
}

}  // namespace

// Puts attributes with fewer hierarchy levels first and, among equals, those whose cells are more
// evenly spread in the sample. With a count of 0 the entropies stay 0 and ties keep attribute
// order.
void groups_choose(PartnerGroups& g, const DistanceTable& costs, const int32_t* cells,
                   size_t count) {
  const int q = costs.noOfQuasi();
  g.chosen = true;
  std::vector<double> entropy(q, 0);
  if (count > 0) {
    for (int j = 0; j < q; ++j) {
      std::vector<long long> counts(static_cast<size_t>(costs.slots(j)) + 1, 0);
      for (size_t t = 0; t < count; ++t) ++counts[cells[t * q + j]];
      double sum = 0;
      for (long long n : counts)
        if (n > 0) sum += static_cast<double>(n) * std::log(static_cast<double>(n));
      // Entropy as ln(count) - sum(n ln n) / count: four tuples split 2 and 2 give 1.386 - 0.693 =
      // 0.693, while four equal cells give 0.
      entropy[j] = std::log(static_cast<double>(count)) - sum / static_cast<double>(count);
    }
  }
  g.order.resize(q);
  std::iota(g.order.begin(), g.order.end(), 0);
  std::stable_sort(g.order.begin(), g.order.end(), [&](int a, int b) {
    if (costs.levels(a) != costs.levels(b)) return costs.levels(a) < costs.levels(b);
    return entropy[a] > entropy[b];
  });
}

void groups_add(PartnerGroups& g, const DistanceTable& costs, int id, const int32_t* cells,
                EquivalenceTuple* tuple, uint64_t event, uint64_t place, bool open, int& group,
                int& at) {
  const int q = costs.noOfQuasi();
  if (!g.chosen) groups_choose(g, costs, nullptr, 0);
  ensureCounts(g, costs);
  if (g.nodes.empty()) g.nodes.emplace_back();
  for (int j = 0; j < q; ++j) ++g.live[j][cells[j]];
  // groups_anyGap answers true as long as such a tuple is present.
  if (tuple->noOfMember < 1) ++g.noMembers;
  // The path of the tuple's cells, made where it is missing.
  int n = 0;
  ++g.nodes[0].count;
  for (int d = 0; d < q; ++d) {
    const int32_t c = cells[g.order[d]];
    int next = -1;
    for (int child : g.nodes[n].children)
      if (g.nodes[child].cell == c) {
        next = child;
        break;
      }
    if (next < 0) next = newNode(g, n, c);
    // The path is followed by index, not by reference, because newNode can reallocate g.nodes.
    n = next;
    ++g.nodes[n].count;
  }
  PartnerNode& leaf = g.nodes[n];
  if (leaf.group < 0) {
    int gi;
    if (!g.freeGroups.empty()) {
      // A reused group already has its listedAt entry; only a new one appends to both arrays,
      // which keeps their indexes aligned.
      gi = g.freeGroups.back();
      g.freeGroups.pop_back();
      g.groups[gi] = PartnerGroup{};
    } else {
      gi = static_cast<int>(g.groups.size());
      g.groups.emplace_back();
      g.listedAt.push_back(-1);
    }
    g.groups[gi].node = n;
    g.groups[gi].cells.assign(cells, cells + q);
    leaf.group = gi;
    g.listedAt[gi] = static_cast<int>(g.nonEmpty.size());
    g.nonEmpty.push_back(gi);
  }
  group = leaf.group;
  PartnerGroup& p = g.groups[group];
  at = p.size();
  p.ids.push_back(id);
  p.members.push_back(tuple->noOfMember);
  p.tuples.push_back(tuple);
  p.event.push_back(event);
  p.place.push_back(place);
  p.open.push_back(open ? 1 : 0);
  // A closed tuple's gate of minus infinity raises nothing, so only an open one is passed up the
  // tree.
  p.gate.push_back(open ? kInf : -kInf);
  if (open) {
    ++p.noOfOpen;
    groups_raiseGate(g, group, gateClass(tuple->noOfMember), kInf);
  }
}

// Fills the hole with the group's last tuple, so the parallel arrays stay dense. Returns the id of
// the tuple that now sits at `at`, or -1 when the removed one was last, so that a recorded
// position can be corrected.
int groups_remove(PartnerGroups& g, const DistanceTable& costs, int group, int at) {
  const int q = costs.noOfQuasi();
  PartnerGroup& p = g.groups[group];
  for (int j = 0; j < q; ++j) --g.live[j][p.cells[j]];
  if (p.members[at] < 1) --g.noMembers;
  if (p.open[at]) --p.noOfOpen;
  const int last = p.size() - 1;
  int moved = -1;
  if (at != last) {
    moved = p.ids[last];
    p.ids[at] = p.ids[last];
    p.members[at] = p.members[last];
    p.tuples[at] = p.tuples[last];
    p.event[at] = p.event[last];
    p.place[at] = p.place[last];
    p.open[at] = p.open[last];
    p.gate[at] = p.gate[last];
  }
  p.ids.pop_back();
  p.members.pop_back();
  p.tuples.pop_back();
  p.event.pop_back();
  p.place.pop_back();
  p.open.pop_back();
  p.gate.pop_back();
  // Only the leaf's gates are reset, and only once no open tuple is left. Nodes above keep their
  // values, which may then be higher than what remains below them.
  if (p.noOfOpen == 0)
    for (float& gate : g.nodes[p.node].maxGate) gate = -kInf;
  // Counts down the path; nodes left without tuples are unlinked and kept for reuse.
  for (int n = p.node; n >= 0;) {
    PartnerNode& node = g.nodes[n];
    const int parent = node.parent;
    // The root has no parent and stays even at count 0. Removing node 4 from siblings 4, 7, 9
    // leaves 9, 7, and node 9 takes over index 0.
    if (--node.count == 0 && parent >= 0) {
      std::vector<int>& siblings = g.nodes[parent].children;
      const int other = siblings.back();
      siblings[node.inParent] = other;
      g.nodes[other].inParent = node.inParent;
      siblings.pop_back();
      node.children.clear();
      g.freeNodes.push_back(n);
    }
    n = parent;
  }
  if (p.ids.empty()) {
    // When the group is itself last in the list, `other` equals `group`; writing -1 after the swap
    // makes that case come out right too.
    const int other = g.nonEmpty.back();
    g.nonEmpty[g.listedAt[group]] = other;
    g.listedAt[other] = g.listedAt[group];
    g.nonEmpty.pop_back();
    g.listedAt[group] = -1;
    g.freeGroups.push_back(group);
    p.node = -1;
  }
  return moved;
}

// The walk can stop at the first node already at `gate` or above: raises carry on to the ancestors
// and groups_remove lowers a leaf only, so a higher node holds no less.
void groups_raiseGate(PartnerGroups& g, int group, int cls, float gate) {
  for (int n = g.groups[group].node; n >= 0 && g.nodes[n].maxGate[cls] < gate;
       n = g.nodes[n].parent)
    g.nodes[n].maxGate[cls] = gate;
}

// Tells whether measuring from this tuple may meet a pair that the rows do not cost, judged by
// live cells, not by single partners. `cells` must be the numbers `from` was made with, since the
// gaps found in its rows are cached under them.
bool groups_anyGap(PartnerGroups& g, const DistanceTable& costs, const DistanceTable::From& from,
                   const int32_t* cells) {
  if (g.noMembers > 0 || from.members < 1) return true;
  ensureCounts(g, costs);
  const int q = costs.noOfQuasi();
  for (int j = 0; j < q; ++j) {
    const int32_t c = cells[j];
    // Scanned once per cell number, as a filled row does not change; later calls only check
    // whether a listed number is live.
    std::vector<int32_t>& gaps = g.gaps[j][c];
    if (!g.gapsKnown[j][c]) {
      const int32_t numbers = costs.slots(j) + 1;
      for (int32_t other = 0; other < numbers; ++other)
        if (from.rows[j][other].a < 0) gaps.push_back(other);
      g.gapsKnown[j][c] = 1;
    }
    for (int32_t other : gaps)
      if (g.live[j][other] > 0) return true;
  }
  return false;
}
