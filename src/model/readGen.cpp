#include "readGen.h"

#include <algorithm>
#include <cstdint>

// The direct index never covers more codes than this (16 MiB a table).
static constexpr size_t kIndexLimit = size_t{1} << 22;

// The direct index grows only with the entries: a few lines with huge or scattered codes must not
// allocate megabytes per table. Codes spaced up to 8 apart still get a direct entry each.
static size_t indexAllowance(int noOfEntry) {
  return std::min(8 * static_cast<size_t>(noOfEntry) + 64, kIndexLimit);
}

static bool bySparseValue(const FirstEntry& e, long long value) { return e.value < value; }

int GeneralizedLevelTable::findSparse(int value) const {
  auto it = std::lower_bound(sparse.begin(), sparse.end(), value, bySparseValue);
  return it != sparse.end() && it->value == value ? it->position : -1;
}

// Records the entry at `position` in the sparse list unless its code is there already.
static void addSparse(GeneralizedLevelTable& table, int value, int position) {
  std::vector<FirstEntry>& s = table.sparse;
  if (s.empty() || s.back().value < value) {
    s.push_back({value, position});
    return;
  }
  auto it = std::lower_bound(s.begin(), s.end(), value, bySparseValue);
  if (it->value != value) s.insert(it, FirstEntry{value, position});
}

// Fills the direct index of `size` codes from indexBase with the first entry of each, and drops
// the codes it now covers from the sparse list.
static void fillDirect(GeneralizedLevelTable& table, size_t size) {
  const long long base = table.indexBase;
  table.firstOf.assign(size, -1);
  for (int i = 0; i < table.noOfEntry; ++i) {
    const long long at = table.entries[i].value - base;
    if (at >= 0 && static_cast<size_t>(at) < size && table.firstOf[at] < 0) table.firstOf[at] = i;
  }
  std::vector<FirstEntry>& s = table.sparse;
  auto from = std::lower_bound(s.begin(), s.end(), base, bySparseValue);
  auto to = std::lower_bound(from, s.end(), base + static_cast<long long>(size), bySparseValue);
  s.erase(from, to);
}

void insertGeneralizedLevelTable(GeneralizedLevelTable& table, int value, int genLevel,
                                 int genValue) {
  table.entries.push_back(GenEntry{value, genValue, genLevel});
  ++table.noOfEntry;
  const int position = table.noOfEntry - 1;
  const long long at = static_cast<long long>(value) - table.indexBase;
  if (at >= 0) {
    const size_t v = static_cast<size_t>(at);
    if (v < table.firstOf.size()) {
      if (table.firstOf[v] < 0) table.firstOf[v] = position;
      return;
    }
    // Grow at least twofold, which also indexes codes that were in the sparse list before.
    if (v < indexAllowance(table.noOfEntry)) {
      fillDirect(table, std::min(std::max(v + 1, 2 * table.firstOf.size()), kIndexLimit));
      return;
    }
  }
  addSparse(table, value, position);
}

void indexGeneralizedLevelTable(GeneralizedLevelTable& table) {
  table.firstOf.clear();
  table.sparse.clear();
  table.indexBase = 0;
  if (table.noOfEntry == 0) return;
  // The direct index spans all codes when they lie close enough together (wherever they start);
  // otherwise it covers the codes from 0 that the allowance reaches, and the rest are sparse.
  const size_t allowance = indexAllowance(table.noOfEntry);
  long long lo = table.entries[0].value, hi = lo;
  for (const GenEntry& e : table.entries) {
    lo = std::min<long long>(lo, e.value);
    hi = std::max<long long>(hi, e.value);
  }
  size_t size = 0;
  if (static_cast<unsigned long long>(hi - lo) < allowance) {
    table.indexBase = static_cast<int>(lo);
    size = static_cast<size_t>(hi - lo + 1);
  } else {
    for (const GenEntry& e : table.entries)
      if (e.value >= 0 && static_cast<size_t>(e.value) < allowance)
        size = std::max(size, static_cast<size_t>(e.value) + 1);
  }
  for (int i = 0; i < table.noOfEntry; ++i) {
    const long long at = static_cast<long long>(table.entries[i].value) - table.indexBase;
    if (at < 0 || static_cast<size_t>(at) >= size) table.sparse.push_back({table.entries[i].value, i});
  }
  // Stable, so that of equal codes the first entry stays first and is the one kept.
  std::stable_sort(table.sparse.begin(), table.sparse.end(),
                   [](const FirstEntry& a, const FirstEntry& b) { return a.value < b.value; });
  table.sparse.erase(std::unique(table.sparse.begin(), table.sparse.end(),
                                 [](const FirstEntry& a, const FirstEntry& b) {
                                   return a.value == b.value;
                                 }),
                     table.sparse.end());
  fillDirect(table, size);
}

