/*
 * Turns the text of a domain file and a data file into a DataSet, then groups its records by equal
 * attribute values. Parsing tries a quick integer pass first and falls back to a Scanner that can
 * report faults. Grouping packs the chosen attributes into one Key per record, sorts the keys
 * together with an index of record numbers, and cuts the sorted list wherever the key changes. The
 * same packing and sorting is applied to the groups of a Summary to add up the members of those
 * that share a key.
 */
#include "readData.h"

#include <algorithm>

#include "qsort.h"

// Works for negative chars too, which isspace does not accept, and does not depend on the locale.
static bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Returns how many white-space separated tokens the text holds from `from` on.
static long long countTokens(const std::string& text, size_t from) {
  long long n = 0;
  bool in = false;
  for (size_t i = from; i < text.size(); ++i) {
    const bool blank = isBlank(text[i]);
    // A token is counted at its first character, so one that runs to the end of the text needs no
    // closing blank.
    n += !blank && !in;
    in = !blank;
  }
  return n;
}

// Reads cells.size() white-space separated decimal ints (optional sign, at most 32 bits) into the
// cells' values, with genLevel 0, and stores in *used where the last one ends. Returns false on
// any other text or an early end, leaving the reporting to the scanner.
static bool parseRecordsFast(const std::string& text, std::vector<AttrValue>& cells, size_t* used) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (AttrValue& cell : cells) {
    while (p < end && isBlank(*p)) ++p;
    if (p == end) return false;
    bool neg = false;
    // Either sign is stepped over, but only a minus sets neg.
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    const char* digits = p;
    // Stopping after 11 digits keeps v far from overflow while still reaching past the 32-bit
    // range. A twelfth digit is left at p and fails the next test.
    long long v = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 11) v = v * 10 + (*p++ - '0');
    // Refuses a sign without digits and a number that runs into other text, such as 12.5 or 7a.
    if (p == digits || (p < end && !isBlank(*p))) return false;
    if (neg) v = -v;
    // Tested after the sign is applied, so that -2147483648 passes while 2147483648 does not.
    if (v > 2147483647LL || v < -2147483648LL) return false;
    cell.value = static_cast<int>(v);
    cell.genLevel = 0;
  }
  *used = static_cast<size_t>(p - text.data());
  return true;
}

DataSet parseData(const Config& config, const std::string& domainName,
                  const std::string& domainText, const std::string& dataName,
                  const std::string& dataText) {
  DataSet data;
  data.noOfRecord = config.noOfRecord;
  data.noOfAttr = config.noOfAttr;

  Scanner domain(domainName, domainText);
  // Every value takes at least two bytes, so a count beyond that cannot be in the file.
  if (static_cast<long long>(config.noOfAttr) > static_cast<long long>(domainText.size() / 2 + 1))
    throw AlphakError(formatMessage("%s: holds fewer than the %d domain sizes announced\n",
                                    domainName.c_str(), config.noOfAttr));
  data.domainSize.reserve(config.noOfAttr);
  for (int j = 0; j < config.noOfAttr; ++j) data.domainSize.push_back(domain.readInt("domain size"));

  // Multiplied in 64 bits, as the product of the two counts can exceed an int.
  long long cells = static_cast<long long>(config.noOfRecord) * config.noOfAttr;
  // n values need at least n digits and n - 1 separators: "1 2 3" has 5 bytes, and 5 / 2 + 1 = 3.
  // Checking before the resize keeps a mistaken count from claiming memory the file could never
  // fill.
  if (cells > static_cast<long long>(dataText.size() / 2 + 1))
    throw AlphakError(formatMessage(
        "%s: holds fewer values than the %d records of %d attributes announced\n",
        dataName.c_str(), config.noOfRecord, config.noOfAttr));
  data.cells.resize(static_cast<size_t>(cells));
  size_t used = 0;
  if (parseRecordsFast(dataText, data.cells, &used)) {
    data.ignoredValues = countTokens(dataText, used);
    return data;
  }
  // Something in the text is not a plain integer, or it ends early: the scanner finds the fault
  // and reports it with its line.
  Scanner records(dataName, dataText);
  // Starts again from the first value, overwriting whatever the quick pass stored before it gave
  // up.
  for (long long c = 0; c < cells; ++c) {
    if (!records.skipSpace())
      throw AlphakError(formatMessage(
          "%s: ends after %lld values; %d records of %d attributes need %lld\n", dataName.c_str(),
          c, config.noOfRecord, config.noOfAttr, cells));
    data.cells[c].value = records.readInt("record value");
    data.cells[c].genLevel = 0;
  }
  // The size less what remains is the scanner's position, so only text after the last needed value
  // is counted.
  data.ignoredValues = countTokens(dataText, dataText.size() - records.remaining());
  return data;
}

