/*
 * Merges equivalence tuples with near partners until none with fewer than k members is left open;
 * a tuple far from the others is raised to the top of its hierarchies and filed instead. The
 * hierarchical driver keeps pair distances in two structures changed together: Hash gives each
 * live tuple a node, with entry copies on the open sides, and DistStorage keeps a min-tree of
 * lower bounds over the open tuples. Removal only marks a node dead, and stale copies and keys are
 * dropped when met. A tuple must leave both structures before it changes or is registered again.
 * The random driver keeps no store and computes distances afresh for each step.
 */
#include "kDist.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "distortion.h"
#include "generalization.h"

namespace {

// Infinity is the key of a tree leaf without an entry, so a root at infinity means that no open
// tuple has anything to merge with.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kNoNode = UINT32_MAX;

// Heap order for the std heap algorithms: the smallest distance on top.
struct BelowOnHeap {
  // The std heap algorithms keep the greatest element in front, so the comparison is reversed.
  // Equal distances get no order here; ties are settled by the insertion number when a minimum is
  // chosen.
  bool operator()(const DistItem& a, const DistItem& b) const { return a.dist > b.dist; }
};
constexpr BelowOnHeap belowOnHeap{};

// Removal sets the place back to -1, so a result of 0 or more is the index of a live node, and -1
// covers ids never registered as well as ids removed.
int liveNodeOf(const Hash& hash, int id) {
  if (id < 0 || id >= static_cast<int>(hash.nodeOfId.size())) return -1;
  return hash.nodeOfId[id];
}

// A partner is a node index, not a tuple id. Nodes are only ever appended, so a copy that names a
// dead node stays dead even after the same tuple id is registered again under a new node.
bool isDead(const Hash& hash, const DistItem& item) { return !hash.nodes[item.partner].alive; }

// The inboxes of all nodes lie in one array, kInbox places each. Registering a tuple resizes that
// array, so a pointer from here must not be kept across a registration.
DistItem* inboxOf(Hash& hash, uint32_t x) { return hash.inbox.data() + size_t{x} * DistNode::kInbox; }
const DistItem* inboxOf(const Hash& hash, uint32_t x) {
  return hash.inbox.data() + size_t{x} * DistNode::kInbox;
}

// Drops the copies whose other node died and restores the heap order.
void compactHeap(const Hash& hash, DistNode& node) {
  // Taking copies out of the middle breaks the heap order, so the heap is rebuilt as a whole, in
  // time linear in its size.
  auto& v = node.heap;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const DistItem& it) { return isDead(hash, it); }),
          v.end());
  std::make_heap(v.begin(), v.end(), belowOnHeap);
}

// Pops dead copies off the top of the heap.
void cleanTop(const Hash& hash, DistNode& node) {
  // Dead copies deeper in the heap stay where they are; they do no harm until they surface, and
  // removing them here would cost a full pass.
  auto& v = node.heap;
  while (!v.empty() && isDead(hash, v.front())) {
    std::pop_heap(v.begin(), v.end(), belowOnHeap);
    v.pop_back();
  }
}

// Pushes a copy. A full heap is compacted when at least a quarter of it is known to be dead (a
// node has at most one live entry per other live node), and grows by an eighth otherwise; so
// compaction costs O(1) per copy, and a heap that grows holds fewer than a quarter dead copies.
void pushItem(const Hash& hash, DistNode& node, const DistItem& item) {
  auto& v = node.heap;
  if (!v.empty() && v.size() == v.capacity()) {
    // Number of other live nodes, which bounds the live copies this heap can hold. With 100 copies
    // in a full heap and 75 other live nodes, 100 >= 75 + 25 and the heap is compacted; with 76 it
    // grows by 100 / 8 + 16 = 28 places.
    size_t live = static_cast<size_t>(std::max(0, hash.noOfLiveNode - 1));
    if (v.size() >= live + v.size() / 4) compactHeap(hash, node);
    // Capacity is tested again because compaction may have freed nothing: below four copies the
    // quarter rounds down to 0, so a heap of three live copies passes the test above without
    // holding a dead one.
    if (v.size() == v.capacity()) v.reserve(v.capacity() + v.capacity() / 8 + 16);
  }
  v.push_back(item);
  std::push_heap(v.begin(), v.end(), belowOnHeap);
}

// Adds a copy to the node's inbox, moving a full inbox into the heap first: the heap then takes
// its copies kInbox at a time, at neighbouring places.
void addItem(Hash& hash, uint32_t x, const DistItem& item) {
  DistNode& node = hash.nodes[x];
  DistItem* inbox = inboxOf(hash, x);
  // The inbox is emptied before the new copy is stored, so an item is never written past the
  // node's kInbox places into those of the next node.
  if (node.noOfInbox == DistNode::kInbox) {
    for (int i = 0; i < node.noOfInbox; ++i) pushItem(hash, node, inbox[i]);
    node.noOfInbox = 0;
  }
  inbox[node.noOfInbox++] = item;
}

// Returns the node's smallest live distance (infinity when it has none), dropping the dead
// copies met on the way, and remembers the partner that holds it.
float nearestLive(Hash& hash, uint32_t x) {
  DistNode& node = hash.nodes[x];
  // Once the top is live it is the smallest live copy of the heap, so the heap needs no further
  // search. The inbox has no order and is scanned in full.
  cleanTop(hash, node);
  float best = kInf;
  uint32_t partner = kNoNode;
  if (!node.heap.empty()) {
    best = node.heap.front().dist;
    partner = node.heap.front().partner;
  }
  DistItem* inbox = inboxOf(hash, x);
  int kept = 0;
  for (int i = 0; i < node.noOfInbox; ++i) {
    if (isDead(hash, inbox[i])) continue;
    if (inbox[i].dist < best) {
      best = inbox[i].dist;
      partner = inbox[i].partner;
    }
    // Live copies slide down over the dead ones in place; kept never passes i, so no unread copy
    // is overwritten.
    inbox[kept++] = inbox[i];
  }
  node.noOfInbox = kept;
  // kDist_suppressIteration reads these two fields later to skip a lookup while this partner
  // lives. Without a live copy they become kNoNode and infinity.
  node.nearPartner = partner;
  node.nearDist = best;
  return best;
}

// Calls f on every copy node x holds, heap then inbox.
template <class F>
void forEachItem(const Hash& hash, uint32_t x, F f) {
  // Dead copies are handed to f as well, so a caller that needs live partners must test for that
  // itself. f must not add copies, since that could move the heap being walked.
  const DistNode& node = hash.nodes[x];
  for (const DistItem& it : node.heap) f(it);
  const DistItem* inbox = inboxOf(hash, x);
  for (int i = 0; i < node.noOfInbox; ++i) f(inbox[i]);
}

// Maps the insertion numbers of all copies onto 0, 1, 2, ... in the same order.
void renumberSeqs(Hash& hash) {
  // Both copies of an entry carry the same number, so after sorting and removing repeats each
  // entry has one rank and its copies still match. Numbers 7, 7, 12 and 40 become 0, 0, 1 and 2,
  // and the next one given out is 3. Closed and dead nodes are passed over because they hold no
  // copies.
  std::vector<uint32_t> seqs;
  for (uint32_t x = 0; x < hash.nodes.size(); ++x)
    if (hash.nodes[x].alive && hash.nodes[x].open)
      forEachItem(hash, x, [&](const DistItem& it) { seqs.push_back(it.seq); });
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  auto renumber = [&](DistItem& it) {
    it.seq = static_cast<uint32_t>(std::lower_bound(seqs.begin(), seqs.end(), it.seq) -
                                   seqs.begin());
  };
  for (uint32_t x = 0; x < hash.nodes.size(); ++x) {
    DistNode& n = hash.nodes[x];
    if (!n.alive || !n.open) continue;
    for (DistItem& it : n.heap) renumber(it);
    DistItem* inbox = inboxOf(hash, x);
    for (int i = 0; i < n.noOfInbox; ++i) renumber(inbox[i]);
  }
  hash.nextSeq = seqs.size();
}

