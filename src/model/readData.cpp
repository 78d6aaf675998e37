#include "readData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <limits>
#include <type_traits>

#include "qsort.h"
#include "sink.h"
#include "threads.h"

void DataSet::reset(int records, int attrs, int bytes) {
  noOfRecord = records;
  noOfAttr = attrs;
  cellBytes = bytes;
  const size_t n = static_cast<size_t>(records > 0 ? records : 0) * (attrs > 0 ? attrs : 0);
  std::vector<uint8_t>().swap(cells8);
  std::vector<uint16_t>().swap(cells16);
  std::vector<int32_t>().swap(cells32);
  if (bytes == 1) cells8.assign(n, 0);
  if (bytes == 2) cells16.assign(n, 0);
  if (bytes == 4) cells32.assign(n, 0);
  levels.assign(attrs > 0 ? attrs : 0, 0);
}

void DataSet::setWidth(int bytes) {
  if (bytes == cellBytes) return;
  const size_t n = static_cast<size_t>(noOfRecord) * noOfAttr;
  std::vector<uint8_t> to8;
  std::vector<uint16_t> to16;
  std::vector<int32_t> to32;
  visitCells([&](const auto* from) {
    if (bytes == 1) to8.assign(from, from + n);
    if (bytes == 2) to16.assign(from, from + n);
    if (bytes == 4) to32.assign(from, from + n);
  });
  cells8.swap(to8);
  cells16.swap(to16);
  cells32.swap(to32);
  cellBytes = bytes;
}

void DataSet::setWide(size_t at, int v) {
  setWidth(static_cast<unsigned>(v) <= 0xffffu ? 2 : 4);
  if (cellBytes == 2)
    cells16[at] = static_cast<uint16_t>(v);
  else
    cells32[at] = v;
}

bool DataSet::sameCells(const DataSet& other) const {
  if (noOfRecord != other.noOfRecord || noOfAttr != other.noOfAttr || levels != other.levels)
    return false;
  for (int i = 0; i < noOfRecord; ++i)
    for (int j = 0; j < noOfAttr; ++j)
      if (value(i, j) != other.value(i, j)) return false;
  return true;
}

int dataSet_bytesForRange(long long lo, long long hi) {
  if (lo < 0 || hi > 0xffff) return 4;
  return hi > 0xff ? 2 : 1;
}

int dataSet_bytesForDomains(const std::vector<int>& domainSize) {
  long long widest = 0;
  for (int size : domainSize) widest = std::max<long long>(widest, size);
  return dataSet_bytesForRange(0, widest - 1);
}

static bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Returns how many white-space separated tokens the text holds in [from, to).
static long long countTokens(const char* from, const char* to) {
  long long n = 0;
  bool in = false;
  for (const char* c = from; c < to; ++c) {
    const bool blank = isBlank(*c);
    n += !blank && !in;
    in = !blank;
  }
  return n;
}

// Reads n white-space separated decimal ints (optional sign, at most 32 bits) from p on into the
// cells, and stores in *stop where the last one ends. Returns false on any other text, an early
// end or a code that the cells' width does not hold, leaving the rest to the scanner. `end` is the end of the
// whole text, whose terminating NUL, neither white space nor a digit, stops every scan without a
// bound check (the text holds no other NUL: parseData refuses one).
template <class Code>
static bool parseCells(const char* p, const char* end, Code* cells, long long n,
                       const char** stop) {
  // 1 for white space, 2 for a digit, 0 for anything else.
  static const auto kClass = [] {
    std::array<unsigned char, 256> c{};
    for (int ch = 0; ch < 256; ++ch)
      c[ch] = isBlank(static_cast<char>(ch)) ? 1 : ch >= '0' && ch <= '9' ? 2 : 0;
    return c;
  }();
  auto cls = [](char ch) { return kClass[static_cast<unsigned char>(ch)]; };
  for (Code* cell = cells; cell != cells + n; ++cell) {
    while (cls(*p) == 1) ++p;
    if (p == end) return false;
    // The common cell, one or two digits and a blank after them, without the general scan.
    const unsigned d0 = static_cast<unsigned char>(p[0]) - '0';
    if (d0 < 10) {
      const unsigned d1 = static_cast<unsigned char>(p[1]) - '0';
      if (d1 >= 10) {
        if (cls(p[1]) == 1) {
          *cell = static_cast<Code>(d0);
          p += 1;
          continue;
        }
      } else if (cls(p[2]) == 1) {
        *cell = static_cast<Code>(d0 * 10 + d1);
        p += 2;
        continue;
      }
    }
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    const char* digits = p;
    const char* longest = end - p > 11 ? p + 11 : end;
    long long v = 0;
    while (p < longest && cls(*p) == 2) v = v * 10 + (*p++ - '0');
    if (p == digits || (p < end && cls(*p) != 1)) return false;
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    if constexpr (!std::is_same_v<Code, int32_t>) {
      if (v < 0 || v > static_cast<long long>(std::numeric_limits<Code>::max())) return false;
    }
    *cell = static_cast<Code>(v);
  }
  *stop = p;
  return true;
}

