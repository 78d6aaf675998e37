#include "kDistPartners.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "generalization.h"
#include "report.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Whether partners whose cells cost a pair at least `bound` can be no nearer than `dist`. A
// pair's distance is at least the bound up to the rounding of a few float sums, far inside the
// margin.
bool beyond(double bound, float dist) { return bound * (1 - 1e-5) > dist; }

int64_t childKey(int node, int32_t cell) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(node)) << 32 |
                              static_cast<uint32_t>(cell));
}

}  // namespace

PartnerIndex::PartnerIndex(const Config& config, const GeneralizedAllTable& table,
                           EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass)
    : config_(config),
      table_(table),
      costs_(config, table),
      q_(costs_.noOfQuasi()),
      stride_(q_ + 2) {
  // The tree's attributes: those that cost a pair of tuples most, on average over a fixed
  // sample of pairs, first, since they part the tree where the bound grows fastest.
  std::vector<const EquivalenceTuple*> all;
  for (const EquivalenceClass* c : {&proEqClass, &finalEqClass})
    for (const auto& t : c->tuples) all.push_back(t.get());
  std::vector<double> spread(static_cast<size_t>(q_), 0);
  const size_t pairs = all.size() < 2 ? 0 : std::min<size_t>(4096, all.size() * 4);
  for (size_t p = 0; p < pairs; ++p) {
    const EquivalenceTuple& x = *all[(p * 7919) % all.size()];
    const EquivalenceTuple& y = *all[(p * 104729 + 1) % all.size()];
    for (int j = 0; j < q_; ++j) {
      float ca = 0, cb = 0;
      try {
        calculateDistanceBetweenDimension(table.attrs[j], x.values[j], y.values[j], ca, cb);
      } catch (const AlphakError&) {
        continue;  // measured, and reported, when a query measures the pair
      }
      spread[j] += static_cast<double>(ca) + cb;
    }
  }
  for (int j = 0; j < q_; ++j) order_.push_back(j);
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int x, int y) { return spread[x] > spread[y]; });
  nodes_.emplace_back();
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
  building_ = true;
  for (auto& t : proEqClass.tuples) add(std::move(t), true);
  for (auto& t : finalEqClass.tuples) add(std::move(t), false);
  building_ = false;
  rebuild();
  proEqClass = new_equivalenceClass();
  finalEqClass = new_equivalenceClass();
}

void PartnerIndex::mark(int slot, int delta) {
  const int size = static_cast<int>(tree_.size()) - 1;
  for (int i = slot + 1; i <= size; i += i & -i) tree_[i] += delta;
}

int PartnerIndex::childOf(int node, int32_t cell) const {
  const auto it = children_.find(childKey(node, cell));
  return it == children_.end() ? -1 : it->second;
}