uint32_t takeSeq(Hash& hash) {
  // The counter is wider than the 32 bits stored in a copy, so it can pass the limit and be
  // noticed here. Callers must take the number before they store either copy of an entry: a
  // renumbering between the two would leave them with different numbers.
  if (hash.nextSeq > UINT32_MAX) renumberSeqs(hash);
  return static_cast<uint32_t>(hash.nextSeq++);
}

// ---- The min-tree over the open nodes.

void setLeaf(DistStorage& s, int leaf, float key) {
  // The tree is an array with the root at 1, the children of i at 2i and 2i + 1, and the leaves
  // from capacity upwards. With capacity 4, leaf 2 sits at 6 and the update visits 3 and then 1.
  // With capacity 1 the leaf is the root itself and the loop does not run.
  int i = s.capacity + leaf;
  s.tree[i] = key;
  for (i >>= 1; i >= 1; i >>= 1) {
    float m = std::min(s.tree[2 * i], s.tree[2 * i + 1]);
    // When a parent's minimum does not change, nothing above it can change either, so the climb
    // ends early.
    if (s.tree[i] == m) break;
    s.tree[i] = m;
  }
}

float leafKey(const DistStorage& s, int leaf) { return s.tree[s.capacity + leaf]; }

int allocLeaf(DistStorage& s) {
  // An empty free list means that each leaf is in use, so the tree doubles. Leaf numbers count
  // from capacity and therefore survive the move: going from 2 to 4 leaves, leaves 0 and 1 move
  // from places 2 and 3 to 4 and 5. The inner minima are then rebuilt from the bottom up.
  if (s.freeLeaves.empty()) {
    int old = s.capacity;
    int cap = old == 0 ? 1 : old * 2;
    std::vector<float> tree(2 * cap, kInf);
    for (int i = 0; i < old; ++i) tree[cap + i] = s.tree[old + i];
    for (int i = cap - 1; i >= 1; --i) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
    s.tree.swap(tree);
    s.capacity = cap;
    s.leafNode.resize(cap, -1);
    // Pushed from the highest down, so that the lowest new leaf is given out first from the back
    // of the list.
    for (int i = cap - 1; i >= old; --i) s.freeLeaves.push_back(i);
  }
  int leaf = s.freeLeaves.back();
  s.freeLeaves.pop_back();
  return leaf;
}

void lowerLeaf(DistStorage& s, int id, float dist) {
  if (id < 0 || id >= static_cast<int>(s.leafOfId.size())) return;
  int leaf = s.leafOfId[id];
  // A key is only lowered here, never raised. After a partner dies it may thus be too small but
  // not too large, which the minimum search relies on. Closed tuples have no leaf and are skipped.
  if (leaf >= 0 && dist < leafKey(s, leaf)) setLeaf(s, leaf, dist);
}

// The leaves whose key equals the root's.
void collectMinLeaves(const DistStorage& s, float d, std::vector<int>& out) {
  // Expects d to be the root's key and the tree to have at least one leaf. A subtree whose minimum
  // differs from d holds no leaf at d and is cut off at once. The right child is pushed first, so
  // the leaves come out in ascending order.
  std::vector<int> stack{1};
  while (!stack.empty()) {
    int i = stack.back();
    stack.pop_back();
    if (s.tree[i] != d) continue;
    if (i >= s.capacity) {
      out.push_back(i - s.capacity);
    } else {
      stack.push_back(2 * i + 1);
      stack.push_back(2 * i);
    }
  }
}

// ---- Attribute lists without allocation, for the tie-breaks on the hot path.

std::vector<long long> attributeWeights(const GeneralizedAllTable& table, int noOfAttr) {
  // An attribute weighs as much as its level 0 table has entries, and 0 when its hierarchy has no
  // table. The last attribute takes no part, here or in the comparisons; the max keeps the size
  // from going negative when there are no attributes.
  std::vector<long long> w(std::max(0, noOfAttr - 1), 0);
  for (int i = 0; i + 1 < noOfAttr; ++i)
    if (!table.attrs[i].levels.empty()) w[i] = table.attrs[i].levels[0].noOfEntry;
  return w;
}

// Gives the same count and weight as kDist_getAttributeList followed by
// kDist_getAttributeListWeight, but builds no list. Both outputs are reset first, so the caller
// need not clear them.
void differenceOf(const EquivalenceTuple& a, const EquivalenceTuple& b, int noOfAttr,
                  const std::vector<long long>& weights, int& count, long long& weight) {
  count = 0;
  weight = 0;
  for (int i = 0; i + 1 < noOfAttr; ++i)
    if (!(a.values[i] == b.values[i])) {
      ++count;
      weight += weights[i];
    }
}

// Distances from one tuple to many others. An attribute's climb costs depend only on the two
// cells, so each cell met is lifted against the fixed tuple's cell once; the float sums, the
// member weights and the single rounding are those of calculateDistanceBetweenEquivalenceTuple
// with the fixed tuple first.
class DistanceFrom {
 public:
  // Keeps references only, so the configuration, the table and the tuple must outlive the object.
  // The tuple's values must not change meanwhile, since the stored costs were computed against
  // them.
  DistanceFrom(const Config& config, const GeneralizedAllTable& table, const EquivalenceTuple& t)
      : config_(config), table_(table), t_(t) {
    const int q = config.noOfAttr - 1;
    // Numbers the (attribute, level) pairs in one row by running sums. Two attributes with 3 and 2
    // levels give base_ 0, 3, 5; if their levels have 4, 2, 0 and 2, 0 codes, each 0 is raised to
    // 1, the offsets are 0, 4, 6, 7, 9, and 10 cost slots are made.
    base_.resize(q + 1, 0);
    for (int j = 0; j < q; ++j) base_[j + 1] = base_[j] + table.attrs[j].noOfLevel;
    offset_.resize(base_[q]);
    size_.resize(base_[q]);
    int total = 0;
    for (int j = 0; j < q; ++j) {
      const AttrHierarchy& h = table.attrs[j];
      for (int level = 0; level < h.noOfLevel; ++level) {
        // The codes of a level are numbered from 0 by its table; the top holds code 0.
        int codes = level < static_cast<int>(h.levels.size()) ? h.levels[level].noOfEntry : 0;
        // At least one slot per level, so that code 0 at a top level without a table of its own
        // can be stored too.
        codes = std::max(codes, 1);
        offset_[base_[j] + level] = total;
        size_[base_[j] + level] = codes;
        total += codes;
      }
    }
    costs_.assign(total, Costs{kUnknown, kUnknown});
  }

  float operator()(const EquivalenceTuple& u) {
    const int q = config_.noOfAttr - 1;
    float sumA = 0, sumB = 0;
    for (int j = 0; j < q; ++j) {
      const AttrHierarchy& h = table_.attrs[j];
      const AttrValue& cell = u.values[j];
      float ca, cb;
      // A cell whose level or code has no slot is computed directly each time, which keeps the
      // index below within costs_ for any input.
      if (cell.genLevel >= 0 && cell.genLevel < h.noOfLevel && cell.value >= 0 &&
          cell.value < size_[base_[j] + cell.genLevel]) {
        Costs& c = costs_[offset_[base_[j] + cell.genLevel] + cell.value];
        // NaN marks a slot not yet filled. The slot is taken by reference, so the call fills it
        // for later tuples that hold the same cell.
        if (std::isnan(c.a)) calculateDistanceBetweenDimension(h, t_.values[j], cell, c.a, c.b);
        ca = c.a;
        cb = c.b;
      } else {
        calculateDistanceBetweenDimension(h, t_.values[j], cell, ca, cb);
      }
      // Added in attribute order on purpose: float sums depend on the order, and ties are found by
      // exact comparison, so another order could change which pair is merged.
      sumA += ca;
      sumB += cb;
    }
    return weightedPairDistance(t_.noOfMember, u.noOfMember, config_.k, sumA, sumB);
  }

