// The charts of the report page, drawn as inline SVG by the tool itself. Every chart summarises
// (bins, distinct points, a grid of cells) so that it draws a bounded number of marks whatever
// the size of the table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "alpha.h"
#include "compare.h"

// Returns text with &, <, >, " and ' escaped for HTML and SVG.
std::string htmlEscape(const std::string& text);

// Sizes beyond which the group-size histogram bins by geometrically growing widths.
constexpr long long kLinearSizes = 40;
// Distinct (n, s) pairs beyond which the sensitive-share chart draws a grid of cells instead.
constexpr size_t kMaxSharePoints = 1500;

// One bar of the group-size histogram: the groups of lo .. hi records.
struct SizeBin {
  long long lo = 0, hi = 0;
  long long groups = 0;
};

// Returns the bars of a histogram of group sizes, from min(k, smallest) to max(k, largest): one
// per size when that spans at most kLinearSizes sizes, else bars whose widths grow geometrically
// (*logScale is then set). k always begins a bar, so no bar holds groups on both sides of k.
// Returns no bar for no sizes.
std::vector<SizeBin> chart_sizeBins(const std::vector<long long>& sizes, long long k,
                                    bool* logScale);

// Returns the histogram of group sizes (records per group) with k marked, as an <svg> element
// with the given id.
std::string chart_groupSizes(const std::string& id, const std::vector<long long>& sizes,
                             long long k);

// Where a group's sensitive count stands against its bound.
enum class ShareStatus { kBelow, kAtBound, kAbove };

// One mark of the sensitive-share chart: `groups` groups of n records, s of them sensitive.
struct SharePoint {
  long long n = 0, s = 0;
  long long groups = 0;
  ShareStatus status = ShareStatus::kBelow;
};

// Returns the distinct (records, sensitive) pairs of `groups` with how many groups have each, in
// order of n, then s; each pair's status is judged by alphaBound(n, alpha, rule).
std::vector<SharePoint> chart_sharePoints(const std::vector<std::pair<long long, long long>>& groups,
                                          const Alpha& alpha, AlphaRule rule);

// Returns the chart of the groups' sensitive share s / n against their size, with the bound's
// share bound(n) / n drawn as a line, as an <svg> element with the given id.
std::string chart_sensitiveShare(const std::string& id,
                                 const std::vector<std::pair<long long, long long>>& groups,
                                 const Alpha& alpha, AlphaRule rule);

// One quasi-identifier's row of the level chart.
struct LevelBar {
  std::string name;
  std::vector<long long> records;   // records published at each level, from 0 to the top
  std::vector<std::string> labels;  // per level: the labels most published there, or empty
  double distortionShare = 0;       // the attribute's part of the distortion, 0 .. 1
};

// Returns the stacked bars of the share of records at each level, one per quasi-identifier, with
// each attribute's share of the distortion beside it, as an <svg> element with the given id.
std::string chart_levels(const std::string& id, const std::vector<LevelBar>& bars);

// Returns the chart of the drivers' distortion against their processor time, repaired and
// unrepaired results told apart, as an <svg> element with the given id. Rows without figures
// are left out.
std::string chart_compare(const std::string& id, const std::vector<CompareCsvRow>& rows);
