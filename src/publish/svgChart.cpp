/*
 * Builds SVG charts as strings: a histogram of group sizes, sensitive shares against the bound,
 * levels per quasi-identifier, and drivers compared by time and distortion. A chart function opens
 * the element with openSvg, sets up its coordinates (through Scale objects, except in
 * chart_levels), appends shapes and closes the element. Later shapes paint over earlier ones, so
 * the order of appending is part of the drawing. Some colours are written inline, others come from
 * CSS classes that the surrounding page has to style. Labels and tooltips go through htmlEscape,
 * whereas ids, classes and colours are inserted raw.
 */
#include "svgChart.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "config.h"

namespace {

// The colours carry the same sense across the charts: blue for groups within the limits or a
// passed check, red for groups that break them or a failed check.
const char* const kBlue = "#3b6ea8";
const char* const kRed = "#c0392b";
const char* const kOrange = "#d9822b";
const char* const kGrey = "#8a8f98";
const char* const kGreen = "#2e8b57";

// A mapping from data to pixels, linear or logarithmic.
struct Scale {
  double d0 = 0, d1 = 1;  // data range
  // p0 may be larger than p1. The vertical scales pass the bottom edge as p0, because SVG's y
  // grows downwards.
  double p0 = 0, p1 = 1;  // pixel range
  bool log = false;
  // Linear values outside the data range map outside the pixel range; they are not clamped. An
  // empty data range puts every value in the middle of the pixels. With d0 = 1, d1 = 100 and
  // pixels 0 to 200, the logarithmic form puts 10 at t = 0.5, pixel 100.
  double operator()(double v) const {
    double t;
    if (log) {
      // Raises values below the range to its start, which keeps the logarithm defined as long as
      // d0 is positive.
      v = std::max(v, d0);
      t = d1 > d0 ? (std::log(v) - std::log(d0)) / (std::log(d1) - std::log(d0)) : 0.5;
    } else {
      t = d1 > d0 ? (v - d0) / (d1 - d0) : 0.5;
    }
    return p0 + t * (p1 - p0);
  }
};

// Returns a step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts` parts.
double niceStep(double range, int parts) {
  // The logarithm below needs a positive range.
  if (range <= 0) return 1;
  double raw = range / parts;
  // p is the power of ten at or below the raw step. Range 230 in 5 parts gives raw 46 and p = 10,
  // and the first multiple that reaches 46 is 50.
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

// Returns the tick values of a scale: multiples of a nice step, or 1, 2, 5 times powers of ten.
std::vector<double> ticks(const Scale& s, int parts, bool integers) {
  std::vector<double> t;
  // The logarithmic form ignores `parts` and `integers`; the range alone decides its ticks.
  if (s.log) {
    const double lo = s.d0, hi = s.d1;
    std::vector<double> all, decades;
    // Starts at the power of ten at or below lo, so the filter drops ticks before the range. For 3
    // to 40 it keeps 5, 10 and 20. The small tolerances keep a tick that sits on an end of the
    // range despite rounding.
    for (double p = std::pow(10.0, std::floor(std::log10(lo))); p <= hi * 1.0001; p *= 10)
      for (double m : {1.0, 2.0, 5.0}) {
        double v = m * p;
        if (v >= lo * 0.9999 && v <= hi * 1.0001) {
          all.push_back(v);
          if (m == 1.0) decades.push_back(v);
        }
      }
    // More than ten ticks are thinned to the powers of ten, provided at least two of those exist
    // to show the scale.
    t = all.size() <= 10 || decades.size() < 2 ? all : decades;
    // A narrow range such as 6 to 9 holds none of the candidates, so its two ends serve as ticks.
    if (t.empty()) t = {lo, hi};
    return t;
  }
  double step = niceStep(s.d1 - s.d0, parts);
  // A step of 0.5 becomes 1, so that counts get no fractional or repeated labels.
  if (integers) step = std::max(1.0, std::round(step));
  // Begins at the first multiple of step inside the range. Repeated addition drifts, so the end
  // has a tolerance that saves the last tick, and a value that should be zero is set to exactly 0.
  for (double v = std::ceil(s.d0 / step) * step; v <= s.d1 + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
  return t;
}

std::string num(double v) {
  // Near-whole values print without decimals. The limit of 1e15 keeps llround within its range;
  // larger values fall through to %g.
  if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e15)
    return formatMessage("%lld", static_cast<long long>(std::llround(v)));
  return formatMessage("%g", v);
}

std::string px(double v) { return formatMessage("%.1f", v); }

std::string percent(double share) { return formatMessage("%.1f %%", 100 * share); }

// Opens an <svg> element of the given size with a title that names the chart for readers.
std::string openSvg(const std::string& id, int width, int height, const std::string& title) {
  // The id is inserted unescaped and also names the title element that aria-labelledby points to,
  // so it must be a plain identifier and unique within the page.
  return formatMessage(
             "<svg id=\"%s\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
             "viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\" role=\"img\" "
             "aria-labelledby=\"%s-title\">\n",
             id.c_str(), width, height, width, height, id.c_str()) +
         "<title id=\"" + id + "-title\">" + htmlEscape(title) + "</title>\n";
}

std::string text(double x, double y, const std::string& s, const char* anchor = "start",
                 const char* cls = nullptr) {
  std::string out = "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\"";
  // "start" is SVG's default anchor, so the attribute is left out for it.
  if (std::string(anchor) != "start") out += std::string(" text-anchor=\"") + anchor + "\"";
  if (cls) out += std::string(" class=\"") + cls + "\"";
  return out + ">" + htmlEscape(s) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* cls) {
  return "<line x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) + "\" y2=\"" + px(y2) +
         "\" class=\"" + cls + "\"/>\n";
}

// Draws the frame of a plot: the axes, their ticks and labels, and the axis titles.
std::string axes(const Scale& x, const Scale& y, const std::vector<double>& xt,
                 const std::vector<double>& yt, const std::string& xTitle,
                 const std::string& yTitle, bool yPercent) {
  std::string s;
  // Grid lines come first so that the axes drawn at the end cover the one at the bottom. With
  // yPercent, v is a share and 0.25 is labelled "25 %".
  for (double v : yt) {
    double py = y(v);
    s += line(x.p0, py, x.p1, py, "grid");
    s += text(x.p0 - 6, py + 4, yPercent ? formatMessage("%.0f %%", 100 * v) : num(v), "end");
  }
  for (double v : xt) {
    double pxv = x(v);
    // y.p0 is the bottom of the plot, so the tick mark and its label hang below the axis.
    s += line(pxv, y.p0, pxv, y.p0 + 4, "axis");
    s += text(pxv, y.p0 + 16, num(v), "middle");
  }
  s += line(x.p0, y.p0, x.p1, y.p0, "axis");
  s += line(x.p0, y.p0, x.p0, y.p1, "axis");
  s += text((x.p0 + x.p1) / 2, y.p0 + 34, xTitle, "middle", "axis-title");
  // Written by hand because text() takes no transform. Moving first and then rotating turns the
  // title about its own anchor instead of the corner of the chart.
  s += "<text class=\"axis-title\" text-anchor=\"middle\" transform=\"translate(14 " +
       px((y.p0 + y.p1) / 2) + ") rotate(-90)\">" + htmlEscape(yTitle) + "</text>\n";
  return s;
}

// One entry of a legend: a swatch drawn by `mark` at (x, y), then its text.
std::string legendEntry(double x, double y, const std::string& mark, const std::string& label) {
  // `mark` is finished markup and is passed through as it is; the label alone is escaped.
  return mark + text(x + 12, y + 4, label);
}

std::string circle(double x, double y, double r, const char* fill, const char* stroke,
                   const std::string& title = std::string()) {
  std::string s = "<circle cx=\"" + px(x) + "\" cy=\"" + px(y) + "\" r=\"" + px(r) + "\" fill=\"" +
                  fill + "\" stroke=\"" + stroke + "\"";
  if (title.empty()) return s + "/>\n";
  return s + "><title>" + htmlEscape(title) + "</title></circle>\n";
}

const char* statusColour(ShareStatus s) {
  return s == ShareStatus::kAbove ? kRed : s == ShareStatus::kAtBound ? kOrange : kBlue;
}

// Blends two colours given as 0xRRGGBB by t in 0 .. 1.
std::string blend(unsigned a, unsigned b, double t) {
  // Takes one 8-bit channel out of both colours and rounds the mix. Halfway between 0xdb (219) and
  // 0x08 (8) is 113.5, which gives 114, or 72 in hexadecimal.
  auto ch = [&](int shift) {
    double va = (a >> shift) & 255, vb = (b >> shift) & 255;
    return static_cast<int>(std::lround(va + (vb - va) * t));
  };
  return formatMessage("#%02x%02x%02x", ch(16), ch(8), ch(0));
}

// n counts bytes, not characters, and the ellipsis comes on top of it. Callers cut before
// escaping, so an entity such as &amp; is not split.
std::string cut(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = n;
  // Do not cut a UTF-8 sequence in two.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "…";
}

}  // namespace

std::string htmlEscape(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  // Working byte by byte is sound for UTF-8, whose multi-byte sequences contain none of these five
  // characters. Both quotes are covered, so the result also fits inside an attribute. Text that is
  // already escaped would be escaped twice.
  for (char c : in) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns adjoining bars that cover every size from lo to hi without gaps, including bars with no
// groups. The bars are built from a list of first sizes, each bar ending one below the next start.
// `logScale` may be null.
std::vector<SizeBin> chart_sizeBins(const std::vector<long long>& sizes, long long k,
                                    bool* logScale) {
  std::vector<SizeBin> bins;
  if (logScale) *logScale = false;
  if (sizes.empty()) return bins;
  const long long smallest = *std::min_element(sizes.begin(), sizes.end());
  const long long largest = *std::max_element(sizes.begin(), sizes.end());
  // The bars reach k when every group is smaller, so that k is always on the chart.
  const long long lo = std::max(1LL, std::min(smallest, k));
  const long long hi = std::max(largest, k);
  std::vector<long long> starts;  // each bar's first size; the last entry ends the last bar
  // One bar per size: sizes 2 to 5 give the starts 2, 3, 4, 5, 6, where 6 merely closes the last
  // bar.
  if (hi - lo + 1 <= kLinearSizes) {
    for (long long v = lo; v <= hi + 1; ++v) starts.push_back(v);
  } else {
    if (logScale) *logScale = true;
    const int parts = 30;
    // The factor by which 30 equal steps on a logarithmic axis lead from lo to hi + 1. For 1 to
    // 999 it is about 1.26.
    const double ratio = std::pow(static_cast<double>(hi + 1) / lo, 1.0 / parts);
    starts.push_back(lo);
    for (int i = 1; i < parts; ++i) starts.push_back(std::llround(lo * std::pow(ratio, i)));
    starts.push_back(hi + 1);
    // Forces a bar to begin at k, so that no bar mixes sizes below k with sizes that satisfy it.
    // chart_groupSizes relies on this when it colours a bar by its upper end.
    if (k > lo) starts.push_back(k);
    std::sort(starts.begin(), starts.end());
    // Rounding repeats small starts (1.26 becomes 1 again), and k may already be there. A
    // duplicate would make a bar whose end lies below its start.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  }
  for (size_t i = 0; i + 1 < starts.size(); ++i) bins.push_back({starts[i], starts[i + 1] - 1, 0});
  for (long long n : sizes) {
    // The bar of n is the one before the first start greater than n. This needs n >= lo, which
    // holds for sizes of at least 1; a size of 0 would have no bar before it.
    auto it = std::upper_bound(starts.begin(), starts.end(), n);
    size_t b = static_cast<size_t>(it - starts.begin()) - 1;
    ++bins[b].groups;
  }
  return bins;
}

std::string chart_groupSizes(const std::string& id, const std::vector<long long>& sizes,
                             long long k) {
  const int W = 760, H = 320;
  std::string s = openSvg(id, W, H, "Histogram of group sizes: groups by records per group, k = " +
                                        std::to_string(k));
  bool logScale = false;
  std::vector<SizeBin> bins = chart_sizeBins(sizes, k, &logScale);
  if (bins.empty()) return s + text(W / 2.0, H / 2.0, "no group", "middle") + "</svg>\n";
  long long most = 0;
  for (const SizeBin& b : bins) most = std::max(most, b.groups);
  // The axis runs to hi + 1 because a bar spans from its first size to the first size of the next,
  // which gives the last bar its width.
  Scale x{static_cast<double>(bins.front().lo), static_cast<double>(bins.back().hi + 1), 70,
          W - 20.0, logScale};
  // A tenth of headroom above the tallest bar leaves space for the count written over it.
  Scale y{0, static_cast<double>(most) * 1.1, H - 50.0, 20};
  std::vector<double> xt;
  if (logScale) {
    xt = ticks(x, 6, true);
  } else {
    // niceStep can return less than 1, which the cast turns into 0; the maximum prevents a
    // remainder by zero below.
    long long step = std::max(1LL, static_cast<long long>(niceStep(x.d1 - x.d0, 10)));
    // Labels the multiples of the step and also the first size. Bars for 3 to 25 have range 23 and
    // step 5, so the labels are 3, 5, 10, 15, 20 and 25.
    for (long long v = bins.front().lo; v <= bins.back().hi; ++v)
      if (v % step == 0 || v == bins.front().lo) xt.push_back(static_cast<double>(v));
  }
  // Ticks sit at the middle of their size's bar in the linear form.
  std::vector<double> shown = xt;
  if (!logScale)
    for (double& v : shown) v += 0.5;
  // axes() gets no x ticks, because it would print the shifted position (3.5) as the label. The
  // loop below draws at `shown` and prints the value from `xt`.
  std::string frame = axes(x, y, {}, ticks(y, 5, true), std::string("records per group") +
                                                            (logScale ? " (log scale)" : ""),
                           "groups", false);
  for (size_t i = 0; i < xt.size(); ++i) {
    frame += line(x(shown[i]), y.p0, x(shown[i]), y.p0 + 4, "axis");
    frame += text(x(shown[i]), y.p0 + 16, num(xt[i]), "middle");
  }
  s += frame;
  for (const SizeBin& b : bins) {
    if (b.groups == 0) continue;
    double x0 = x(static_cast<double>(b.lo)), x1 = x(static_cast<double>(b.hi + 1));
    // A bar of a few groups next to one of thousands stays visible.
    double top = std::min(y(static_cast<double>(b.groups)), y.p0 - 2);
    std::string range = b.lo == b.hi ? formatMessage("%lld records", b.lo)
                                     : formatMessage("%lld to %lld records", b.lo, b.hi);
    // Insetting by half a pixel on the left and taking one off the width leaves a gap between
    // bars, and a width of at least 1 keeps narrow ones visible. Red marks bars that lie wholly
    // below k.
    s += "<rect x=\"" + px(x0 + 0.5) + "\" y=\"" + px(top) + "\" width=\"" +
         px(std::max(1.0, x1 - x0 - 1)) + "\" height=\"" + px(y.p0 - top) + "\" fill=\"" +
         (b.hi < k ? kRed : kBlue) + "\"><title>" +
         htmlEscape(formatMessage("%lld group%s of %s", b.groups, b.groups == 1 ? "" : "s",
                                  range.c_str())) +
         "</title></rect>\n";
    // Counts are left off bars narrower than 16 pixels, where neighbours would overlap; the
    // tooltip still has them.
    if (x1 - x0 >= 16) s += text((x0 + x1) / 2, top - 3, std::to_string(b.groups), "middle", "small");
  }
  // The line stands at the left edge of the bar that starts at k, so the bars to its left are the
  // groups that are too small.
  double kx = x(static_cast<double>(k));
  s += line(kx, y.p0, kx, y.p1 - 6, "mark-k");
  s += text(kx + 4, y.p1 + 4, "k = " + std::to_string(k), "start", "mark-k-label");
  return s + "</svg>\n";
}

std::vector<SharePoint> chart_sharePoints(const std::vector<std::pair<long long, long long>>& groups,
                                          const Alpha& alpha, AlphaRule rule) {
  // Folds equal (records, sensitive) pairs into one point with a count, ordered by records and
  // then by sensitive ones. The pairs (5, 1), (5, 1), (6, 2) give two points, with counts 2 and 1.
  std::map<std::pair<long long, long long>, long long> count;
  for (const auto& g : groups) ++count[g];
  std::vector<SharePoint> points;
  points.reserve(count.size());
  for (const auto& [ns, c] : count) {
    SharePoint p{ns.first, ns.second, c, ShareStatus::kBelow};
    // The bound depends on the group's size, so it is worked out per point. A group exactly at it
    // is allowed but gets a status of its own.
    long long bound = alphaBound(p.n, alpha, rule);
    p.status = p.s > bound ? ShareStatus::kAbove : p.s == bound ? ShareStatus::kAtBound
                                                                : ShareStatus::kBelow;
    points.push_back(p);
  }
  return points;
}

std::string chart_sensitiveShare(const std::string& id,
                                 const std::vector<std::pair<long long, long long>>& groups,
                                 const Alpha& alpha, AlphaRule rule) {
  const int W = 760, H = 380;
  const char* ruleName = alpha_ruleName(rule);
  std::string s = openSvg(id, W, H,
                          std::string("Sensitive share of each group against its size, with the "
                                      "bound's share ") +
                              ruleName + "(n x alpha) / n");
  std::vector<SharePoint> points = chart_sharePoints(groups, alpha, rule);
  if (points.empty()) return s + text(W / 2.0, H / 2.0, "no group", "middle") + "</svg>\n";
  long long nMin = points.front().n, nMax = nMin;
  for (const SharePoint& p : points) {
    nMin = std::min(nMin, p.n);
    nMax = std::max(nMax, p.n);
  }
  // Kept at 1 or more so that the logarithmic axis has a positive start.
  nMin = std::max(1LL, nMin);
  // Sizes that spread over more than a factor of 30 would crowd the small groups at the left of a
  // linear axis.
  const bool logScale = nMax > 30 * nMin;
  Scale x{logScale ? nMin * 0.9 : std::max(0.0, nMin - 1.0), logScale ? nMax * 1.1 : nMax + 1.0,
          70, W - 20.0, logScale};
  // Ending at 1.05 instead of 1 keeps the points of wholly sensitive groups inside the frame.
  Scale y{0, 1.05, H - 80.0, 20};
  s += axes(x, y, ticks(x, 8, true), {0, 0.25, 0.5, 0.75, 1.0},
            std::string("records in the group") + (logScale ? " (log scale)" : ""),
            "sensitive share", true);

  // alpha itself, and the bound's share bound(n) / n drawn one point per pixel column at most.
  double alphaShare = static_cast<double>(alpha.num);
  // Alpha is held as a whole number and a count of decimals: num 25 with scale 2 gives 0.25. A
  // negative scale is drawn as a share of 1.
  for (int i = 0; i < alpha.scale; ++i) alphaShare /= 10;
  if (alpha.scale < 0) alphaShare = 1;
  if (alphaShare <= 1.05) s += line(x.p0, y(alphaShare), x.p1, y(alphaShare), "alpha-line");
  std::string path;
  double lastPx = -1;
  // The curve exists for whole sizes, so it starts at the first one inside the axis, and at no
  // less than 1 because the share divides by n.
  long long first = std::max(1LL, static_cast<long long>(std::ceil(x.d0)));
  long long last = static_cast<long long>(std::floor(x.d1));
  for (long long n = first; n <= last;) {
    double share = static_cast<double>(alphaBound(n, alpha, rule)) / static_cast<double>(n);
    double pxn = x(static_cast<double>(n));
    // The first point opens the path with "M" and later ones extend it with "L". Shares above the
    // axis are held at its top edge.
    path += (path.empty() ? "M" : " L") + px(pxn) + " " + px(y(std::min(share, 1.05)));
    lastPx = pxn;
    // Next n at least a pixel further on.
    long long next = n + 1;
    // On a logarithmic axis one pixel can span many sizes, so candidates grow by about 1 % instead
    // of 1. Below 100 the integer product next * 101 / 100 equals next, and the next + 1 in the
    // maximum keeps the loop moving.
    if (logScale) {
      while (next <= last && x(static_cast<double>(next)) - lastPx < 1) next = std::max(next + 1, next * 101 / 100);
    } else {
      while (next <= last && x(static_cast<double>(next)) - lastPx < 1) ++next;
    }
    n = next;
  }
  s += "<path d=\"" + path + "\" class=\"bound-line\"/>\n";

  // Indexed by the numeric value of ShareStatus, so the legend relies on kBelow, kAtBound and
  // kAbove being 0, 1 and 2. It counts groups, not distinct points.
  long long groupsAt[3] = {0, 0, 0};
  for (const SharePoint& p : points) groupsAt[static_cast<int>(p.status)] += p.groups;
  if (points.size() <= kMaxSharePoints) {
    // Points at the bound or above it last, so that nothing hides them.
    for (ShareStatus pass : {ShareStatus::kBelow, ShareStatus::kAtBound, ShareStatus::kAbove})
      for (const SharePoint& p : points) {
        if (p.status != pass) continue;
        // The area grows roughly with the number of groups: 1 group gives a radius of 2.8, 25 give
        // 5.2, and from about 94 on the cap of 8 applies.
        double r = std::min(8.0, 2.2 + std::sqrt(static_cast<double>(p.groups)) * 0.6);
        s += circle(x(static_cast<double>(p.n)),
                    y(static_cast<double>(p.s) / static_cast<double>(p.n)), r,
                    statusColour(p.status), "none",
                    formatMessage("%lld group%s of %lld records with %lld sensitive (bound %lld)",
                                  p.groups, p.groups == 1 ? "" : "s", p.n, p.s,
                                  alphaBound(p.n, alpha, rule)));
      }
  } else {
    // Too many distinct pairs: one square per cell of a grid, coloured by its worst group.
    const int cols = 60, rows = 30;
    // Keyed by column and row, with row 0 at the bottom. Cells without a point are not created and
    // draw nothing.
    std::map<std::pair<int, int>, std::pair<long long, ShareStatus>> cells;
    for (const SharePoint& p : points) {
      double share = static_cast<double>(p.s) / static_cast<double>(p.n);
      // Clamping puts a point on the right edge, which would fall in column 60, into the last
      // column, 59.
      int c = std::clamp(static_cast<int>((x(static_cast<double>(p.n)) - x.p0) / (x.p1 - x.p0) * cols), 0, cols - 1);
      // Divided by 1.05, the top of the y axis, so that rows line up with it: share 0.5 falls in
      // row 14 of 30.
      int r = std::clamp(static_cast<int>(share / 1.05 * rows), 0, rows - 1);
      auto& cell = cells[{c, r}];
      cell.first += p.groups;
      // Keeping the worst status relies on the enumerators rising from kBelow to kAbove. One group
      // above the bound turns the whole cell red.
      cell.second = std::max(cell.second, p.status);
    }
    const double cw = (x.p1 - x.p0) / cols, ch = (y.p0 - y.p1) / rows;
    for (const auto& [cr, cell] : cells) {
      // An SVG rectangle is placed by its top edge, hence row + 1. Opacity rises with the
      // logarithm of the count: 9 groups give 0.50 and 999 give 0.80.
      s += "<rect x=\"" + px(x.p0 + cr.first * cw) + "\" y=\"" + px(y.p0 - (cr.second + 1) * ch) +
           "\" width=\"" + px(cw) + "\" height=\"" + px(ch) + "\" fill=\"" +
           statusColour(cell.second) + "\" fill-opacity=\"" +
           formatMessage("%.2f", std::min(1.0, 0.35 + 0.15 * std::log10(1.0 + cell.first))) +
           "\"><title>" + htmlEscape(formatMessage("%lld groups", cell.first)) +
           "</title></rect>\n";
    }
  }
  double ly = H - 22.0;
  s += legendEntry(70, ly, circle(70, ly, 4, kBlue, "none"),
                   formatMessage("below the bound: %lld", groupsAt[0]));
  s += legendEntry(250, ly, circle(250, ly, 4, kOrange, "none"),
                   formatMessage("at the bound: %lld", groupsAt[1]));
  s += legendEntry(410, ly, circle(410, ly, 4, kRed, "none"),
                   formatMessage("above it: %lld", groupsAt[2]));
  s += legendEntry(540, ly, line(534, ly, 546, ly, "bound-line"),
                   std::string(ruleName) + "(n x alpha) / n");
  s += legendEntry(540, ly + 14, line(534, ly + 14, 546, ly + 14, "alpha-line"),
                   "alpha = " + alpha.text);
  return s + "</svg>\n";
}

std::string chart_levels(const std::string& id, const std::vector<LevelBar>& bars) {
  const int W = 760;
  const double nameW = 150, barX = 160, barW = 380, dX = 580, dW = 110;
  int height = 44;
  // The height goes into the opening tag, so it is added up before drawing. The sum must match how
  // far y advances below: 38 per attribute and 13 per level in use. Attributes with 2 and 3 used
  // levels give 44 + 64 + 77 = 185.
  for (const LevelBar& b : bars) {
    int lines = 0;
    for (long long r : b.records) lines += r > 0;
    height += 38 + 13 * lines;
  }
  std::string s = openSvg(id, W, height,
                          "Share of records published at each level of every quasi-identifier, and "
                          "each attribute's share of the distortion");
  s += text(barX, 16, "records at each level (light: raw values, dark: the top)", "start",
            "axis-title");
  // The distortion bars run to a round share just above the largest, so that they can be told
  // apart when every share is small.
  double largest = 0;
  for (const LevelBar& b : bars) largest = std::max(largest, b.distortionShare);
  // Rounds the largest share up to the next tenth, between 0.1 and 1: 0.23 gives 0.3. Subtracting
  // 1e-9 keeps a share of 0.3 from being pushed to 0.4 by rounding error.
  const double full = std::min(1.0, std::max(0.1, std::ceil(largest * 10 - 1e-9) / 10));
  s += text(dX, 16, "share of the distortion", "start", "axis-title");
  s += text(dX, 29, formatMessage("bars from 0 to %.0f %%", 100 * full), "start", "small");
  double y = 38;
  for (const LevelBar& b : bars) {
    long long total = 0;
    for (long long r : b.records) total += r;
    // `labels` is indexed with the same l as `records`, so it needs an entry, possibly empty, for
    // each level that has records.
    const size_t levels = b.records.size();
    s += text(nameW, y + 13, cut(b.name, 22), "end");
    double at = barX;
    for (size_t l = 0; l < levels; ++l) {
      // Skipping empty levels leaves `at` unchanged, so the segments stay joined.
      if (b.records[l] == 0 || total == 0) continue;
      double share = static_cast<double>(b.records[l]) / static_cast<double>(total);
      double w = share * barW;
      // The shade follows the level's place in the hierarchy, not its share. An attribute with a
      // single level gets the lightest shade.
      double t = levels > 1 ? static_cast<double>(l) / static_cast<double>(levels - 1) : 0;
      std::string colour = blend(0xdbe9f6, 0x08306b, t);
      s += "<rect x=\"" + px(at) + "\" y=\"" + px(y) + "\" width=\"" + px(w) +
           "\" height=\"18\" fill=\"" + colour + "\" stroke=\"#ffffff\" stroke-width=\"0.5\"><title>" +
           htmlEscape(b.name + formatMessage(", level %zu: %lld records (", l, b.records[l]) +
                      percent(share) + ")" + (b.labels[l].empty() ? "" : ": " + b.labels[l])) +
           "</title></rect>\n";
      // A segment under 26 pixels has no room for its label; the lines below the bar name that
      // level anyway.
      if (w >= 26)
        s += text(at + w / 2, y + 13, formatMessage("L%zu", l), "middle",
                  t > 0.5 ? "in-bar light" : "in-bar");
      at += w;
    }
    s += "<rect x=\"" + px(barX) + "\" y=\"" + px(y) + "\" width=\"" + px(barW) +
         "\" height=\"18\" class=\"outline\"/>\n";
    // Drawn relative to `full`, not to 1, and held within the outline. The percentage printed
    // beside it is the true share.
    s += "<rect x=\"" + px(dX) + "\" y=\"" + px(y + 3) + "\" width=\"" +
         px(std::max(0.0, std::min(1.0, b.distortionShare / full)) * dW) + "\" height=\"12\" fill=\"" +
         kOrange + "\"/>\n";
    s += "<rect x=\"" + px(dX) + "\" y=\"" + px(y + 3) + "\" width=\"" + px(dW) +
         "\" height=\"12\" class=\"outline\"/>\n";
    s += text(dX + dW + 6, y + 13, percent(b.distortionShare));
    double ly = y + 34;
    for (size_t l = 0; l < levels; ++l) {
      // Has to skip the same levels as the height sum above, or the text would run past the chart.
      if (b.records[l] == 0) continue;
      double share = total > 0 ? static_cast<double>(b.records[l]) / static_cast<double>(total) : 0;
      std::string what = formatMessage("L%zu", l);
      // With a single level, 0 is both ends of the hierarchy and is called raw, not top.
      if (l == 0) what += " raw";
      else if (l + 1 == levels) what += " top";
      what += ": " + percent(share);
      if (!b.labels[l].empty()) what += " · " + b.labels[l];
      s += text(barX, ly, cut(what, 110), "start", "small");
      ly += 13;
    }
    // Takes back the 34 that placed the first line and adds the 38 counted per attribute, so y
    // advances by 38 plus 13 per line.
    y = ly - 34 + 38;
  }
  return s + "</svg>\n";
}

std::string chart_compare(const std::string& id, const std::vector<CompareCsvRow>& rows) {
  const int W = 760, H = 380;
  // Wall-clock time where every drawn row has it (a run on many threads spends more processor
  // time than it takes); processor time for a comparison written without it.
  bool wall = false;
  // Together the two loops give true when there is a row to draw and no drawn row lacks a
  // wall-clock time. Rows without a distortion are not drawn and have no say.
  for (const CompareCsvRow& r : rows)
    if (r.hasDistortion) wall = r.hasWall;
  for (const CompareCsvRow& r : rows)
    if (r.hasDistortion && !r.hasWall) wall = false;
  auto seconds = [wall](const CompareCsvRow& r) { return wall ? r.wallSeconds : r.userSeconds; };
  std::string s = openSvg(id, W, H,
                          wall ? "Distortion of each driver's result against its wall-clock time"
                               : "Distortion of each driver's result against its processor time");
  double tMin = 0, tMax = 0, dMax = 0;
  bool any = false, anyRepaired = false, anyPlain = false;
  for (const CompareCsvRow& r : rows) {
    if (!r.hasDistortion) continue;
    // Times below 0.01 s are raised to it, which keeps the logarithmic axis positive. The drawing
    // loop applies the same floor, so marks and axis agree.
    double t = std::max(seconds(r), 0.01);
    tMin = any ? std::min(tMin, t) : t;
    tMax = any ? std::max(tMax, t) : t;
    dMax = std::max(dMax, r.distortion);
    if (r.repaired) {
      // The axis must reach the repaired result as well, since both values are drawn for such a
      // row.
      dMax = std::max(dMax, r.repairedDistortion);
      anyRepaired = true;
    } else {
      anyPlain = true;
    }
    any = true;
  }
  if (!any) return s + text(W / 2.0, H / 2.0, "no driver printed its figures", "middle") + "</svg>\n";
  const bool logScale = tMax > 20 * tMin;
  // The right margin of 110 leaves space for driver names, which are written to the right of their
  // marks. The lower limit of 0.1 s keeps a linear axis readable when all runs are very short.
  Scale x{logScale ? tMin / 1.5 : 0, logScale ? tMax * 1.5 : std::max(tMax * 1.15, 0.1), 80,
          W - 110.0, logScale};
  // A top of at least 1 gives the axis a real range even when every distortion is zero.
  Scale y{0, std::max(dMax * 1.1, 1.0), H - 80.0, 20};
  s += axes(x, y, ticks(x, 6, false), ticks(y, 5, false),
            std::string(wall ? "wall-clock time, seconds" : "user (processor) time, seconds") +
                (logScale ? " (log scale)" : ""),
            "distortion",
            false);
  for (const CompareCsvRow& r : rows) {
    if (!r.hasDistortion) continue;
    // Any other verdict, an empty one included, counts as not passed and gives a hollow mark with
    // a red edge.
    const bool passed = r.check == "passed";
    double px0 = x(std::max(seconds(r), 0.01));
    double py = y(r.distortion);
    std::string figures = formatMessage("%s: distortion %.4f, %.2f s %s, check %s", r.driver.c_str(),
                                        r.distortion, seconds(r), wall ? "wall" : "user",
                                        r.check.empty() ? "-" : r.check.c_str());
    if (r.repaired) {
      // The driver's own result, then where the repair took it.
      double ry = y(r.repairedDistortion);
      // Drawn before the two marks so that they cover its ends. Both marks share one x, because
      // the row has one time for the run.
      s += line(px0, py, px0, ry, "repair-arrow");
      // Always grey, because the check's verdict belongs to the repaired result, which the square
      // shows.
      s += circle(px0, py, 5, "#ffffff", kGrey,
                  formatMessage("%s before repair: distortion %.4f", r.driver.c_str(), r.distortion));
      s += "<rect x=\"" + px(px0 - 5) + "\" y=\"" + px(ry - 5) +
           "\" width=\"10\" height=\"10\" fill=\"" + (passed ? kGreen : "#ffffff") +
           "\" stroke=\"" + (passed ? kGreen : kRed) + "\" stroke-width=\"2\"><title>" +
           htmlEscape(formatMessage("%s after repair: distortion %.4f, check %s", r.driver.c_str(),
                                    r.repairedDistortion, r.check.empty() ? "-" : r.check.c_str())) +
           "</title></rect>\n";
      s += text(px0 + 9, ry + 4, r.driver);
    } else {
      // Written out because circle() sets no stroke width. The tooltip carries the full figures,
      // with "-" for a missing verdict.
      s += "<circle cx=\"" + px(px0) + "\" cy=\"" + px(py) + "\" r=\"5\" fill=\"" +
           (passed ? kBlue : "#ffffff") + "\" stroke=\"" + (passed ? kBlue : kRed) +
           "\" stroke-width=\"2\"><title>" + htmlEscape(figures) + "</title></circle>\n";
      s += text(px0 + 9, py + 4, r.driver);
    }
  }
  // The legend explains just the kinds of mark that occur. The row for repaired results moves down
  // 16 pixels when the plain row is there, and otherwise takes its place.
  double ly = H - 22.0;
  if (anyPlain) {
    s += legendEntry(80, ly, circle(80, ly, 5, kBlue, kBlue), "passed check");
    s += legendEntry(210, ly, circle(210, ly, 5, "#ffffff", kRed),
                     "not publishable (no table, or check failed)");
    ly += 16;
  }
  if (anyRepaired) {
    s += legendEntry(80, ly, circle(80, ly, 5, "#ffffff", kGrey), "before repair");
    s += legendEntry(210, ly,
                     "<rect x=\"205\" y=\"" + px(ly - 5) + "\" width=\"10\" height=\"10\" fill=\"" +
                         kGreen + "\"/>\n",
                     "after repair (--repair), passed check");
    s += legendEntry(460, ly,
                     "<rect x=\"455\" y=\"" + px(ly - 5) +
                         "\" width=\"10\" height=\"10\" fill=\"#ffffff\" stroke=\"" + kRed +
                         "\" stroke-width=\"2\"/>\n",
                     "after repair, not publishable");
  }
  return s + "</svg>\n";
}