 private:
  struct Costs {
    float a, b;
  };
  static constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();
  const Config& config_;
  const GeneralizedAllTable& table_;
  const EquivalenceTuple& t_;
  std::vector<int> base_;    // per attribute: its first (attribute, level) index
  std::vector<int> offset_;  // per (attribute, level): first slot in costs_
  std::vector<int> size_;    // per (attribute, level): codes with a slot
  std::vector<Costs> costs_;
};

void printMergeLine(bool toStdout, int id1, int id2) {
  const char* fmt = "  ************************ Merging (%d, %d) **********************\n";
  // Quiet mode and toStdout affect the screen only; the debug file gets the line whenever one is
  // open.
  if (toStdout && !report_quiet()) printf(fmt, id1, id2);
  if (g_debugFilePtr) fprintf(g_debugFilePtr, fmt, id1, id2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The distance store.

DistEntry distEntry_new(float dist, EquivalenceTuple* a, EquivalenceTuple* b) {
  DistEntry e;
  e.dist = dist;
  // The tuple with the smaller id comes first whichever way round the pair is passed, so a pair
  // has one form in searches, printouts and merges.
  if (a->id < b->id) {
    e.eqTuple1 = a;
    e.eqTuple2 = b;
  } else {
    e.eqTuple1 = b;
    e.eqTuple2 = a;
  }
  return e;
}

Hash hash_new(int noOfSlot) {
  Hash h;
  h.noOfSlot = noOfSlot;
  return h;
}

DistStorage distStorage_new(float slotWidth, float maxDist) {
  DistStorage s;
  s.slotWidth = slotWidth;
  // Bands group entries for kDist_entriesByBand and the printout; the minimum search does not use
  // them. A width of 5 and a largest distance of 23 give 4 whole bands and so 6 slots. The negated
  // test also turns NaN into 0, and the cap keeps the conversion to int in range.
  double bands = std::trunc(static_cast<double>(maxDist) / static_cast<double>(slotWidth));
  if (!(bands >= 0)) bands = 0;
  s.noOfSlot = bands >= INT_MAX - 2 ? INT_MAX : static_cast<int>(bands) + 2;
  return s;
}

int kDist_bandOf(const DistStorage& storage, float dist) {
  double q = std::trunc(static_cast<double>(dist) / static_cast<double>(storage.slotWidth));
  // Written as a negation so that NaN lands in the last band together with infinity and very large
  // distances. The cap is INT_MAX - 1 because callers add 1 to the band to get a slot count. With
  // width 5, a distance of 12.4 falls into band 2.
  if (!(q < static_cast<double>(INT_MAX - 1))) return INT_MAX - 1;
  return q < 0 ? 0 : static_cast<int>(q);
}

// Must run before an entry names the tuple. The node keeps the raw pointer, so the tuple has to
// stay at its address until it is removed. Appending can move the node and inbox arrays, so
// references into them do not survive this call.
void kDist_registerTuple(Hash& hash, DistStorage& storage, EquivalenceTuple* tuple, bool open) {
  int id = tuple->id;
  if (id < 0) throw std::logic_error("distance store: tuple ids must not be negative");
  if (id >= static_cast<int>(hash.nodeOfId.size())) hash.nodeOfId.resize(id + 1, -1);
  // A second node under the same id would hide the first, whose copies would then still count as
  // live. The tuple must have left both Hash and DistStorage before it comes back.
  if (hash.nodeOfId[id] >= 0)
    throw std::logic_error("distance store: the tuple's entries must be removed first");
  int node = static_cast<int>(hash.nodes.size());
  DistNode n;
  n.tuple = tuple;
  n.id = id;
  n.alive = true;
  n.open = open;
  hash.nodes.push_back(std::move(n));
  hash.inbox.resize(hash.nodes.size() * DistNode::kInbox);
  hash.nodeOfId[id] = node;
  ++hash.noOfLiveNode;
  // Only an open tuple is searched from, so only it gets a leaf. The leaf starts at infinity and
  // comes down as entries are added.
  if (open) {
    if (id >= static_cast<int>(storage.leafOfId.size())) storage.leafOfId.resize(id + 1, -1);
    int leaf = allocLeaf(storage);
    storage.leafNode[leaf] = node;
    storage.leafOfId[id] = leaf;
    setLeaf(storage, leaf, kInf);
  }
}

void kDist_insertDistEntry2Hash(Hash& hash, const DistEntry& entry) {
  int x = liveNodeOf(hash, entry.eqTuple1->id);
  int y = liveNodeOf(hash, entry.eqTuple2->id);
  if (x < 0 || y < 0)
    throw std::logic_error("distance store: both tuples of an entry need a live node");
  // An entry is stored on its open sides alone, so one between two closed tuples would be held
  // nowhere and could never be found.
  if (!hash.nodes[x].open && !hash.nodes[y].open)
    throw std::logic_error("distance store: an entry needs an open tuple");
  // One number for both copies: it lets the search recognise them as one entry, and it settles the
  // last tie in favour of the earlier entry.
  uint32_t seq = takeSeq(hash);
  if (hash.nodes[x].open)
    addItem(hash, static_cast<uint32_t>(x), DistItem{entry.dist, static_cast<uint32_t>(y), seq});
  if (hash.nodes[y].open)
    addItem(hash, static_cast<uint32_t>(y), DistItem{entry.dist, static_cast<uint32_t>(x), seq});
}

void kDist_insertDistEntry2DistStorage(DistStorage& storage, const DistEntry& entry) {
  // Belongs with kDist_insertDistEntry2Hash for the same entry. Without it a leaf's key could lie
  // above the tuple's real minimum, and the search would pass over the closest pair.
  int band = kDist_bandOf(storage, entry.dist);
  if (band >= storage.noOfSlot) storage.noOfSlot = band + 1;
  lowerLeaf(storage, entry.eqTuple1->id, entry.dist);
  lowerLeaf(storage, entry.eqTuple2->id, entry.dist);
}

void kDist_removeTupleFromHash(Hash& hash, int id) {
  int x = liveNodeOf(hash, id);
  if (x < 0) return;
  DistNode& n = hash.nodes[x];
  // The copies that partners hold stay behind and count as dead from now on. The node itself is
  // kept because those copies still index it, while its own heap memory is given back. The tuple
  // pointer is cleared since the tuple may be changed or destroyed next.
  n.alive = false;
  n.tuple = nullptr;
  std::vector<DistItem>().swap(n.heap);
  n.noOfInbox = 0;
  hash.nodeOfId[id] = -1;
  --hash.noOfLiveNode;
}

void kDist_removeTupleFromDistStorage(DistStorage& storage, int id) {
  if (id < 0 || id >= static_cast<int>(storage.leafOfId.size())) return;
  int leaf = storage.leafOfId[id];
  if (leaf < 0) return;
  // The leaf goes to infinity before it joins the free list, so a free leaf never shows up among
  // the minima. Keys of former partners are left as they are and are raised when a search reaches
  // them.
  setLeaf(storage, leaf, kInf);
  storage.leafNode[leaf] = -1;
  storage.freeLeaves.push_back(leaf);
  storage.leafOfId[id] = -1;
}

std::optional<DistEntry> kDist_findDistEntry(const Hash& hash, int id1, int id2) {
  int x = liveNodeOf(hash, id1), y = liveNodeOf(hash, id2);
  if (x < 0 || y < 0 || x == y) return std::nullopt;
  // Either side will do when both are open, as each then has a copy; a closed side has none. The
  // search is linear in the copies held. Both nodes are known to be live, so a match on the
  // partner cannot be a dead copy.
  int holder = hash.nodes[x].open ? x : y;
  int other = holder == x ? y : x;
  if (!hash.nodes[holder].open) return std::nullopt;
  std::optional<DistEntry> found;
  forEachItem(hash, static_cast<uint32_t>(holder), [&](const DistItem& it) {
    if (it.partner == static_cast<uint32_t>(other))
      found = distEntry_new(it.dist, hash.nodes[x].tuple, hash.nodes[y].tuple);
  });
  return found;
}

// A linear search for the id. The position holds only until the class changes, and -1 means that
// the id is not in it.
int kDist_findEqTupleIndex(int id, const EquivalenceClass& eqClass) {
  for (int i = 0; i < eqClass.noOfTuple; ++i)
    if (eqClass[i].id == id) return i;
  return -1;
}

std::vector<std::vector<DistEntry>> kDist_entriesByBand(const DistStorage& storage,
                                                        const Hash& hash) {
  struct Found {
    int band;
    uint32_t seq;
    DistEntry entry;
  };
  std::vector<Found> found;
  for (size_t x = 0; x < hash.nodes.size(); ++x) {
    const DistNode& n = hash.nodes[x];
    if (!n.alive || !n.open) continue;
    forEachItem(hash, static_cast<uint32_t>(x), [&](const DistItem& it) {
      const DistNode& p = hash.nodes[it.partner];
      if (!p.alive) return;
      // A pair of open tuples is stored twice and is taken from the node with the lower index.
      // With a closed partner there is just one copy, so it is taken whatever the indexes.
      if (p.open && it.partner < x) return;  // the other copy stands for it
      found.push_back({kDist_bandOf(storage, it.dist), it.seq,
                       distEntry_new(it.dist, n.tuple, p.tuple)});
    });
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.band != b.band ? a.band < b.band : a.seq < b.seq;
  });
  int bands = storage.noOfSlot;
  if (!found.empty()) bands = std::max(bands, found.back().band + 1);
  std::vector<std::vector<DistEntry>> out(bands);
  for (const Found& f : found) out[f.band].push_back(f.entry);
  return out;
}

void printDistStorage(FILE* file, const DistStorage& storage, const Hash& hash) {
  std::vector<std::vector<DistEntry>> bands = kDist_entriesByBand(storage, hash);
  for (size_t b = 0; b < bands.size(); ++b) {
    stdoutThenLog(file, " ~~~~~ Slot No. %d ~~~~~~\n", static_cast<int>(b));
    stdoutThenLog(file, "    noOfEntry : %d\n", static_cast<int>(bands[b].size()));
    for (const DistEntry& e : bands[b]) {
      stdoutThenLog(file, "     (%d, %d)\n", e.eqTuple1->id, e.eqTuple2->id);
      stdoutThenLog(file, "         dist    : %.6f\n", e.dist);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pair distances with suppression.

void kDist_suppressEquivalenceTuple(EquivalenceTuple& tuple, const GeneralizedAllTable& table,
                                    int noOfAttr) {
  // Raises the attributes other than the last towards their top level. With 4 levels and a cell at
  // level 1, the tables of levels 1 and 2 are applied in turn; the top level's table is not
  // needed.
  for (int i = 0; i < noOfAttr - 1; ++i) {
    const AttrHierarchy& h = table.attrs[i];
    // Each step uses the table of level j, whatever level the value has reached.
    for (int j = tuple.values[i].genLevel; j <= h.noOfLevel - 2; ++j)
      if (j >= 0) generalizeEquivalenceTuple(tuple, i, h.levels[j]);
  }
}

// Every entry of a tuple pairs it with a tuple of one of the two classes, so removing its node
// removes exactly the entries that the lookups over those classes would find.
void kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(Hash& hash, DistStorage& storage,
                                                               int id,
                                                               const EquivalenceClass&,
                                                               const EquivalenceClass& proEqClass,
                                                               int& position) {
  // Removal from both structures is the same as in the next function; only the class in which the
  // position is looked up differs. The position becomes -1 when the id is not in that class.
  kDist_removeTupleFromHash(hash, id);
  kDist_removeTupleFromDistStorage(storage, id);
  position = kDist_findEqTupleIndex(id, proEqClass);
}

void kDist_removeAllSatisfiedDistEntryFromHashAndDistStorage(Hash& hash, DistStorage& storage,
                                                             int id,
                                                             const EquivalenceClass& finalEqClass,
                                                             const EquivalenceClass&,
                                                             int& position) {
  kDist_removeTupleFromHash(hash, id);
  kDist_removeTupleFromDistStorage(storage, id);
  position = kDist_findEqTupleIndex(id, finalEqClass);
}

void kDist_removeAllAnyDistEntryFromHashAndDistStorage(int noOfMember, int k, Hash& hash,
                                                       DistStorage& storage, int id,
                                                       const EquivalenceClass& finalEqClass,
                                                       const EquivalenceClass& proEqClass,
                                                       int& position) {
  // The class is chosen by member count alone, so a suppressed tuple below k, which is filed,
  // yields -1. The merge step needs only the removal and finds its tuples again by id.
  if (noOfMember < k)
    kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(hash, storage, id, finalEqClass,
                                                              proEqClass, position);
  else
    kDist_removeAllSatisfiedDistEntryFromHashAndDistStorage(hash, storage, id, finalEqClass,
                                                            proEqClass, position);
}

void kDist_createAllDistEntry(EquivalenceTuple& tuple, const EquivalenceClass& eqClass, Hash& hash,
                              DistStorage& storage, const GeneralizedAllTable& table,
                              const Config& config) {
  // Openness is taken from the member count here. A suppressed tuple can have fewer than k members
  // and must still be closed, so its caller registers it first. Calling this twice for the same
  // pair would store two entries.
  if (liveNodeOf(hash, tuple.id) < 0)
    kDist_registerTuple(hash, storage, &tuple, tuple.noOfMember < config.k);
  DistanceFrom distanceTo(config, table, tuple);
  for (int i = 0; i < eqClass.noOfTuple; ++i) {
    EquivalenceTuple& u = *eqClass.tuples[i];
    // The tuple usually stands in one of the classes itself by now and must not be paired with
    // itself.
    if (u.id == tuple.id) continue;
    if (liveNodeOf(hash, u.id) < 0)
      kDist_registerTuple(hash, storage, &u, u.noOfMember < config.k);
    float d = distanceTo(u);
    DistEntry e = distEntry_new(d, &tuple, &u);
    kDist_insertDistEntry2Hash(hash, e);
    kDist_insertDistEntry2DistStorage(storage, e);
  }
}

void kDist_createAllPairsDistEntry(EquivalenceTuple& tuple, const EquivalenceClass& proEqClass,
                                   const EquivalenceClass& finalEqClass, Hash& hash,
                                   DistStorage& storage, const GeneralizedAllTable& table,
                                   const Config& config) {
  bool open = tuple.noOfMember < config.k;
  kDist_registerTuple(hash, storage, &tuple, open);
  kDist_createAllDistEntry(tuple, proEqClass, hash, storage, table, config);
  // A closed tuple is paired with open ones only, since an entry between two closed tuples is
  // refused. The order of the two calls fixes the insertion numbers and so the order among ties.
  if (open) kDist_createAllDistEntry(tuple, finalEqClass, hash, storage, table, config);
}

void kDist_createAllPairsDistEntrySuppression(EquivalenceTuple& tuple,
                                              const EquivalenceClass& proEqClass,
                                              const EquivalenceClass&, Hash& hash,
                                              DistStorage& storage,
                                              const GeneralizedAllTable& table,
                                              const Config& config) {
  // Closed whatever its member count. The open tuples still get entries to it, so they can merge
  // with a suppressed tuple later.
  kDist_registerTuple(hash, storage, &tuple, false);
  kDist_createAllDistEntry(tuple, proEqClass, hash, storage, table, config);
}

float kDist_findMinDist_proEqTuple(int id, Hash& hash, const EquivalenceClass& first,
                                   const EquivalenceClass& second) {
  int x = liveNodeOf(hash, id);
  if (x < 0) return -1.0f;
  DistNode& n = hash.nodes[x];
  if (n.open) {
    // An open tuple holds a copy of each of its entries; the two classes hold all its partners.
    float near = nearestLive(hash, static_cast<uint32_t>(x));
    // Returns -1 when there is no entry. A suppression threshold is not below 0, so a tuple
    // without partners never counts as too far away.
    return near == kInf ? -1.0f : near;
  }
  // A filed tuple keeps no copies: look each pair up.
  float result = -1.0f;
  bool found = false;
  for (const EquivalenceClass* c : {&first, &second})
    for (int i = 0; i < c->noOfTuple; ++i) {
      if ((*c)[i].id == id) continue;
      std::optional<DistEntry> e = kDist_findDistEntry(hash, id, (*c)[i].id);
      if (!e) continue;
      if (!found || e->dist < result) result = e->dist;
      found = true;
    }
  return result;
}

float kDist_suppressionThreshold(const EquivalenceTuple& tuple, int noOfAttr) {
  // One unit per member and attribute other than the last: 4 attributes and 3 members give 9. The
  // callers suppress only above this value, so a distance of exactly 9 lets the tuple stay.
  return static_cast<float>((noOfAttr - 1) * tuple.noOfMember);
}

void kDist_suppressBatch(Hash& hash, DistStorage& storage, int id, EquivalenceClass& finalEqClass,
                         EquivalenceClass& proEqClass, const GeneralizedAllTable& table,
                         const Config& config) {
  int position = -1;
  // The entries go first because they rest on the values about to change. The tuple is then
  // raised, moved to finalEqClass and registered anew, so its new entries measure the generalized
  // values. An id that is not in proEqClass loses its entries and nothing more happens.
  kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(hash, storage, id, finalEqClass,
                                                            proEqClass, position);
  if (position < 0) return;
  kDist_suppressEquivalenceTuple(proEqClass[position], table, config.noOfAttr);
  EquivalenceTuple* t =
      insertEqTupleIntoEqClass(finalEqClass, removeEqTupleFromEqClass(proEqClass, position));
  kDist_createAllPairsDistEntrySuppression(*t, proEqClass, finalEqClass, hash, storage, table,
                                           config);
}

void kDist_calculatePairDistanceWithSuppression(Hash& hash, DistStorage& storage,
                                                EquivalenceClass& finalEqClass,
                                                EquivalenceClass& proEqClass,
                                                const GeneralizedAllTable& table,
                                                const Config& config) {
  const int n = proEqClass.noOfTuple;
  const int m = finalEqClass.noOfTuple;
  std::vector<int> proNode(n), finalNode(m);
  for (int j = 0; j < n; ++j) {
    // All tuples are registered before a distance is made, so that the node indexes are fixed and
    // the references to heaps taken in the loop below stay valid.
    kDist_registerTuple(hash, storage, proEqClass.tuples[j].get(), true);
    proNode[j] = hash.nodeOfId[proEqClass[j].id];
  }
  for (int f = 0; f < m; ++f) {
    kDist_registerTuple(hash, storage, finalEqClass.tuples[f].get(), false);
    finalNode[f] = hash.nodeOfId[finalEqClass[f].id];
  }
  // An open tuple gets at most one copy per other tuple: with 3 open and 2 filed tuples that is 4
  // places each, for 3 + 6 = 9 entries overall. Reserving this up front avoids regrowth while the
  // heaps are filled.
  for (int j = 0; j < n; ++j) hash.nodes[proNode[j]].heap.reserve(static_cast<size_t>(n) - 1 + m);

  // Entries are made pair by pair in the order that decides ties: by first position, partners
  // in proEqClass order and then in finalEqClass order. Every entry is copied to its open
  // sides; the heaps are ordered once all are made.
  float largest = 0;
  for (int j = 0; j < n; ++j) {
    if (j % 100 == 0) progressf("   ~~~ %d ~~~~\n", j);
    const EquivalenceTuple& t = proEqClass[j];
    DistanceFrom distanceTo(config, table, t);
    std::vector<DistItem>& mine = hash.nodes[proNode[j]].heap;
    for (int i = j + 1; i < n; ++i) {
      const EquivalenceTuple& u = proEqClass[i];
      if (u.id == t.id) continue;
      float d = distanceTo(u);
      uint32_t seq = takeSeq(hash);
      // Copies go straight into the heap storage without pushItem, and are out of order until
      // make_heap below. Building each heap once takes linear time, less than pushing copy by
      // copy.
      mine.push_back(DistItem{d, static_cast<uint32_t>(proNode[i]), seq});
      hash.nodes[proNode[i]].heap.push_back(DistItem{d, static_cast<uint32_t>(proNode[j]), seq});
      largest = std::max(largest, d);
    }
    for (int f = 0; f < m; ++f) {
      const EquivalenceTuple& u = finalEqClass[f];
      if (u.id == t.id) continue;
      float d = distanceTo(u);
      mine.push_back(DistItem{d, static_cast<uint32_t>(finalNode[f]), takeSeq(hash)});
      largest = std::max(largest, d);
    }
  }
  int band = kDist_bandOf(storage, largest);
  if (band >= storage.noOfSlot) storage.noOfSlot = band + 1;

  // The marks are set for all tuples before the first is suppressed, so each decision here rests
  // on the distances as computed above and not on tuples raised in the same round.
  std::vector<char> flag(n, 0);
  for (int j = 0; j < n; ++j) {
    DistNode& node = hash.nodes[proNode[j]];
    std::make_heap(node.heap.begin(), node.heap.end(), belowOnHeap);
    float near = node.heap.empty() ? -1.0f : node.heap.front().dist;
    // Sets the exact key directly, since the loop above filled the heaps without lowering any
    // leaf.
    setLeaf(storage, storage.leafOfId[node.id], node.heap.empty() ? kInf : near);
    if (near > kDist_suppressionThreshold(proEqClass[j], config.noOfAttr)) flag[j] = 1;
  }
  // From the last position to the first, so the positions still to come stay valid.
  for (int j = n - 1; j >= 0; --j)
    if (flag[j] == 1)
      kDist_suppressBatch(hash, storage, proEqClass[j].id, finalEqClass, proEqClass, table,
                          config);
}

// Keeps the order of the tuples in both classes, which matters because positions decide insertion
// numbers and ties. The drivers call it before the first distance, as all that remains in source
// is then treated as open.
void kDist_moveSatisfiedEqClass(EquivalenceClass& source, EquivalenceClass& target, int k) {
  std::vector<std::unique_ptr<EquivalenceTuple>> keep;
  keep.reserve(source.tuples.size());
  for (auto& t : source.tuples) {
    if (t->noOfMember >= k)
      insertEqTupleIntoEqClass(target, std::move(t));
    else
      keep.push_back(std::move(t));
  }
  source.tuples.swap(keep);
  source.noOfTuple = static_cast<int>(source.tuples.size());
}

void kDist_suppressIteration(Hash& hash, DistStorage& storage, EquivalenceClass& proEqClass,
                             EquivalenceClass& finalEqClass, const Config& config,
                             const GeneralizedAllTable& table) {
  // The count is read again each time, because a suppression takes a tuple out of the class during
  // the loop.
  for (int i = 0; i < proEqClass.noOfTuple; ++i) {
    const EquivalenceTuple& t = proEqClass[i];
    const float threshold = kDist_suppressionThreshold(t, config.noOfAttr);
    // While the partner that last gave the tuple's nearest distance lives, that entry bounds the
    // nearest distance from above: a tuple within its threshold then stays without a lookup.
    int x = liveNodeOf(hash, t.id);
    if (x >= 0) {
      const DistNode& n = hash.nodes[x];
      // The stored distance may no longer be the smallest, but the real one cannot be larger while
      // that partner lives. If it is already within the threshold, the tuple would pass the full
      // test too.
      if (n.open && n.nearPartner != kNoNode && hash.nodes[n.nearPartner].alive &&
          n.nearDist <= threshold)
        continue;
    }
    float near = kDist_findMinDist_proEqTuple(t.id, hash, proEqClass, finalEqClass);
    // The tuple that moves into position i is left for the next pass.
    if (near > threshold)
      kDist_suppressBatch(hash, storage, t.id, finalEqClass, proEqClass, table, config);
  }
}

EquivalenceTuple* kDist_getEqTupleFromProcFinal(const EquivalenceTuple& tuple,
                                                EquivalenceClass& proEqClass,
                                                EquivalenceClass& finalEqClass, int k) {
  EquivalenceClass& c = tuple.noOfMember < k ? proEqClass : finalEqClass;
  return c.noOfTuple > 0 ? c.tuples.back().get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Minimum-distance merging.

AttributeList kDist_getAttributeList(int noOfAttr, const EquivalenceTuple& a,
                                     const EquivalenceTuple& b) {
  // Positions of the attributes whose cells differ, without the last. Rows 1, 5, 3 and 1, 6, 4 in
  // a table of 4 attributes give the list 1, 2.
  AttributeList list;
  for (int i = 0; i + 1 < noOfAttr; ++i)
    if (!(a.values[i] == b.values[i])) list.attributes.push_back(i);
  list.noOfAttribute = static_cast<int>(list.attributes.size());
  return list;
}

long long kDist_getAttributeListWeight(const AttributeList& list, const GeneralizedAllTable& table) {
  long long w = 0;
  for (int i : list.attributes)
    if (!table.attrs[i].levels.empty()) w += table.attrs[i].levels[0].noOfEntry;
  return w;
}

std::optional<DistEntry> kDist_findDistEntryWithMinDist(DistStorage& storage, Hash& hash,
                                                        const GeneralizedAllTable& table,
                                                        int noOfAttr) {
  // The root is a lower bound: refresh the leaves that hold it until every one of them shows a
  // live entry; then the root is the smallest distance of the store.
  std::vector<int> leaves;
  float d = kInf;
  for (;;) {
    // An infinite root means that no open tuple has an entry. A finite one also ensures that the
    // leaves collected belong to registered tuples, as free leaves are at infinity.
    if (storage.capacity == 0 || storage.tree[1] == kInf) return std::nullopt;
    d = storage.tree[1];
    leaves.clear();
    collectMinLeaves(storage, d, leaves);
    bool stale = false;
    for (int leaf : leaves) {
      float key = nearestLive(hash, static_cast<uint32_t>(storage.leafNode[leaf]));
      // The key was a leftover of a dead partner, so the leaf is raised to its real minimum. With
      // keys 2, 2 and 5, where the first tuple's nearest live distance is now 7, that leaf becomes
      // 7 and another round finds the second leaf alone at 2.
      if (key != d) {
        setLeaf(storage, leaf, key);
        stale = true;
      }
    }
    if (!stale) break;
  }

  // Every entry at the smallest distance has an open side among these leaves; collect them.
  struct Candidate {
    uint32_t seq;
    uint32_t x, y;
  };
  std::vector<Candidate> cands;
  std::vector<size_t> stack;
  for (int leaf : leaves) {
    uint32_t x = static_cast<uint32_t>(storage.leafNode[leaf]);
    const DistNode& node = hash.nodes[x];
    const DistItem* inbox = inboxOf(hash, x);
    for (int i = 0; i < node.noOfInbox; ++i)
      if (inbox[i].dist == d && !isDead(hash, inbox[i]))
        cands.push_back({inbox[i].seq, x, inbox[i].partner});
    const std::vector<DistItem>& heap = node.heap;
    // No live copy in these nodes is below d and the heap top is live, so copies at d form one
    // connected part from the top down, and a branch ends at the first other distance. Dead copies
    // at d are left out but still walked through, as live ones may lie beneath them.
    stack.assign(1, 0);
    while (!stack.empty()) {
      size_t i = stack.back();
      stack.pop_back();
      if (i >= heap.size() || heap[i].dist != d) continue;
      if (!isDead(hash, heap[i])) cands.push_back({heap[i].seq, x, heap[i].partner});
      stack.push_back(2 * i + 1);
      stack.push_back(2 * i + 2);
    }
  }
  // Sorting by number puts the two copies of an entry next to each other, so the second can be
  // skipped, and lets the earliest entry be met first.
  std::sort(cands.begin(), cands.end(),
            [](const Candidate& a, const Candidate& b) { return a.seq < b.seq; });

  // Fewest differing attributes, then smallest weight, then the earliest inserted.
  std::vector<long long> weights = attributeWeights(table, noOfAttr);
  const Candidate* best = nullptr;
  int bestCount = 0;
  long long bestWeight = 0;
  for (size_t i = 0; i < cands.size(); ++i) {
    if (i > 0 && cands[i].seq == cands[i - 1].seq) continue;  // the other copy of the entry
    int count;
    long long weight;
    differenceOf(*hash.nodes[cands[i].x].tuple, *hash.nodes[cands[i].y].tuple, noOfAttr, weights,
                 count, weight);
    // Strict comparisons leave a full tie with the earlier entry. For (2 attributes, weight 9),
    // then (1, 12), then (1, 12), the second is chosen: fewer attributes outrank a smaller weight,
    // and the third does not improve on it.
    if (!best || count < bestCount || (count == bestCount && weight < bestWeight)) {
      best = &cands[i];
      bestCount = count;
      bestWeight = weight;
    }
  }
  if (!best) return std::nullopt;
  return distEntry_new(d, hash.nodes[best->x].tuple, hash.nodes[best->y].tuple);
}

std::optional<EquivalenceTuple> kDist_splitEquivalenceTuple(EquivalenceTuple& tuple, int c,
                                                            int noOfAttr) {
  // Leaves the tuple with at least one member, since c must be below its count. Members and their
  // sensitive marks are cut at the same place and so stay in step. The part keeps the tuple's id
  // and must therefore not be registered beside it.
  if (c >= tuple.noOfMember || c < 0) return std::nullopt;
  EquivalenceTuple part;
  part.values.assign(tuple.values.begin(),
                     tuple.values.begin() + std::min<size_t>(noOfAttr, tuple.values.size()));
  part.id = tuple.id;
  part.noOfMember = c;
  part.members.assign(tuple.members.begin(), tuple.members.begin() + c);
  part.sens.assign(tuple.sens.begin(), tuple.sens.begin() + c);
  // The count of ones is taken over the part and subtracted from the rest. Marks 1, 0, 1, 1, 0 cut
  // at 2 give a part with 1 sensitive member and leave 3 members with 2.
  part.noOfSen = static_cast<int>(std::count(part.sens.begin(), part.sens.end(), 1));
  tuple.members.erase(tuple.members.begin(), tuple.members.begin() + c);
  tuple.sens.erase(tuple.sens.begin(), tuple.sens.begin() + c);
  tuple.noOfMember -= c;
  tuple.noOfSen -= part.noOfSen;
  return part;
}

std::unique_ptr<EquivalenceTuple> kDist_removeEqTupleFromProcFinal(EquivalenceClass& proEqClass,
                                                                   EquivalenceClass& finalEqClass,
                                                                   const EquivalenceTuple& tuple,
                                                                   int k) {
  const int id = tuple.id;
  if (tuple.noOfMember < k) {
    int p = kDist_findEqTupleIndex(id, proEqClass);
    if (p >= 0) return removeEqTupleFromEqClass(proEqClass, p);
  }
  // A suppressed tuple with fewer than k members is filed.
  int p = kDist_findEqTupleIndex(id, finalEqClass);
  if (p >= 0) return removeEqTupleFromEqClass(finalEqClass, p);
  return nullptr;
}

EquivalenceTuple* kDist_insertEqTuple2ProcFinal(EquivalenceClass& proEqClass,
                                                EquivalenceClass& finalEqClass,
                                                std::unique_ptr<EquivalenceTuple> tuple, int k) {
  EquivalenceClass& c = tuple->noOfMember < k ? proEqClass : finalEqClass;
  return insertEqTupleIntoEqClass(c, std::move(tuple));
}

void free_eqClass(EquivalenceTuple& tuple) {
  // Swapping with an empty vector gives the memory back at once, where clear would keep the
  // capacity. The id is left alone.
  std::vector<int>().swap(tuple.members);
  std::vector<int>().swap(tuple.sens);
  std::vector<AttrValue>().swap(tuple.values);
  tuple.noOfMember = 0;
  tuple.noOfSen = 0;
}

namespace {

// Steps 4 and 5 of a merge, shared by both drivers: a plain merge when the pair holds fewer than
// 2k members, otherwise the small tuple a takes from b just the members that make it k.
// Returns the tuples that were filed (merged one first); `b` stays in its class after a split.
std::vector<EquivalenceTuple*> mergePair(EquivalenceTuple* a, EquivalenceTuple* b,
                                         const GeneralizedAllTable& table, const Config& config,
                                         EquivalenceClass& proEqClass,
                                         EquivalenceClass& finalEqClass) {
  const int k = config.k, noOfAttr = config.noOfAttr;
  std::vector<EquivalenceTuple*> filed;
  // With k = 5, tuples of 3 and 4 members are merged whole into 7. Tuples of 3 and 9 reach 10 or
  // more, so 2 members move over, one tuple gets exactly 5 and the other keeps 7. The sum is taken
  // in long long so that it cannot overflow.
  if (static_cast<long long>(a->noOfMember) + b->noOfMember < 2LL * k) {
    auto merged = std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *a, *b));
    // Ownership passes to ta and tb, which destroy the tuples on return. After a plain merge the
    // caller must not use a or b again.
    std::unique_ptr<EquivalenceTuple> ta = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *a, k);
    std::unique_ptr<EquivalenceTuple> tb = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *b, k);
    filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(merged), k));
    if (ta) free_eqClass(*ta);
    if (tb) free_eqClass(*tb);
    return filed;
  }
  // After this a is the tuple below k and need is at least 1. A pair always has such a tuple,
  // because one side of it is open.
  if (a->noOfMember >= k) std::swap(a, b);
  const int need = k - a->noOfMember;
  std::optional<EquivalenceTuple> part = kDist_splitEquivalenceTuple(*b, need, noOfAttr);
  if (!part) throw std::logic_error("split merge: the giving tuple is too small");
  auto merged = std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *a, *part));
  std::unique_ptr<EquivalenceTuple> ta = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *a, k);
  std::unique_ptr<EquivalenceTuple> tb = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *b, k);
  filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(merged), k));
  // The giver keeps the pair's total less k, which is at least k, so it is filed again and not
  // reopened. Its member count has changed, so its distances have to be made anew.
  if (tb) filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(tb), k));
  if (ta) free_eqClass(*ta);
  return filed;
}

}  // namespace