// Throws the message of the first hierarchy rule that the line breaks. Needs only the level
// counts of the table, not its level tables.
static void checkMappingLine(const GeneralizedAllTable& table, const Config& config, int attr,
                             int bottom, int top) {
  if (!(bottom < top))
    throw AlphakError(formatMessage(
        "Bottom level should be smaller than top level!\n"
        "Now, the bottom level is %d and the top level is %d for attribute %d.\n",
        bottom, top, attr));
  if (!(attr < config.noOfAttr))
    throw AlphakError(formatMessage(
        "The attribute no. should be smaller than the no. of attributes!\n"
        "Now, the attribute no. is %d and the no. of attributes is %d.\n",
        attr, config.noOfAttr));
  if (attr < 0)
    throw AlphakError(formatMessage(
        "%s: mapping line with attribute number %d; attribute numbers cannot be negative\n",
        config.genFile.c_str(), attr));
  const AttrHierarchy& h = table.attrs[attr];
  if (!(top < h.noOfLevel))
    throw AlphakError(formatMessage(
        "Top level should be smaller than the no. of levels!\n"
        "Now, the top level is %d and the no. of levels is %d for attribute %d.\n",
        top, h.noOfLevel, attr));
  if (bottom < 0)
    throw AlphakError(formatMessage(
        "%s: mapping line for attribute %d with bottom level %d; levels cannot be negative\n",
        config.genFile.c_str(), attr, bottom));
  if (top != bottom + 1)
    throw AlphakError(formatMessage(
        "%s: mapping line for attribute %d climbs from level %d to level %d; a mapping must "
        "climb exactly one level\n",
        config.genFile.c_str(), attr, bottom, top));
}

void insertGeneralizedAllTable(GeneralizedAllTable& table, const Config& config, int attr,
                               int bottom, int value, int top, int genValue) {
  checkMappingLine(table, config, attr, bottom, top);
  insertGeneralizedLevelTable(table.attrs[attr].levels[bottom], value, top, genValue);
}

GeneralizedAllTable parseGen(const Config& config, const std::string& name,
                             const std::string& text) {
  rejectNulBytes(name, text);
  Scanner in(name, text);
  GeneralizedAllTable table;
  if (static_cast<long long>(config.noOfAttr) > static_cast<long long>(text.size() / 2 + 1))
    throw AlphakError(formatMessage("%s: holds fewer than the %d level counts announced\n",
                                    name.c_str(), config.noOfAttr));
  std::vector<int> levelCounts(config.noOfAttr);
  for (int a = 0; a < config.noOfAttr; ++a) {
    levelCounts[a] = in.readInt("number of levels");
    if (levelCounts[a] < 1)
      in.fail(formatMessage("attribute %d has %d levels; at least 1 is needed", a,
                            levelCounts[a]));
  }
  int m = in.readInt("number of mapping lines");
  if (m < 0) in.fail(formatMessage("the number of mapping lines is %d", m));
  // A mapping line takes at least ten bytes ("a b c d e" and a separator).
  if (static_cast<long long>(m) > static_cast<long long>(in.remaining() / 10 + 1))
    throw AlphakError(formatMessage("%s: holds fewer than the %d mapping lines announced\n",
                                    name.c_str(), m));
  table.attrs.resize(config.noOfAttr);
  for (int a = 0; a < config.noOfAttr; ++a) table.attrs[a].noOfLevel = levelCounts[a];

  // The lines are checked in file order against the level counts alone, so that the rules
  // report the first breach before the tables are allocated from the counts.
  struct Line {
    int attr, bottom, value, top, genValue;
  };
  std::vector<Line> lines;
  lines.reserve(m);
  for (int i = 0; i < m; ++i) {
    Line l;
    l.attr = in.readInt("attribute number of a mapping line");
    l.bottom = in.readInt("bottom level of a mapping line");
    l.value = in.readInt("value of a mapping line");
    l.top = in.readInt("top level of a mapping line");
    l.genValue = in.readInt("general value of a mapping line");
    checkMappingLine(table, config, l.attr, l.bottom, l.top);
    lines.push_back(l);
  }

  // Every level below the top needs at least one mapping line to be reached; this also bounds
  // the tables allocated from the counts.
  long long above = 0;
  for (int a = 0; a < config.noOfAttr; ++a) above += levelCounts[a] - 1;
  if (above > m)
    throw AlphakError(formatMessage(
        "%s: the level counts announce %lld levels above the raw ones but only %d mapping lines "
        "follow; every level below the top needs at least one mapping line\n",
        name.c_str(), above, m));
  for (int a = 0; a < config.noOfAttr; ++a) table.attrs[a].levels.resize(levelCounts[a]);
  for (const Line& l : lines) {
    GeneralizedLevelTable& t = table.attrs[l.attr].levels[l.bottom];
    t.entries.push_back(GenEntry{l.value, l.genValue, l.top});
    ++t.noOfEntry;
  }
  for (AttrHierarchy& h : table.attrs)
    for (GeneralizedLevelTable& t : h.levels) indexGeneralizedLevelTable(t);
  for (const AttrHierarchy& h : table.attrs) layOutLiftCache(h);
  return table;
}

// Pair tables stay below this many slots per attribute (16 bytes a pair).
static constexpr int kMaxLiftSlots = 1024;

void layOutLiftCache(const AttrHierarchy& h) {
  h.liftOffset.assign(h.noOfLevel + 1, 0);
  long long total = 0;
  for (int level = 0; level < h.noOfLevel; ++level) {
    h.liftOffset[level] = static_cast<int>(std::min<long long>(total, kMaxLiftSlots + 1));
    total += level == h.noOfLevel - 1 ? 1 : h.levels[level].firstOf.size();
  }
  h.liftOffset[h.noOfLevel] = static_cast<int>(std::min<long long>(total, kMaxLiftSlots + 1));
  h.liftCache.clear();
  if (total <= kMaxLiftSlots) h.liftCache.assign(static_cast<size_t>(total) * total, LiftResult{});
}

GeneralizedAllTable readGen(const Config& config) {
  std::string text;
  if (!readWholeFile(config.genFile, text))
    throw AlphakError(formatMessage("File %s does not exist!\n", config.genFile.c_str()));
  return parseGen(config, config.genFile, text);
}
