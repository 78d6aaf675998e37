#include "kDistStore.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "report.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint64_t kFiledPlace = uint64_t{1} << 62;

// ---- Insertion order.

// The event and the partner's place of the entry between x and y, from the events at which
// their entries were made and their places.
inline void seqOf(uint64_t ex, uint64_t px, uint64_t ey, uint64_t py, uint64_t firstLater,
                  uint64_t& event, uint64_t& place) {
  bool xScanned;  // the entry was made in x's event
  if (ex < firstLater && ey < firstLater)
    xScanned = ey == 0 || (ex != 0 && ex < ey);  // initial pass: the earlier open position's scan
  else
    xScanned = ex > ey;
  if (xScanned) {
    event = ex;
    place = py;
  } else {
    event = ey;
    place = px;
  }
}

// ---- The sets.

TupleSet& setOf(Hash& h, int set) { return set == 0 ? h.open : h.filed; }
const TupleSet& setOf(const Hash& h, int set) { return set == 0 ? h.open : h.filed; }

void appendTo(Hash& h, TupleSet& s, EquivalenceTuple& t, uint64_t event, uint64_t place,
              bool open) {
  const int q = h.costs.noOfQuasi();
  s.cells.resize(s.cells.size() + q);
  int32_t* cells = s.cells.data() + s.cells.size() - q;
  h.costs.number(t, cells);
  s.members.push_back(t.noOfMember);
  s.ids.push_back(t.id);
  s.tuples.push_back(&t);
  s.event.push_back(event);
  s.place.push_back(place);
  if (open) {
    s.first.push_back(-1.0f);
    s.dirty.push_back(0);
  }
  StoreTuple& st = h.byId[t.id];
  groups_add(h.groups, h.costs, t.id, cells, &t, event, place, open, st.group, st.inGroup);
}

// Returns the suppression threshold of the open tuple at position p.
inline float thresholdAt(const Hash& h, int p) {
  return static_cast<float>(h.costs.noOfQuasi() * h.open.members[p]);
}

// Sets the nearest distance of the open tuple at position p, counting the isolated ones.
void setFirst(Hash& h, int p, float value) {
  const float threshold = thresholdAt(h, p);
  h.isolated += static_cast<int>(value > threshold) - static_cast<int>(h.open.first[p] > threshold);
  h.open.first[p] = value;
}

// Moves the last tuple of the set into position p.
void removeAt(Hash& h, TupleSet& s, int p) {
  const int q = h.costs.noOfQuasi();
  const int last = s.size() - 1;
  const bool open = !s.first.empty();
  {
    StoreTuple& st = h.byId[s.ids[p]];
    const int moved = groups_remove(h.groups, h.costs, st.group, st.inGroup);
    if (moved >= 0) h.byId[moved].inGroup = st.inGroup;
    if (open && s.first[p] > thresholdAt(h, p)) --h.isolated;
  }
  if (p != last) {
    std::copy(s.cells.begin() + static_cast<size_t>(last) * q,
              s.cells.begin() + static_cast<size_t>(last + 1) * q,
              s.cells.begin() + static_cast<size_t>(p) * q);
    s.members[p] = s.members[last];
    s.ids[p] = s.ids[last];
    s.tuples[p] = s.tuples[last];
    s.event[p] = s.event[last];
    s.place[p] = s.place[last];
    if (open) {
      s.first[p] = s.first[last];
      s.dirty[p] = s.dirty[last];
    }
    h.byId[s.ids[p]].dense = p;
  }
  s.cells.resize(static_cast<size_t>(last) * q);
  s.members.pop_back();
  s.ids.pop_back();
  s.tuples.pop_back();
  s.event.pop_back();
  s.place.pop_back();
  if (open) {
    s.first.pop_back();
    s.dirty.pop_back();
  }
}

// ---- The min-tree.

bool leafLive(const Hash& h, int id) {
  const StoreTuple& s = h.byId[id];
  return s.set == 0 && s.noOfNear > 0;
}

// Returns whether a's least entry comes before b's (-1: none).
bool ahead(const Hash& h, int a, int b) {
  if (a < 0) return false;
  if (b < 0) return true;
  const PairKey& ka = h.byId[a].near[0].key;
  const PairKey& kb = h.byId[b].near[0].key;
  if (ka < kb) return true;
  if (kb < ka) return false;
  return a < b;  // the same entry, seen from its two sides
}

void treeSet(const Hash& h, DistStorage& s, int id) {
  int i = s.capacity + id;
  s.tree[i] = leafLive(h, id) ? id : -1;
  for (i >>= 1; i >= 1; i >>= 1) {
    int l = s.tree[2 * i], r = s.tree[2 * i + 1];
    s.tree[i] = ahead(h, l, r) ? l : r;
  }
}

void treeBuild(const Hash& h, DistStorage& s, int ids) {
  int cap = 1;
  while (cap < ids) cap *= 2;
  s.capacity = cap;
  s.tree.assign(2 * static_cast<size_t>(cap), -1);
  for (int id = 0; id < static_cast<int>(h.byId.size()) && id < cap; ++id)
    if (leafLive(h, id)) s.tree[cap + id] = id;
  for (int i = cap - 1; i >= 1; --i) {
    int l = s.tree[2 * i], r = s.tree[2 * i + 1];
    s.tree[i] = ahead(h, l, r) ? l : r;
  }
}

