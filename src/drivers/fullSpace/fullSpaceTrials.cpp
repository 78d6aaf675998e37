#include "fullSpaceTrials.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "distortion.h"
#include "generalization.h"
#include "qsort.h"
#include "threads.h"

// ---------------------------------------------------------------------------------------------
// Trials

EquivalenceClass cloneEquivalenceClassWithProjection(const EquivalenceClass& eqClass, int noOfAttr,
                                                     const AttrList& attrList, const DataSet& data,
                                                     const Config& config) {
  EquivalenceClass copy = cloneEquivalenceClass(eqClass, config);
  std::vector<char> listed(noOfAttr > 0 ? noOfAttr : 0, 0);
  for (int k = 0; k < attrList.size; ++k) listed[attrList.attrs[k]] = 1;
  for (auto& t : copy.tuples)
    for (int a = 0; a < noOfAttr - 1; ++a)
      if (!listed[a]) t->values[a] = AttrValue{0, 0};
  mergeEqClass(copy, data, config);
  return copy;
}

// Step counts per quasi-identifier for a vector over `attrList`.
static std::vector<int> stepCounts(const Config& config, const AttrList& attrList,
                                   const GeneralizationDomain& domain) {
  std::vector<int> steps(config.noOfAttr > 1 ? config.noOfAttr - 1 : 0, 0);
  for (int k = 0; k < attrList.size; ++k) steps[attrList.attrs[k]] = domain.genLevel[k];
  return steps;
}

void fullSpaceGeneralize(EquivalenceClass& eqClass, const DataSet& data, const Config& config,
                         const GeneralizedAllTable& table, const AttrList& attrList,
                         const GeneralizationDomain& domain) {
  std::vector<int> steps = stepCounts(config, attrList, domain);
  for (int a = 0; a < static_cast<int>(steps.size()); ++a)
    for (int s = 0; s < steps[a]; ++s) generalizeEqClass(eqClass, a, config, table);
  mergeEqClass(eqClass, data, config);
}

FlatClass fullSpace_flatten(const EquivalenceClass& eqClass, const Config& config) {
  FlatClass f;
  f.noOfTuple = eqClass.noOfTuple;
  f.noOfQI = config.noOfAttr - 1;
  f.cells.reserve(static_cast<size_t>(f.noOfTuple) * f.noOfQI);
  f.noOfMember.reserve(f.noOfTuple);
  f.noOfSen.reserve(f.noOfTuple);
  for (int t = 0; t < eqClass.noOfTuple; ++t) {
    const EquivalenceTuple& tu = eqClass[t];
    f.cells.insert(f.cells.end(), tu.values.begin(), tu.values.begin() + f.noOfQI);
    f.noOfMember.push_back(tu.noOfMember);
    f.noOfSen.push_back(tu.noOfSen);
  }
  return f;
}

namespace fullspace_detail {

// Radix weight of every quasi-identifier in the merge key: the key is the sum of value x weight.
std::vector<Key> radixWeights(const DataSet& data, int q) {
  std::vector<Key> w(q > 0 ? q : 0, 1);
  for (int a = q - 2; a >= 0; --a) w[a] = w[a + 1] * data.domainSize[a + 1];
  return w;
}

// fullSpace_projectFlat on the flat form of the class.
std::optional<FlatClass> projectFlat(const FlatClass& source, const AttrList& attrList,
                                     const DataSet& data, KeyGroups& groups) {
  const int q = source.noOfQI;
  const int n = source.noOfTuple;
  const std::vector<Key> weight = radixWeights(data, q);
  // The merge leaves one tuple per key, in descending key order, with the summed counts. Only
  // the choice of the first tuple of a run depends on the merge's exact permutation, and that
  // choice shows only when the run's cells differ, in their levels.
  groups.reset(n);
  std::vector<int> firstRow;
  for (int t = 0; t < n; ++t) {
    const AttrValue* row = &source.cells[static_cast<size_t>(t) * q];
    Key key = 0;
    for (int k = 0; k < attrList.size; ++k) key += row[attrList.attrs[k]].value * weight[attrList.attrs[k]];
    const int g = groups.add(key);
    if (g == static_cast<int>(firstRow.size())) {
      firstRow.push_back(t);
    } else {
      const AttrValue* first = &source.cells[static_cast<size_t>(firstRow[g]) * q];
      for (int k = 0; k < attrList.size; ++k)
        if (!(first[attrList.attrs[k]] == row[attrList.attrs[k]])) return std::nullopt;
    }
    groups.members[g] += source.noOfMember[t];
    groups.sens[g] += source.noOfSen[t];
  }

  std::vector<int> order(groups.key.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int>(g);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return groups.key[x] > groups.key[y]; });
  FlatClass f;
  f.noOfQI = q;
  f.noOfTuple = static_cast<int>(order.size());
  f.cells.assign(static_cast<size_t>(f.noOfTuple) * q, AttrValue{0, 0});
  for (int i = 0; i < f.noOfTuple; ++i) {
    const int g = order[i];
    const AttrValue* first = &source.cells[static_cast<size_t>(firstRow[g]) * q];
    for (int k = 0; k < attrList.size; ++k)
      f.cells[static_cast<size_t>(i) * q + attrList.attrs[k]] = first[attrList.attrs[k]];
    f.noOfMember.push_back(groups.members[g]);
    f.noOfSen.push_back(groups.sens[g]);
  }
  return f;
}