void kDist_findMinDistForGeneralization(DistStorage& storage, Hash& hash,
                                        const GeneralizedAllTable& table, const Config& config,
                                        EquivalenceClass& proEqClass,
                                        EquivalenceClass& finalEqClass) {
  std::optional<DistEntry> entry =
      kDist_findDistEntryWithMinDist(storage, hash, table, config.noOfAttr);
  // Two open tuples always have an entry; without one the driver's loop could not end.
  if (!entry) throw std::logic_error("merge step: the distance store holds no entry");
  EquivalenceTuple* a = entry->eqTuple1;
  EquivalenceTuple* b = entry->eqTuple2;
  printMergeLine(true, a->id, b->id);
  int position = -1;
  // Both tuples leave the store before the merge, which changes or destroys them while the nodes
  // still point to them. The position returned is not used.
  kDist_removeAllAnyDistEntryFromHashAndDistStorage(a->noOfMember, config.k, hash, storage, a->id,
                                                    finalEqClass, proEqClass, position);
  kDist_removeAllAnyDistEntryFromHashAndDistStorage(b->noOfMember, config.k, hash, storage, b->id,
                                                    finalEqClass, proEqClass, position);
  // After a split both tuples hold at least k members and are paired with proEqClass alone, so the
  // first call does not register the second tuple before its own turn.
  for (EquivalenceTuple* t : mergePair(a, b, table, config, proEqClass, finalEqClass))
    kDist_createAllPairsDistEntry(*t, proEqClass, finalEqClass, hash, storage, table, config);
}