void ensureId(Hash& h, DistStorage& s, int id) {
  if (id < 0) throw std::logic_error("distance store: tuple ids must not be negative");
  if (id >= static_cast<int>(h.byId.size())) {
    h.byId.resize(static_cast<size_t>(id) + 1);
    h.watchers.resize(h.byId.size());
  }
  if (id >= s.capacity) treeBuild(h, s, id + 1);
}

void ensureContext(Hash& h, const GeneralizedAllTable& table, const Config& config) {
  h.nearCap = std::clamp(h.nearCap, 1, kNearEntries);
  if (h.config == &config && h.table == &table) return;
  if (h.config && (h.open.size() > 0 || h.filed.size() > 0))
    throw std::logic_error("distance store: one configuration and table per store");
  h.config = &config;
  h.table = &table;
  h.costs = DistanceTable(config, table);
  h.groups = PartnerGroups{};
}

// ---- Nearest entries.

PairKey noKey() {
  PairKey k;
  k.dist = kInf;
  return k;
}

// Records that x holds p among its nearest entries; drops the ids that no longer do once the
// list has doubled since its last compaction.
void watch(Hash& h, int p, int x) {
  std::vector<int>& w = h.watchers[p];
  w.push_back(x);
  StoreTuple& s = h.byId[p];
  if (static_cast<int>(w.size()) <= 2 * s.watchedAt + 16) return;
  std::sort(w.begin(), w.end());
  w.erase(std::unique(w.begin(), w.end()), w.end());
  w.erase(std::remove_if(w.begin(), w.end(),
                         [&](int y) {
                           const StoreTuple& t = h.byId[y];
                           if (t.set != 0) return true;
                           for (int e = 0; e < t.noOfNear; ++e)
                             if (t.near[e].partner == p) return false;
                           return true;
                         }),
          w.end());
  s.watchedAt = static_cast<int>(w.size());
}

// Makes the open tuple's nearest entries those of `list` (the least first), with the bound.
void setNear(Hash& h, int id, const NearEntry* list, int count, const PairKey& bound) {
  StoreTuple& t = h.byId[id];
  t.noOfNear = count;
  for (int e = 0; e < count; ++e) t.near[e] = list[e];
  t.bound = bound;
  h.groups.groups[t.group].gate[t.inGroup] = bound.dist;
  groups_raiseGate(h.groups, t.group, gateClass(t.tuple->noOfMember), bound.dist);
  setFirst(h, t.dense, count > 0 ? t.near[0].key.dist : -1.0f);
  for (int e = 0; e < count; ++e) watch(h, t.near[e].partner, id);
}

// Adds a new entry of the open tuple, which comes before its bound; returns whether it became
// the least one. The entry that falls off a full list becomes the bound.
bool addNear(StoreTuple& t, int cap, const PairKey& key, int partner) {
  int i;
  if (t.noOfNear < cap) {
    i = t.noOfNear++;
  } else if (key < t.near[cap - 1].key) {
    t.bound = t.near[cap - 1].key;
    i = cap - 1;
  } else {
    t.bound = key;
    return false;
  }
  while (i > 0 && key < t.near[i - 1].key) {
    t.near[i] = t.near[i - 1];
    --i;
  }
  t.near[i] = NearEntry{key, partner};
  return i == 0;
}

// The least few entries of one tuple, in order, each with its partner's id.
struct Least {
  struct Cand {
    PairKey key;
    int id = -1;
  };
  int cap = kNearEntries + 1;  // entries kept: the nearest ones and the bound
  int size = 0;
  Cand c[kNearEntries + 1];
  float worst() const { return size > 0 && size == cap ? c[size - 1].key.dist : kInf; }
  void offer(const Cand& x) {
    int i;
    if (size < cap) {
      i = size++;
    } else if (x.key < c[cap - 1].key) {
      i = cap - 1;
    } else {
      return;
    }
    while (i > 0 && x.key < c[i - 1].key) {
      c[i] = c[i - 1];
      --i;
    }
    c[i] = x;
  }
};

// The tuple that the entries are measured from.
struct Row {
  const Hash* h = nullptr;
  const DistanceTable::From* from = nullptr;
  const int32_t* cells = nullptr;
  int id = -1;
  uint64_t event = 0, place = 0;
  bool prune = false;  // whether groups may be skipped by their bounds
};

Row rowOf(Hash& h, const DistanceTable::From& from, int id) {
  const StoreTuple& s = h.byId[id];
  const TupleSet& set = setOf(h, s.set);
  Row r;
  r.h = &h;
  r.from = &from;
  r.cells = set.cells.data() + static_cast<size_t>(s.dense) * h.costs.noOfQuasi();
  r.id = id;
  r.event = set.event[s.dense];
  r.place = set.place[s.dense];
  r.prune = !groups_anyGap(h.groups, h.costs, from, r.cells);
  return r;
}

