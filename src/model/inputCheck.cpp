#include "inputCheck.h"

#include <algorithm>
#include <vector>

#include "generalization.h"

// Checks that every code of attribute `a` that occurs in the data (`codes`, ascending, distinct)
// climbs, one mapping per level, to the top level, stays inside the domain on the way, and ends
// at the single top value 0.
static void checkClimb(const Config& config, const DataSet& data, const GeneralizedAllTable& table,
                       int a, const std::vector<int>& codes) {
  const AttrHierarchy& h = table.attrs[a];
  int top = h.noOfLevel - 1;
  for (int v : codes) {
    AttrValue cell{v, 0};
    while (cell.genLevel < top) {
      const GeneralizedLevelTable& t = h.levels[cell.genLevel];
      int e = t.find(cell.value);
      if (e < 0)
        throw AlphakError(formatMessage(
            "%s: attribute %d: value %d occurs in the data but code %d at level %d has no "
            "mapping to level %d\n",
            config.genFile.c_str(), a, v, cell.value, cell.genLevel, cell.genLevel + 1));
      generalizeDimension(cell, t);
      if (cell.value < 0 || cell.value >= data.domainSize[a])
        throw AlphakError(formatMessage(
            "%s: attribute %d: value %d climbs to code %d at level %d, outside the domain 0 .. %d\n",
            config.genFile.c_str(), a, v, cell.value, cell.genLevel, data.domainSize[a] - 1));
    }
    if (cell.value != 0)
      throw AlphakError(formatMessage(
          "%s: attribute %d: value %d reaches the top level %d as code %d; all values of an "
          "attribute must meet at the top value 0\n",
          config.genFile.c_str(), a, v, top, cell.value));
  }
}

void checkInputs(const Config& config, const DataSet& data, const GeneralizedAllTable& table) {
  // Domain sizes, and keys over all attributes that fit in 63 bits.
  __int128 product = 1;
  for (int a = 0; a < data.noOfAttr; ++a) {
    if (data.domainSize[a] < 1)
      throw AlphakError(formatMessage("%s: the domain size of attribute %d is %d; it must be at least 1\n",
                                      config.domainFile.c_str(), a, data.domainSize[a]));
    product *= data.domainSize[a];
    if (product > static_cast<__int128>(INT64_MAX))
      throw AlphakError(formatMessage(
          "%s: the product of the domain sizes exceeds 2^63 - 1: records cannot be keyed\n",
          config.domainFile.c_str()));
  }

  // Every code inside its domain, reported in record order; in the same pass over the rows, the
  // distinct codes of each attribute: gathered with a flag per code where the domain is small
  // next to the table, and by sorting the column where it is far larger (a flag array of domain
  // size could then be huge).
  const int noOfAttr = data.noOfAttr;
  std::vector<std::vector<int>> occurs(noOfAttr);
  std::vector<std::vector<char>> seen(noOfAttr);
  for (int a = 0; a < noOfAttr; ++a) {
    const int size = data.domainSize[a];
    if (static_cast<long long>(size) <= 4LL * data.noOfRecord + 65536) seen[a].assign(size, 0);
  }
  // Per attribute the domain size (at least 1 here) and the flags, null where codes are sorted.
  std::vector<unsigned> limit(noOfAttr);
  std::vector<char*> flags(noOfAttr);
  for (int a = 0; a < noOfAttr; ++a) {
    limit[a] = static_cast<unsigned>(data.domainSize[a]);
    flags[a] = seen[a].empty() ? nullptr : seen[a].data();
  }
  data.visitCells([&](const auto* cells) {
    for (int i = 0; i < data.noOfRecord; ++i) {
      const auto* row = cells + static_cast<size_t>(i) * noOfAttr;
      for (int a = 0; a < noOfAttr; ++a) {
        const int v = row[a];
        if (static_cast<unsigned>(v) >= limit[a])  // below 0 or at the size and above
          throw AlphakError(formatMessage(
              "%s: record %d, attribute %d: code %d lies outside its domain 0 .. %d\n",
              config.dataFile.c_str(), i, a, v, data.domainSize[a] - 1));
        char* flag = flags[a];
        if (flag == nullptr)
          occurs[a].push_back(v);
        else if (!flag[v])
          flag[v] = 1, occurs[a].push_back(v);
      }
    }
  });
  for (std::vector<int>& codes : occurs) {
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  }

  // Hierarchies complete for every quasi-identifier value that occurs.
  for (int a = 0; a < data.noOfAttr - 1; ++a) checkClimb(config, data, table, a, occurs[a]);

  if (data.noOfRecord >= 1 && data.noOfRecord < config.k)
    throw AlphakError(formatMessage(
        "%s: the table has %s, fewer than k = %d: it can never be k-anonymous\n",
        config.dataFile.c_str(), counted(data.noOfRecord, "record").c_str(), config.k));
}