DataSet readData(const Config& config) {
  std::string dataText, domainText;
  if (!readWholeFile(config.dataFile, dataText))
    throw AlphakError(formatMessage("File %s does not exist!\n", config.dataFile.c_str()));
  if (!readWholeFile(config.domainFile, domainText))
    throw AlphakError(formatMessage("File %s does not exist!\n", config.domainFile.c_str()));
  return parseData(config, config.domainFile, domainText, config.dataFile, dataText);
}

// Builds a mixed-radix number, one digit per attribute in the order of attrs. With domain sizes 3
// and 4, the values 2 and 1 give 2 * 4 + 1 = 9. Equal keys mean equal values only while each value
// lies in 0 .. size - 1 and the product of the sizes fits a Key.
std::vector<Key> createListFromData(const DataSet& data, int count, const int* attrs) {
  std::vector<Key> keys(data.noOfRecord);
  std::vector<Key> radix(count);
  for (int a = 0; a < count; ++a) radix[a] = data.domainSize[attrs[a]];
  const Key* r = radix.data();
  for (int i = 0; i < data.noOfRecord; ++i) {
    const AttrValue* row = data.record(i);
    Key key = 0;
    for (int a = 0; a < count; ++a) key = key * r[a] + row[attrs[a]].value;
    keys[i] = key;
  }
  return keys;
}

// Uses the same formula as createListFromData, but on the values stored for each group, so keys[g]
// belongs to group g.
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

// Needs equal keys to be adjacent and index[i] to name the record of keys[i], as they are after
// the sort. With n = 0 neither loop runs and the summary has no groups.
Summary createSummaryFromSortedValue(const std::vector<int>& index, const std::vector<Key>& keys,
                                     int n, const DataSet& data) {
  Summary summary;
  int groups = n > 0 ? 1 : 0;
  for (int i = 1; i < n; ++i) groups += keys[i] != keys[i - 1];
  summary.groups.reserve(groups);
  int start = 0;
  // Runs to i == n so that the last run is closed as well. Keys 9 9 4 close a group of two at i =
  // 2 and a group of one at i = 3.
  for (int i = 1; i <= n; ++i) {
    if (i < n && keys[i] == keys[i - 1]) continue;
    SummaryGroup g;
    g.noOfMember = i - start;
    g.members.assign(index.begin() + start, index.begin() + i);
    // The first member stands for the group. All attributes are copied, so those outside the
    // sorted ones hold just that record's values.
    const AttrValue* row = data.record(index[start]);
    g.values.assign(row, row + data.noOfAttr);
    summary.groups.push_back(std::move(g));
    start = i;
  }
  summary.noOfGroup = static_cast<int>(summary.groups.size());
  return summary;
}