// Adds the entry with the tuple at position i of group g at distance d.
inline void consider(const Row& row, const PartnerGroup& g, int i, float d, Least& acc) {
  if (d > acc.worst()) return;
  Least::Cand x;
  x.key.dist = d;
  seqOf(row.event, row.place, g.event[i], g.place[i], row.h->firstLater, x.key.event,
        x.key.place);
  row.h->costs.difference(row.cells, *row.from->tuple, g.cells.data(), *g.tuples[i], x.key.count,
                          x.key.weight);
  x.id = g.ids[i];
  acc.offer(x);
}

// Parallel chunks may start from the entries found before them, so the two sides can share
// entries; an entry's key names its pair, so equal keys are one entry.
Least joinLeast(Least a, const Least& b) {
  for (int i = 0; i < b.size; ++i) {
    bool held = false;
    for (int j = 0; j < a.size && !held; ++j)
      held = !(a.c[j].key < b.c[i].key) && !(b.c[i].key < a.c[j].key);
    if (!held) a.offer(b.c[i]);
  }
  return a;
}

// Whether a subtree whose bound is `bound` can hold no entry as near as `dist`, with `keep` from
// keepOf. A pair's distance is at least the bound up to the rounding of its float sums: relatively
// less than (q + 2) float epsilons for q quasi-identifiers, inside the margin.
inline double keepOf(int q) { return 1 - (1e-5 + 1e-7 * q); }
inline bool beyond(double bound, float dist, double keep) { return bound * keep > dist; }

// The row's tuple against the cells of one group, as DistanceTable::distance and difference form
// them: the sums of the climb costs and the differing quasi-identifiers. For rows that cost every
// pair, so that a group's tuples share them.
struct LeafCost {
  float sumA = 0, sumB = 0;
  int count = 0;
  long long weight = 0;
};

LeafCost leafCost(const Row& row, const PartnerGroup& g) {
  const DistanceTable& costs = row.h->costs;
  const int q = costs.noOfQuasi();
  LeafCost c;
  const CellCost* const* rows = row.from->rows.data();
  for (int j = 0; j < q; ++j) {
    const CellCost& x = rows[j][g.cells[j]];
    c.sumA += x.a;
    c.sumB += x.b;
  }
  costs.difference(row.cells, *row.from->tuple, g.cells.data(), *g.tuples[0], c.count, c.weight);
  return c;
}

// Measures the row's (open) tuple against the tuples at positions [begin, end) of group g.
void scanLeast(const Row& row, const PartnerGroup& g, int begin, int end, Least& acc) {
  const Hash& h = *row.h;
  if (row.prune) {
    const LeafCost c = leafCost(row, g);
    const int mA = row.from->members, k = h.costs.k();
    for (int i = begin; i < end; ++i) {
      if (g.ids[i] == row.id) continue;
      const float d = kDist_pairDistance(mA, g.members[i], k, c.sumA, c.sumB);
      if (d > acc.worst()) continue;
      Least::Cand x;
      x.key.dist = d;
      x.key.count = c.count;
      x.key.weight = c.weight;
      seqOf(row.event, row.place, g.event[i], g.place[i], h.firstLater, x.key.event,
            x.key.place);
      x.id = g.ids[i];
      acc.offer(x);
    }
    return;
  }
  for (int i = begin; i < end; ++i) {
    if (g.ids[i] == row.id) continue;
    float d = h.costs.distance(*row.from, g.cells.data(), g.members[i], g.tuples[i]);
    consider(row, g, i, d, acc);
  }
}

// A slice of a group, for the loops that measure every tuple in parallel.
struct Piece {
  int group, begin, end;
};

// Returns every group cut into slices of at most kDist_grain tuples.
std::vector<Piece> piecesOf(const PartnerGroups& pg) {
  std::vector<Piece> pieces;
  const int grain = static_cast<int>(std::max<size_t>(1, std::min<size_t>(kDist_grain, 1 << 30)));
  for (int c : pg.nonEmpty)
    for (int b = 0, n = pg.groups[c].size(); b < n; b += grain)
      pieces.push_back(Piece{c, b, std::min(n, b + grain)});
  return pieces;
}

// The walk down the tree from one tuple: a child's sums are its parent's plus what the child's
// cell costs the row's side (a) and the other side (b). A pair's distance is at least
// wA x a + wB x b, with wA the row's least weight in the distance (its member count when it is
// open) and wB the partner's (1 at least). The child with the row's own cell is walked first, so
// that the search narrows early.
struct Walk {
  const Row* row = nullptr;
  const PartnerGroups* pg = nullptr;
  double weight = 1;  // the row's least weight against any partner
  int q = 0;
  double keep = 1;
  Walk(const Hash& h, const Row& r)
      : row(&r), pg(&h.groups), q(h.costs.noOfQuasi()), keep(keepOf(q)) {
    weight = r.from->members < h.costs.k() ? r.from->members : 1;
  }
  // Calls f(child, a, b) for the children of the node, the one with the row's cell first.
  template <class F>
  void children(const PartnerNode& node, double a, double b, const F& f) const {
    const int attr = pg->order[node.depth];
    const int32_t mine = row->cells[attr];
    const CellCost* costs = row->from->rows[attr];
    for (int c : node.children)
      if (pg->nodes[c].cell == mine) {
        const CellCost& x = costs[mine];
        f(c, a + x.a, b + x.b);
      }
    for (int c : node.children) {
      const int32_t cell = pg->nodes[c].cell;
      if (cell != mine) {
        const CellCost& x = costs[cell];
        f(c, a + x.a, b + x.b);
      }
    }
  }
  void least(int n, double a, double b, Least& acc) const {
    const PartnerNode& node = pg->nodes[n];
    if (node.depth == q) {
      if (node.group >= 0) {
        const PartnerGroup& g = pg->groups[node.group];
        scanLeast(*row, g, 0, g.size(), acc);
      }
      return;
    }
    children(node, a, b, [&](int c, double ca, double cb) {
      if (!beyond(weight * ca + cb, acc.worst(), keep)) least(c, ca, cb, acc);
    });
  }
};

