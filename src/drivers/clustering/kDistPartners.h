// The tuples of a random clustering run, indexed for the one query the run makes at every step:
// the nearest partner of an open tuple among all the others.
//
// Tuples live in slots numbered in the order they were added. Open tuples in slot order, then
// filed ones in slot order, is the order of the run's two classes (the driver only ever appends
// to a class and removes from it), and that order breaks the last ties.
//
// Partners are held in a tree keyed by their cells, one quasi-identifier a level, those that
// cost a pair most first; a bucket holds the partners whose cells on the way down are alike. A
// pair costs at least what the cells on the way to a node cost it (the open tuple's side weighed
// by its members, the partner's by at least one), so a query takes the nodes in the order of
// that bound, the cheapest first, adds each bucket partner's other cells to the bound before
// measuring it, and stops once the cheapest node left passes the nearest partner found. Every
// partner that could be chosen is measured exactly, so the answer is the full scan's.
//
// Most partners sit in a sorted part: one array in the tree's order of cells, under a tree of
// runs that stays as built; a removed partner is marked dead there. Tuples added since are in a
// small tree of their own, which is sorted in once it grows (and the whole array once half of it
// is dead), so that a query reads the partners it measures from memory side by side.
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

// Partners a bucket of the index holds before it splits by its next attribute: a query measures a
// bucket in one sweep, cheaply ruling out most partners by their cells, and a node costs it a few
// reads from far apart in memory and a place in the query's heap. Tuples added since the last
// sort beyond which the index sorts them in (at least, and a thirty-second of the sorted ones).
// Only the speed depends on them; the tests lower them so that small tables split and sort too.
inline size_t kDist_bucket = 48;
inline int kDist_recent = 2048;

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
  // A node of the tree. Below the root, a node at depth d holds the partners whose cell in
  // attribute order_[d - 1] is `cell` (and whose cells above are those of its parents). A bucket
  // keeps its partners side by side, each as its slot, its member count and its cells, so that
  // measuring them streams through memory; it splits by the cell of attribute order_[depth]
  // once it holds more than kDist_bucket.
  struct Kid {
    int32_t cell;
    int node;
  };
  struct Node {
    int32_t cell = 0;
    int parent = -1;
    int at = -1;  // its position among the parent's children
    int depth = 0;
    int live = 0;        // live slots below it
    bool inner = false;  // split into children; else a bucket
    std::vector<Kid> kids;
    std::vector<int32_t> items;  // bucket: stride_ values per partner
  };
  // A node of the tree over the sorted part: a run [begin, end) of its entries; its children,
  // fixed_[kidsBegin .. kidsEnd), split the run by the cell of attribute order_[depth]. No
  // children: a bucket.
  struct Fixed {
    int32_t cell;
    int depth;
    int begin, end;
    int kidsBegin, kidsEnd;
    int parent;
    int live;
  };
  // A node still to search and what the cells on the way to it cost at least.
  struct Open {
    double bound;
    int node;
  };
  const int32_t* cellsOf(int slot) const { return cells_.data() + static_cast<size_t>(slot) * q_; }
  bool before(const DistanceTable::From& from, const int32_t* mine, Near& a, Near& b) const;
  // Returns the nearer of two partners of slot s found by parts of a query; slot -1 is none.
  Near nearer(const DistanceTable::From& from, int s, Near a, Near b) const;
  // Measures from slot s the n partners that at(i) gives as (slot, cells, members) into acc.
  template <class At>
  void measure(const DistanceTable::From& from, int s, size_t n, const At& at, Near& acc) const;
  int searchTree(int s, const DistanceTable::From& from);
  int childOf(int node, int32_t cell) const;
  // Puts a slot into the bucket `node`.
  void place(int node, int slot, const int32_t* cells, int members);
  // Splits the bucket `node` by the cell of its attribute.
  void split(int node);
  // Whether the bucket `node` holds more than a bucket should and has an attribute to split by.
  bool full(int node) const {
    const Node& b = nodes_[node];
    return b.items.size() > kDist_bucket * static_cast<size_t>(stride_) && b.depth < q_;
  }
  // Sorts every live partner into the sorted part; the recent part empties.
  void rebuild();
  // Measures from slot s the n partners of a bucket at `depth` whose cells above cost at least
  // `bound`.
  void scanEntries(const DistanceTable::From& from, int s, const int32_t* items, size_t n,
                   int depth, double bound, Near& acc) const;
  int newNode(int parent, int32_t cell);
  int scanAll(int s, const DistanceTable::From& from);
  // Whether a live partner has a cell that the rows of s's cells cannot cost, in an attribute
  // other than `skip`.
  bool anyGap(const DistanceTable::From& from, const int32_t* mine, int skip = -1);

  // The hierarchy of the climbing attribute: its codes numbered as nodes, level by level.
  struct Walk {
    int attr = -1;  // -1: no attribute to climb
    const AttrHierarchy* table = nullptr;
    double total = 0;            // the climb of the whole hierarchy, which costs normalise by
    std::vector<int> offset;     // first node of each level; the last entry is the node count
    std::vector<int> parent;     // -1 at the top
    std::vector<int> childFrom;  // node n's children: childList[childFrom[n] .. childFrom[n + 1])
    std::vector<int> childList;
    std::vector<int> below;  // live slots whose cell is the node or lies under it
    // Per node, the slots whose cell is the node, open and filed ones apart, each in slot order
    // (so in class order); a removed slot stays until a fair share of its list has gone.
    struct Here {
      std::vector<int> open, filed;
      int openHead = 0, filedHead = 0;  // the entries before them are gone
      int gone = 0;
    };
    std::vector<Here> here;
    std::vector<int> nodeOf;  // per slot; -1: a cell outside the numbering
    std::vector<char> gone;   // per slot: removed
    int outside = 0;          // live slots with a cell outside the numbering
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
  int stride_ = 2;  // a bucket's values per partner: slot, members, cells

  // Per slot.
  std::vector<int32_t> cells_;
  std::vector<int> members_;
  std::vector<std::unique_ptr<EquivalenceTuple>> tuples_;  // null once removed
  std::vector<char> isOpen_;
  std::vector<int> bucket_, inBucket_;  // the slot's bucket and its position there

  std::vector<int> order_;   // the attributes of the tree's levels, from the root
  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::vector<int> freeNodes_;
  std::unordered_map<int64_t, int> children_;  // (node, cell) -> child

  // The sorted part: partners by their cells in the tree's order, stride_ values each (a dead
  // one has slot -1), under a tree that does not change between rebuilds. Tuples added since
  // the last rebuild are in the tree of nodes_, the recent part.
  std::vector<int32_t> fixedItems_;
  std::vector<Fixed> fixed_;
  std::vector<int> fixedAt_;  // per slot: its entry in the sorted part, or -1
  int fixedLive_ = 0, fixedDead_ = 0;
  bool building_ = false;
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
  std::vector<Open> heap_;
  std::vector<double> weighStore_;
  std::vector<const double*> weighs_;  // per attribute: the least cost of each cell
  std::vector<int> candidates_;
};
