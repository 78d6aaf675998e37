/*
 * Turns the tuples of a final class into the groups that count as identical rows in the released
 * table, then measures those groups against k and alpha. Tuples are first joined by their exact
 * cells into coded groups, and coded groups whose cells carry equal labels are then joined into
 * released groups. Both steps reduce a row to one 64-bit class per attribute and share the same
 * hash grouping. Loss has to be added between the two steps, while each group still has one set of
 * cells. The verdict needs only the counts, so its path leaves loss out.
 */
#include "publishedGroups.h"

#include <algorithm>
#include <climits>

#include "distortion.h"
#include "import.h"
#include "output.h"

// Equal texts share one number even across levels, numbered in the map's (level, code) order. An
// attribute that the labels do not cover keeps an empty map, so its cells stay apart by value and
// level.
ReleaseLabels published_labelClasses(const Labels& labels, int q) {
  ReleaseLabels r;
  r.classOf.resize(q);
  r.text.resize(q);
  for (int a = 0; a < q && a < static_cast<int>(labels.label.size()); ++a) {
    std::unordered_map<std::string, int> number;
    for (const auto& [levelCode, text] : labels.label[a]) {
      auto [it, fresh] = number.emplace(text, static_cast<int>(r.text[a].size()));
      if (fresh) r.text[a].push_back(text);
      // The map key is (level, code) but a cell is built value first, hence the swap.
      r.classOf[a].emplace(published_packCell({levelCode.second, levelCode.first}), it->second);
    }
  }
  return r;
}

uint64_t published_cellClass(const ReleaseLabels& labels, int a, const AttrValue& cell) {
  const uint64_t packed = published_packCell(cell);
  if (!labels.present()) return packed;
  // Label number 2 becomes 0x8000000000000002, while value 5 at level 1 without a label stays
  // 0x0000000100000005, so the two kinds of class cannot collide.
  auto it = labels.classOf[a].find(packed);
  // A labelled class has the top bit set; a packed cell of a valid level never does.
  return it == labels.classOf[a].end() ? packed : (uint64_t{1} << 63) | static_cast<uint64_t>(it->second);
}