// Returns the least entries of the row's (open) tuple over every partner: the other open tuples
// and the filed ones. Skips the subtrees that cannot hold one of them.
Least rowLeast(const Row& row, bool parallel) {
  const Hash& h = *row.h;
  const PartnerGroups& pg = h.groups;
  Least acc;
  acc.cap = h.nearCap + 1;
  if (pg.nodes.empty()) return acc;
  if (row.prune) {
    Walk(h, row).least(0, 0, 0, acc);
    return acc;
  }
  if (!parallel) {
    for (int c : pg.nonEmpty) scanLeast(row, pg.groups[c], 0, pg.groups[c].size(), acc);
    return acc;
  }
  const std::vector<Piece> pieces = piecesOf(pg);
  const size_t partners = static_cast<size_t>(h.open.size() + h.filed.size());
  const size_t grain =
      std::max<size_t>(1, kDist_grain * pieces.size() / std::max<size_t>(partners, 1));
  auto body = [&](size_t begin, size_t end, Least& a) {
    for (size_t i = begin; i < end; ++i)
      scanLeast(row, pg.groups[pieces[i].group], pieces[i].begin, pieces[i].end, a);
  };
  return kDist_reduce(pieces.size(), grain, acc, body, joinLeast,
                      std::max<size_t>(1, partners / std::max<size_t>(pieces.size(), 1)));
}

// Makes `least` the open tuple's nearest entries and bound.
void takeLeast(Hash& h, int id, const Least& least) {
  NearEntry list[kNearEntries];
  const int count = std::min({least.size, h.nearCap, kNearEntries});
  for (int e = 0; e < kNearEntries; ++e)
    if (e < count) list[e] = NearEntry{least.c[e].key, least.c[e].id};
  setNear(h, id, list, count, least.size > h.nearCap ? least.c[h.nearCap].key : noKey());
  h.byId[id].pending = false;
}

void leafChanged(Hash& h, DistStorage* s, int id) {
  if (s)
    treeSet(h, *s, id);
  else
    h.staleLeaves.push_back(id);
}

// Finds the nearest entries of the listed open tuples by scans of all their partners.
void rescan(Hash& h, DistStorage* s, const std::vector<int>& ids) {
  std::vector<int> scan;
  for (int id : ids) {
    if (id < 0 || id >= static_cast<int>(h.byId.size())) continue;
    StoreTuple& t = h.byId[id];
    if (t.pending && t.set == 0) scan.push_back(id);
    t.pending = false;
  }
  if (scan.empty()) return;
  std::vector<DistanceTable::From> froms;
  froms.reserve(scan.size());
  for (int id : scan) {
    const StoreTuple& t = h.byId[id];
    froms.push_back(h.costs.from(*t.tuple, h.open.cells.data() +
                                               static_cast<size_t>(t.dense) * h.costs.noOfQuasi()));
  }
  std::vector<Row> rows;
  rows.reserve(scan.size());
  for (size_t r = 0; r < scan.size(); ++r) rows.push_back(rowOf(h, froms[r], scan[r]));
  std::vector<Least> found(scan.size());
  const bool inner = scan.size() < 4;
  kDist_parallelFor(
      scan.size(), 1,
      [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) found[r] = rowLeast(rows[r], inner);
      },
      rows[0].prune ? kDist_grain : static_cast<size_t>(h.open.size() + h.filed.size()));
  for (size_t r = 0; r < scan.size(); ++r) {
    takeLeast(h, scan[r], found[r]);
    leafChanged(h, s, scan[r]);
  }
}

void settleAll(Hash& h, DistStorage& s) {
  for (int id : h.staleLeaves)
    if (id < s.capacity) treeSet(h, s, id);
  h.staleLeaves.clear();
  if (h.pending.empty()) return;
  std::vector<int> ids;
  ids.swap(h.pending);
  rescan(h, &s, ids);
}

// The open tuple lost the nearest entry at position e.
void dropNear(Hash& h, DistStorage& s, int id, int e) {
  StoreTuple& t = h.byId[id];
  for (int i = e + 1; i < t.noOfNear; ++i) t.near[i - 1] = t.near[i];
  --t.noOfNear;
  if (t.noOfNear == 0 && t.bound.dist != kInf && !t.pending) {
    t.pending = true;
    h.pending.push_back(id);
  }
  setFirst(h, t.dense, t.noOfNear > 0 ? t.near[0].key.dist : -1.0f);
  if (e == 0) treeSet(h, s, id);
}

