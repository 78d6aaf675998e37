#include "repair.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "distortion.h"
#include "generalization.h"
#include "publishedGroups.h"

namespace {

// A well-mixed 64-bit value per (attribute, cell number): a group's key is the sum over its
// attributes, so the key of a merge's lifted cells adds up attribute by attribute.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The cells of the live groups in one attribute and the row of the losses of their liftings with
// one cell.
struct Varying {
  const int* ids;
  const int32_t* loss;
};

// Writes to out[t] start plus, over the `attrs` attributes of v, the losses of the liftings of
// the live groups from + t, for t < m.
template <class Sum>
void sumLiftings(const Varying* v, size_t attrs, size_t from, size_t m, Sum start,
                 Sum* __restrict out) {
  for (size_t t = 0; t < m; ++t) out[t] = start;
  for (size_t a = 0; a < attrs; ++a) {
    const int* __restrict ids = v[a].ids + from;
    const int32_t* __restrict loss = v[a].loss;
    for (size_t t = 0; t < m; ++t) out[t] += loss[ids[t]];
  }
}

// The distinct cells of one attribute, numbered as they are met, with each cell's class in the
// released table (its label's number; without labels, its own number), the key of that class
// and, per cell, its lifting with every other cell (filled a row at a time, when asked).
class CellTable {
 public:
  // `weight` is the weight of one level of this attribute in added distortions.
  CellTable(const AttrHierarchy& h, int attr, long long weight, const ReleaseLabels& labels)
      : h_(h), attr_(attr), weight_(weight), labels_(labels) {}

  int id(const AttrValue& c) {
    auto [it, fresh] = ids_.emplace(published_packCell(c), static_cast<int>(cells_.size()));
    if (fresh) {
      cells_.push_back(c);
      int cls = static_cast<int>(cells_.size()) - 1;
      if (labels_.present()) {
        auto [at, added] =
            classes_.emplace(published_cellClass(labels_, attr_, c), static_cast<int>(classes_.size()));
        cls = at->second;
        (void)added;
      }
      cls_.push_back(cls);
      key_.push_back(mix((static_cast<uint64_t>(attr_) << 32) | static_cast<uint64_t>(cls + 1)));
    }
    return it->second;
  }
  const AttrValue& cell(int id) const { return cells_[id]; }
  // Returns the number of the cell's class: cells of one class read the same in the release.
  int cls(int id) const { return cls_[id]; }
  uint64_t key(int id) const { return key_[id]; }
  // Returns the number of the lowest common generalization of two cells.
  int lift(int a, int b) { return a == b ? a : id(generalizeTwoDimension(h_, cells_[a], cells_[b])); }
  // Returns the cell's level times the attribute's weight.
  long long loss(int id) const { return cells_[id].genLevel * weight_; }

  struct Row {
    std::vector<int> id;         // per cell number, the number of the lifting with this cell
    std::vector<uint64_t> key;   // and its key
    std::vector<int32_t> loss;    // and its level times the attribute's weight
    bool constant = true;         // every entry of loss is the same (a cell at the top, say)
    int32_t most = 0;             // the largest entry of loss
  };
  // Returns the row of cell `a`, covering every cell numbered so far.
  const Row& row(int a) {
    if (rows_.size() <= static_cast<size_t>(a)) rows_.resize(a + 1);
    Row& r = rows_[a];
    // Rows are kept for small attributes only; a large one recomputes what it needs.
    if (cells_.size() > kKeptCells && !r.id.empty()) r = Row{};
    for (size_t b = r.id.size(); b < cells_.size(); ++b) {
      const int m = id(generalizeTwoDimension(h_, cells_[a], cells_[b]));
      r.id.push_back(m);  // may number a new cell; the loop then covers it too
      r.key.push_back(key_[m]);
      r.loss.push_back(static_cast<int32_t>(cells_[m].genLevel * weight_));
      r.constant = r.constant && r.loss.back() == r.loss.front();
      r.most = std::max(r.most, r.loss.back());
    }
    return r;
  }