std::string published_rowText(const ReleaseLabels& labels, const std::vector<AttrValue>& cells) {
  std::string s;
  if (!labels.present()) {
    for (size_t a = 0; a < cells.size(); ++a) {
      if (a > 0) s += ' ';
      s += std::to_string(cells[a].value) + ':' + std::to_string(cells[a].genLevel);
    }
    return s;
  }
  std::vector<std::string> fields;
  for (size_t a = 0; a < cells.size(); ++a) {
    const uint64_t c = published_cellClass(labels, static_cast<int>(a), cells[a]);
    // The top bit tells a label number from a packed cell; clearing it gives the index into the
    // attribute's texts.
    fields.push_back(c >> 63 ? labels.text[a][c & ~(uint64_t{1} << 63)]
                             : std::to_string(cells[a].value) + ':' +
                                   std::to_string(cells[a].genLevel));
  }
  s = csv_formatRow(fields);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

namespace {

// The result only picks where probing starts. Rows with equal hashes are still told apart by the
// full comparison in groupRows.
uint64_t mixCells(const uint64_t* cls, int q) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (int j = 0; j < q; ++j) {
    h ^= cls[j];
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  return h;
}

// Groups items by a row of q 64-bit classes in one open-addressed table; returns, per item, the
// number of its group, numbered in order of first appearance.
std::vector<int> groupRows(const std::vector<uint64_t>& rows, int q, size_t items) {
  // A power of two lets the mask replace a modulo, and at least twice as many slots as items keeps
  // free slots, so probing ends. For 20 items the size goes 16, 32, 64.
  size_t slots = 16;
  while (slots < 2 * items) slots *= 2;
  std::vector<int> slot(slots, -1);  // the first item of the group there
  std::vector<int> groupOfFirst(items, -1), group(items, -1);
  int groups = 0;
  for (size_t i = 0; i < items; ++i) {
    const uint64_t* row = rows.data() + i * q;
    size_t at = mixCells(row, q) & (slots - 1);
    while (slot[at] >= 0 && !std::equal(row, row + q, rows.data() + static_cast<size_t>(slot[at]) * q))
      at = (at + 1) & (slots - 1);
    if (slot[at] < 0) {
      slot[at] = static_cast<int>(i);
      // Filled only at the index of a group's first item, which is also what the slot stores;
      // later items reach their number through it.
      groupOfFirst[i] = groups++;
    }
    group[i] = groupOfFirst[slot[at]];
  }
  return group;
}

// Clamped at zero because the count is used as a vector size, where a negative number would turn
// huge.
int quasiIdentifiers(const Config& config) { return config.noOfAttr - 1 > 0 ? config.noOfAttr - 1 : 0; }

}  // namespace

// Needs coded groups: a released group keeps only its first part's cells, though its parts may lie
// at different levels. Cell losses of 0.5 and 1.0 over 4 records give a distortion of 6.0.
void published_addLoss(std::vector<PublishedGroup>& coded, const GeneralizedAllTable& table) {
  for (PublishedGroup& g : coded) {
    bool top = true;
    double loss = 0;
    for (size_t a = 0; a < g.cells.size(); ++a) {
      top = top && g.cells[a].genLevel == table.attrs[a].noOfLevel - 1;
      loss += distortion_cellLoss(g.cells[a], table.attrs[a]);
    }
    g.suppressed = top ? g.records : 0;
    g.distortion = static_cast<double>(g.records) * loss;
  }
}

std::vector<PublishedGroup> published_codedGroups(const EquivalenceClass& finalEqClass, int q) {
  std::vector<const EquivalenceTuple*> tuples;
  for (const auto& t : finalEqClass.tuples)
    if (t->noOfMember > 0) tuples.push_back(t.get());
  std::vector<uint64_t> rows(tuples.size() * static_cast<size_t>(q));
  for (size_t i = 0; i < tuples.size(); ++i)
    for (int j = 0; j < q; ++j) rows[i * q + j] = published_packCell(tuples[i]->values[j]);
  const std::vector<int> group = groupRows(rows, q, tuples.size());
  std::vector<PublishedGroup> groups;
  for (size_t i = 0; i < tuples.size(); ++i) {
    const EquivalenceTuple& t = *tuples[i];
    // INT_MAX leaves the minimum unchanged when a tuple lists no members.
    const int first = t.members.empty() ? INT_MAX : *std::min_element(t.members.begin(), t.members.end());
    // Group numbers follow first appearance, so a number equal to the current size marks a new
    // group.
    if (group[i] == static_cast<int>(groups.size())) {
      PublishedGroup g;
      g.cells.assign(t.values.begin(), t.values.begin() + q);
      g.firstRecord = first;
      groups.push_back(std::move(g));
    }
    PublishedGroup& g = groups[group[i]];
    g.records += t.noOfMember;
    g.sensitive += t.noOfSen;
    g.firstRecord = std::min(g.firstRecord, first);
  }
  // Tuples may come in another order than their records, and published_release relies on this one.
  std::sort(groups.begin(), groups.end(),
            [](const PublishedGroup& a, const PublishedGroup& b) { return a.firstRecord < b.firstRecord; });
  return groups;
}

std::vector<PublishedGroup> published_release(const std::vector<PublishedGroup>& coded,
                                              const ReleaseLabels& labels) {
  // The empty case must leave here too, since the next line reads the first group.
  if (!labels.present() || coded.empty()) return coded;
  const int q = static_cast<int>(coded[0].cells.size());
  std::vector<uint64_t> rows(coded.size() * static_cast<size_t>(q));
  for (size_t i = 0; i < coded.size(); ++i)
    for (int j = 0; j < q; ++j) rows[i * q + j] = published_cellClass(labels, j, coded[i].cells[j]);
  const std::vector<int> group = groupRows(rows, q, coded.size());
  // Coded groups come in order of their first record, so each released group's first part is
  // its earliest and the released groups come in that order too.
  std::vector<PublishedGroup> released;
  for (size_t i = 0; i < coded.size(); ++i) {
    if (group[i] == static_cast<int>(released.size())) {
      // The copy brings the cells and first record along; later parts add only their totals.
      released.push_back(coded[i]);
      continue;
    }
    PublishedGroup& g = released[group[i]];
    g.records += coded[i].records;
    g.sensitive += coded[i].sensitive;
    g.distortion += coded[i].distortion;
    g.suppressed += coded[i].suppressed;
  }
  return released;
}

bool published_breaks(long long n, long long s, const Config& config, AlphaRule rule) {
  return n < config.k || s > alphaBound(n, config.alpha, rule);
}

// A group can be both small and over the bound. It then counts in both tallies but only once as
// breaching, so the two tallies may add up to more than breachingGroups.
PublishedVerdict published_judge(const std::vector<PublishedGroup>& released, const Config& config,
                                 AlphaRule rule) {
  PublishedVerdict v;
  v.groups = static_cast<long long>(released.size());
  for (const PublishedGroup& g : released) {
    const long long n = g.records, s = g.sensitive;
    v.records += n;
    v.sensitive += s;
    const bool small = n < config.k, over = s > alphaBound(n, config.alpha, rule);
    v.smallGroups += small;
    v.overBoundGroups += over;
    if (small || over) {
      ++v.breachingGroups;
      v.breachingRecords += n;
    }
    // Above alpha itself: s > n x alpha, that is s > floor(n x alpha).
    if (!small && !over && s > alphaFloor(n, config.alpha)) {
      ++v.aboveAlphaGroups;
      v.aboveAlphaRecords += n;
      // Shares are compared by cross-multiplying, which avoids rounding. With 3 of 8 held, 2 of 5
      // replaces it because 2 x 8 = 16 exceeds 3 x 5 = 15. An equal share keeps the earlier group.
      if (v.aboveShareRecords == 0 || s * v.aboveShareRecords > v.aboveShareSensitive * n) {
        v.aboveShareSensitive = s;
        v.aboveShareRecords = n;
      }
    }
  }
  if (v.records > 0) v.tableImpossible = v.sensitive > alphaBound(v.records, config.alpha, rule);
  return v;
}

std::vector<PublishedGroup> published_groupsOfClass(const EquivalenceClass& finalEqClass,
                                                    const Config& config,
                                                    const GeneralizedAllTable& table,
                                                    const ReleaseLabels& labels) {
  std::vector<PublishedGroup> coded = published_codedGroups(finalEqClass, quasiIdentifiers(config));
  published_addLoss(coded, table);
  return published_release(coded, labels);
}

PublishedVerdict published_check(const EquivalenceClass& finalEqClass, const Config& config,
                                 AlphaRule rule, const ReleaseLabels& labels) {
  return published_judge(
      published_release(published_codedGroups(finalEqClass, quasiIdentifiers(config)), labels),
      config, rule);
}

std::string published_aboveAlphaLine(const PublishedVerdict& v, const Alpha& alpha,
                                     AlphaRule rule) {
  // Past this test at least one group was counted, so aboveShareRecords is not zero when it
  // divides below.
  if (rule != AlphaRule::kCeiling || v.aboveAlphaGroups == 0) return "";
  return formatMessage(
      "%lld of %lld groups (%s) hold a sensitive share above alpha = %s, up to %.4f (%lld of "
      "%lld), as the ceiling bound allows; --strict-alpha publishes none above alpha.",
      v.aboveAlphaGroups, v.groups, counted(v.aboveAlphaRecords, "record").c_str(),
      alpha.text.c_str(),
      static_cast<double>(v.aboveShareSensitive) / static_cast<double>(v.aboveShareRecords),
      v.aboveShareSensitive, v.aboveShareRecords);
}