// Whether a group of `members` records holding `sens` sensitive ones passes k and alpha.
inline bool groupSatisfies(int members, int sens, const Config& config) {
  return members >= config.k && sens <= alphaBound(members, config.alpha);
}

// Raises each listed attribute's column to the steps that `domain` asks for, one step per
// generalizeEqClass call, through the table of the first tuple's level; records for each step
// whether every cell stands at one level, and one more than the largest code.
void raiseColumns(FullSpaceTrials& tr, const GeneralizedAllTable& table, const DataSet& data,
                  const GeneralizationDomain& domain) {
  const int n = tr.projected.noOfTuple;
  for (int k = 0; k < tr.attrList.size; ++k) {
    const int a = tr.attrList.attrs[k];
    const AttrHierarchy& hierarchy = table.attrs[a];
    while (static_cast<int>(tr.parts[k].size()) <= domain.genLevel[k]) {
      std::vector<AttrValue>& column = tr.top[k];
      const int level = column[0].genLevel;
      if (level >= 0 && level < hierarchy.noOfLevel) {
        // A step maps each code the same way: map the codes once, then the cells. A domain far
        // larger than the column is not tabled; its cells are looked up one by one.
        const GeneralizedLevelTable& levelTable = hierarchy.levels[level];
        const int d = static_cast<long long>(data.domainSize[a]) <= 4LL * n + 4096
                          ? data.domainSize[a]
                          : 0;
        std::vector<int> to(d > 0 ? d : 0, -1), toLevel(to.size(), 0);
        for (int v = 0; v < d; ++v) {
          const int e = levelTable.find(v);
          if (e < 0) continue;
          to[v] = levelTable.entries[e].genValue;
          toLevel[v] = levelTable.entries[e].genLevel;
        }
        for (AttrValue& cell : column) {
          if (cell.value < 0 || cell.value >= d) {
            generalizeDimension(cell, levelTable);
          } else if (to[cell.value] >= 0) {
            cell.genLevel = toLevel[cell.value];
            cell.value = to[cell.value];
          }
        }
      }
      std::vector<Key> part(n);
      std::vector<int> value(n);
      int shared = column[0].genLevel, largest = 0;
      for (int t = 0; t < n; ++t) {
        value[t] = column[t].value;
        part[t] = column[t].value * tr.weight[k];
        if (column[t].genLevel != shared) shared = -1;
        largest = std::max(largest, column[t].value);
      }
      tr.parts[k].push_back(std::move(part));
      tr.values[k].push_back(std::move(value));
      tr.level[k].push_back(shared);
      tr.codes[k].push_back(largest + 1);
    }
  }
}

// Largest product of the code counts for which a trial counts its groups in a direct table.
constexpr Key kDenseCodes = 1 << 18;