// Bytes of record text from which it is parsed on threads, and the fewest bytes a range takes:
// below them the threads cost more to start than they save.
constexpr size_t kParallelParseBytes = 1 << 22;
constexpr size_t kBytesPerRange = 1 << 18;

// Reads the cells as parseCells does from the start of the text [begin, end) (*end a NUL), as many
// as it holds up to `need`, into *parsed, and the number of tokens after them into *ignored. A
// large text is read in ranges on threads: every range but the first starts at a blank, so no
// token is cut, and a first pass counts each range's tokens, so that each range knows the index
// of its first cell. Returns false as parseCells does.
template <class Code>
static bool parseRecordsFast(const char* begin, const char* end, Code* cells, long long need,
                             long long* parsed, long long* ignored) {
  const size_t size = static_cast<size_t>(end - begin);
  const int threads = size >= kParallelParseBytes ? threads_count() : 1;
  const int ranges = static_cast<int>(std::min<size_t>(threads, size / kBytesPerRange));
  if (ranges <= 1) {
    const long long total = countTokens(begin, end);
    const char* stop = begin;
    const long long take = std::min(need, total);
    if (!parseCells(begin, end, cells, take, &stop)) return false;
    *parsed = take;
    *ignored = total - take;
    return true;
  }
  std::vector<size_t> from(ranges + 1, size);
  from[0] = 0;
  for (int r = 1; r < ranges; ++r) {
    size_t at = std::max(from[r - 1], size * r / ranges);
    while (at < size && !isBlank(begin[at])) ++at;
    from[r] = at;
  }
  std::vector<long long> first(ranges + 1, 0);
  threads_forEach(ranges, [&](int r) {
    first[r + 1] = countTokens(begin + from[r], begin + from[r + 1]);
  });
  for (int r = 0; r < ranges; ++r) first[r + 1] += first[r];
  const long long take = std::min(need, first[ranges]);
  std::vector<char> ok(ranges, 1);
  threads_forEach(ranges, [&](int r) {
    if (first[r] >= take) return;
    const char* stop = nullptr;
    ok[r] = parseCells(begin + from[r], end, cells + first[r],
                       std::min(take, first[r + 1]) - first[r], &stop);
  });
  for (int r = 0; r < ranges; ++r)
    if (!ok[r]) return false;
  *parsed = take;
  *ignored = first[ranges] - take;
  return true;
}

// Reads the cells of the whole text in the data set's width; false when parseRecordsFast is, or
// when the text holds fewer values than the cells.
static bool parseAllFast(const std::string& text, DataSet& data, long long need) {
  long long parsed = 0;
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  bool ok = false;
  if (data.cellBytes == 1)
    ok = parseRecordsFast(begin, end, data.cells8.data(), need, &parsed, &data.ignoredValues);
  else if (data.cellBytes == 2)
    ok = parseRecordsFast(begin, end, data.cells16.data(), need, &parsed, &data.ignoredValues);
  else
    ok = parseRecordsFast(begin, end, data.cells32.data(), need, &parsed, &data.ignoredValues);
  return ok && parsed == need;
}

