// The tuples of the distance store in a tree by their cells, one quasi-identifier a level, so that
// a scan from one tuple can skip whole subtrees: a pair's distance is at least what the cells on
// the path to a subtree alone cost it (each side weighs at least one member, an open tuple its
// own count), so a subtree whose bound lies beyond the farthest distance a scan still looks for
// holds no partner it needs. The leaves are groups of tuples with the same cells; each keeps its
// tuples' members and insertion keys side by side. Every node keeps an upper bound of its open
// tuples' gates, so that a new tuple's entries are offered only where one could join a nearest
// list.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "equivalence.h"
#include "kDistCost.h"

// One leaf: tuples whose cells are all the same numbers.
struct PartnerGroup {
  int node = -1;               // its leaf
  std::vector<int32_t> cells;  // the shared cell numbers (noOfQuasi)
  std::vector<int> ids;
  std::vector<int> members;
  std::vector<EquivalenceTuple*> tuples;
  std::vector<uint64_t> event, place;  // as in TupleSet
  std::vector<char> open;
  // Open tuples: a new entry farther than the gate cannot join the tuple's nearest entries.
  std::vector<float> gate;
  int noOfOpen = 0;
  int size() const { return static_cast<int>(ids.size()); }
};

// The classes of member count whose gates a node bounds apart; class c holds the open tuples of
// c + 1 members, the last one those of more.
constexpr int kGateClasses = 4;
inline int gateClass(int members) {
  return members < 1 ? 0 : members > kGateClasses ? kGateClasses - 1 : members - 1;
}

struct PartnerNode {
  int32_t cell = 0;  // the cell number of the level's attribute on the path to this node
  int parent = -1;
  int depth = 0;     // the root is at 0; the leaves at noOfQuasi
  int count = 0;     // tuples below
  int group = -1;    // leaves: their group
  int inParent = -1;
  std::vector<int> children;
  // Per class of member count (1, 2, 3, 4 or more), at least the gate of every open tuple below
  // of that class (-infinity: none): raised whenever a gate rises, made exact again whenever the
  // node is visited for a new tuple's entries. A partner's own side of a pair weighs its member
  // count, so the classes bound the pairs far tighter than one figure for all.
  float maxGate[kGateClasses];
  PartnerNode() {
    for (float& g : maxGate) g = -std::numeric_limits<float>::infinity();
  }
};

struct PartnerGroups {
  bool chosen = false;
  std::vector<int> order;  // the attribute of each level
  std::vector<PartnerNode> nodes;  // nodes[0] is the root
  std::vector<int> freeNodes;
  std::vector<PartnerGroup> groups;
  std::vector<int> freeGroups;
  std::vector<int> nonEmpty;  // the groups that hold tuples, in no order
  std::vector<int> listedAt;  // per group: position in nonEmpty, -1 while empty
  // Per attribute: the tuples of the store by cell number, and for each number whose row is
  // known, the numbers its row has no cost for (those pairs are measured directly and may throw).
  std::vector<std::vector<int>> live;
  std::vector<std::vector<std::vector<int32_t>>> gaps;
  std::vector<std::vector<char>> gapsKnown;
  int noMembers = 0;  // tuples in the store without members (the bound assumes at least one)
};

// Picks the order of the levels from `count` tuples of noOfQuasi cell numbers each: the
// attributes of fewest hierarchy levels first (a difference there costs most), then those whose
// cells vary most. Requires: the tree is empty.
void groups_choose(PartnerGroups& g, const DistanceTable& costs, const int32_t* cells, size_t count);
// Adds a tuple; writes its group and its position there.
void groups_add(PartnerGroups& g, const DistanceTable& costs, int id, const int32_t* cells,
                EquivalenceTuple* tuple, uint64_t event, uint64_t place, bool open, int& group,
                int& at);
// Takes out the tuple at position `at` of group `group`, moving the group's last tuple there;
// returns the id of the moved tuple, or -1 when none moved.
int groups_remove(PartnerGroups& g, const DistanceTable& costs, int group, int at);
// Raises the bounds of the gates of class `cls` above group `group` to at least `gate`.
void groups_raiseGate(PartnerGroups& g, int group, int cls, float gate);
// Returns whether some tuple of the store has a cell that the rows of `from` cannot cost, so
// that a scan from it must measure every pair. Not safe alongside other threads.
bool groups_anyGap(PartnerGroups& g, const DistanceTable& costs, const DistanceTable::From& from,
                   const int32_t* cells);