Summary createSummaryFromDataSet(const DataSet& data, int count, const int* attrs) {
  std::vector<int> index(data.noOfRecord);
  // Starts as the identity, so that after the sort it tells which record each key came from.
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

// Groups on all attributes like createSummary, but sorts by counting digits instead of calling
// quicksort_i, which fixes the order of members within a group.
Summary createSummaryInRecordOrder(const DataSet& data) {
  const int n = data.noOfRecord;
  std::vector<int> attrs(data.noOfAttr);
  for (int j = 0; j < data.noOfAttr; ++j) attrs[j] = j;
  const std::vector<Key> keys = createListFromData(data, data.noOfAttr, attrs.data());
  // Must come before keys[0] is read.
  if (n == 0) return Summary{};
  // Descending keys are ascending distances from the largest; a stable LSD radix sort of those
  // keeps every group's records in record order.
  Key top = keys[0];
  for (Key k : keys) top = k > top ? k : top;
  using Dist = uint64_t;
  std::vector<Dist> dist(n), distTmp(n);
  std::vector<int> index(n), indexTmp(n);
  Dist widest = 0;
  for (int i = 0; i < n; ++i) {
    // Subtracting as unsigned gives the right distance even where the signed difference would
    // overflow.
    dist[i] = static_cast<Dist>(top) - static_cast<Dist>(keys[i]);
    // The OR has a bit wherever some distance has one, so it bounds the digits worth sorting.
    widest |= dist[i];
    index[i] = i;
  }
  constexpr int kDigitBits = 11;
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  std::vector<int> start(kBuckets);
  // One pass per 11-bit digit, lowest first, ending when no higher bits remain. If widest is 3000,
  // two passes run, since 3000 >> 11 is 1; if all keys are equal, none does.
  for (int shift = 0; shift < 64 && (widest >> shift) != 0; shift += kDigitBits) {
    std::fill(start.begin(), start.end(), 0);
    for (int i = 0; i < n; ++i) ++start[(dist[i] >> shift) & (kBuckets - 1)];
    int sum = 0;
    // Turns the counts into the first position of each bucket: counts 2, 0, 3 become 0, 2, 2.
    for (size_t b = 0; b < kBuckets; ++b) {
      const int c = start[b];
      start[b] = sum;
      sum += c;
    }
    // Going upwards and filling each bucket from its front keeps equal digits in their earlier
    // order. Later passes rely on this, and so does the record order within groups.
    for (int i = 0; i < n; ++i) {
      const int at = start[(dist[i] >> shift) & (kBuckets - 1)]++;
      distTmp[at] = dist[i];
      indexTmp[at] = index[i];
    }
    // The result of each pass is back in dist and index, whatever the number of passes.
    dist.swap(distTmp);
    index.swap(indexTmp);
  }
  Summary summary;
  int groups = 1;
  for (int i = 1; i < n; ++i) groups += dist[i] != dist[i - 1];
  summary.groups.reserve(groups);
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && dist[i] == dist[i - 1]) continue;
    SummaryGroup& g = summary.groups.emplace_back();
    g.noOfMember = i - first;
    g.members.assign(index.begin() + first, index.begin() + i);
    const AttrValue* row = data.record(index[first]);
    g.values.assign(row, row + data.noOfAttr);
    first = i;
  }
  summary.noOfGroup = static_cast<int>(summary.groups.size());
  return summary;
}

// Adds up the members of the groups in the first run of equal keys only. Here index holds group
// numbers, not record numbers. Groups of 3, 2 and 5 members with sorted keys 7 7 1 give 5.
int getNoOfSenValueFromSortedValue(const std::vector<int>& index, const std::vector<Key>& keys,
                                   int n, const Summary& summary) {
  if (n <= 0) return 0;
  int count = summary.groups[index[0]].noOfMember;
  for (int i = 1; i < n && keys[i] == keys[0]; ++i) count += summary.groups[index[i]].noOfMember;
  return count;
}

// The run counted is that of whichever key quicksort_i puts first, so the result depends on its
// sort direction.
int summary_getNoOfSen(const DataSet& data, const Summary& summary, int count, const int* attrs) {
  std::vector<int> index(summary.noOfGroup);
  for (int g = 0; g < summary.noOfGroup; ++g) index[g] = g;
  std::vector<Key> keys = createListFromSummary(data, summary, count, attrs);
  quicksort_i(index, keys);
  return getNoOfSenValueFromSortedValue(index, keys, summary.noOfGroup, summary);
}

// Writes the same formatted text to `out` and to standard output.
static void both(FILE* out, const char* fmt, int v) {
  // The format may use at most one int; plain text is passed with a 0 that printf ignores.
  fprintf(out, fmt, v);
  printf(fmt, v);
}

// Reads the first `cells` values of each group, so cells must not exceed the number stored there.
void printSummary(FILE* out, const Summary& summary, int cells) {
  both(out, "---------------------------------------------\n", 0);
  both(out, "No. of Groups: %d\n", summary.noOfGroup);
  for (int i = 0; i < summary.noOfGroup; ++i) {
    const SummaryGroup& g = summary.groups[i];
    both(out, "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n", 0);
    both(out, "      Group %d. \n", i);
    both(out, "           Value         : ", 0);
    for (int j = 0; j < cells; ++j) {
      // Written out twice because a pair needs two ints and both() passes one.
      fprintf(out, "(%d %d) ", g.values[j].genLevel, g.values[j].value);
      printf("(%d %d) ", g.values[j].genLevel, g.values[j].value);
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
