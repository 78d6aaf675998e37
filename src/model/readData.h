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

// The table: noOfRecord rows of noOfAttr value codes, stored row-major (record i, attribute j
// at i * noOfAttr + j) in the narrowest of three widths that holds every code: 1 byte (0 .. 255),
// 2 bytes (0 .. 65535) or 4 bytes (any int). The generalization level is kept per attribute:
// every cell of a column stands at the same level, as the data set is only ever raised a whole
// column at a time.
struct DataSet {
  int noOfRecord = 0;
  int noOfAttr = 0;
  std::vector<int> domainSize;  // per attribute, the number of codes
  long long ignoredValues = 0;  // values of the record file after the last record, not read

  int cellBytes = 1;  // 1, 2 or 4: which of the three arrays holds the codes
  std::vector<uint8_t> cells8;
  std::vector<uint16_t> cells16;
  std::vector<int32_t> cells32;
  std::vector<int> levels;  // per attribute, the level of every cell of its column

  // Makes room for `records` rows of `attrs` zero codes at level 0, `bytes` wide.
  void reset(int records, int attrs, int bytes);
  int value(int i, int j) const {
    const size_t at = static_cast<size_t>(i) * noOfAttr + j;
    return cellBytes == 1 ? cells8[at] : cellBytes == 2 ? cells16[at] : cells32[at];
  }
  AttrValue at(int i, int j) const { return {value(i, j), levels[j]}; }
  // Stores code v, first widening every cell when v does not fit the width.
  void setValue(int i, int j, int v) {
    const size_t at = static_cast<size_t>(i) * noOfAttr + j;
    if (cellBytes == 1 && static_cast<unsigned>(v) <= 0xffu)
      cells8[at] = static_cast<uint8_t>(v);
    else if (cellBytes == 2 && static_cast<unsigned>(v) <= 0xffffu)
      cells16[at] = static_cast<uint16_t>(v);
    else
      setWide(at, v);
  }
  void setLevel(int j, int level) { levels[j] = level; }
  // Writes the first `count` cells of record i (value and level) to out.
  void copyRow(int i, int count, AttrValue* out) const {
    for (int j = 0; j < count; ++j) out[j] = at(i, j);
  }
  std::vector<AttrValue> row(int i) const {
    std::vector<AttrValue> cells(noOfAttr);
    copyRow(i, noOfAttr, cells.data());
    return cells;
  }
  // Re-stores every code in `bytes` (at least as wide as needed for every code).
  void setWidth(int bytes);
  // Calls visit with a pointer to the codes in their width.
  template <class Visit>
  decltype(auto) visitCells(Visit&& visit) const {
    if (cellBytes == 1) return visit(cells8.data());
    if (cellBytes == 2) return visit(cells16.data());
    return visit(cells32.data());
  }
  // Codes and levels equal (the widths may differ).
  bool sameCells(const DataSet& other) const;

 private:
  void setWide(size_t at, int v);
};

// The narrowest cell width (1, 2 or 4 bytes) that holds every code 0 .. size - 1 of each of the
// given domain sizes.
int dataSet_bytesForDomains(const std::vector<int>& domainSize);
// The narrowest cell width that holds codes lo .. hi.
int dataSet_bytesForRange(long long lo, long long hi);

// Parses the domain-size and record texts for `config`. Throws AlphakError naming the file on a
// token that does not scan or too few values; codes are not checked here (see inputCheck).
DataSet parseData(const Config& config, const std::string& domainName,
                  const std::string& domainText, const std::string& dataName,
                  const std::string& dataText);

// Opens the record file, then the domain-size file, and parses both as parseData does; the record
// file is read in chunks of readData_chunkBytes, without holding its whole text.
DataSet readData(const Config& config);
inline size_t readData_chunkBytes = size_t{32} << 20;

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