 private:
  static constexpr size_t kKeptCells = 1024;
  const AttrHierarchy& h_;
  int attr_;
  long long weight_;
  const ReleaseLabels& labels_;
  std::unordered_map<uint64_t, int> ids_;
  std::unordered_map<uint64_t, int> classes_;  // class in the release -> its number
  std::vector<AttrValue> cells_;
  std::vector<int> cls_;
  std::vector<uint64_t> key_;
  std::vector<Row> rows_;
};

// Tuples of a group that hold the same cells.
struct Part {
  std::vector<int> ids;     // per attribute, the number of their cell
  std::vector<int> tuples;  // positions in the final class
};

// A released group: its tuples read the same in the release, though with labels their cells may
// differ (cells of one class). A merge lifts the cells of every tuple of both groups.
struct Group {
  std::vector<int> ids;     // per attribute, the cell that lifts every part's (the parts' own
                            // where the group has one part)
  std::vector<int> cls;     // per attribute, the class of its released cells
  uint64_t key = 0;         // the sum of the classes' keys
  long long records = 0;
  long long sensitive = 0;
  int order = 0;            // the earliest record of the group
  long long own = 0;        // the sum over its records of their cells' weighted level sum
  std::vector<Part> parts;
  int live = -1;            // its place among the live groups; -1 once merged away
};

class Repair {
 public:
  Repair(const Config& config, const GeneralizedAllTable& table, AlphaRule rule,
         const ReleaseLabels& labels)
      : config_(config), rule_(rule), q_(config.noOfAttr - 1) {
    const std::vector<long long> weight = lossWeights(table, config);
    for (int j = 0; j < q_; ++j) cells_.emplace_back(table.attrs[j], j, weight[j], labels);
    liveIds_.resize(q_);
    rowsA_.resize(q_);
  }

  bool breaks(long long records, long long sensitive) const {
    return records < config_.k || sensitive > alphaBound(records, config_.alpha, rule_);
  }

  // Forms the released groups of the final class, ordered by their earliest records.
  void group(const EquivalenceClass& finalEqClass) {
    std::vector<Group> formed;
    std::vector<int> ids(q_), cls(q_);
    for (int t = 0; t < finalEqClass.noOfTuple; ++t) {
      const EquivalenceTuple& tuple = finalEqClass[t];
      if (tuple.noOfMember <= 0) continue;
      uint64_t key = 0;
      for (int j = 0; j < q_; ++j) {
        ids[j] = cells_[j].id(tuple.values[j]);
        cls[j] = cells_[j].cls(ids[j]);
        key += cells_[j].key(ids[j]);
      }
      int g = find(key, cls, formed);
      if (g < 0) {
        g = static_cast<int>(formed.size());
        formed.emplace_back();
        formed[g].ids = ids;
        formed[g].cls = cls;
        formed[g].key = key;
        formed[g].order = tuple.members[0];
        index_.emplace(key, g);
      }
      Group& gr = formed[g];
      gr.records += tuple.noOfMember;
      gr.sensitive += tuple.noOfSen;
      gr.own += tuple.noOfMember * lossOf(ids);
      auto part = std::find_if(gr.parts.begin(), gr.parts.end(),
                               [&](const Part& p) { return p.ids == ids; });
      if (part == gr.parts.end()) {
        gr.parts.push_back({ids, {}});
        part = gr.parts.end() - 1;
        for (int j = 0; j < q_; ++j) gr.ids[j] = cells_[j].lift(gr.ids[j], ids[j]);
      }
      part->tuples.push_back(t);
      for (int r : tuple.members) gr.order = std::min(gr.order, r);
    }
    std::sort(formed.begin(), formed.end(),
              [](const Group& a, const Group& b) { return a.order < b.order; });
    index_.clear();
    for (Group& g : formed) enter(std::move(g));
  }

  // Merges breaching groups until none is left or one group holds everything; returns the
  // number of merges.
  long long run() {
    long long merges = 0;
    std::vector<int> merged(q_);
    while (!breaching_.empty() && live_.size() > 1) {
      const int a = std::get<2>(*breaching_.begin());
      for (int j = 0; j < q_; ++j) rowsA_[j] = &cells_[j].row(groups_[a].ids[j]);
      const int chosen = live_[choose(a)];
      const Group& gb = groups_[chosen];
      uint64_t key = 0;
      for (int j = 0; j < q_; ++j) {
        merged[j] = rowsA_[j]->id[gb.ids[j]];
        key += cells_[j].key(merged[j]);
      }
      merge(a, chosen, merged, key);
      ++merges;
    }
    return merges;
  }

  // Writes every part's cells back into the tuples it holds.
  void apply(EquivalenceClass& finalEqClass) const {
    for (int g : live_)
      for (const Part& p : groups_[g].parts)
        for (int t : p.tuples)
          for (int j = 0; j < q_; ++j) finalEqClass[t].values[j] = cells_[j].cell(p.ids[j]);
  }