// Groups the vector's keys, starting from the groups of a finer vector of the same set when one
// is given (its groups are unions of the projection's tuples that the coarser vector keeps
// together) or else from the projection's tuples, and returns the verdict. Fills `out` with
// the groups, numbered by first appearance, when asked.
int groupTrial(FullSpaceTrials& tr, const Config& config, const GeneralizedAllTable& table,
               const DataSet& data, const GeneralizationDomain& domain, const TrialGrouping* from,
               SetScratch& scratch, TrialGrouping* out) {
  if (tr.projected.noOfTuple == 0) return 1;
  raiseColumns(tr, table, data, domain);
  const int size = tr.attrList.size;
  std::vector<const Key*>& parts = scratch.parts;
  parts.resize(size);
  for (int k = 0; k < size; ++k) parts[k] = tr.parts[k][domain.genLevel[k]].data();
  const int n = from ? static_cast<int>(from->rep.size()) : tr.projected.noOfTuple;
  if (out) {
    out->genLevel = domain.genLevel;
    out->rep.clear();
  }
  std::vector<int>& members = scratch.members;
  std::vector<int>& sens = scratch.sens;
  members.clear();
  sens.clear();

  // Where the codes that the steps leave are few, a key is its codes in a mixed radix of their
  // counts, and the groups are found in a direct table; otherwise by hashing the merge keys.
  Key span = 1;
  bool dense = true;
  for (int k = 0; k < size && dense; ++k) {
    span *= tr.codes[k][domain.genLevel[k]];
    dense = span <= kDenseCodes && span <= 8 * static_cast<Key>(n) + 1024;
  }
  if (dense) {
    if (scratch.slot.size() < static_cast<size_t>(span)) scratch.slot.resize(span, 0);
    scratch.codes.clear();
    std::vector<int>& slot = scratch.slot;
    std::vector<const int*>& values = scratch.values;
    values.resize(size);
    for (int k = 0; k < size; ++k) values[k] = tr.values[k][domain.genLevel[k]].data();
    std::vector<Key>& mult = scratch.mult;
    mult.resize(size);
    Key m = 1;
    for (int k = size - 1; k >= 0; --k) {
      mult[k] = m;
      m *= tr.codes[k][domain.genLevel[k]];
    }
    for (int i = 0; i < n; ++i) {
      const int t = from ? from->rep[i] : i;
      Key code = 0;
      for (int k = 0; k < size; ++k) code += values[k][t] * mult[k];
      int& g = slot[code];
      if (g == 0) {
        g = static_cast<int>(members.size()) + 1;
        members.push_back(0);
        sens.push_back(0);
        scratch.codes.push_back(static_cast<int>(code));
        if (out) out->rep.push_back(t);
      }
      members[g - 1] += from ? from->members[i] : tr.projected.noOfMember[t];
      sens[g - 1] += from ? from->sens[i] : tr.projected.noOfSen[t];
    }
    for (int code : scratch.codes) slot[code] = 0;
  } else {
    KeyGroups& groups = scratch.groups;
    groups.reset(n);
    for (int i = 0; i < n; ++i) {
      const int t = from ? from->rep[i] : i;
      Key key = 0;
      for (int k = 0; k < size; ++k) key += parts[k][t];
      const int g = groups.add(key);
      if (out && g == static_cast<int>(out->rep.size())) out->rep.push_back(t);
      groups.members[g] += from ? from->members[i] : tr.projected.noOfMember[t];
      groups.sens[g] += from ? from->sens[i] : tr.projected.noOfSen[t];
    }
    members.swap(groups.members);
    sens.swap(groups.sens);
  }
  if (out) {
    out->members = members;
    out->sens = sens;
  }
  // A group passes exactly when the tuple that the merge makes of it would.
  for (size_t g = 0; g < members.size(); ++g)
    if (!groupSatisfies(members[g], sens[g], config)) return 0;
  return 1;
}

