// Configuration reader: parseConfig on arbitrary text. A text it accepts must give a
// configuration the drivers can work with, hold exactly the values of its tokens, and read back
// the same after being written out again.
#include <cstdlib>

#include "config.h"
#include "fuzz_common.h"

namespace {

std::string describe(const Config& c) {
  return formatMessage("k=%d n=%d attrs=%d alpha=%s senAttrs=%d", c.k, c.noOfRecord, c.noOfAttr,
                       c.alpha.text.c_str(), c.noOfSenAttr);
}

// Writes the configuration in the layout of conf.txt, one value per line.
std::string write(const Config& c) {
  std::string s = formatMessage("%d\n%d\n%d\n", c.k, c.noOfRecord, c.noOfAttr);
  for (const std::string* p : {&c.dataFile, &c.domainFile, &c.genFile, &c.outputFile}) s += *p + "\n";
  s += formatMessage("%s\n%d\n", c.alpha.text.c_str(), c.noOfSenAttr);
  for (int v : c.senAttrList) s += formatMessage("%d\n", v);
  return s;
}

void checkValid(const Config& c, const std::string& text) {
  const std::string d = describe(c);
  FUZZ_CHECK(c.k >= 1, d);
  FUZZ_CHECK(c.noOfRecord >= 0, d);
  FUZZ_CHECK(c.noOfAttr >= 2, d);
  FUZZ_CHECK(alpha_inRange(c.alpha), d);
  // Held exactly: 1 record may hold one sensitive record, and no count above 1 more than it.
  FUZZ_CHECK(alphaBound(1, c.alpha) == 1, d);
  FUZZ_CHECK(alphaFloor(1, c.alpha) == (alpha_isOne(c.alpha) ? 1 : 0), d);
  FUZZ_CHECK(c.noOfSenAttr >= 1, d);
  FUZZ_CHECK(static_cast<int>(c.senAttrList.size()) == c.noOfSenAttr, d);
  for (int v : c.senAttrList) FUZZ_CHECK(v >= 0 && v < c.noOfAttr, d);
  FUZZ_CHECK(c.senAttrList[0] == c.noOfAttr - 1, d);
  for (const std::string* p : {&c.dataFile, &c.domainFile, &c.genFile, &c.outputFile}) {
    FUZZ_CHECK(!p->empty() && static_cast<long long>(p->size()) <= MAXSTR - 1, d);
    for (char ch : *p) FUZZ_CHECK(!fuzz::isBlank(ch), d);
  }

  // The values are those of the tokens, in file order.
  std::vector<std::string> t = fuzz::tokens(text);
  FUZZ_CHECK(static_cast<long long>(t.size()) >= 9 + c.noOfSenAttr, d);
  int v = 0;
  FUZZ_CHECK(fuzz::asInt(t[0], v) && v == c.k, d);
  FUZZ_CHECK(fuzz::asInt(t[1], v) && v == c.noOfRecord, d);
  FUZZ_CHECK(fuzz::asInt(t[2], v) && v == c.noOfAttr, d);
  FUZZ_CHECK(t[3] == c.dataFile && t[4] == c.domainFile && t[5] == c.genFile &&
                 t[6] == c.outputFile, d);
  FUZZ_CHECK(t[7] == c.alpha.text, d + " token " + t[7]);
  // The exact value is the token's: the two decimals, each rounded once to the nearest double,
  // give the same double. No intermediate is formed, so nothing can underflow on the way.
  FUZZ_CHECK(c.alpha.scale >= 0, d);
  const double near = strtod(t[7].c_str(), nullptr);
  const std::string exact = std::to_string(c.alpha.num) + "e-" + std::to_string(c.alpha.scale);
  const double held = strtod(exact.c_str(), nullptr);
  FUZZ_CHECK(near == held, d + " token " + t[7] + " held " + exact);
  FUZZ_CHECK(fuzz::asInt(t[8], v) && v == c.noOfSenAttr, d);
  for (int i = 0; i < c.noOfSenAttr; ++i)
    FUZZ_CHECK(fuzz::asInt(t[9 + i], v) && v == c.senAttrList[i], d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Config c;
  try {
    c = parseConfig("conf.txt", text);
  } catch (const AlphakError& e) {
    fuzz::checkMessage(e.what());
    FUZZ_CHECK(e.exitStatus == 1, e.what());
    return 0;
  }
  checkValid(c, text);

  // Written out and read again, the configuration is unchanged.
  std::string again = write(c);
  Config d;
  try {
    d = parseConfig("conf.txt", again);
  } catch (const AlphakError& e) {
    fuzz::fail("a written configuration does not read back", e.what());
  }
  FUZZ_CHECK(d.k == c.k && d.noOfRecord == c.noOfRecord && d.noOfAttr == c.noOfAttr &&
                 d.dataFile == c.dataFile && d.domainFile == c.domainFile &&
                 d.genFile == c.genFile && d.outputFile == c.outputFile && d.alpha.num == c.alpha.num &&
                 d.alpha.scale == c.alpha.scale &&
                 d.noOfSenAttr == c.noOfSenAttr && d.senAttrList == c.senAttrList,
             describe(c) + " / " + describe(d));
  return 0;
}
