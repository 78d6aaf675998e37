// The record and domain-size files, and the summary of identical records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config.h"

struct AttrValue {
  int value = 0;     // value code at level genLevel
  int genLevel = 0;  // 0 is the raw level
  bool operator==(const AttrValue&) const = default;
};

// The table: noOfRecord rows of noOfAttr cells, stored row-major in one flat array.
struct DataSet {
  int noOfRecord = 0;
  int noOfAttr = 0;
  std::vector<int> domainSize;   // per attribute, the number of codes
  std::vector<AttrValue> cells;  // record i, attribute j at i * noOfAttr + j
  long long ignoredValues = 0;   // values of the record file after the last record, not read

  AttrValue* record(int i) { return cells.data() + static_cast<size_t>(i) * noOfAttr; }
  const AttrValue* record(int i) const { return cells.data() + static_cast<size_t>(i) * noOfAttr; }
  AttrValue& at(int i, int j) { return record(i)[j]; }
  const AttrValue& at(int i, int j) const { return record(i)[j]; }
};

// Parses the domain-size and record texts for `config`. Throws AlphakError naming the file on a
// token that does not scan or too few values; codes are not checked here (see inputCheck).
DataSet parseData(const Config& config, const std::string& domainName,
                  const std::string& domainText, const std::string& dataName,
                  const std::string& dataText);

// Opens the record file, then the domain-size file, and parses both.
DataSet readData(const Config& config);

// Mixed-radix keys are 64-bit: the product of the radices must fit in 63 bits (inputCheck).
using Key = int64_t;

struct SummaryGroup {
  std::vector<AttrValue> values;  // copy of the whole row of the group's first record
  int noOfMember = 0;
  std::vector<int> members;  // record indices, in the order the sort left them
};

struct Summary {
  int noOfGroup = 0;
  std::vector<SummaryGroup> groups;  // descending key order
};

// Returns the summary over all attributes 0 .. noOfAttr - 1.
Summary createSummary(const DataSet& data);
// Returns the groups of createSummary, in the same order and with the same values, but each
// group's members in ascending record order rather than the order the partition leaves; it
// costs a few linear passes (a radix sort of the keys). Only for callers that never read the
// members' order.
Summary createSummaryInRecordOrder(const DataSet& data);
// The groups of createSummary in one flat form, each group's members in ascending record order:
// group g holds members[first[g]] .. members[first[g + 1] - 1], and its values are the row of its
// first member. Two arrays in all, so a driver that never reads the member order builds it in a
// few linear passes.
struct RecordOrderSummary {
  int noOfGroup = 0;
  std::vector<int> members;
  std::vector<int> first;  // noOfGroup + 1 entries (none for an empty table)
};
RecordOrderSummary createRecordOrderSummary(const DataSet& data);
// Returns the summary over the first `count` attributes of `attrs`.
Summary createSummaryFromDataSet(const DataSet& data, int count, const int* attrs);
// Returns one key per record, in record order.
std::vector<Key> createListFromData(const DataSet& data, int count, const int* attrs);
// Returns one key per group, in group order.
std::vector<Key> createListFromSummary(const DataSet& data, const Summary& summary, int count,
                                       const int* attrs);
// Builds a summary from n record indices and their keys, already sorted in descending order.
Summary createSummaryFromSortedValue(const std::vector<int>& index, const std::vector<Key>& keys,
                                     int n, const DataSet& data);
// Returns the number of records in the groups sharing the largest key over the listed attributes.
int summary_getNoOfSen(const DataSet& data, const Summary& summary, int count, const int* attrs);
// The counting step of summary_getNoOfSen on sorted group indices and keys.
int getNoOfSenValueFromSortedValue(const std::vector<int>& index, const std::vector<Key>& keys,
                                   int n, const Summary& summary);
// Prints the summary to `out` and to standard output, `cells` cells per group.
void printSummary(FILE* out, const Summary& summary, int cells);