// ---------------------------------------------------------------------------------------------
// Hierarchical driver.

int kDist_hashSize(int noOfRecord) {
  if (noOfRecord <= 200) return 5;
  // Widened before squaring, as n * n soon exceeds an int. 1000 records give 1000000 / 200 - 1 =
  // 4999 slots.
  long long n = noOfRecord;
  long long slots = n * n / 200 - 1;
  return slots > INT_MAX ? INT_MAX : static_cast<int>(slots);
}

float kDist_maxDist(const Config& config) {
  // Only sets the first number of bands, which grows when a larger distance comes. 5 attributes,
  // 1000 records and k = 10 give 1000.
  double v = static_cast<double>(2 * config.noOfAttr) * config.noOfRecord / config.k;
  return static_cast<float>(v);
}

void prepProcessDataSet(DataSet& data, int k, const GeneralizedAllTable& table) {
  const int q = data.noOfAttr - 1;
  // Without records or attributes to raise there is nothing to count, and the level could not be
  // read from record 0 below.
  if (data.noOfRecord <= 0 || q <= 0) return;
  // Only the codes 0 .. E - 1 of a level's table are checked, so counters for those suffice,
  // however large the domain.
  std::vector<int> counts;
  std::vector<int> flags(q, 0);
  for (;;) {
    bool any = false;
    for (int i = 0; i < q; ++i) {
      flags[i] = 0;
      const AttrHierarchy& h = table.attrs[i];
      int level = data.at(0, i).genLevel;  // records are raised together
      if (level < 0 || level >= h.noOfLevel || level >= static_cast<int>(h.levels.size()))
        continue;
      int entries = std::max(0, std::min(h.levels[level].noOfEntry, data.domainSize[i]));
      counts.assign(entries, 0);
      for (int r = 0; r < data.noOfRecord; ++r) {
        int v = data.at(r, i).value;
        if (v >= 0 && v < entries) ++counts[v];
      }
      for (int v = 0; v < entries; ++v)
        if (counts[v] >= 1 && counts[v] < k) {
          flags[i] = 1;
          any = true;
          break;
        }
    }
    if (!any) return;
    for (int i = 0; i < q; ++i) {
      if (flags[i] != 1) continue;
      const AttrHierarchy& h = table.attrs[i];
      bool changed = false;
      for (int r = 0; r < data.noOfRecord; ++r) {
        AttrValue& cell = data.at(r, i);
        if (cell.genLevel < 0 || cell.genLevel >= h.noOfLevel) continue;
        AttrValue before = cell;
        generalizeDimension(cell, h.levels[cell.genLevel]);
        changed = changed || !(cell == before);
      }
      // Unchanged, the attribute would be flagged again in every pass.
      if (!changed)
        throw AlphakError(formatMessage(
            "hierarchical: attribute %d has a value held by fewer than k = %d records at level "
            "%d, and the hierarchy maps none of its values there to a higher level: "
            "preprocessing cannot end.\n",
            i, k, data.at(0, i).genLevel));
    }
  }
}

int hierachicalMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                    EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  const int hashSlots = kDist_hashSize(config.noOfRecord);
  const float maxDist = kDist_maxDist(config);
  FILE* log = report_openLog();

  progressf("Preprocessing....\n");
  // Runs first because it changes the data from which the summary and the classes are built.
  prepProcessDataSet(data, config.k, table);
  progressf("Creating Summary....\n");
  Summary summary = createSummary(data);

  EquivalenceClass proEqClass = generateEquivalenceClass(data, summary, config);
  EquivalenceClass finalEqClass = new_equivalenceClass();
  kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, config.k);

  Hash hash = hash_new(hashSlots);
  DistStorage storage = distStorage_new(5.0f, maxDist);
  g_debugFilePtr = log;

  logThenStdout(log,
                "Calculating the pair distsance with suppression (final:%d, proc:%d).....\n",
                finalEqClass.noOfTuple, proEqClass.noOfTuple);
  kDist_calculatePairDistanceWithSuppression(hash, storage, finalEqClass, proEqClass, table,
                                             config);
  logThenStdout(log, "Starting.....\n");

  int iteration = 0;
  // Ends because no round adds a tuple: a plain merge lowers the number of tuples over both
  // classes, and a split or a suppression leaves that number and lowers the open ones.
  while (proEqClass.noOfTuple > 0) {
    ++iteration;
    progressf("Iteration no %d\n", iteration);
    // The last open tuple has no open partner, so it is suppressed and filed as it is rather than
    // merged. With two or more, the merge step is certain to find an entry.
    if (proEqClass.noOfTuple == 1) {
      kDist_suppressBatch(hash, storage, proEqClass[0].id, finalEqClass, proEqClass, table,
                          config);
    } else {
      kDist_findMinDistForGeneralization(storage, hash, table, config, proEqClass, finalEqClass);
      kDist_suppressIteration(hash, storage, proEqClass, finalEqClass, config, table);
    }
    if (report_progressDue())
      report_progress(iteration, proEqClass.noOfTuple, data.noOfRecord - countMembers(proEqClass));
  }
  return report_finish(log, start, finalEqClass, config, table, finalOut);
}