// The old order of the distances of one tuple's entries: the open tuples, then the filed ones
// when it is open, each class in its order. Throws the first pair's error.
std::vector<int> classOrder(const TupleSet& set) {
  std::vector<int> order(set.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return set.place[a] < set.place[b]; });
  return order;
}

[[noreturn]] void replayScan(const Hash& h, const EquivalenceTuple& t, bool open) {
  for (int i : classOrder(h.open))
    if (h.open.ids[i] != t.id)
      calculateDistanceBetweenEquivalenceTuple(*h.config, *h.table, t, *h.open.tuples[i]);
  if (open)
    for (int i : classOrder(h.filed))
      calculateDistanceBetweenEquivalenceTuple(*h.config, *h.table, t, *h.filed.tuples[i]);
  throw std::logic_error("distance store: a scan failed, its sequential replay did not");
}

}  // namespace

DistEntry distEntry_new(float dist, EquivalenceTuple* a, EquivalenceTuple* b) {
  DistEntry e;
  e.dist = dist;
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
  double bands = std::trunc(static_cast<double>(maxDist) / static_cast<double>(slotWidth));
  if (!(bands >= 0)) bands = 0;
  s.noOfSlot = bands >= INT_MAX - 2 ? INT_MAX : static_cast<int>(bands) + 2;
  return s;
}

int kDist_bandOf(const DistStorage& storage, float dist) {
  double q = std::trunc(static_cast<double>(dist) / static_cast<double>(storage.slotWidth));
  if (!(q < static_cast<double>(INT_MAX - 1))) return INT_MAX - 1;
  return q < 0 ? 0 : static_cast<int>(q);
}

void kDist_fillStore(Hash& hash, DistStorage& storage, const EquivalenceClass& proEqClass,
                     const EquivalenceClass& finalEqClass, const GeneralizedAllTable& table,
                     const Config& config, std::vector<float>* nearest) {
  if (hash.open.size() > 0 || hash.filed.size() > 0)
    throw std::logic_error("distance store: the initial pass needs an empty store");
  ensureContext(hash, table, config);
  const int n = proEqClass.noOfTuple;
  const int m = finalEqClass.noOfTuple;
  hash.firstLater = hash.clock = static_cast<uint64_t>(std::max(n, m)) + 1;
  int ids = 0;
  for (const EquivalenceClass* c : {&proEqClass, &finalEqClass})
    for (const auto& t : c->tuples) ids = std::max(ids, t->id + 1);
  ensureId(hash, storage, std::max(ids, 1) - 1);
  for (int side = 0; side < 2; ++side) {
    const EquivalenceClass& c = side == 0 ? proEqClass : finalEqClass;
    TupleSet& set = setOf(hash, side);
    for (int j = 0; j < c.noOfTuple; ++j) {
      EquivalenceTuple& t = *c.tuples[j];
      ensureId(hash, storage, t.id);
      StoreTuple& s = hash.byId[t.id];
      if (s.set >= 0) throw std::logic_error("distance store: two tuples with one id");
      s = StoreTuple{};
      s.tuple = &t;
      s.set = side;
      s.dense = set.size();
      appendTo(hash, set, t, side == 0 ? static_cast<uint64_t>(j) + 1 : 0,
               side == 0 ? static_cast<uint64_t>(j) : kFiledPlace | static_cast<uint64_t>(j),
               side == 0);
    }
  }

  const int q = hash.costs.noOfQuasi();
  if (nearest) nearest->assign(n, -1.0f);
  std::vector<DistanceTable::From> froms;
  froms.reserve(n);
  for (int j = 0; j < n; ++j)
    froms.push_back(hash.costs.from(*hash.open.tuples[j], hash.open.cells.data() +
                                                               static_cast<size_t>(j) * q));
  std::vector<Row> rows;
  rows.reserve(n);
  for (int j = 0; j < n; ++j) rows.push_back(rowOf(hash, froms[j], hash.open.ids[j]));
  std::vector<Least> found(n);
  // Asked for the nearest distances, a tuple whose every pair must be measured gets just its
  // nearest distance now and its nearest entries by a later scan.
  std::vector<float> least(n, -1.0f);
  auto nearestOnly = [&](int j) { return nearest && !rows[j].prune; };
  std::vector<int> only;
  std::vector<char> isOnly(hash.byId.size(), 0);
  for (int j = 0; j < n; ++j)
    if (nearestOnly(j)) {
      only.push_back(j);
      isOnly[hash.open.ids[j]] = 1;
    }
  try {
    kDist_parallelFor(
        n, 1,
        [&](size_t begin, size_t end) {
          for (size_t j = begin; j < end; ++j) {
            if (!nearestOnly(static_cast<int>(j))) {
              found[j] = rowLeast(rows[j], false);
              continue;
            }
            // The partners that are not measured both ways below.
            float near = kInf;
            for (int c : hash.groups.nonEmpty) {
              const PartnerGroup& g = hash.groups.groups[c];
              for (int i = 0; i < g.size(); ++i)
                if (!isOnly[g.ids[i]])
                  near = std::min(near, hash.costs.distance(froms[j], g.cells.data(),
                                                            g.members[i], g.tuples[i]));
            }
            least[j] = near;
          }
        },
        n > 0 && rows[0].prune ? kDist_grain : static_cast<size_t>(n + m));
    // Two such tuples are measured once for both: the distance does not depend on the order of
    // the pair. Item x takes the rows x and r - 1 - x, so that every item weighs the same.
    const size_t r = only.size();
    auto pairs = [&](size_t begin, size_t end, std::vector<float>& mins) {
      if (mins.empty()) mins.assign(r, kInf);
      for (size_t x = begin; x < end; ++x)
        for (size_t a : {x, r - 1 - x}) {
          const int ja = only[a];
          for (size_t b = a + 1; b < r; ++b) {
            const int jb = only[b];
            const float d = hash.costs.distance(
                froms[ja], hash.open.cells.data() + static_cast<size_t>(jb) * q,
                hash.open.members[jb], hash.open.tuples[jb]);
            mins[a] = std::min(mins[a], d);
            mins[b] = std::min(mins[b], d);
          }
          if (r - 1 - x == x) break;
        }
    };
    auto join = [](std::vector<float> a, const std::vector<float>& b) {
      if (a.empty()) return b;
      for (size_t i = 0; i < b.size(); ++i) a[i] = std::min(a[i], b[i]);
      return a;
    };
    const std::vector<float> mins =
        kDist_reduce((r + 1) / 2, 1, std::vector<float>{}, pairs, join, r);
    for (size_t a = 0; a < r; ++a) {
      float& near = least[only[a]];
      if (!mins.empty()) near = std::min(near, mins[a]);
      if (near == kInf) near = -1.0f;
    }
  } catch (const AlphakError&) {
    // The error that the pass in its own order meets first, after its progress lines.
    for (int j = 0; j < n; ++j) {
      if (j % 100 == 0) progressf("   ~~~ %d ~~~~\n", j);
      const EquivalenceTuple& t = *hash.open.tuples[j];
      for (int i = j + 1; i < n; ++i)
        calculateDistanceBetweenEquivalenceTuple(config, table, t, *hash.open.tuples[i]);
      for (int f = 0; f < m; ++f)
        calculateDistanceBetweenEquivalenceTuple(config, table, t, *hash.filed.tuples[f]);
    }
    throw;
  }
  for (int j = 0; j < n; ++j) {
    const int id = hash.open.ids[j];
    if (nearestOnly(j)) {
      StoreTuple& t = hash.byId[id];
      t.bound = noKey();
      t.pending = true;
      hash.pending.push_back(id);
      (*nearest)[j] = least[j];
      continue;
    }
    takeLeast(hash, id, found[j]);
    if (nearest) (*nearest)[j] = found[j].size > 0 ? found[j].c[0].key.dist : -1.0f;
  }
  treeBuild(hash, storage, storage.capacity);
  for (int j = 0; j < n; j += 100) progressf("   ~~~ %d ~~~~\n", j);
}