// Numbers the distinct starting values of column a and raises one cell of each value through
// every step of the attribute's hierarchy, as generalizeEqClass raises the column. Returns false
// when the column does not stand at one level at some step.
bool stepCodes(const FlatClass& src, int a, const AttrHierarchy& h, StepCodes& out) {
  const int q = src.noOfQI;
  const int n = src.noOfTuple;
  out.idOf.resize(n);
  std::vector<AttrValue> reps;
  int lowest = 0, highest = -1;
  for (int t = 0; t < n; ++t) {
    const int v = src.cells[static_cast<size_t>(t) * q + a].value;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  const int level0 = n > 0 ? src.cells[a].genLevel : 0;
  if (lowest >= 0 && static_cast<long long>(highest) <= 4LL * n + 4096) {
    std::vector<int> idOfValue(static_cast<size_t>(highest) + 1, -1);
    for (int t = 0; t < n; ++t) {
      const AttrValue& cell = src.cells[static_cast<size_t>(t) * q + a];
      if (cell.genLevel != level0) return false;
      int& id = idOfValue[cell.value];
      if (id < 0) {
        id = static_cast<int>(reps.size());
        reps.push_back(cell);
      }
      out.idOf[t] = id;
    }
  } else {
    std::unordered_map<int, int> idOfValue;
    idOfValue.reserve(64);
    for (int t = 0; t < n; ++t) {
      const AttrValue& cell = src.cells[static_cast<size_t>(t) * q + a];
      if (cell.genLevel != level0) return false;
      auto [it, fresh] = idOfValue.emplace(cell.value, static_cast<int>(reps.size()));
      if (fresh) reps.push_back(cell);
      out.idOf[t] = it->second;
    }
  }
  out.ids = static_cast<int>(reps.size());
  const int stepsWanted = std::max(h.noOfLevel, 1);
  std::vector<std::pair<int, int>> byValue(reps.size());
  for (int step = 0; step < stepsWanted; ++step) {
    if (step > 0) {
      const int level = reps.empty() ? -1 : reps[0].genLevel;
      if (level >= 0 && level < h.noOfLevel)
        for (AttrValue& cell : reps) generalizeDimension(cell, h.levels[level]);
    }
    for (const AttrValue& cell : reps)
      if (cell.genLevel != reps[0].genLevel) return false;
    for (size_t i = 0; i < reps.size(); ++i) byValue[i] = {reps[i].value, static_cast<int>(i)};
    std::sort(byValue.begin(), byValue.end());
    std::vector<int> code(reps.size());
    std::vector<int> value;
    for (size_t i = 0; i < byValue.size(); ++i) {
      if (i == 0 || byValue[i].first != byValue[i - 1].first) value.push_back(byValue[i].first);
      code[byValue[i].second] = static_cast<int>(value.size()) - 1;
    }
    out.count.push_back(static_cast<int>(value.size()));
    out.code.push_back(std::move(code));
    out.value.push_back(std::move(value));
    out.level.push_back(reps.empty() ? level0 : reps[0].genLevel);
  }
  return true;
}

SearchContext makeContext(FlatClass source, std::function<const EquivalenceClass&()> start,
                          const GeneralizedAllTable& table, const DataSet& data) {
  SearchContext c;
  c.start = std::move(start);
  c.source = std::move(source);
  const int q = c.source.noOfQI;
  c.oneLevel.assign(q > 0 ? q : 0, 1);
  c.steps.resize(c.oneLevel.size());
  c.weight = radixWeights(data, q);
  threads_forEach(static_cast<size_t>(q > 0 ? q : 0), [&](size_t a) {
    if (!stepCodes(c.source, a, table.attrs[a], c.steps[a])) {
      c.oneLevel[a] = 0;
      c.steps[a] = StepCodes();
    }
  });
  c.idRow.assign(static_cast<size_t>(c.source.noOfTuple) * q, 0);
  for (int a = 0; a < q; ++a)
    if (c.oneLevel[a])
      for (int t = 0; t < c.source.noOfTuple; ++t)
        c.idRow[static_cast<size_t>(t) * q + a] = c.steps[a].idOf[t];
  return c;
}

// Splits the starting tuples' groups (none: one group) by the values of attribute a, numbering
// the new groups by first appearance; through a direct table when the pairs are few enough.
template <class Base>
void splitGroupsOf(const StepCodes& codes, const Base* baseOf, int baseGroups,
                   std::vector<int>& groupOf, int& noOfGroup, SetScratch& scratch,
                   SetProjection* proj, const FlatClass& src) {
  const int n = static_cast<int>(codes.idOf.size());
  groupOf.resize(n);
  const Key d = codes.ids;
  const Key span = static_cast<Key>(baseOf ? baseGroups : 1) * d;
  const int* idOf = codes.idOf.data();
  int* out = groupOf.data();
  int groups = 0;
  // The projection's first tuples and counts, as the groups open (counts of a member and a
  // sensitive count side by side).
  std::vector<int>& rep = scratch.rep;
  std::vector<int64_t>& counts = scratch.counts;
  if (proj) {
    rep.resize(n);
    counts.resize(n);
  }
  auto opened = [&](int t, int g, bool fresh) {
    const int64_t c = (static_cast<int64_t>(src.noOfMember[t]) << 32) + src.noOfSen[t];
    if (fresh) {
      rep[g] = t;
      counts[g] = c;
    } else {
      counts[g] += c;
    }
  };
  if (span <= 4 * static_cast<Key>(n) + 4096) {
    if (scratch.slot.size() < static_cast<size_t>(span)) scratch.slot.resize(span, 0);
    int* slot = scratch.slot.data();
    if (proj) {
      for (int t = 0; t < n; ++t) {
        int& g = slot[(baseOf ? baseOf[t] * d : 0) + idOf[t]];
        const bool fresh = g == 0;
        if (fresh) g = ++groups;
        out[t] = g - 1;
        opened(t, g - 1, fresh);
      }
    } else {
      for (int t = 0; t < n; ++t) {
        int& g = slot[(baseOf ? baseOf[t] * d : 0) + idOf[t]];
        if (g == 0) g = ++groups;
        out[t] = g - 1;
      }
    }
    for (int t = 0; t < n; ++t) slot[(baseOf ? baseOf[t] * d : 0) + idOf[t]] = 0;
  } else {
    FastGroups& table = scratch.fast;
    table.reset(n);
    for (int t = 0; t < n; ++t) {
      out[t] = table.add((baseOf ? baseOf[t] * d : 0) + idOf[t]);
      if (proj) opened(t, out[t], table.size() > groups);
      groups = table.size();
    }
  }
  noOfGroup = groups;
  if (!proj) return;
  proj->rep.assign(rep.begin(), rep.begin() + groups);
  proj->members.resize(groups);
  proj->sens.resize(groups);
  for (int g = 0; g < groups; ++g) {
    proj->members[g] = static_cast<int>(counts[g] >> 32);
    proj->sens[g] = static_cast<int>(counts[g] & 0xffffffff);
  }
}

// The same, with the groups to split (none: one group) in either width.
void splitGroups(const StepCodes& codes, const SetGrouping* base, int baseGroups,
                 std::vector<int>& groupOf, int& noOfGroup, SetScratch& scratch,
                 SetProjection* proj, const FlatClass& src) {
  if (base && !base->groupOf16.empty())
    splitGroupsOf(codes, base->groupOf16.data(), baseGroups, groupOf, noOfGroup, scratch, proj, src);
  else
    splitGroupsOf(codes, base ? base->groupOf.data() : static_cast<const int*>(nullptr), baseGroups,
                  groupOf, noOfGroup, scratch, proj, src);
}

int parentGrouping(const SearchContext& ctx, const AttrList& list,
                   const std::vector<SetGrouping>& previous, int& extra) {
  int parent = -1;
  extra = -1;
  if (list.size < 2) return -1;
  long long best = -1;
  for (int x = 0; x < list.size; ++x) {
    for (size_t i = 0; i < previous.size(); ++i) {
      const SetGrouping& p = previous[i];
      if (p.empty() || static_cast<int>(p.attrs.size()) != list.size - 1) continue;
      bool same = true;
      for (int k = 0, at = 0; k < list.size && same; ++k) {
        if (k == x) continue;
        same = p.attrs[at++] == list.attrs[k];
      }
      if (!same) continue;
      const long long cost = static_cast<long long>(p.noOfGroup) * ctx.steps[list.attrs[x]].ids;
      if (best < 0 || cost < best) {
        best = cost;
        parent = static_cast<int>(i);
        extra = list.attrs[x];
      }
    }
  }
  return parent;
}

// Groups the starting tuples over the set's attributes (every one of them standing at one
// level). Given the grouping of a set of the previous pass that holds all of them but `extra`,
// its groups are split by that one attribute's values; otherwise the attributes split the tuples
// one after another. Fills the projection that the groups give.
SetGrouping groupStart(const SearchContext& ctx, const AttrList& list, const SetGrouping* parent,
                       int extra, SetScratch& scratch, SetProjection& proj) {
  SetGrouping out;
  out.attrs = list.attrs;
  if (parent) {
    splitGroups(ctx.steps[extra], parent, parent->noOfGroup, out.groupOf, out.noOfGroup,
                scratch, &proj, ctx.source);
  } else {
    for (int k = 0; k < list.size; ++k) {
      SetGrouping base;
      if (k > 0) base.groupOf.swap(out.groupOf);
      splitGroups(ctx.steps[list.attrs[k]], k > 0 ? &base : nullptr, out.noOfGroup, out.groupOf,
                  out.noOfGroup, scratch, k + 1 == list.size ? &proj : nullptr, ctx.source);
    }
  }
  proj.n = out.noOfGroup;

  // Packs: consecutive attributes while their ids multiply to a table that is small beside the
  // projection (and stays in cache).
  const long long limit = std::min<long long>(4096, std::max<long long>(64, proj.n / 4));
  proj.packStart.clear();
  long long product = 0;
  for (int k = 0; k < list.size; ++k) {
    const long long ids = std::max(ctx.steps[list.attrs[k]].ids, 1);
    if (k == 0 || product * ids > limit) {
      proj.packStart.push_back(k);
      product = ids;
    } else {
      product *= ids;
    }
  }
  proj.packStart.push_back(list.size);
  const int q = ctx.source.noOfQI;
  const int packs = static_cast<int>(proj.packStart.size()) - 1;
  proj.column.resize(packs);
  for (int p = 0; p < packs; ++p) {
    std::vector<int>& col = proj.column[p];
    col.assign(proj.n, 0);
    for (int k = proj.packStart[p]; k < proj.packStart[p + 1]; ++k) {
      const int a = list.attrs[k];
      const int ids = ctx.steps[a].ids;
      for (int i = 0; i < proj.n; ++i)
        col[i] = col[i] * ids + ctx.idRow[static_cast<size_t>(proj.rep[i]) * q + a];
    }
  }
  return out;
}

// Groups the projection (or the groups of a finer vector of the set that failed, when given)
// by the vector's codes and returns the verdict; fills `out` with the groups, numbered by first
// appearance. A key is the codes in a mixed radix of their counts: counted in a direct table
// where that is small, hashed otherwise.
int fastTrial(const SetProjection& proj, const SearchContext& ctx, const AttrList& list,
              const Config& config, const GeneralizationDomain& domain, const TrialGrouping* from,
              SetScratch& scratch, TrialGrouping& out) {
  out.genLevel = domain.genLevel;
  out.rep.clear();
  out.members.clear();
  out.sens.clear();
  if (proj.n == 0) return 1;
  const int size = list.size;
  const int n = from ? static_cast<int>(from->rep.size()) : proj.n;
  Key span = 1;
  bool dense = true;
  for (int k = 0; k < size; ++k) {
    span *= ctx.steps[list.attrs[k]].count[domain.genLevel[k]];
    if (span > kDenseCodes || span > 8 * static_cast<Key>(n) + 1024) dense = false;
  }
  // Per tuple its key, added up pack by pack from small tables of ids -> codes x radix.
  std::vector<Key>& key = scratch.key;
  key.resize(n);
  std::vector<Key>& mult = scratch.mult;
  mult.resize(size);
  Key m = 1;
  for (int k = size - 1; k >= 0; --k) {
    mult[k] = m;
    m *= ctx.steps[list.attrs[k]].count[domain.genLevel[k]];
  }
  const int packs = static_cast<int>(proj.packStart.size()) - 1;
  for (int p = 0; p < packs; ++p) {
    std::vector<Key>& tab = scratch.tab;
    std::vector<Key>& next = scratch.nextTab;
    tab.assign(1, 0);
    for (int k = proj.packStart[p]; k < proj.packStart[p + 1]; ++k) {
      const StepCodes& sc = ctx.steps[list.attrs[k]];
      const std::vector<int>& code = sc.code[domain.genLevel[k]];
      next.resize(tab.size() * sc.ids);
      size_t c = 0;
      for (Key base : tab)
        for (int id = 0; id < sc.ids; ++id) next[c++] = base + code[id] * mult[k];
      tab.swap(next);
    }
    const Key* t = tab.data();
    const int* col = proj.column[p].data();
    if (from) {
      const int* rep = from->rep.data();
      if (p == 0)
        for (int i = 0; i < n; ++i) key[i] = t[col[rep[i]]];
      else
        for (int i = 0; i < n; ++i) key[i] += t[col[rep[i]]];
    } else {
      if (p == 0)
        for (int i = 0; i < n; ++i) key[i] = t[col[i]];
      else
        for (int i = 0; i < n; ++i) key[i] += t[col[i]];
    }
  }
  const int* members = from ? from->members.data() : proj.members.data();
  const int* sens = from ? from->sens.data() : proj.sens.data();
  if (dense) {
    if (scratch.slot.size() < static_cast<size_t>(span)) scratch.slot.resize(span, 0);
    int* slot = scratch.slot.data();
    for (int i = 0; i < n; ++i) {
      int& g = slot[key[i]];
      if (g == 0) {
        g = static_cast<int>(out.members.size()) + 1;
        out.members.push_back(0);
        out.sens.push_back(0);
        out.rep.push_back(from ? from->rep[i] : i);
      }
      out.members[g - 1] += members[i];
      out.sens[g - 1] += sens[i];
    }
    for (int i = 0; i < n; ++i) slot[key[i]] = 0;
  } else {
    FastGroups& groups = scratch.fast;
    groups.reset(n);
    for (int i = 0; i < n; ++i) {
      const int g = groups.add(key[i]);
      if (g == static_cast<int>(out.rep.size())) {
        out.rep.push_back(from ? from->rep[i] : i);
        out.members.push_back(0);
        out.sens.push_back(0);
      }
      out.members[g] += members[i];
      out.sens[g] += sens[i];
    }
  }
  for (size_t g = 0; g < out.members.size(); ++g)
    if (!groupSatisfies(out.members[g], out.sens[g], config)) return 0;
  return 1;
}

// The distortion of the projection generalized by the trial's vector and merged, from the
// trial's groups: the merge leaves one tuple per key in descending key order, with the summed
// member count and the raised cells that every tuple of its group shares.
double fastDistortion(const SetProjection& proj, const SearchContext& ctx, const AttrList& list,
                      const TrialGrouping& groups, const Config& config,
                      const GeneralizedAllTable& table) {
  const int size = list.size;
  const int g = static_cast<int>(groups.rep.size());
  std::vector<Key> key(g, 0);
  const int q = ctx.source.noOfQI;
  auto cellOf = [&](int i, int k) {
    const int a = list.attrs[k];
    const StepCodes& sc = ctx.steps[a];
    const int steps = groups.genLevel[k];
    const int id = ctx.idRow[static_cast<size_t>(proj.rep[groups.rep[i]]) * q + a];
    return AttrValue{sc.value[steps][sc.code[steps][id]], sc.level[steps]};
  };
  for (int i = 0; i < g; ++i)
    for (int k = 0; k < size; ++k) key[i] += cellOf(i, k).value * ctx.weight[list.attrs[k]];
  std::vector<int> order(g);
  for (int i = 0; i < g; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return key[x] > key[y]; });
  EquivalenceClass merged;
  merged.tuples.reserve(g);
  for (int i : order) {
    auto t = std::make_unique<EquivalenceTuple>();
    t->values.assign(config.noOfAttr, AttrValue{0, 0});
    for (int k = 0; k < size; ++k) t->values[list.attrs[k]] = cellOf(i, k);
    t->noOfMember = groups.members[i];
    t->noOfSen = groups.sens[i];
    merged.tuples.push_back(std::move(t));
  }
  merged.noOfTuple = g;
  return calculateDistortion(merged, config, table);
}