// ---------------------------------------------------------------------------------------------
// Random driver.

std::vector<float> kDist_getPairDistance(int r, const EquivalenceClass& finalEqClass,
                                         const EquivalenceClass& proEqClass,
                                         const GeneralizedAllTable& table, const Config& config) {
  const int n = proEqClass.noOfTuple;
  // Places 0 to n - 1 belong to proEqClass and the rest to finalEqClass: with 3 open tuples, place
  // 4 is the filed tuple at position 1. The chosen tuple's own place stays 0, so the search must
  // pass over r.
  std::vector<float> dists(static_cast<size_t>(n) + finalEqClass.noOfTuple, 0.0f);
  const EquivalenceTuple& t = proEqClass[r];
  DistanceFrom distanceTo(config, table, t);
  for (int i = 0; i < n; ++i)
    if (proEqClass[i].id != t.id) dists[i] = distanceTo(proEqClass[i]);
  for (int j = 0; j < finalEqClass.noOfTuple; ++j)
    if (finalEqClass[j].id != t.id) dists[n + j] = distanceTo(finalEqClass[j]);
  return dists;
}

int kDist_getMinDistIndex(int r, const EquivalenceClass& proEqClass,
                          const EquivalenceClass& finalEqClass, const std::vector<float>& dists,
                          const GeneralizedAllTable& table, int noOfAttr) {
  const int n = proEqClass.noOfTuple;
  const int total = n + finalEqClass.noOfTuple;
  float min = -1.0f;
  for (int c = 0; c < total; ++c) {
    if (c == r) continue;
    // -1 stands for no distance seen yet. The minimum is copied from the list itself, so the exact
    // comparison in the second pass finds at least one place whenever there is a partner.
    if (min == -1.0f || min > dists[c]) min = dists[c];
  }
  const EquivalenceTuple& t = proEqClass[r];
  std::vector<long long> weights = attributeWeights(table, noOfAttr);
  int best = -1, bestCount = 0;
  long long bestWeight = 0;
  for (int c = 0; c < total; ++c) {
    if (c == r || dists[c] != min) continue;
    const EquivalenceTuple& u = c < n ? proEqClass[c] : finalEqClass[c - n];
    int count;
    long long weight;
    differenceOf(t, u, noOfAttr, weights, count, weight);
    // The same tie rule as in the hierarchical search, with the lowest place in the list standing
    // in for the earliest entry; open partners thus come before filed ones.
    if (best < 0 || count < bestCount || (count == bestCount && weight < bestWeight)) {
      best = c;
      bestCount = count;
      bestWeight = weight;
    }
  }
  return best;
}