// Reads the domain sizes of a text without NUL bytes.
static std::vector<int> parseDomainSizes(const Config& config, const std::string& domainName,
                                         const std::string& domainText) {
  Scanner domain(domainName, domainText);
  // Every value takes at least two bytes, so a count beyond that cannot be in the file.
  if (static_cast<long long>(config.noOfAttr) > static_cast<long long>(domainText.size() / 2 + 1))
    throw AlphakError(formatMessage("%s: holds fewer than the %d domain sizes announced\n",
                                    domainName.c_str(), config.noOfAttr));
  std::vector<int> sizes;
  sizes.reserve(config.noOfAttr);
  for (int j = 0; j < config.noOfAttr; ++j) sizes.push_back(domain.readInt("domain size"));
  return sizes;
}

DataSet parseData(const Config& config, const std::string& domainName,
                  const std::string& domainText, const std::string& dataName,
                  const std::string& dataText) {
  DataSet data;
  data.noOfRecord = config.noOfRecord;
  data.noOfAttr = config.noOfAttr;

  rejectNulBytes(domainName, domainText);
  rejectNulBytes(dataName, dataText);
  data.domainSize = parseDomainSizes(config, domainName, domainText);

  long long cells = static_cast<long long>(config.noOfRecord) * config.noOfAttr;
  if (cells > static_cast<long long>(dataText.size() / 2 + 1))
    throw AlphakError(formatMessage(
        "%s: holds fewer values than the %d records of %d attributes announced\n",
        dataName.c_str(), config.noOfRecord, config.noOfAttr));
  // The codes in the width of the domains; a code outside them (which the input check reports)
  // sends the reading to the scanner, into the widest cells.
  data.reset(config.noOfRecord, config.noOfAttr, dataSet_bytesForDomains(data.domainSize));
  if (parseAllFast(dataText, data, cells)) return data;
  // Something in the text is not a plain integer, or it ends early, or a code is wider than its
  // domain: the scanner finds a fault and reports it with its line, or reads every code.
  data.reset(config.noOfRecord, config.noOfAttr, 4);
  Scanner records(dataName, dataText);
  long long lo = 0, hi = 0;
  for (long long c = 0; c < cells; ++c) {
    if (!records.skipSpace())
      throw AlphakError(formatMessage(
          "%s: ends after %lld values; %d records of %d attributes need %lld\n", dataName.c_str(),
          c, config.noOfRecord, config.noOfAttr, cells));
    const int v = records.readInt("record value");
    data.cells32[c] = v;
    lo = std::min<long long>(lo, v);
    hi = std::max<long long>(hi, v);
  }
  data.ignoredValues = countTokens(dataText.c_str() + (dataText.size() - records.remaining()),
                                   dataText.c_str() + dataText.size());
  data.setWidth(dataSet_bytesForRange(lo, hi));
  return data;
}