int PartnerIndex::newNode(int parent, int32_t cell) {
  int n;
  if (!freeNodes_.empty()) {
    n = freeNodes_.back();
    freeNodes_.pop_back();
  } else {
    n = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& node = nodes_[n];
  Node& up = nodes_[parent];
  node.cell = cell;
  node.parent = parent;
  node.depth = up.depth + 1;
  node.live = 0;
  node.at = static_cast<int>(up.kids.size());
  up.kids.push_back(Kid{cell, n});
  children_.emplace(childKey(parent, cell), n);
  return n;
}

void PartnerIndex::place(int node, int slot, const int32_t* cells, int members) {
  Node& b = nodes_[node];
  bucket_[slot] = node;
  inBucket_[slot] = static_cast<int>(b.items.size()) / stride_;
  b.items.push_back(slot);
  b.items.push_back(members);
  b.items.insert(b.items.end(), cells, cells + q_);
}

void PartnerIndex::split(int node) {
  // The bucket's partners move to children by their cell in the node's attribute; a child that
  // takes more than a bucket holds splits in turn.
  std::vector<int32_t> items = std::move(nodes_[node].items);
  nodes_[node].items.clear();
  nodes_[node].items.shrink_to_fit();
  nodes_[node].inner = true;
  const int j = order_[nodes_[node].depth];
  for (size_t i = 0; i < items.size(); i += stride_) {
    const int32_t* c = items.data() + i + 2;
    int child = childOf(node, c[j]);
    if (child < 0) child = newNode(node, c[j]);
    ++nodes_[child].live;
    place(child, items[i], c, items[i + 1]);
  }
  for (size_t i = 0; i < nodes_[node].kids.size(); ++i) {
    const int child = nodes_[node].kids[i].node;
    if (full(child)) split(child);
  }
}

int PartnerIndex::add(std::unique_ptr<EquivalenceTuple> tuple, bool open) {
  const int slot = static_cast<int>(tuples_.size());
  cells_.resize(cells_.size() + static_cast<size_t>(q_));
  int32_t* cells = cells_.data() + static_cast<size_t>(slot) * q_;
  costs_.number(*tuple, cells);
  for (int j = 0; j < q_; ++j) ++live_[j][cells[j]];
  members_.push_back(tuple->noOfMember);
  isOpen_.push_back(open ? 1 : 0);
  bucket_.push_back(-1);
  inBucket_.push_back(-1);
  fixedAt_.push_back(-1);
  if (!building_) {
    int node = 0;
    ++nodes_[0].live;
    while (nodes_[node].inner) {
      const int32_t cell = cells[order_[nodes_[node].depth]];
      int child = childOf(node, cell);
      if (child < 0) child = newNode(node, cell);
      node = child;
      ++nodes_[node].live;
    }
    place(node, slot, cells, tuple->noOfMember);
    if (full(node)) split(node);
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
  if (!building_ && nodes_[0].live > std::max<int>(kDist_recent, fixedLive_ / 32)) rebuild();
  return slot;
}

std::unique_ptr<EquivalenceTuple> PartnerIndex::remove(int slot) {
  if (fixedAt_[slot] >= 0) {
    // A slot of the sorted part stays in place, marked dead, until the next rebuild.
    fixedItems_[static_cast<size_t>(fixedAt_[slot]) * stride_] = -1;
    for (int node = bucket_[slot]; node >= 0; node = fixed_[node].parent) --fixed_[node].live;
    --fixedLive_;
    ++fixedDead_;
    fixedAt_[slot] = -1;
  } else {
    Node& b = nodes_[bucket_[slot]];
    const size_t at = static_cast<size_t>(inBucket_[slot]) * stride_;
    const size_t end = b.items.size() - stride_;
    inBucket_[b.items[end]] = inBucket_[slot];
    std::copy(b.items.begin() + static_cast<ptrdiff_t>(end), b.items.end(),
              b.items.begin() + static_cast<ptrdiff_t>(at));
    b.items.resize(end);
    // Nodes left without a live slot leave the tree, so that no query visits them.
    for (int node = bucket_[slot]; node >= 0;) {
      Node& n = nodes_[node];
      const int parent = n.parent;
      if (--n.live == 0 && parent >= 0) {
        Node& up = nodes_[parent];
        const Kid moved = up.kids.back();
        up.kids[n.at] = moved;
        nodes_[moved.node].at = n.at;
        up.kids.pop_back();
        children_.erase(childKey(parent, n.cell));
        n.parent = -1;
        n.inner = false;
        n.kids.clear();
        freeNodes_.push_back(node);
      }
      node = parent;
    }
  }
  const int32_t* cells = cellsOf(slot);
  for (int j = 0; j < q_; ++j) --live_[j][cells[j]];
  walkRemove(slot);
  if (isOpen_[slot]) {
    mark(slot, -1);
    --open_;
    openMembers_ -= members_[slot];
  }
  std::unique_ptr<EquivalenceTuple> t = std::move(tuples_[slot]);
  if (fixedDead_ > fixedLive_) rebuild();
  return t;
}

void PartnerIndex::rebuild() {
  // The live partners of the sorted part, then the recent ones, in one array sorted by their
  // cells in the tree's order.
  std::vector<int> slots;
  slots.reserve(static_cast<size_t>(fixedLive_) + nodes_[0].live);
  for (size_t i = 0; i < fixedItems_.size(); i += stride_)
    if (fixedItems_[i] >= 0) slots.push_back(fixedItems_[i]);
  const size_t sorted = slots.size();
  if (fixedItems_.empty()) {
    slots.clear();
    for (int u = 0; u < static_cast<int>(tuples_.size()); ++u)
      if (tuples_[u]) slots.push_back(u);
  } else {
    for (const Node& n : nodes_)
      if (!n.inner)
        for (size_t i = 0; i < n.items.size(); i += stride_) slots.push_back(n.items[i]);
  }
  auto less = [&](int x, int y) {
    const int32_t *cx = cellsOf(x), *cy = cellsOf(y);
    for (int j : order_)
      if (cx[j] != cy[j]) return cx[j] < cy[j];
    return x < y;
  };
  if (sorted == 0 || slots.size() == sorted) {
    std::sort(slots.begin(), slots.end(), less);
  } else {
    std::sort(slots.begin() + static_cast<ptrdiff_t>(sorted), slots.end(), less);
    std::inplace_merge(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(sorted), slots.end(),
                       less);
  }
  // The recent part empties.
  nodes_.assign(1, Node{});
  freeNodes_.clear();
  children_.clear();
  fixedItems_.resize(slots.size() * stride_);
  for (size_t e = 0; e < slots.size(); ++e) {
    int32_t* it = fixedItems_.data() + e * stride_;
    const int u = slots[e];
    it[0] = u;
    it[1] = members_[u];
    std::copy(cellsOf(u), cellsOf(u) + q_, it + 2);
    fixedAt_[u] = static_cast<int>(e);
  }
  fixedLive_ = static_cast<int>(slots.size());
  fixedDead_ = 0;
  // The tree over the sorted array, level by level so that the children of a node lie side by
  // side: a node holds a run of entries alike in the cells above it.
  fixed_.clear();
  fixed_.push_back(Fixed{0, 0, 0, static_cast<int>(slots.size()), 0, 0, -1, fixedLive_});
  for (size_t i = 0; i < fixed_.size(); ++i) {
    const Fixed n = fixed_[i];
    if (n.end - n.begin <= static_cast<int>(kDist_bucket) || n.depth == q_) {
      for (int e = n.begin; e < n.end; ++e) bucket_[slots[e]] = static_cast<int>(i);
      continue;
    }
    const int j = order_[n.depth];
    const int first = static_cast<int>(fixed_.size());
    for (int e = n.begin; e < n.end;) {
      const int32_t cell = fixedItems_[static_cast<size_t>(e) * stride_ + 2 + j];
      int f = e + 1;
      while (f < n.end && fixedItems_[static_cast<size_t>(f) * stride_ + 2 + j] == cell) ++f;
      fixed_.push_back(Fixed{cell, n.depth + 1, e, f, 0, 0, static_cast<int>(i), f - e});
      e = f;
    }
    fixed_[i].kidsBegin = first;
    fixed_[i].kidsEnd = static_cast<int>(fixed_.size());
  }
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
    const auto [slot, cells, members] = at(i);
    const int u = slot;  // a name the lambda below can capture
    if (u == s || u < 0) continue;  // itself, or a dead entry of the sorted part
    const float d = costs_.distanceBy(from, cells, members,
                                      [&]() -> const EquivalenceTuple& { return *tuples_[u]; });
    if (d > acc.dist) continue;
    Near cand{d, u, -1, 0};
    if (acc.slot < 0 || before(from, mine, cand, acc)) acc = cand;
  }
}

void PartnerIndex::scanEntries(const DistanceTable::From& from, int s, const int32_t* items,
                               size_t n, int depth, double bound, Near& acc) const {
  // Each partner's cells below the bucket's depth are added to the bound first (in one sweep,
  // which costs less than stopping early); the partners that pass it are measured exactly.
  const size_t stride = static_cast<size_t>(stride_);
  const int* order = order_.data();
  const double* const* weigh = weighs_.data();
  const int q = q_;
  double limit = static_cast<double>(acc.dist) * (1 + 1e-5);
  for (size_t i = 0; i < n; ++i) {
    const int32_t* it = items + i * stride;
    const int u = it[0];
    if (u == s || u < 0) continue;  // itself, or a dead entry of the sorted part
    const int32_t* cells = it + 2;
    double lb = bound;
    for (int t = depth; t < q; ++t) {
      const int j = order[t];
      lb += weigh[j][cells[j]];
    }
    if (lb > limit) continue;
    const float d = costs_.distanceBy(from, cells, it[1],
                                      [&]() -> const EquivalenceTuple& { return *tuples_[u]; });
    if (d > acc.dist) continue;
    Near cand{d, u, -1, 0};
    if (acc.slot < 0 || before(from, cellsOf(s), cand, acc)) {
      acc = cand;
      limit = static_cast<double>(acc.dist) * (1 + 1e-5);
    }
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
  return searchTree(s, from);
}

int PartnerIndex::searchTree(int s, const DistanceTable::From& from) {
  // What each cell of each attribute costs the pair at least: the open tuple's side weighed by
  // its members, the partner's by one (a cell without a cost in the rows: nothing).
  const double mA = from.members;
  weighs_.resize(static_cast<size_t>(q_));
  size_t cellsTotal = 0;
  for (int j = 0; j < q_; ++j) cellsTotal += static_cast<size_t>(costs_.slots(j)) + 1;
  weighStore_.resize(cellsTotal);
  double* w = weighStore_.data();
  for (int j = 0; j < q_; ++j) {
    const CellCost* row = from.rows[j];
    const int32_t size = costs_.slots(j) + 1;
    for (int32_t c = 0; c < size; ++c) w[c] = row[c].a < 0 ? 0.0 : mA * row[c].a + row[c].b;
    weighs_[j] = w;
    w += size;
  }
  // Nodes by their bound, the cheapest first: the open tuple's own cells cost nothing, so its
  // nearest partners are met early and the bound soon prunes the rest.
  auto later = [](const Open& x, const Open& y) { return x.bound > y.bound; };
  Near acc{kInf, -1, -1, 0};
  heap_.clear();
  // Nodes of the sorted part are numbered from -1 down.
  if (nodes_[0].live > 0) heap_.push_back(Open{0.0, 0});
  if (fixedLive_ > 0) {
    heap_.push_back(Open{0.0, -1});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  while (!heap_.empty()) {
    const Open top = heap_.front();
    if (beyond(top.bound, acc.dist)) break;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    if (top.node < 0) {
      const Fixed& n = fixed_[static_cast<size_t>(-1 - top.node)];
      if (n.kidsBegin == n.kidsEnd) {
        scanEntries(from, s, fixedItems_.data() + static_cast<size_t>(n.begin) * stride_,
                    static_cast<size_t>(n.end - n.begin), n.depth, top.bound, acc);
        continue;
      }
      const double* weigh = weighs_[order_[n.depth]];
      for (int k = n.kidsBegin; k < n.kidsEnd; ++k) {
        const Fixed& kid = fixed_[k];
        if (kid.live == 0) continue;
        const double bound = top.bound + weigh[kid.cell];
        if (beyond(bound, acc.dist)) continue;
        // A bucket is measured at once, which costs less than keeping it in the heap.
        if (kid.kidsBegin == kid.kidsEnd) {
          scanEntries(from, s, fixedItems_.data() + static_cast<size_t>(kid.begin) * stride_,
                      static_cast<size_t>(kid.end - kid.begin), kid.depth, bound, acc);
          continue;
        }
        heap_.push_back(Open{bound, -1 - k});
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
      continue;
    }
    const Node& n = nodes_[top.node];
    if (!n.inner) {
      scanEntries(from, s, n.items.data(), n.items.size() / stride_, n.depth, top.bound, acc);
      continue;
    }
    const double* weigh = weighs_[order_[n.depth]];
    const Kid* kids = n.kids.data();
    const size_t count = n.kids.size();
    for (size_t i = 0; i < count; ++i) {
      const double bound = top.bound + weigh[kids[i].cell];
      if (beyond(bound, acc.dist)) continue;
      const Node& kid = nodes_[kids[i].node];
      if (!kid.inner) {
        scanEntries(from, s, kid.items.data(), kid.items.size() / stride_, kid.depth, bound, acc);
        continue;
      }
      heap_.push_back(Open{bound, kids[i].node});
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
  }
  return acc.slot;
}

void PartnerIndex::buildWalk() {
  // The attribute: one that the rows do not number, whose hierarchy maps every code of every
  // level below the top to a code that the next level maps in turn, one level up, and has the
  // single code 0 at the top; of several, the one with the most codes. A level's codes are
  // numbered as the entries of its table (a cell's node is the entry that lifts it), the top's
  // one code last, so that sparse and large codes cost no more than dense ones.
  long long most = 0;
  for (int j = 0; j < q_; ++j) {
    const AttrHierarchy& h = table_.attrs[j];
    const int levels = h.noOfLevel;
    if (costs_.slots(j) > 0 || levels < 2 || static_cast<int>(h.levels.size()) < levels) continue;
    bool regular = true;
    long long nodes = 1;
    for (int l = 0; l + 1 < levels && regular; ++l) {
      nodes += static_cast<long long>(h.levels[l].entries.size());
      for (const GenEntry& e : h.levels[l].entries)
        if (e.genLevel != l + 1 ||
            (l + 2 < levels ? h.levels[l + 1].find(e.genValue) < 0 : e.genValue != 0)) {
          regular = false;
          break;
        }
    }
    if (!regular || nodes <= most || nodes > (1LL << 28)) continue;
    most = nodes;
    Walk w;
    w.attr = j;
    w.table = &h;
    w.total = distanceMeasureTotal(levels);
    w.offset.assign(static_cast<size_t>(levels) + 1, 0);
    for (int l = 0; l + 1 < levels; ++l)
      w.offset[l + 1] = w.offset[l] + static_cast<int>(h.levels[l].entries.size());
    w.offset[levels] = w.offset[levels - 1] + 1;
    const int n = w.offset[levels];
    w.parent.assign(static_cast<size_t>(n), -1);
    std::vector<int> count(static_cast<size_t>(n) + 1, 0);
    for (int l = 0; l + 1 < levels; ++l) {
      const std::vector<GenEntry>& entries = h.levels[l].entries;
      for (size_t i = 0; i < entries.size(); ++i) {
        const int up = l + 2 < levels ? w.offset[l + 1] + h.levels[l + 1].find(entries[i].genValue)
                                      : w.offset[levels - 1];
        w.parent[w.offset[l] + static_cast<int>(i)] = up;
        ++count[up];
      }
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
  if (c.genLevel >= 0 && c.genLevel + 1 < levels) {
    const int e = walk_.table->levels[c.genLevel].find(c.value);
    if (e >= 0) node = walk_.offset[c.genLevel] + e;
  } else if (c.genLevel == levels - 1 && c.value == 0) {
    node = walk_.offset[levels - 1];
  }
  walk_.nodeOf.push_back(node);
  walk_.gone.push_back(0);
  if (node < 0) {
    ++walk_.outside;
    return;
  }
  Walk::Here& h = walk_.here[node];
  (isOpen_[slot] ? h.open : h.filed).push_back(slot);
  for (int x = node; x >= 0; x = walk_.parent[x]) ++walk_.below[x];
}

void PartnerIndex::walkRemove(int slot) {
  if (walk_.attr < 0) return;
  const int node = walk_.nodeOf[slot];
  if (node < 0) {
    --walk_.outside;
    return;
  }
  walk_.gone[slot] = 1;
  Walk::Here& h = walk_.here[node];
  if (++h.gone > 16 && h.gone * 2 > static_cast<int>(h.open.size() + h.filed.size())) {
    for (std::vector<int>* list : {&h.open, &h.filed})
      list->erase(std::remove_if(list->begin(), list->end(), [&](int u) { return walk_.gone[u]; }),
                  list->end());
    h.openHead = h.filedHead = 0;
    h.gone = 0;
  }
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
  auto measureAt = [&](int x) {
    const Walk::Here& h = walk_.here[x];
    for (const auto& [list, head] : {std::pair{&h.open, h.openHead}, {&h.filed, h.filedHead}})
      measure(
          from, s, list->size() - static_cast<size_t>(head),
          [&, list = list, head = head](size_t i) {
            const int u = (*list)[static_cast<size_t>(head) + i];
            return std::tuple{walk_.gone[u] ? -1 : u, cellsOf(u), members_[u]};
          },
          acc);
  };
  // With no other quasi-identifier, the partners whose cell is a given one all cost s the same
  // and differ from it alike: the first in class order stands for them all.
  auto measureFirst = [&](int x) {
    Walk::Here& h = walk_.here[x];
    for (auto [list, head] : {std::pair{&h.open, &h.openHead}, {&h.filed, &h.filedHead}}) {
      while (*head < static_cast<int>(list->size()) && walk_.gone[(*list)[*head]]) ++*head;
      for (size_t i = static_cast<size_t>(*head); i < list->size(); ++i) {
        const int u = (*list)[i];
        if (u == s || walk_.gone[u]) continue;
        measure(
            from, s, 1,
            [&](size_t) {
              return std::tuple{u, cellsOf(u), members_[u]};
            },
            acc);
        return;
      }
    }
  };
  for (int node = start, l = level; node >= 0; prev = node, node = walk_.parent[node], ++l) {
    // The partners under this ancestor and not under the last one: first those whose cell is
    // the ancestor itself; every other lies below it, so its own climb costs at least a level.
    if (q_ == 1)
      measureFirst(node);
    else
      measureAt(node);
    if (acc.slot >= 0 && walk_.total > 0 &&
        beyond((mA * (l - level) + 1) / walk_.total, acc.dist)) {
      if (beyond(mA * (l + 1 - level) / walk_.total, acc.dist)) break;
      continue;
    }
    stack.clear();
    for (int c = walk_.childFrom[node]; c < walk_.childFrom[node + 1]; ++c) {
      const int y = walk_.childList[c];
      if (y != prev && walk_.below[y] > 0) stack.push_back(y);
    }
    while (!stack.empty()) {
      const int x = stack.back();
      stack.pop_back();
      measureAt(x);
      for (int c = walk_.childFrom[x]; c < walk_.childFrom[x + 1]; ++c) {
        const int y = walk_.childList[c];
        if (walk_.below[y] > 0) stack.push_back(y);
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
    measure(
        from, s, end - begin,
        [&](size_t i) {
          const int u = candidates_[begin + i];
          return std::tuple{u, cellsOf(u), members_[u]};
        },
        a);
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
  nodes_.assign(1, Node{});
  freeNodes_.clear();
  children_.clear();
  fixed_.clear();
  fixedItems_.clear();
  fixedLive_ = fixedDead_ = 0;
  open_ = 0;
  openMembers_ = 0;
}
