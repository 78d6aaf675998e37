// The tuples of a random clustering run, indexed for the one query the run makes at every step:
// the nearest partner of an open tuple among all the others.
//
// Tuples live in slots numbered in the order they were added. Open tuples in slot order, then
// filed ones in slot order, is the order of the run's two classes (the driver only ever appends
// to a class and removes from it), and that order breaks the last ties.
//
// Partners are grouped by their cells in the two most varied quasi-identifiers. The distance of a
// pair is at least what those two cells alone cost it, so a query measures first the group whose
// two cells cost least, then only the groups that could still hold a partner as near. Every
// partner that could be chosen is measured exactly, so the answer is the full scan's.
//
// Where the rows cannot cost every pair (a quasi-identifier with more codes than they number), a
// query climbs instead the hierarchy of one such attribute whose every level maps each of its
// codes one level up: a partner outside the subtree of the open tuple's ancestor at level L costs
// that attribute's climb from the tuple's level to L + 1 at least, so the query measures the
// subtrees of the ancestors one level after another and stops once that bound passes the
// nearest partner found.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "kDistCost.h"
#include "readGen.h"

class PartnerIndex {
 public:
  // Takes every tuple of both classes, open ones first, each class in its order; leaves both
  // classes empty.
  PartnerIndex(const Config& config, const GeneralizedAllTable& table, EquivalenceClass& proEqClass,
               EquivalenceClass& finalEqClass);

  // Adds a tuple at the end of the open class or of the filed one; returns its slot.
  int add(std::unique_ptr<EquivalenceTuple> tuple, bool open);
  // Takes the tuple of a live slot out of the index.
  std::unique_ptr<EquivalenceTuple> remove(int slot);

  int noOfOpen() const { return open_; }
  // Returns the members of the open tuples, counted as they were added.
  long long openMembers() const { return openMembers_; }
  // Returns the slot of the open tuple at position r of the open class.
  int openAt(int r) const;
  EquivalenceTuple& tuple(int slot) { return *tuples_[slot]; }

  // Returns the slot of the nearest partner of the tuple in slot s: smallest distance, then fewest
  // differing quasi-identifiers, then smallest weight of those, then first in class order; -1
  // when there is no other tuple. Measuring throws what measuring in class order throws first.
  int nearest(int s);

  // Moves the tuples back into the two classes, each in its order.
  void release(EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass);

 private:
  struct Near {
    float dist;
    int slot;
    int count;  // -1: not computed yet
    long long weight;
  };
  // The slots of one pair of grouping cells, with their cells and member counts beside them so
  // that measuring a group streams through memory.
  struct Group {
    int32_t c1 = 0, c2 = 0;
    std::vector<int> slots;
    std::vector<int32_t> cells;  // noOfQuasi per slot
    std::vector<int> members;
    int listed = -1;  // position in nonEmpty_, -1 while empty
  };

  const int32_t* cellsOf(int slot) const {
    return cells_.data() + static_cast<size_t>(slot) * q_;
  }
  bool before(const DistanceTable::From& from, const int32_t* mine, Near& a, Near& b) const;
  // Returns the nearer of two partners of slot s found by parts of a query; slot -1 is none.
  Near nearer(const DistanceTable::From& from, int s, Near a, Near b) const;
  // Measures from slot s the n partners that at(i) gives as (slot, cells, members) into acc.
  template <class At>
  void measure(const DistanceTable::From& from, int s, size_t n, const At& at, Near& acc) const;
  void scanGroup(const DistanceTable::From& from, int s, const Group& g, Near& acc) const;
  void scanGroups(const DistanceTable::From& from, int s, size_t begin, size_t end,
                  Near& acc) const;
  int scanAll(int s, const DistanceTable::From& from);
  // Whether a live partner has a cell that the rows of s's cells cannot cost, in an attribute
  // other than `skip`.
  bool anyGap(const DistanceTable::From& from, const int32_t* mine, int skip = -1);

  // The hierarchy of the climbing attribute: its codes numbered as nodes, level by level.
  struct Walk {
    int attr = -1;  // -1: no attribute to climb
    double total = 0;             // the climb of the whole hierarchy, which costs normalise by
    std::vector<int> offset;      // first node of each level; the last entry is the node count
    std::vector<int> parent;      // -1 at the top
    std::vector<int> childFrom;   // node n's children: childList[childFrom[n] .. childFrom[n + 1])
    std::vector<int> childList;
    std::vector<int> below;       // live slots whose cell is the node or lies under it
    std::vector<std::vector<int>> here;  // live slots whose cell is the node
    std::vector<int> nodeOf, inHere;     // per slot; nodeOf -1: a cell outside the numbering
    int outside = 0;                     // live slots with a cell outside the numbering
  };
  void buildWalk();
  void walkAdd(int slot);
  void walkRemove(int slot);
  int walkNearest(int s, const DistanceTable::From& from);
  void mark(int slot, int delta);

  const Config& config_;
  const GeneralizedAllTable& table_;
  DistanceTable costs_;
  int q_ = 0;
  int attr1_ = -1, attr2_ = -1;  // the grouping attributes; -1 where there is none

  // Per slot.
  std::vector<int32_t> cells_;
  std::vector<int> members_;
  std::vector<std::unique_ptr<EquivalenceTuple>> tuples_;  // null once removed
  std::vector<char> isOpen_;
  std::vector<int> group_, inGroup_;

  std::vector<Group> groups_;
  std::unordered_map<int64_t, int> groupOf_;
  std::vector<int> nonEmpty_;
  // Per attribute: live slots by cell number, and for each number whose row is filled, the
  // numbers its row has no cost for (the direct path measures those pairs, and may throw).
  std::vector<std::vector<int>> live_;
  std::vector<std::vector<std::vector<int32_t>>> gaps_;
  std::vector<std::vector<char>> gapsKnown_;

  // Open slots, counted in a binary indexed tree over slot numbers.
  std::vector<int> tree_;
  int open_ = 0;
  long long openMembers_ = 0;

  Walk walk_;

  // Query scratch.
  std::vector<float> bound_;
  std::vector<int> candidates_;
};