namespace {

// Reads the record file from fd in chunks of readData_chunkBytes (or of the file's size, fileBytes,
// when it is smaller, so that a small table costs no large buffer) into the cells, each chunk cut
// after its last blank (the token it cuts goes on with the next one), and counts the values after
// the last cell. Returns false, leaving the cells unspecified, on a NUL byte, a read error, a
// value that the fast parse does not take (a fault, or a code wider than the cells) or too few
// values: the whole text then tells what it is.
template <class Code>
bool readRecordsInChunks(int fd, size_t fileBytes, Code* cells, long long need,
                         long long* ignoredValues) {
  const size_t chunk = std::min(std::max<size_t>(readData_chunkBytes, 1), fileBytes + 1);
  std::string text, carry;
  long long parsed = 0, ignored = 0;
  for (bool end = false; !end;) {
    text.swap(carry);
    carry.clear();
    const size_t had = text.size();
    text.resize(had + chunk);
    size_t got = 0;
    while (got < chunk) {
      const ssize_t n = read(fd, text.data() + had + got, chunk - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n == 0) {
        end = true;
        break;
      } else if (errno != EINTR) {
        return false;
      }
    }
    text.resize(had + got);
    if (memchr(text.data() + had, '\0', got) != nullptr) return false;
    size_t cut = text.size();
    if (!end)
      while (cut > 0 && !isBlank(text[cut - 1])) --cut;
    carry.assign(text, cut, std::string::npos);
    text.resize(cut);  // its terminating NUL now ends the chunk's last blank
    long long took = 0, after = 0;
    if (!parseRecordsFast(text.c_str(), text.c_str() + text.size(), cells + parsed, need - parsed,
                          &took, &after))
      return false;
    parsed += took;
    ignored += after;
  }
  if (parsed < need) return false;
  *ignoredValues = ignored;
  return true;
}

// The record file read whole, as parseData reads it.
DataSet readDataWhole(const Config& config) {
  std::string dataText, domainText;
  if (!readWholeFile(config.dataFile, dataText))
    throw AlphakError(formatMessage("File %s does not exist!\n", config.dataFile.c_str()));
  if (!readWholeFile(config.domainFile, domainText))
    throw AlphakError(formatMessage("File %s does not exist!\n", config.domainFile.c_str()));
  return parseData(config, config.domainFile, domainText, config.dataFile, dataText);
}

struct FileCloser {
  int fd;
  ~FileCloser() { close(fd); }
};

}  // namespace

DataSet readData(const Config& config) {
  // The record file is read in chunks, without holding its text, when both files are as they
  // should be. Anything else (a file missing or unreadable, a fault in either, a code wider than
  // its domain) is read again whole, so that it is reported, or read, exactly as parseData does.
  const int fd = openRegularFile(config.dataFile);
  if (fd < 0) return readDataWhole(config);
  const FileCloser closer{fd};
  DataSet data;
  data.noOfRecord = config.noOfRecord;
  data.noOfAttr = config.noOfAttr;
  struct stat st {};
  if (fstat(fd, &st) != 0) return readDataWhole(config);
  try {
    std::string domainText;
    if (!readWholeFile(config.domainFile, domainText) ||
        memchr(domainText.data(), '\0', domainText.size()) != nullptr)
      return readDataWhole(config);
    data.domainSize = parseDomainSizes(config, config.domainFile, domainText);
  } catch (const AlphakError&) {
    return readDataWhole(config);
  }
  const long long cells = static_cast<long long>(config.noOfRecord) * config.noOfAttr;
  if (cells > static_cast<long long>(static_cast<size_t>(st.st_size) / 2 + 1))
    return readDataWhole(config);
  data.reset(config.noOfRecord, config.noOfAttr, dataSet_bytesForDomains(data.domainSize));
  const size_t fileBytes = static_cast<size_t>(st.st_size);
  bool ok = false;
  if (data.cellBytes == 1)
    ok = readRecordsInChunks(fd, fileBytes, data.cells8.data(), cells, &data.ignoredValues);
  else if (data.cellBytes == 2)
    ok = readRecordsInChunks(fd, fileBytes, data.cells16.data(), cells, &data.ignoredValues);
  else
    ok = readRecordsInChunks(fd, fileBytes, data.cells32.data(), cells, &data.ignoredValues);
  if (!ok) return readDataWhole(config);
  return data;
}

std::vector<Key> createListFromData(const DataSet& data, int count, const int* attrs) {
  std::vector<Key> keys(data.noOfRecord);
  std::vector<Key> radix(count);
  for (int a = 0; a < count; ++a) radix[a] = data.domainSize[attrs[a]];
  const Key* r = radix.data();
  const size_t stride = data.noOfAttr;
  data.visitCells([&](const auto* cells) {
    for (int i = 0; i < data.noOfRecord; ++i) {
      const auto* row = cells + static_cast<size_t>(i) * stride;
      Key key = 0;
      for (int a = 0; a < count; ++a) key = key * r[a] + row[attrs[a]];
      keys[i] = key;
    }
  });
  return keys;
}