// Whether the fast trials can run on the set: every attribute stands at one level at every
// step, every vector stays within the steps mapped, and the mixed-radix key fits.
bool fastTrialsFit(const GeneralizationDomainSet& set, const SearchContext& ctx) {
  unsigned __int128 span = 1;
  for (int k = 0; k < set.attrList.size; ++k) {
    const int a = set.attrList.attrs[k];
    if (!ctx.oneLevel[a]) return false;
    span *= static_cast<unsigned>(std::max(ctx.steps[a].ids, 1));
    if (span > (static_cast<unsigned __int128>(1) << 62)) return false;
  }
  for (const GeneralizationDomain& d : set.domains)
    for (int k = 0; k < set.attrList.size; ++k)
      if (d.genLevel[k] < 0 ||
          d.genLevel[k] >= static_cast<int>(ctx.steps[set.attrList.attrs[k]].count.size()))
        return false;
  return true;
}

// Projected tuples from which the trials of the last pass run on at most kLargeTrialThreads
// threads.
constexpr int kLargeTrialTuples = 1 << 20;
constexpr int kLargeTrialThreads = 4;

// Tests every untested vector of one set in vector order, marking passes and their parents,
// and stores in `distortions` (when given) the distortion of every vector that passes.
// Returns the set's grouping for the next pass.
SetGrouping checkSet(GeneralizationDomainSet& set, const SearchContext& ctx, const Config& config,
                     const DataSet& data, const GeneralizedAllTable& table, SetGrouping* parent,
                     int extra, std::atomic<int>* parentUsers, std::vector<double>* distortions,
                     SetScratch& scratch) {
  // Trials regroup the projection's counts. The projection as a class is made only when a
  // distortion needs it, or when its flat form cannot be had without it.
  std::optional<EquivalenceClass> projected;
  auto projectedClass = [&]() -> EquivalenceClass& {
    if (!projected)
      projected = cloneEquivalenceClassWithProjection(ctx.start(), config.noOfAttr, set.attrList,
                                                      data, config);
    return *projected;
  };
  const bool fast = fastTrialsFit(set, ctx);
  SetGrouping grouping;
  SetProjection proj;
  std::optional<FullSpaceTrials> trials;
  if (fast) {
    grouping = groupStart(ctx, set.attrList, parent, extra, scratch, proj);
    grouping.narrow();
    // The parent's grouping goes once its last user has split it.
    if (parent && parentUsers && parentUsers->fetch_sub(1) == 1) parent->release();
  } else {
    std::optional<FlatClass> flat = projectFlat(ctx.source, set.attrList, data, scratch.groups);
    if (!flat) flat = fullSpace_flatten(projectedClass(), config);
    trials = fullSpace_prepareTrials(std::move(*flat), set.attrList, data);
  }

  if (fast && distortions && threads_count() > 1) {
    // The last pass holds one set. On threads every untested vector is tried at once, and the
    // verdicts are replayed in vector order: a vector that an earlier pass marks is skipped, as
    // in the pass in order. A trial's groups and verdict do not depend on where it started.
    std::vector<int> todo;
    for (int j = 0; j < set.noOfDomain; ++j)
      if (set.domains[j].isAlpha != 1) todo.push_back(j);
    std::vector<TrialGrouping> tried(set.noOfDomain);
    std::vector<int> verdict(set.noOfDomain, 0);
    // A trial's scratch takes some tens of bytes per projected tuple on its thread: a large
    // projection is tried on a few threads at a time, which more would hardly speed up.
    tbb::enumerable_thread_specific<SetScratch> scratches;
    const int threads = proj.n >= kLargeTrialTuples ? kLargeTrialThreads : threads_count();
    threads_within(threads, [&] {
      threads_forEach(todo.size(), [&](size_t i) {
        const int j = todo[i];
        verdict[j] = fastTrial(proj, ctx, set.attrList, config, set.domains[j], nullptr,
                               scratches.local(), tried[j]);
        if (verdict[j] != 1) tried[j] = TrialGrouping();
      });
    });
    for (int j : todo) {
      GeneralizationDomain& domain = set.domains[j];
      if (domain.isAlpha == 1 || verdict[j] != 1) continue;
      domain.isAlpha = 1;
      markAllParent(set, j);
      (*distortions)[j] = proj.n > 0
                              ? fastDistortion(proj, ctx, set.attrList, tried[j], config, table)
                              : [&] {
                                  EquivalenceClass copy = cloneEquivalenceClass(projectedClass(), config);
                                  fullSpaceGeneralize(copy, data, config, table, set.attrList, domain);
                                  const double d = calculateDistortion(copy, config, table);
                                  freeEquivalenceClass(copy);
                                  return d;
                                }();
    }
    if (projected) freeEquivalenceClass(*projected);
    return grouping;
  }

  // Every vector above a passing one is skipped, so the failed ones are what later trials can
  // start from: of those below the vector, the one with the fewest groups.
  std::vector<TrialGrouping> failed;
  TrialGrouping current;
  for (int j = 0; j < set.noOfDomain; ++j) {
    GeneralizationDomain& domain = set.domains[j];
    if (domain.isAlpha == 1) continue;  // above a vector that already passed
    const TrialGrouping* from = nullptr;
    for (const TrialGrouping& f : failed) {
      bool below = true;
      for (int k = 0; k < set.attrList.size && below; ++k) below = f.genLevel[k] <= domain.genLevel[k];
      if (below && (!from || f.rep.size() < from->rep.size())) from = &f;
    }
    const int ok = fast ? fastTrial(proj, ctx, set.attrList, config, domain, from, scratch, current)
                        : groupTrial(*trials, config, table, data, domain, from, scratch, &current);
    if (ok != 1) {
      failed.push_back(std::move(current));
      current = TrialGrouping();
      continue;
    }
    domain.isAlpha = 1;
    markAllParent(set, j);
    if (!distortions) continue;
    if (fast && proj.n > 0) {
      (*distortions)[j] = fastDistortion(proj, ctx, set.attrList, current, config, table);
    } else {
      EquivalenceClass copy = cloneEquivalenceClass(projectedClass(), config);
      fullSpaceGeneralize(copy, data, config, table, set.attrList, domain);
      (*distortions)[j] = calculateDistortion(copy, config, table);
      freeEquivalenceClass(copy);
    }
  }
  if (projected) freeEquivalenceClass(*projected);
  return grouping;
}

}  // namespace fullspace_detail

