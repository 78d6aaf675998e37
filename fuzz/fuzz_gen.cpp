// Hierarchy reader: parseGen on arbitrary text. The input is two sections cut by "%%": a header
// "noOfAttr" and the hierarchy text. A table that the reader accepts must hold every mapping
// line, in file order, in the table of its attribute and bottom level, climb one level per
// entry, and find each code at its first entry.
#include "config.h"
#include "fuzz_common.h"
#include "readGen.h"

namespace {

void checkTable(const Config& config, const GeneralizedAllTable& table, const std::string& text) {
  std::vector<std::string> t = fuzz::tokens(text);
  FUZZ_CHECK(static_cast<int>(table.attrs.size()) == config.noOfAttr, "");
  FUZZ_CHECK(static_cast<long long>(t.size()) >= config.noOfAttr + 1, "too few tokens accepted");
  size_t pos = 0;
  std::vector<std::vector<std::vector<GenEntry>>> want(config.noOfAttr);
  for (int a = 0; a < config.noOfAttr; ++a) {
    int n = 0;
    FUZZ_CHECK(fuzz::asInt(t[pos++], n), "level count");
    const AttrHierarchy& h = table.attrs[a];
    FUZZ_CHECK(h.noOfLevel == n && n >= 1 && static_cast<int>(h.levels.size()) == n,
               formatMessage("attribute %d", a));
    want[a].resize(n);
  }
  int m = 0;
  FUZZ_CHECK(fuzz::asInt(t[pos++], m) && m >= 0, "mapping count");
  FUZZ_CHECK(t.size() >= pos + 5 * static_cast<size_t>(m), "too few mapping lines accepted");
  for (int i = 0; i < m; ++i) {
    int f[5];
    for (int& x : f) FUZZ_CHECK(fuzz::asInt(t[pos++], x), formatMessage("mapping line %d", i));
    FUZZ_CHECK(f[0] >= 0 && f[0] < config.noOfAttr, formatMessage("mapping line %d", i));
    FUZZ_CHECK(f[1] >= 0 && f[3] == f[1] + 1 && f[3] < table.attrs[f[0]].noOfLevel,
               formatMessage("mapping line %d", i));
    want[f[0]][f[1]].push_back(GenEntry{f[2], f[4], f[3]});
  }

  for (int a = 0; a < config.noOfAttr; ++a) {
    const AttrHierarchy& h = table.attrs[a];
    FUZZ_CHECK(h.levels.back().noOfEntry == 0, "the top level holds entries");
    for (int b = 0; b < h.noOfLevel; ++b) {
      const GeneralizedLevelTable& lt = h.levels[b];
      const std::string where = formatMessage("attribute %d level %d", a, b);
      FUZZ_CHECK(lt.noOfEntry == static_cast<int>(lt.entries.size()), where);
      FUZZ_CHECK(lt.entries.size() == want[a][b].size(), where);
      for (size_t e = 0; e < lt.entries.size(); ++e) {
        const GenEntry& got = lt.entries[e];
        const GenEntry& exp = want[a][b][e];
        FUZZ_CHECK(got.value == exp.value && got.genValue == exp.genValue &&
                       got.genLevel == exp.genLevel,
                   where + formatMessage(" entry %zu", e));
      }
      // Lookups: every stored code and its neighbours against a scan for the first entry.
      for (const GenEntry& e : lt.entries)
        for (long long probe : {static_cast<long long>(e.value) - 1,
                                static_cast<long long>(e.value),
                                static_cast<long long>(e.value) + 1}) {
          if (probe < INT32_MIN || probe > INT32_MAX) continue;
          int code = static_cast<int>(probe);
          int first = -1;
          for (int i = 0; i < lt.noOfEntry && first < 0; ++i)
            if (lt.entries[i].value == code) first = i;
          FUZZ_CHECK(lt.find(code) == first, where + formatMessage(" code %d", code));
        }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> s = fuzz::splitSections(data, size, 2);
  Config config;
  std::vector<std::string> head = fuzz::tokens(s[0]);
  // Only what parseConfig lets through: at least two attributes.
  if (head.empty() || !fuzz::asInt(head[0], config.noOfAttr) || config.noOfAttr < 2) return -1;
  config.genFile = "hierarchy.txt";

  GeneralizedAllTable table;
  try {
    table = parseGen(config, config.genFile, s[1]);
  } catch (const AlphakError& e) {
    fuzz::checkMessage(e.what());
    FUZZ_CHECK(e.exitStatus == 1, e.what());
    return 0;
  }
  checkTable(config, table, s[1]);
  return 0;
}