std::vector<Key> createListFromSummary(const DataSet& data, const Summary& summary, int count,
                                       const int* attrs) {
  std::vector<Key> keys(summary.noOfGroup);
  for (int g = 0; g < summary.noOfGroup; ++g) {
    const std::vector<AttrValue>& v = summary.groups[g].values;
    Key key = 0;
    for (int a = 0; a < count; ++a) key = key * data.domainSize[attrs[a]] + v[attrs[a]].value;
    keys[g] = key;
  }
  return keys;
}

Summary createSummaryFromSortedValue(const std::vector<int>& index, const std::vector<Key>& keys,
                                     int n, const DataSet& data) {
  Summary summary;
  int groups = n > 0 ? 1 : 0;
  for (int i = 1; i < n; ++i) groups += keys[i] != keys[i - 1];
  summary.groups.reserve(groups);
  int start = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && keys[i] == keys[i - 1]) continue;
    SummaryGroup g;
    g.noOfMember = i - start;
    g.members.assign(index.begin() + start, index.begin() + i);
    g.values = data.row(index[start]);
    summary.groups.push_back(std::move(g));
    start = i;
  }
  summary.noOfGroup = static_cast<int>(summary.groups.size());
  return summary;
}

Summary createSummaryFromDataSet(const DataSet& data, int count, const int* attrs) {
  std::vector<int> index(data.noOfRecord);
  for (int i = 0; i < data.noOfRecord; ++i) index[i] = i;
  std::vector<Key> keys = createListFromData(data, count, attrs);
  quicksort_i(index, keys);
  return createSummaryFromSortedValue(index, keys, data.noOfRecord, data);
}

Summary createSummary(const DataSet& data) {
  std::vector<int> attrs(data.noOfAttr);
  for (int j = 0; j < data.noOfAttr; ++j) attrs[j] = j;
  return createSummaryFromDataSet(data, data.noOfAttr, attrs.data());
}

namespace {

// Sorts the records by descending key, equal keys in record order, with a stable LSD radix sort
// of each record's distance below the largest key. Where distance and record index fit in one
// word together, the index rides in its low bits and one array of words is sorted; otherwise
// distances and indices are sorted side by side. Calls group(start, end) for every run of equal
// keys, in order, with `order` holding the sorted record indices.
template <class Group>
void sortByDescendingKey(const DataSet& data, std::vector<int>& order, Group group) {
  const int n = data.noOfRecord;
  order.resize(n);
  if (n == 0) return;
  std::vector<int> attrs(data.noOfAttr);
  for (int j = 0; j < data.noOfAttr; ++j) attrs[j] = j;
  using Dist = uint64_t;
  std::vector<Dist> dist(n);
  {
    const std::vector<Key> keys = createListFromData(data, data.noOfAttr, attrs.data());
    Key top = keys[0];
    for (Key k : keys) top = k > top ? k : top;
    for (int i = 0; i < n; ++i) dist[i] = static_cast<Dist>(top) - static_cast<Dist>(keys[i]);
  }
  Dist widest = 0;
  for (Dist d : dist) widest |= d;
  int keyBits = 0;
  while (keyBits < 64 && (widest >> keyBits) != 0) ++keyBits;
  int indexBits = 0;
  while ((static_cast<Dist>(n - 1) >> indexBits) != 0) ++indexBits;
  constexpr int kMaxDigitBits = 11;
  const int passes = (keyBits + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digitBits = passes > 0 ? (keyBits + passes - 1) / passes : 0;
  const Dist mask = (Dist{1} << digitBits) - 1;
  std::vector<int> start(size_t{1} << digitBits);
  // One stable pass on the digit at `shift` of word(i), moving the words of both arrays.
  auto pass = [&](std::vector<Dist>& from, std::vector<Dist>& to, int shift, auto&& moveOther) {
    std::fill(start.begin(), start.end(), 0);
    for (int i = 0; i < n; ++i) ++start[(from[i] >> shift) & mask];
    int sum = 0;
    for (int& c : start) {
      const int v = c;
      c = sum;
      sum += v;
    }
    for (int i = 0; i < n; ++i) {
      const int at = start[(from[i] >> shift) & mask]++;
      to[at] = from[i];
      moveOther(i, at);
    }
    from.swap(to);
  };
  std::vector<Dist> tmp(n);
  if (keyBits + indexBits <= 64) {
    for (int i = 0; i < n; ++i) dist[i] = dist[i] << indexBits | static_cast<Dist>(i);
    for (int p = 0; p < passes; ++p)
      pass(dist, tmp, indexBits + p * digitBits, [](int, int) {});
    const Dist indexMask = (Dist{1} << indexBits) - 1;
    int first = 0;
    for (int i = 0; i < n; ++i) {
      order[i] = static_cast<int>(dist[i] & indexMask);
      if (i > 0 && (dist[i] >> indexBits) != (dist[i - 1] >> indexBits)) {
        group(first, i);
        first = i;
      }
    }
    group(first, n);
    return;
  }
  std::vector<int> orderTmp(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  for (int p = 0; p < passes; ++p) {
    pass(dist, tmp, p * digitBits, [&](int i, int at) { orderTmp[at] = order[i]; });
    order.swap(orderTmp);
  }
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && dist[i] == dist[i - 1]) continue;
    group(first, i);
    first = i;
  }
}

}  // namespace

