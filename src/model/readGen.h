// The generalization hierarchy file: per attribute, one level table per level.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "readData.h"

struct GenEntry {
  int value = 0;     // a code at the table's level
  int genValue = 0;  // the more general code it maps to
  int genLevel = 0;  // the level of genValue
};

// The position of the first entry of one code, for codes outside the direct index.
struct FirstEntry {
  int value = 0;
  int position = 0;
};

struct GeneralizedLevelTable {
  std::vector<GenEntry> entries;  // file order
  int noOfEntry = 0;
  // The direct index: firstOf[v - indexBase] = position of the first entry with value v, or -1;
  // covers indexBase <= v < indexBase + firstOf.size(). It grows only in proportion to the
  // entries, so that a few huge codes cost no memory.
  int indexBase = 0;
  std::vector<int> firstOf;
  // The first entry of every code outside the direct index (negative, sparse or huge codes),
  // ascending by value, one per code.
  std::vector<FirstEntry> sparse;

  // Returns the position of the first entry whose value is `value`, or -1: one array read for
  // codes in the direct index, a binary search for the others.
  int find(int value) const {
    const unsigned at = static_cast<unsigned>(value) - static_cast<unsigned>(indexBase);
    if (at < firstOf.size()) return firstOf[at];
    return sparse.empty() ? -1 : findSparse(value);
  }
  int findSparse(int value) const;
};

// The lifting of one pair of cells to their common value: each side's normalised cost and the
// common cell. Filled on first use (generalization.cpp).
struct LiftResult {
  float costA = -1, costB = -1;  // costA < 0: not computed yet
  AttrValue common;
};

struct AttrHierarchy {
  std::vector<GeneralizedLevelTable> levels;  // levels[b] holds the mappings whose bottom is b
  int noOfLevel = 0;

  // Lifting results of pairs of cells, computed once each (generalization.cpp) in a table that
  // layOutLiftCache sizes; cells are numbered by level and value. Empty until laid out, and for
  // hierarchies too wide for a pair table.
  mutable std::vector<LiftResult> liftCache;
  mutable std::vector<int> liftOffset;  // first slot of each level; the last entry is the total
};

struct GeneralizedAllTable {
  std::vector<AttrHierarchy> attrs;  // one per attribute, the sensitive one included
};

// Appends one entry (value, genValue at genLevel) at the end of the table and indexes it. A code
// outside the direct index that is smaller than the largest sparse one costs a shift of the
// sparse list; a table read in bulk is indexed at once by indexGeneralizedLevelTable instead.
void insertGeneralizedLevelTable(GeneralizedLevelTable& table, int value, int genLevel,
                                 int genValue);

// Builds both indices of the table from its entries in O(n log n): first entries win.
void indexGeneralizedLevelTable(GeneralizedLevelTable& table);

// Checks one mapping line against the hierarchy rules and appends it to its level table.
// Throws AlphakError with the two-line message of the first rule it breaks.
void insertGeneralizedAllTable(GeneralizedAllTable& table, const Config& config, int attr,
                               int bottom, int value, int top, int genValue);

// Sizes the pair table of the liftings of `h`: a slot per code that has an entry at its level,
// and code 0 at the top. The hierarchy must not change afterwards.
void layOutLiftCache(const AttrHierarchy& h);

// Parses the text of a hierarchy file; `name` is used in messages. The liftings' pair tables of
// the result are laid out.
GeneralizedAllTable parseGen(const Config& config, const std::string& name,
                             const std::string& text);

// Opens and parses the configuration's genFile.
GeneralizedAllTable readGen(const Config& config);