void kDist_addTuple(Hash& hash, DistStorage& storage, EquivalenceTuple& tuple, bool open,
                    const GeneralizedAllTable& table, const Config& config) {
  ensureContext(hash, table, config);
  const int id = tuple.id;
  ensureId(hash, storage, id);
  if (hash.byId[id].set >= 0)
    throw std::logic_error("distance store: the tuple's entries must be removed first");
  const uint64_t event = hash.clock++;
  TupleSet& set = open ? hash.open : hash.filed;
  StoreTuple& s = hash.byId[id];
  s = StoreTuple{};
  s.tuple = &tuple;
  s.set = open ? 0 : 1;
  s.dense = set.size();
  appendTo(hash, set, tuple, event, open ? event : kFiledPlace | event, open);

  const int q = hash.costs.noOfQuasi();
  DistanceTable::From from =
      hash.costs.from(tuple, set.cells.data() + static_cast<size_t>(s.dense) * q);
  const Row row = rowOf(hash, from, id);
  if (!open && !row.prune && hash.deferFiled) {
    hash.deferredAny = true;
    return;
  }
  TupleSet& po = hash.open;
  PartnerGroups& pg = hash.groups;
  const int k = hash.costs.k();
  Least least;
  least.cap = hash.nearCap + 1;
  // Measures the new tuple against the tuples of one group: for its own nearest entries (when it
  // is open) and for the open partners' lists. Every partner's new entry is its latest, so it
  // joins the partner's nearest entries only when it comes before the bound on distance, count
  // and weight. Returns the bound of the group's gates.
  // The tree walk scans whole groups and makes their gates' bounds exact; the parallel loop
  // scans slices and leaves the bounds (gates only fall there).
  auto scan = [&](PartnerGroup& g, int begin, int end, Least& acc) {
    const bool whole = begin == 0 && end == g.size();
    float maxGate[kGateClasses];
    for (int c = 0; c < kGateClasses; ++c) maxGate[c] = -kInf;
    LeafCost c;
    if (row.prune) c = leafCost(row, g);
    for (int i = begin; i < end; ++i) {
      if (g.ids[i] == id || (!open && !g.open[i])) continue;
      float d;
      if (row.prune) {
        d = kDist_pairDistance(from.members, g.members[i], k, c.sumA, c.sumB);
        if (open && d <= acc.worst()) {
          Least::Cand x;
          x.key = PairKey{d, c.count, c.weight, 0, 0};
          seqOf(row.event, row.place, g.event[i], g.place[i], hash.firstLater, x.key.event,
                x.key.place);
          x.id = g.ids[i];
          acc.offer(x);
        }
      } else {
        d = hash.costs.distance(from, g.cells.data(), g.members[i], g.tuples[i]);
        if (open) consider(row, g, i, d, acc);
      }
      if (!g.open[i]) continue;
      if (d <= g.gate[i]) {
        StoreTuple& x = hash.byId[g.ids[i]];
        PairKey key;
        key.dist = d;
        if (row.prune) {
          key.count = c.count;
          key.weight = c.weight;
        } else {
          hash.costs.difference(g.cells.data(), *g.tuples[i], row.cells, tuple, key.count,
                                key.weight);
        }
        key.event = event;
        key.place = g.place[i];
        if (key < x.bound) {
          addNear(x, hash.nearCap, key, id);
          g.gate[i] = x.bound.dist;
          po.dirty[x.dense] = 1;
        }
      }
      float& m = maxGate[gateClass(g.members[i])];
      m = std::max(m, g.gate[i]);
    }
    if (whole) std::copy(maxGate, maxGate + kGateClasses, pg.nodes[g.node].maxGate);
  };
  std::vector<int> scanned;
  try {
    if (pg.nodes.empty()) {
    } else if (row.prune) {
      // Down the tree, into the subtrees that may hold a nearer entry of the tuple's own or an
      // open partner whose gate the new entry may pass; on the way back the gates' bounds of the
      // visited nodes are made exact. The new tuple's side of a pair with an open partner of m
      // members weighs its own count, or k - m once the two reach 2k (when it has k or more).
      const Walk walk(hash, row);
      const int q = hash.costs.noOfQuasi();
      const int mA = from.members;
      double wA[kGateClasses], wB[kGateClasses];
      for (int c = 0; c < kGateClasses; ++c) {
        // The least of the class's member counts, and the new tuple's least weight against them.
        const int m = c + 1;
        wB[c] = m;
        if (mA < k || c == kGateClasses - 1)
          wA[c] = mA < k ? mA : 1;
        else
          wA[c] = static_cast<long long>(mA) + m >= 2LL * k ? k - m : mA;
        if (wA[c] < 1) wA[c] = 1;
      }
      auto visit = [&](auto& self, int n, double a, double b) -> void {
        PartnerNode& node = pg.nodes[n];
        if (node.depth == q) {
          if (node.group < 0) return;
          scanned.push_back(node.group);
          PartnerGroup& g = pg.groups[node.group];
          scan(g, 0, g.size(), least);
          return;
        }
        walk.children(node, a, b, [&](int ch, double ca, double cb) {
          bool go = open && !beyond(walk.weight * ca + cb, least.worst(), walk.keep);
          const float* gates = pg.nodes[ch].maxGate;
          for (int c = 0; c < kGateClasses && !go; ++c)
            go = !beyond(wA[c] * ca + wB[c] * cb, gates[c], walk.keep);
          if (go) self(self, ch, ca, cb);
        });
        float* maxGate = pg.nodes[n].maxGate;
        for (int c = 0; c < kGateClasses; ++c) maxGate[c] = -kInf;
        for (int ch : pg.nodes[n].children)
          for (int c = 0; c < kGateClasses; ++c)
            maxGate[c] = std::max(maxGate[c], pg.nodes[ch].maxGate[c]);
      };
      visit(visit, 0, 0, 0);
    } else {
      const std::vector<Piece> pieces = piecesOf(pg);
      const size_t partners = static_cast<size_t>(po.size() + hash.filed.size());
      const size_t grain =
          std::max<size_t>(1, kDist_grain * pieces.size() / std::max<size_t>(partners, 1));
      auto body = [&](size_t begin, size_t end, Least& acc) {
        for (size_t i = begin; i < end; ++i)
          scan(pg.groups[pieces[i].group], pieces[i].begin, pieces[i].end, acc);
      };
      least = kDist_reduce(pieces.size(), grain, least, body, joinLeast,
                           std::max<size_t>(1, partners / std::max<size_t>(pieces.size(), 1)));
      scanned = pg.nonEmpty;
    }
  } catch (const AlphakError&) {
    replayScan(hash, tuple, open);
  }
  if (open) {
    takeLeast(hash, id, least);
    treeSet(hash, storage, id);
  }
  for (int gi : scanned) {
    const PartnerGroup& g = pg.groups[gi];
    for (int i = 0; i < g.size(); ++i) {
      if (!g.open[i] || g.ids[i] == id) continue;
      const int x = g.ids[i];
      StoreTuple& t = hash.byId[x];
      if (!po.dirty[t.dense]) continue;
      po.dirty[t.dense] = 0;
      setFirst(hash, t.dense, t.near[0].key.dist);
      for (int e = 0; e < t.noOfNear; ++e)
        if (t.near[e].partner == id) {
          watch(hash, id, x);
          if (e == 0) treeSet(hash, storage, x);
          break;
        }
    }
  }
}