RecordOrderSummary createRecordOrderSummary(const DataSet& data) {
  RecordOrderSummary summary;
  sortByDescendingKey(data, summary.members,
                      [&](int first, int) { summary.first.push_back(first); });
  summary.noOfGroup = static_cast<int>(summary.first.size());
  if (summary.noOfGroup > 0) summary.first.push_back(data.noOfRecord);
  return summary;
}

Summary createSummaryInRecordOrder(const DataSet& data) {
  const RecordOrderSummary flat = createRecordOrderSummary(data);
  Summary summary;
  summary.groups.reserve(flat.noOfGroup);
  for (int g = 0; g < flat.noOfGroup; ++g) {
    SummaryGroup& group = summary.groups.emplace_back();
    group.members.assign(flat.members.begin() + flat.first[g],
                         flat.members.begin() + flat.first[g + 1]);
    group.noOfMember = static_cast<int>(group.members.size());
    group.values = data.row(group.members[0]);
  }
  summary.noOfGroup = flat.noOfGroup;
  return summary;
}

int getNoOfSenValueFromSortedValue(const std::vector<int>& index, const std::vector<Key>& keys,
                                   int n, const Summary& summary) {
  if (n <= 0) return 0;
  int count = summary.groups[index[0]].noOfMember;
  for (int i = 1; i < n && keys[i] == keys[0]; ++i) count += summary.groups[index[i]].noOfMember;
  return count;
}

int summary_getNoOfSen(const DataSet& data, const Summary& summary, int count, const int* attrs) {
  std::vector<int> index(summary.noOfGroup);
  for (int g = 0; g < summary.noOfGroup; ++g) index[g] = g;
  std::vector<Key> keys = createListFromSummary(data, summary, count, attrs);
  quicksort_i(index, keys);
  return getNoOfSenValueFromSortedValue(index, keys, summary.noOfGroup, summary);
}

// Writes the same formatted text to `out` and to standard output.
static void both(FILE* out, const char* fmt, int v) {
  fprintf(out, fmt, v);
  sink_printf(fmt, v);
}

void printSummary(FILE* out, const Summary& summary, int cells) {
  both(out, "---------------------------------------------\n", 0);
  both(out, "No. of Groups: %d\n", summary.noOfGroup);
  for (int i = 0; i < summary.noOfGroup; ++i) {
    const SummaryGroup& g = summary.groups[i];
    both(out, "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n", 0);
    both(out, "      Group %d. \n", i);
    both(out, "           Value         : ", 0);
    for (int j = 0; j < cells; ++j) {
      fprintf(out, "(%d %d) ", g.values[j].genLevel, g.values[j].value);
      sink_printf("(%d %d) ", g.values[j].genLevel, g.values[j].value);
    }
    both(out, "\n", 0);
    both(out, "           No. of Members: %d\n", g.noOfMember);
    both(out, "           Members : \n", 0);
    both(out, "              ", 0);
    for (int m : g.members) both(out, "%d ", m);
    both(out, "\n", 0);
    both(out, "\n", 0);
  }
}