  bool anyBreaching() const { return !breaching_.empty(); }

 private:
  // A merge candidate by its place among the live groups: the distortion the merge adds, then
  // the earlier group, decide.
  struct Rank {
    long long added;  // the added distortion, in units of one weight (see lossWeights)
    int order;
  };
  static bool before(const Rank& x, const Rank& y) {
    if (x.added != y.added) return x.added < y.added;
    return x.order < y.order;
  }

  // Per quasi-identifier, the integer weight of one level: the loss of a cell is its level over
  // noOfLevel - 1, so with a common multiple D of those divisors every loss is a whole number of
  // 1 / D and added distortions compare exactly. Where D would overflow the sums, the weights
  // round D / (noOfLevel - 1) on a scale that fits instead.
  static std::vector<long long> lossWeights(const GeneralizedAllTable& table, const Config& config) {
    const int q = config.noOfAttr - 1;
    // A level's weighted loss is at most D, so the largest product, every record times q
    // attributes at the top, is records x q x D: D must leave room for it.
    // A cell's weighted loss is kept in 32 bits.
    const long long room = std::min<long long>(
        INT32_MAX, (1LL << 61) / std::max(1, config.noOfRecord) / std::max(1, q));
    long long d = 1;
    bool fits = true;
    for (int j = 0; j < q && fits; ++j) {
      const long long m = table.attrs[j].noOfLevel - 1;
      if (m < 1) continue;
      const __int128 next = static_cast<__int128>(d / std::gcd(d, m)) * m;
      fits = next <= room;
      if (fits) d = static_cast<long long>(next);
    }
    if (!fits) d = std::max(1LL, room);
    std::vector<long long> w(q, 0);
    for (int j = 0; j < q; ++j) {
      const long long m = table.attrs[j].noOfLevel - 1;
      if (m >= 1) w[j] = std::max(1LL, d / m);
    }
    return w;
  }

  // Ranks the live groups as partners of breaching group a. The added distortion of a merge is
  // (members of both) x the lifted cells' loss, less each side's members x its own loss, with
  // losses as weighted level sums. Returns the best place whose merge fixes the breach on the two
  // groups' counts alone (or n). Keeps the ranks of the places ranked before the bound of their
  // time (ahead_, aheadRank_) and the bound's (boundRank_); with `keepAll`, every place's in
  // rank_, and the best place overall in *first (n without keepAll).
  size_t rankPartners(int a, size_t* first, bool keepAll) {
    const Group& ga = groups_[a];
    const size_t n = live_.size(), self = static_cast<size_t>(ga.live);
    const long long nA = ga.records, ownA = ga.own;
    long long same = 0;  // what the attributes whose lifting costs the same for all add
    long long most = 0;  // the largest sum of lifted losses
    varying_.clear();
    for (int j = 0; j < q_; ++j) {
      const CellTable::Row& row = *rowsA_[j];
      if (row.constant) {
        same += row.loss.front();
      } else {
        varying_.push_back({liveIds_[j].data(), row.loss.data()});
        most += row.most;
      }
    }
    const bool narrow = same + most <= INT32_MAX;
    size_t bound = n, best = n;
    Rank bestRank{}, boundRank{};
    if (keepAll) rank_.resize(n);
    ahead_.clear();
    aheadRank_.clear();
    // The lifted losses are summed a block of groups at a time, attribute by attribute, so that
    // the block's sums stay in cache; in 32 bits where every sum fits.
    constexpr size_t kBlock = 1024;
    long long lifted[kBlock];
    int32_t lifted32[kBlock];
    for (size_t from = 0; from < n; from += kBlock) {
      const size_t m = std::min(kBlock, n - from);
      if (narrow) {
        sumLiftings<int32_t>(varying_.data(), varying_.size(), from, m,
                             static_cast<int32_t>(same), lifted32);
        std::copy(lifted32, lifted32 + m, lifted);
      } else {
        sumLiftings<long long>(varying_.data(), varying_.size(), from, m, same, lifted);
      }
      for (size_t t = 0; t < m; ++t) {
        const size_t i = from + t;
        if (i == self) continue;
        const long long nB = liveRecords_[i];
        const Rank r{(nA + nB) * lifted[t] - ownA - liveOwn_[i], liveOrder_[i]};
        if (keepAll) {
          rank_[i] = r;
          if (best == n || before(r, bestRank)) {
            best = i;
            bestRank = r;
          }
        }
        if (bound == n || before(r, boundRank)) {
          // Ranked before the bound so far: a candidate for the lookups of a third group.
          ahead_.push_back(i);
          aheadRank_.push_back(r);
          if (!breaks(nA + nB, ga.sensitive + liveSensitive_[i])) {
            bound = i;
            boundRank = r;
          }
        }
      }
    }
    *first = best;
    boundRank_ = boundRank;
    return bound;
  }

