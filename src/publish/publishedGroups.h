// The groups a reader of the released table sees, and their verdict against (alpha, k): the one
// place where every verdict (the run's published check, --repair, --stats, check, compare and the
// report page) forms and judges them. A released group is a set of records whose released rows
// are identical: with labels.csv, cells whose labels are equal count as one, so two coded groups
// whose cells differ only in codes that carry the same label are one group.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "alpha.h"
#include "config.h"
#include "equivalence.h"
#include "readGen.h"

struct Labels;

// One group: records whose released rows are identical.
struct PublishedGroup {
  std::vector<AttrValue> cells;  // the quasi-identifier cells of its first record
  long long records = 0;
  long long sensitive = 0;
  int firstRecord = 0;       // the lowest record number in the group
  double distortion = 0;     // the sum over its records of their cells' loss
  long long suppressed = 0;  // its records with every quasi-identifier at the top level
};

// How the released table tells the cells of each quasi-identifier apart: by label where
// labels.csv gives labels, else by value and level.
struct ReleaseLabels {
  // Per attribute, (level, code) packed by published_packCell -> the number of its label among
  // the attribute's distinct labels. Empty without labels.
  std::vector<std::unordered_map<uint64_t, int>> classOf;
  std::vector<std::vector<std::string>> text;  // per attribute, label number -> label
  bool present() const { return !classOf.empty(); }
};

// Returns the label classes of `labels` for the quasi-identifiers 0 .. q - 1.
ReleaseLabels published_labelClasses(const Labels& labels, int q);

// Returns (level, value) packed in 64 bits.
inline uint64_t published_packCell(const AttrValue& c) {
  return static_cast<uint64_t>(static_cast<uint32_t>(c.genLevel)) << 32 |
         static_cast<uint32_t>(c.value);
}

// Returns the class of a cell of attribute `a` in the released table: equal for two cells exactly
// when a reader cannot tell them apart (the same label; without labels, the same value and level).
// A cell without a label is a class of its own.
uint64_t published_cellClass(const ReleaseLabels& labels, int a, const AttrValue& cell);

// Returns the released row of cells as text: the labels joined by commas as a CSV row would hold
// them, or, without labels, the cells as V:L separated by blanks.
std::string published_rowText(const ReleaseLabels& labels, const std::vector<AttrValue>& cells);

// Returns the coded groups of a final class (final tuples with identical quasi-identifier cells),
// in order of their first record; their distortion and suppressed records are left at 0.
std::vector<PublishedGroup> published_codedGroups(const EquivalenceClass& finalEqClass, int q);
// Sets the distortion and suppressed records of coded groups from their cells (a cell outside
// its hierarchy counts as its level says).
void published_addLoss(std::vector<PublishedGroup>& coded, const GeneralizedAllTable& table);

// Returns the released groups of coded groups (in order of their first record): coded groups
// whose cells fall in the same class on every attribute form one, which keeps the cells of its
// first. Without labels they are the coded groups.
std::vector<PublishedGroup> published_release(const std::vector<PublishedGroup>& coded,
                                              const ReleaseLabels& labels);

// The verdict on a set of released groups.
struct PublishedVerdict {
  long long records = 0;           // records in the groups
  long long sensitive = 0;         // sensitive records in the groups
  long long groups = 0;
  long long breachingGroups = 0;   // groups with fewer than k records or above the bound
  long long breachingRecords = 0;
  long long smallGroups = 0;       // groups with fewer than k records
  long long overBoundGroups = 0;   // groups with more sensitive records than the bound allows
  bool tableImpossible = false;    // the records as one group break the bound
  // Groups that do not break (alpha, k) but whose sensitive share is above alpha itself (the ceiling bound
  // allows that), their records, and the largest such share as a fraction.
  long long aboveAlphaGroups = 0;
  long long aboveAlphaRecords = 0;
  long long aboveShareSensitive = 0, aboveShareRecords = 0;
};

// Returns whether a group of n records with s sensitive ones breaks (alpha, k) under `rule`.
bool published_breaks(long long n, long long s, const Config& config, AlphaRule rule);

// Judges the released groups against k and the bound of `rule`.
PublishedVerdict published_judge(const std::vector<PublishedGroup>& released, const Config& config,
                                 AlphaRule rule);

// Returns the released groups of a final class: its coded groups, with their distortion and
// suppressed records, released under `labels`.
std::vector<PublishedGroup> published_groupsOfClass(const EquivalenceClass& finalEqClass,
                                                    const Config& config,
                                                    const GeneralizedAllTable& table,
                                                    const ReleaseLabels& labels);

// Returns the verdict on the released groups of a final class: the published check that decides
// whether a run's result may be written (exit 3 when a group breaks the bound of `rule`).
PublishedVerdict published_check(const EquivalenceClass& finalEqClass, const Config& config,
                                 AlphaRule rule = AlphaRule::kCeiling,
                                 const ReleaseLabels& labels = ReleaseLabels());

// Returns the line that says how many groups hold a sensitive share above alpha within the
// ceiling bound, or "" when none does or the bound is the floor.
std::string published_aboveAlphaLine(const PublishedVerdict& verdict, const Alpha& alpha,
                                     AlphaRule rule);