using namespace fullspace_detail;

std::optional<FlatClass> fullSpace_projectFlat(const EquivalenceClass& eqClass,
                                               const AttrList& attrList, const DataSet& data,
                                               const Config& config) {
  KeyGroups groups;
  return projectFlat(fullSpace_flatten(eqClass, config), attrList, data, groups);
}

FullSpaceTrials fullSpace_prepareTrials(FlatClass projected, const AttrList& attrList,
                                        const DataSet& data) {
  FullSpaceTrials tr;
  tr.projected = std::move(projected);
  tr.attrList = attrList;
  const int n = tr.projected.noOfTuple;
  const int q = tr.projected.noOfQI;
  const std::vector<Key> weight = radixWeights(data, q);
  tr.weight.resize(attrList.size);
  tr.top.resize(attrList.size);
  tr.parts.resize(attrList.size);
  tr.level.resize(attrList.size);
  tr.codes.resize(attrList.size);
  tr.values.resize(attrList.size);
  for (int k = 0; k < attrList.size; ++k) {
    const int a = attrList.attrs[k];
    tr.weight[k] = weight[a];
    std::vector<AttrValue>& column = tr.top[k];
    column.resize(n);
    std::vector<Key> part(n);
    int shared = n > 0 ? tr.projected.cells[a].genLevel : -1;
    for (int t = 0; t < n; ++t) {
      column[t] = tr.projected.cells[static_cast<size_t>(t) * q + a];
      part[t] = column[t].value * tr.weight[k];
      if (column[t].genLevel != shared) shared = -1;
    }
    int largest = 0;
    std::vector<int> value(n);
    for (int t = 0; t < n; ++t) {
      value[t] = column[t].value;
      largest = std::max(largest, column[t].value);
    }
    tr.parts[k].push_back(std::move(part));
    tr.values[k].push_back(std::move(value));
    tr.level[k].push_back(shared);
    tr.codes[k].push_back(largest + 1);
  }
  return tr;
}

int fullSpace_trialSatisfies(FullSpaceTrials& tr, const Config& config,
                             const GeneralizedAllTable& table, const DataSet& data,
                             const GeneralizationDomain& domain) {
  SetScratch scratch;
  return groupTrial(tr, config, table, data, domain, nullptr, scratch, nullptr);
}