  // Returns the place, among the live groups, of the group to merge with breaching group a: the
  // first in rank whose merge fixes the breach, or the very first when none does. A merge fixes
  // it on the two groups' counts alone unless the lifted cells land on a third group, which
  // joins; that takes a lookup, so only candidates ranked before the first that fixes on counts
  // are looked up, unless that one's own third group spoils it. Requires: rowsA_ filled for a.
  size_t choose(int a) {
    const Group& ga = groups_[a];
    const size_t n = live_.size(), self = static_cast<size_t>(ga.live);
    // Whether merging with the group at place i fixes the breach, a third group counted.
    auto fixes = [&](size_t i) {
      long long records = ga.records + liveRecords_[i];
      long long sensitive = ga.sensitive + liveSensitive_[i];
      const int third = landsOn(a, live_[i]);
      if (third >= 0) {
        records += groups_[third].records;
        sensitive += groups_[third].sensitive;
      }
      return !breaks(records, sensitive);
    };
    size_t best = n, first = n;
    auto consider = [&](size_t i) {
      if (i != self && (best == n || before(rank_[i], rank_[best])) && fixes(i)) best = i;
    };
    const size_t bound = rankPartners(a, &first, false);
    if (bound < n) {
      // Before the bound only a third group can make a merge fix the breach; every candidate
      // ranked before it was ranked before the bound of its time too.
      Rank bestRank{};
      for (size_t c = 0; c < ahead_.size(); ++c) {
        const size_t i = ahead_[c];
        const Rank& r = aheadRank_[c];
        if (before(r, boundRank_) && landsOn(a, live_[i]) >= 0 &&
            (best == n || before(r, bestRank)) && fixes(i)) {
          best = i;
          bestRank = r;
        }
      }
      if (best < n) return best;
      if (fixes(bound)) return bound;
    }
    // No merge fixes it on counts, or the bound's third group spoils it: every one is ranked and
    // looked up.
    rankPartners(a, &first, true);
    for (size_t i = 0; i < n; ++i) consider(i);
    return best < n ? best : first;
  }

  // Returns the third group on whose cells the merge of groups a and b lands, or -1.
  // Requires: rowsA_ holds the rows of a's cells.
  int landsOn(int a, int b) {
    uint64_t key = 0;
    for (int j = 0; j < q_; ++j) key += rowsA_[j]->key[groups_[b].ids[j]];
    auto [from, to] = index_.equal_range(key);
    for (auto it = from; it != to; ++it) {
      const int g = it->second;
      if (g == a || g == b) continue;
      bool same = true;
      for (int j = 0; j < q_ && same; ++j)
        same = groups_[g].cls[j] == cells_[j].cls(rowsA_[j]->id[groups_[b].ids[j]]);
      if (same) return g;
    }
    return -1;
  }

  // Returns the group whose cells have these classes in `groups` through the index, or -1.
  int find(uint64_t key, const std::vector<int>& cls, const std::vector<Group>& groups) const {
    auto [from, to] = index_.equal_range(key);
    for (auto it = from; it != to; ++it)
      if (groups[it->second].cls == cls) return it->second;
    return -1;
  }

  // Returns the weighted level sum of a row of cells.
  long long lossOf(const std::vector<int>& ids) const {
    long long loss = 0;
    for (int j = 0; j < q_; ++j) loss += cells_[j].loss(ids[j]);
    return loss;
  }

  // Makes a group live: its index entry and place among the live groups.
  void enter(Group&& group) {
    const int g = static_cast<int>(groups_.size());
    groups_.push_back(std::move(group));
    Group& gr = groups_[g];
    index_.emplace(gr.key, g);
    gr.live = static_cast<int>(live_.size());
    live_.push_back(g);
    liveRecords_.push_back(gr.records);
    liveSensitive_.push_back(gr.sensitive);
    liveOrder_.push_back(gr.order);
    for (int j = 0; j < q_; ++j) liveIds_[j].push_back(gr.ids[j]);
    liveOwn_.push_back(gr.own);
    if (breaks(gr.records, gr.sensitive)) breaching_.insert({gr.records, gr.order, g});
  }

