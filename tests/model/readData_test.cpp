#include "readData.h"

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "test_util.h"
#include "threads.h"

namespace {

std::vector<int> valuesOf(const DataSet& d) {
  std::vector<int> v;
  for (int r = 0; r < d.noOfRecord; ++r)
    for (int a = 0; a < d.noOfAttr; ++a) v.push_back(d.value(r, a));
  return v;
}

TEST(ReadData, ReadsDomainSizesAndRecordsInFileOrder) {
  Config c = makeConfig(1, 0.5, 3, 3);
  DataSet d = makeData(c, "4 2 2\n", "0 1 1\n3 0 0\n2 1 0\n");
  EXPECT_EQ(d.noOfRecord, 3);
  EXPECT_EQ(d.noOfAttr, 3);
  EXPECT_EQ(d.domainSize, (std::vector<int>{4, 2, 2}));
  EXPECT_EQ(valuesOf(d), (std::vector<int>{0, 1, 1, 3, 0, 0, 2, 1, 0}));
  EXPECT_EQ(d.at(1, 0).value, 3);
  EXPECT_EQ(d.at(2, 1).value, 1);
  for (int a = 0; a < d.noOfAttr; ++a) EXPECT_EQ(d.levels[a], 0);
}

TEST(ReadData, LineBreaksCarryNoMeaningAndExtraValuesAreIgnored) {
  Config c = makeConfig(1, 0.5, 3, 3);
  DataSet perLine = makeData(c, "4 2 2", "0 1 1\n3 0 0\n2 1 0\n");
  const char* records[] = {
      "0 1 1 3 0 0 2 1 0",
      "0\n1\n1\n3\n0\n0\n2\n1\n0",
      "\t0 1\r\n1 3\n\n 0 0 2 1\t0   ",
      "0 1 1\n3 0 0\n2 1 0\n7 7 7\n9",
  };
  const char* domains[] = {"4\n2\n2\n", " 4 2 2 5 5 5"};
  for (const char* dom : domains)
    for (const char* rec : records) {
      SCOPED_TRACE(std::string(dom) + " | " + rec);
      DataSet d = makeData(c, dom, rec);
      EXPECT_EQ(d.domainSize, perLine.domainSize);
      EXPECT_EQ(valuesOf(d), valuesOf(perLine));
    }
}

TEST(ReadData, EmptyTableReadsNoRecords) {
  Config c = makeConfig(1, 0.5, 0, 2);
  DataSet d = makeData(c, "3 2", "");
  EXPECT_EQ(d.noOfRecord, 0);
  EXPECT_TRUE(d.cells8.empty() && d.cells16.empty() && d.cells32.empty());
  EXPECT_EQ(d.domainSize, (std::vector<int>{3, 2}));
}

TEST(ReadData, RejectsShortOrMalformedFilesWithOneMessage) {
  struct Case {
    int noOfRecord, noOfAttr;
    std::string domain, records, message;
  } cases[] = {
      {2, 3, "", "0 0 0 0 0 0", "domain.txt: holds fewer than the 3 domain sizes announced\n"},
      {2, 3, "4 2", "0 0 0 0 0 0", "domain.txt: holds fewer than the 3 domain sizes announced\n"},
      {2, 3, "4 2\n\n", "0 0 0 0 0 0", "domain.txt: the file ends before domain size\n"},
      {2, 3, "4 two 2", "0 0 0 0 0 0",
       "domain.txt: line 1: domain size: \"two\" is not an integer\n"},
      {2, 3, "4\n2\n2x", "0 0 0 0 0 0",
       "domain.txt: line 3: domain size: \"2x\" is not an integer\n"},
      {2, 3, "4 2 2", "0 1 1\n3 0",
       "records.txt: holds fewer values than the 2 records of 3 attributes announced\n"},
      {2, 3, "4 2 2", "0 1 1\n3 0 \n\n",
       "records.txt: ends after 5 values; 2 records of 3 attributes need 6\n"},
      {2, 3, "4 2 2", "0 1", "records.txt: holds fewer values than the 2 records of 3 attributes announced\n"},
      // A huge count in a short file is an error, not an allocation of what it announces.
      {2000000000, 3, "4 2 2", "0 1 1\n",
       "records.txt: holds fewer values than the 2000000000 records of 3 attributes announced\n"},
      {2, 3, "4 2 2", "0 1 1\n3 - 0\n",
       "records.txt: line 2: record value: \"-\" is not an integer\n"},
      {2, 3, "4 2 2", "0 1 1\n3 0.5 0\n",
       "records.txt: line 2: record value: \"0.5\" is not an integer\n"},
      {2, 3, "4 2 2", "0 1 1\n3 0 4294967296\n",
       "records.txt: line 2: record value: 4294967296 does not fit in a 32-bit integer\n"},
      // Short codes followed by something other than a blank.
      {2, 3, "4 2 2", "0 1 1\n3x 0 0\n", "records.txt: line 2: record value: \"3x\" is not an integer\n"},
      {2, 3, "4 2 2", "0 1 1\n3 12x 0\n",
       "records.txt: line 2: record value: \"12x\" is not an integer\n"},
      {2, 3, "4 2 2", "0 1 1\n3 0 1-1\n",
       "records.txt: line 2: record value: \"1-1\" is not an integer\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.domain + " | " + tc.records);
    Config c = makeConfig(1, 0.5, tc.noOfRecord, tc.noOfAttr);
    EXPECT_EQ(errorOf([&] { makeData(c, tc.domain, tc.records); }), tc.message);
  }
}

TEST(ReadData, SignedCodesScanAsIntegers) {
  // Codes outside the domain are read as written; the input rules reject them later.
  Config c = makeConfig(1, 0.5, 1, 3);
  DataSet d = makeData(c, "4 2 2", "+3 -1 -2147483648");
  EXPECT_EQ(valuesOf(d), (std::vector<int>{3, -1, -2147483647 - 1}));
}

TEST(ReadData, CodesOfAnyLengthReadTheSameWhateverFollowsThem) {
  // One to eleven characters, with leading zeros and signs, each before every kind of blank and
  // at the very end of the text.
  const std::pair<const char*, int> codes[] = {
      {"7", 7},     {"42", 42},   {"07", 7},        {"100", 100},          {"-5", -5},
      {"+12", 12},  {"0", 0},     {"99", 99},       {"00042", 42},         {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, value] : codes)
    for (const char* blank : {" ", "\n", "\t", "\r\n", "\f", ""}) {
      SCOPED_TRACE(std::string(text) + " then '" + blank + "'");
      Config c = makeConfig(1, 0.5, 1, 3);
      DataSet d = makeData(c, "4 2 2", std::string("1 ") + text + " " + text + blank);
      EXPECT_EQ(valuesOf(d), (std::vector<int>{1, value, value}));
    }
}

TEST(ReadData, ALargeFileReadsTheSameOnThreads) {
  // Above the size read in ranges on threads: random codes of every length, mixed blanks, extra
  // values after the last record, then faults placed anywhere, an early end included. The cells,
  // the ignored count and every message must be those of one thread.
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* blanks[] = {" ", " ", "\n", "\t", "\r\n", "  "};
  const int attrs = 5, records = 450000, extra = 7;
  std::string text;
  char code[16];
  for (int i = 0; i < attrs * records + extra; ++i) {
    const int kind = pick(0, 9);
    snprintf(code, sizeof code, "%d",
             kind < 6 ? pick(0, 9) : kind < 9 ? pick(10, 99) : pick(-50000, 2000000000));
    text += code;
    text += blanks[pick(0, 5)];
  }
  Config c = makeConfig(1, 0.5, records, attrs);
  struct Outcome {
    std::string error;
    long long ignored = -1;
    std::vector<int> values;
    bool operator==(const Outcome&) const = default;
  };
  auto readWith = [&](int threads, const std::string& t) {
    const int before = threads_count();
    threads_set(threads);
    Outcome o;
    try {
      DataSet d = makeData(c, "9 9 9 9 9", t);
      o.ignored = d.ignoredValues;
      o.values = valuesOf(d);
    } catch (const AlphakError& e) {
      o.error = e.what();
    }
    threads_set(before);
    return o;
  };
  ASSERT_GT(text.size(), size_t{5} << 20);
  const Outcome one = readWith(1, text);
  EXPECT_EQ(one.ignored, extra);
  EXPECT_TRUE(readWith(4, text) == one);
  // A fault among the records is reported; one among the extra values at the end is not read.
  for (size_t where : {text.size() / 3, text.size() - 3})
    for (const char* fault : {"1.5", "99999999999"}) {
      std::string bad = text;
      bad.insert(where, std::string(" ") + fault + " ");
      SCOPED_TRACE(std::string(fault) + " at " + std::to_string(where));
      const Outcome expected = readWith(1, bad);
      EXPECT_EQ(expected.error.empty(), where != text.size() / 3);
      EXPECT_TRUE(readWith(4, bad) == expected);
    }
  const std::string shorter = text.substr(0, text.size() / 2);
  EXPECT_EQ(readWith(4, shorter).error, readWith(1, shorter).error);
}

TEST(ReadData, CellsTakeTheNarrowestWidthOfTheirDomainsAndHoldEveryCode) {
  // The width follows the largest domain; the codes read back exactly at each boundary, and a
  // code outside its domain (left for the input rules to report) widens the cells to hold it.
  struct Case {
    std::string domain, records;
    int bytes;
    std::vector<int> values;
  } cases[] = {
      {"256 2", "255 1 0 0", 1, {255, 1, 0, 0}},
      {"257 2", "256 1 255 0", 2, {256, 1, 255, 0}},
      {"65536 2", "65535 1 256 0", 2, {65535, 1, 256, 0}},
      {"65537 2", "65536 1 65535 0", 4, {65536, 1, 65535, 0}},
      {"2147483647 2", "2147483646 1 0 0", 4, {2147483646, 1, 0, 0}},
      {"10 2", "256 1 3 0", 2, {256, 1, 3, 0}},
      {"10 2", "65536 1 3 0", 4, {65536, 1, 3, 0}},
      {"10 2", "3 -1 3 0", 4, {3, -1, 3, 0}},
      {"10 2", "0003 1 +4 0", 1, {3, 1, 4, 0}},
      {"0 2", "0 1 0 0", 1, {0, 1, 0, 0}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.domain + " | " + tc.records);
    Config c = makeConfig(1, 0.5, 2, 2);
    DataSet d = makeData(c, tc.domain, tc.records);
    EXPECT_EQ(d.cellBytes, tc.bytes);
    EXPECT_EQ(valuesOf(d), tc.values);
  }
  // Storing a code the width does not hold widens every cell and keeps the others.
  Config c = makeConfig(1, 0.5, 2, 2);
  DataSet d = makeData(c, "4 2", "3 1 2 0");
  d.setLevel(0, 2);
  const int stored[] = {255, 256, 65535, 65536, -1, INT_MIN};
  const int widths[] = {1, 2, 2, 4, 4, 4};
  for (int i = 0; i < 6; ++i) {
    d.setValue(1, 0, stored[i]);
    EXPECT_EQ(d.cellBytes, widths[i]) << stored[i];
    EXPECT_EQ(valuesOf(d), (std::vector<int>{3, 1, stored[i], 0})) << stored[i];
    EXPECT_EQ(d.at(1, 0), (AttrValue{stored[i], 2}));
  }
}

TEST(ReadData, LargeFilesOfNarrowCodesReadTheSameOnThreads) {
  // Codes up to the top of the one- and two-byte widths, read in ranges on threads.
  for (const int top : {255, 65535}) {
    std::mt19937 rng(top);
    const int attrs = 3, records = 600000;
    std::string text;
    std::vector<int> want;
    for (int i = 0; i < attrs * records; ++i) {
      const int v = i % 97 == 0 ? top : std::uniform_int_distribution<int>(0, top)(rng);
      want.push_back(v);
      text += std::to_string(v) + (i % attrs == attrs - 1 ? "\n" : " ");
    }
    const std::string domain = std::to_string(top + 1) + " 2 " + std::to_string(top + 1);
    Config c = makeConfig(1, 0.5, records, attrs);
    const int before = threads_count();
    for (const int threads : {1, 4}) {
      threads_set(threads);
      DataSet d = makeData(c, domain, text);
      EXPECT_EQ(d.cellBytes, top == 255 ? 1 : 2);
      EXPECT_TRUE(valuesOf(d) == want) << top << " on " << threads;
    }
    threads_set(before);
  }
}

TEST(ReadData, TheRecordFileReadInChunksReadsAsItsWholeText) {
  // Chunks of every small size cut tokens and blanks anywhere; values, width, ignored count and
  // every message must be those of the whole text.
  struct Case {
    int noOfRecord, noOfAttr;
    std::string domain, records;
  } cases[] = {
      {3, 3, "4 2 2", "0 1 1\n3 0 0\n2 1 0\n"},
      {3, 3, "4 2 2", "0 1 1\r\n3 0 0\r\n2 1 0 7 8\n9"},
      {2, 3, "300 2 2", "299 1 1 00012 +0 0"},
      {2, 3, "70000 2 2", "69999 1 1 256 0 0 1.5 x"},
      {2, 3, "4 2 2", "3 1 1 256 0 0"},         // a code wider than its domain
      {2, 3, "4 2 2", "3 1 1 -7 0 0"},
      {2, 3, "4 2 2", "3 1 1 2147483647 0 0"},
      {2, 3, "4 2 2", "3 1 1 1.5 0 0"},         // faults
      {2, 3, "4 2 2", "3 1 1 9999999999 0 0"},
      {2, 3, "4 2 2", std::string("3 1 1\n2 0", 9) + '\0' + " 0"},
      {2, 3, "4 2 2", "3 1 1\n2 0 \n\n"},     // too few values
      {2, 3, "4 2 2", "3 1"},
      {2, 3, "4 2", "3 1 1 2 0 0"},
      {2, 3, "4 x 2", "3 1 1 2 0 0"},
      {2, 3, std::string("4 2", 3) + '\0', "3 1 1 2 0 0"},
      {0, 2, "3 2", ""},
  };
  TempDir dir;
  const int before = threads_count();
  for (const Case& tc : cases)
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}}) {
      SCOPED_TRACE(tc.domain + " | " + tc.records + " | chunk " + std::to_string(chunk));
      Config c = makeConfig(1, 0.5, tc.noOfRecord, tc.noOfAttr);
      c.dataFile = dir.write("records.txt", tc.records);
      c.domainFile = dir.write("domain.txt", tc.domain);
      std::string wholeError, chunkError;
      DataSet whole, chunked;
      try {
        whole = parseData(c, c.domainFile, tc.domain, c.dataFile, tc.records);
      } catch (const AlphakError& e) {
        wholeError = e.what();
      }
      const size_t was = readData_chunkBytes;
      readData_chunkBytes = chunk;
      try {
        chunked = readData(c);
      } catch (const AlphakError& e) {
        chunkError = e.what();
      }
      readData_chunkBytes = was;
      EXPECT_EQ(chunkError, wholeError);
      EXPECT_EQ(chunked.cellBytes, whole.cellBytes);
      EXPECT_EQ(chunked.ignoredValues, whole.ignoredValues);
      EXPECT_EQ(chunked.domainSize, whole.domainSize);
      EXPECT_EQ(valuesOf(chunked), valuesOf(whole));
    }
  // A file large enough to be parsed on threads, chunk by chunk.
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 3 * 400000 + 3; ++i)
    text += std::to_string(std::uniform_int_distribution<int>(0, 9999)(rng)) + (i % 3 == 2 ? "\n" : " ");
  Config c = makeConfig(1, 0.5, 400000, 3);
  c.dataFile = dir.write("records.txt", text);
  c.domainFile = dir.write("domain.txt", "10000 10000 10000");
  const DataSet whole = parseData(c, c.domainFile, "10000 10000 10000", c.dataFile, text);
  threads_set(4);
  const size_t was = readData_chunkBytes;
  readData_chunkBytes = size_t{5} << 20;
  const DataSet chunked = readData(c);
  readData_chunkBytes = was;
  threads_set(before);
  EXPECT_EQ(chunked.ignoredValues, 3);
  EXPECT_EQ(chunked.cellBytes, 2);
  EXPECT_TRUE(valuesOf(chunked) == valuesOf(whole));
}

TEST(ReadData, OpensTheRecordFileBeforeTheDomainFile) {
  TempDir dir;
  Config c = makeConfig(1, 0.5, 2, 2);
  c.dataFile = dir.file("records.txt");
  c.domainFile = dir.file("domain.txt");
  // Both missing: one message, naming the record file.
  EXPECT_EQ(errorOf([&] { readData(c); }), "File " + c.dataFile + " does not exist!\n");
  dir.write("domain.txt", "2 2");
  EXPECT_EQ(errorOf([&] { readData(c); }), "File " + c.dataFile + " does not exist!\n");
  std::filesystem::remove(c.domainFile);
  dir.write("records.txt", "0 1 1 0");
  EXPECT_EQ(errorOf([&] { readData(c); }), "File " + c.domainFile + " does not exist!\n");
  dir.write("domain.txt", "2 2");
  DataSet d = readData(c);
  EXPECT_EQ(valuesOf(d), (std::vector<int>{0, 1, 1, 0}));
  // Messages about the content name the paths from the configuration.
  dir.write("records.txt", "0 1 1");
  EXPECT_EQ(errorOf([&] { readData(c); }),
            c.dataFile + ": holds fewer values than the 2 records of 2 attributes announced\n");
}

}  // namespace