void kDist_endDeferred(Hash& hash) {
  hash.deferFiled = false;
  if (!hash.deferredAny) return;
  hash.deferredAny = false;
  for (int id : hash.open.ids) {
    StoreTuple& t = hash.byId[id];
    if (t.pending) continue;
    t.pending = true;
    hash.pending.push_back(id);
  }
}

void kDist_removeTuple(Hash& hash, DistStorage& storage, int id) {
  if (!kDist_inStore(hash, id)) return;
  std::vector<int> watching;
  watching.swap(hash.watchers[id]);
  for (int x : watching) {
    if (x == id) continue;
    const StoreTuple& t = hash.byId[x];
    if (t.set != 0) continue;
    for (int e = 0; e < t.noOfNear; ++e)
      if (t.near[e].partner == id) {
        dropNear(hash, storage, x, e);
        break;
      }
  }
  StoreTuple& s = hash.byId[id];
  const int set = s.set;
  removeAt(hash, setOf(hash, set), s.dense);
  s = StoreTuple{};
  if (set == 0) treeSet(hash, storage, id);
}

bool kDist_inStore(const Hash& hash, int id) {
  return id >= 0 && id < static_cast<int>(hash.byId.size()) && hash.byId[id].set >= 0;
}

float kDist_nearest(Hash& hash, int id) {
  if (!kDist_inStore(hash, id)) return -1.0f;
  StoreTuple& t = hash.byId[id];
  if (t.set == 0) {
    if (t.pending) rescan(hash, nullptr, {id});
    return t.noOfNear > 0 ? t.near[0].key.dist : -1.0f;
  }
  // A filed tuple's entries are those with the open tuples.
  const int q = hash.costs.noOfQuasi();
  DistanceTable::From from =
      hash.costs.from(*t.tuple, hash.filed.cells.data() + static_cast<size_t>(t.dense) * q);
  const TupleSet& po = hash.open;
  float near = kDist_reduce(
      po.size(), kDist_grain, kInf,
      [&](size_t begin, size_t end, float& acc) {
        for (size_t i = begin; i < end; ++i)
          acc = std::min(acc, hash.costs.distance(from, po.cells.data() + i * q, po.members[i],
                                                  po.tuples[i]));
      },
      [](float a, float b) { return std::min(a, b); });
  return near == kInf ? -1.0f : near;
}