void kDist_randomGeneralization(const GeneralizedAllTable& table, const Config& config,
                                EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass) {
  const int n = proEqClass.noOfTuple;
  // Needs at least one open tuple, as the remainder by 0 is undefined; the driver calls this with
  // two or more. The choice follows the state of rand, so equal seeds repeat a run.
  const int r = rand() % n;
  EquivalenceTuple* t = proEqClass.tuples[r].get();
  int c;
  {
    std::vector<float> dists = kDist_getPairDistance(r, finalEqClass, proEqClass, table, config);
    c = kDist_getMinDistIndex(r, proEqClass, finalEqClass, dists, table, config.noOfAttr);
  }
  if (c < 0) throw std::logic_error("random step: no partner for the chosen tuple");
  // The index is turned into a pointer before the merge, since the merge moves tuples and makes
  // positions in both classes invalid.
  EquivalenceTuple* u = c < n ? proEqClass.tuples[c].get() : finalEqClass.tuples[c - n].get();
  printMergeLine(false, t->id, u->id);
  mergePair(t, u, table, config, proEqClass, finalEqClass);
}

void kDist_suppressBatchRandom(int, EquivalenceClass& finalEqClass, EquivalenceClass& proEqClass,
                               const GeneralizedAllTable& table, const Config& config) {
  if (proEqClass.noOfTuple == 0) return;
  // Takes the tuple at position 0 and ignores the id. This fits its one caller, which comes here
  // when a single open tuple is left.
  kDist_suppressEquivalenceTuple(proEqClass[0], table, config.noOfAttr);
  insertEqTupleIntoEqClass(finalEqClass, removeEqTupleFromEqClass(proEqClass, 0));
}

int randomMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
               EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  FILE* log = report_openLog();
  g_debugFilePtr = log;

  Summary summary = report_openingLines(log, data);

  EquivalenceClass proEqClass = generateEquivalenceClass(data, summary, config);
  EquivalenceClass finalEqClass = new_equivalenceClass();
  kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, config.k);
  logThenStdout(log, "Starting.....\n");

  int iteration = 0;
  while (proEqClass.noOfTuple > 0) {
    // Each round computes the distances of one tuple only, so memory grows with the number of
    // tuples and not with the number of pairs. No distance threshold is applied here; suppression
    // is left for the last open tuple.
    ++iteration;
    if (iteration % 100 == 0) progressf("Iteration no %d\n", iteration);
    if (proEqClass.noOfTuple == 1)
      kDist_suppressBatchRandom(proEqClass[0].id, finalEqClass, proEqClass, table, config);
    else
      kDist_randomGeneralization(table, config, proEqClass, finalEqClass);
    if (report_progressDue())
      report_progress(iteration, proEqClass.noOfTuple, data.noOfRecord - countMembers(proEqClass));
  }
  return report_finish(log, start, finalEqClass, config, table, finalOut);
}