  // Takes group g out: the last live group moves into its place.
  void retire(int g) {
    Group& gr = groups_[g];
    breaching_.erase({gr.records, gr.order, g});
    auto [from, to] = index_.equal_range(gr.key);
    for (auto it = from; it != to; ++it)
      if (it->second == g) {
        index_.erase(it);
        break;
      }
    const int at = gr.live, last = live_.back();
    live_[at] = last;
    groups_[last].live = at;
    live_.pop_back();
    auto moveLast = [at](auto& v) {
      v[at] = v.back();
      v.pop_back();
    };
    moveLast(liveRecords_);
    moveLast(liveSensitive_);
    moveLast(liveOrder_);
    for (int j = 0; j < q_; ++j) moveLast(liveIds_[j]);
    moveLast(liveOwn_);
    gr.live = -1;
  }

  // Merges groups a and b into one with the lifted cells; a third group whose released cells
  // read the same joins, its tuples keeping their cells.
  void merge(int a, int b, const std::vector<int>& ids, uint64_t key) {
    std::vector<int> cls(q_);
    for (int j = 0; j < q_; ++j) cls[j] = cells_[j].cls(ids[j]);
    std::vector<int> parts = {a, b};
    int third = find(key, cls, groups_);
    if (third == a || third == b) third = -1;
    if (third >= 0) parts.push_back(third);
    Group joined;
    joined.ids = ids;
    joined.cls = cls;
    joined.key = key;
    joined.order = groups_[a].order;
    joined.parts.push_back({ids, {}});
    for (int g : parts) {
      Group& gr = groups_[g];
      joined.records += gr.records;
      joined.sensitive += gr.sensitive;
      joined.order = std::min(joined.order, gr.order);
      for (Part& p : gr.parts) {
        if (g == third) {
          joined.parts.push_back(std::move(p));
        } else {
          std::vector<int>& lifted = joined.parts[0].tuples;
          lifted.insert(lifted.end(), p.tuples.begin(), p.tuples.end());
        }
      }
      if (g == third)
        for (int j = 0; j < q_; ++j) joined.ids[j] = cells_[j].lift(joined.ids[j], gr.ids[j]);
      retire(g);
    }
    joined.own = (groups_[a].records + groups_[b].records) * lossOf(ids) +
                 (third >= 0 ? groups_[third].own : 0);
    enter(std::move(joined));
  }

  const Config& config_;
  AlphaRule rule_;
  int q_;
  std::vector<CellTable> cells_;  // per quasi-identifier
  std::vector<Group> groups_;
  std::vector<int> live_;                  // the groups still standing, in no order
  std::vector<std::vector<int>> liveIds_;  // per attribute, the cell numbers of live_[i]
  std::vector<long long> liveRecords_, liveSensitive_;  // of live_[i]
  std::vector<int> liveOrder_;                          // of live_[i]
  std::vector<const CellTable::Row*> rowsA_;  // the rows of the breaching group being merged
  std::vector<long long> liveOwn_;            // of live_[i]
  std::vector<Varying> varying_;  // the attributes whose liftings' losses differ (rankPartners)
  std::vector<Rank> rank_;      // per live group, its rank as a partner of a
  std::vector<size_t> ahead_;   // places ranked before the bound of their time (rankPartners)
  std::vector<Rank> aheadRank_;  // and their ranks
  Rank boundRank_{};             // the rank of the bound that rankPartners returned
  std::unordered_multimap<uint64_t, int> index_;  // live groups by key
  std::set<std::tuple<long long, int, int>> breaching_;  // records, order, group
};

}  // namespace

RepairResult repair_run(EquivalenceClass& finalEqClass, const Config& config,
                        const GeneralizedAllTable& table, AlphaRule rule,
                        const ReleaseLabels& labels) {
  RepairResult r;
  const PublishedVerdict before = published_check(finalEqClass, config, rule, labels);
  r.groups = before.groups;
  r.breachingGroups = before.breachingGroups;
  r.records = before.records;
  r.breachingRecords = before.breachingRecords;
  Repair repair(config, table, rule, labels);
  repair.group(finalEqClass);
  r.merges = repair.run();
  repair.apply(finalEqClass);
  r.repaired = !repair.anyBreaching();
  r.distortion = calculateDistortion(finalEqClass, config, table);
  return r;
}