bool kDist_anyIsolated(Hash& hash, DistStorage& storage, int noOfAttr) {
  settleAll(hash, storage);
  if (noOfAttr - 1 == hash.costs.noOfQuasi()) return hash.isolated > 0;
  const TupleSet& po = hash.open;
  for (int i = 0; i < po.size(); ++i)
    if (po.first[i] > static_cast<float>((noOfAttr - 1) * po.members[i])) return true;
  return false;
}

std::optional<DistEntry> kDist_leastEntry(Hash& hash, DistStorage& storage) {
  settleAll(hash, storage);
  if (storage.capacity == 0 || storage.tree[1] < 0) return std::nullopt;
  const StoreTuple& t = hash.byId[storage.tree[1]];
  return distEntry_new(t.near[0].key.dist, t.tuple, hash.byId[t.near[0].partner].tuple);
}

std::optional<DistEntry> kDist_findDistEntry(const Hash& hash, int id1, int id2) {
  if (id1 == id2 || !kDist_inStore(hash, id1) || !kDist_inStore(hash, id2)) return std::nullopt;
  const StoreTuple& a = hash.byId[id1];
  const StoreTuple& b = hash.byId[id2];
  if (a.set == 1 && b.set == 1) return std::nullopt;
  float d = calculateDistanceBetweenEquivalenceTuple(*hash.config, *hash.table, *a.tuple, *b.tuple);
  return distEntry_new(d, a.tuple, b.tuple);
}

std::vector<std::vector<DistEntry>> kDist_entriesByBand(const DistStorage& storage,
                                                        const Hash& hash) {
  struct Found {
    int band;
    uint64_t event, place;
    DistEntry entry;
  };
  std::vector<Found> found;
  const TupleSet& po = hash.open;
  for (int x = 0; x < po.size(); ++x)
    for (int side = 0; side < 2; ++side) {
      const TupleSet& ps = setOf(hash, side);
      for (int y = 0; y < ps.size(); ++y) {
        if (side == 0 && ps.ids[y] <= po.ids[x]) continue;  // each open pair once
        Found f;
        seqOf(po.event[x], po.place[x], ps.event[y], ps.place[y], hash.firstLater, f.event,
              f.place);
        float d = calculateDistanceBetweenEquivalenceTuple(*hash.config, *hash.table,
                                                           *po.tuples[x], *ps.tuples[y]);
        f.band = kDist_bandOf(storage, d);
        f.entry = distEntry_new(d, po.tuples[x], ps.tuples[y]);
        found.push_back(f);
      }
    }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.band != b.band) return a.band < b.band;
    if (a.event != b.event) return a.event < b.event;
    return a.place < b.place;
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
