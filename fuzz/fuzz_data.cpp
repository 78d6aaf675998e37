// Record and domain-size readers: parseData on arbitrary texts. The input is three sections cut
// by "%%": a header "noOfRecord noOfAttr", the domain-size text and the record text. The reader
// must accept exactly the texts without a NUL byte whose leading tokens are enough 32-bit
// integers, and hold their values in file order.
#include "config.h"
#include "fuzz_common.h"
#include "readData.h"

namespace {

// Fills the counts from the header, within what parseConfig lets through; false otherwise.
bool readHeader(const std::string& text, Config& c) {
  std::vector<std::string> t = fuzz::tokens(text);
  if (t.size() < 2 || !fuzz::asInt(t[0], c.noOfRecord) || !fuzz::asInt(t[1], c.noOfAttr))
    return false;
  return c.noOfRecord >= 0 && c.noOfAttr >= 2;
}

// True when the first `n` tokens are integers; they are stored in `values`.
bool leadingInts(const std::vector<std::string>& t, long long n, std::vector<int>& values) {
  if (static_cast<long long>(t.size()) < n) return false;
  values.resize(static_cast<size_t>(n));
  for (long long i = 0; i < n; ++i)
    if (!fuzz::asInt(t[i], values[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> s = fuzz::splitSections(data, size, 3);
  Config config;
  if (!readHeader(s[0], config)) return -1;
  config.dataFile = "records.txt";
  config.domainFile = "domain.txt";

  long long cells = static_cast<long long>(config.noOfRecord) * config.noOfAttr;
  std::vector<int> domain, values;
  bool domainOk = leadingInts(fuzz::tokens(s[1]), config.noOfAttr, domain);
  bool recordsOk = domainOk && leadingInts(fuzz::tokens(s[2]), cells, values);
  // A NUL byte anywhere in either text, read or not, makes it no text file.
  if (s[1].find('\0') != std::string::npos || s[2].find('\0') != std::string::npos)
    recordsOk = false;

  DataSet d;
  try {
    d = parseData(config, config.domainFile, s[1], config.dataFile, s[2]);
  } catch (const AlphakError& e) {
    fuzz::checkMessage(e.what());
    FUZZ_CHECK(e.exitStatus == 1, e.what());
    FUZZ_CHECK(!recordsOk, std::string("well-formed texts rejected: ") + e.what());
    return 0;
  }
  FUZZ_CHECK(recordsOk, "malformed texts accepted");
  FUZZ_CHECK(d.noOfRecord == config.noOfRecord && d.noOfAttr == config.noOfAttr, "");
  FUZZ_CHECK(d.domainSize == domain, "domain sizes differ from the tokens");
  FUZZ_CHECK(static_cast<long long>(d.noOfRecord) * d.noOfAttr == cells, "");
  for (long long c = 0; c < cells; ++c) {
    const AttrValue v = d.at(static_cast<int>(c / d.noOfAttr), static_cast<int>(c % d.noOfAttr));
    FUZZ_CHECK(v.value == values[c], formatMessage("cell %lld", c));
    FUZZ_CHECK(v.genLevel == 0, formatMessage("cell %lld", c));
  }
  return 0;
}
