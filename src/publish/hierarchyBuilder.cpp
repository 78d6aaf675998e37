/*
 * Turns a recipe such as "intervals:5,10,20" and a column's cells into hierarchy rows: the raw
 * value, its coarser labels, then "*". Parsing checks the recipe's text and fills a
 * HierarchyRecipe; building drops repeated cells, sets the missing ones apart, sorts the rest and
 * hands them to the builder of the recipe's kind; formatting writes the rows as CSV text. The
 * builders rely on what parsing has refused, such as widths that do not nest or masks that do not
 * grow, so a recipe should come from the parser. Numbers are compared as scaled integers, so
 * bracket edges carry no rounding.
 */
#include "hierarchyBuilder.h"

#include <csv.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "error.h"

namespace {

// Status 2 marks a fault in the recipe's own text; faults in the column's values go through
// badValues, which passes no status.
[[noreturn]] void usage(const std::string& message) { throw AlphakError(message, 2); }

// Returns the first 5 values quoted, then a count of the rest: "'a', 'b' and 3 more".
std::string listValues(const std::vector<std::string>& values) {
  constexpr size_t kListed = 5;
  std::string s;
  for (size_t i = 0; i < values.size() && i < kListed; ++i)
    s += (i ? ", " : "") + quoteCut(values[i]);
  if (values.size() > kListed) s += formatMessage(" and %zu more", values.size() - kListed);
  return s;
}

bool allDigits(std::string_view s) {
  // Empty text is refused, which is what makes readDecimal reject ".5" and "-".
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ----- exact decimal numbers, as integers scaled by 10^scale

// A number as written: "-12.50" is negative, whole "12", fraction "50".
struct Decimal {
  bool negative = false;
  std::string whole, fraction;
};

// Reads -?[0-9]+(\.[0-9]+)?; returns false on anything else.
bool readDecimal(std::string_view s, Decimal& d) {
  // Clears the sign and fraction that a reused Decimal may still hold from an earlier number.
  d = Decimal();
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  d.whole = std::string(s.substr(0, dot));
  if (dot != std::string_view::npos) d.fraction = std::string(s.substr(dot + 1));
  if (!allDigits(d.whole)) return false;
  // Both "5" and "5." leave the fraction empty; the test for the dot is what lets the first pass
  // and refuses the second.
  if (dot != std::string_view::npos && !allDigits(d.fraction)) return false;
  return true;
}

// Numbers of up to 17 digits in all stay exact in 64 bits, with room for a bracket's end.
constexpr int kMaxDigits = 17;

// Returns the number scaled by 10^scale, or false when it needs more than kMaxDigits digits.
// Requires: d.fraction.size() <= scale.
bool scaled(const Decimal& d, int scale, int64_t& out) {
  // Leading zeros of the whole part do not count towards the limit: "007.5" at scale 2 becomes
  // "750". A plain "0" at scale 0 leaves no digits and gives 0.
  size_t lead = d.whole.find_first_not_of('0');
  std::string digits = lead == std::string::npos ? "" : d.whole.substr(lead);
  digits += d.fraction + std::string(scale - d.fraction.size(), '0');
  // The padding zeros count too, so a whole number of 16 digits is refused at scale 2. With at
  // most 17 digits the loop below stays under 10^17 and cannot overflow.
  if (digits.size() > kMaxDigits) return false;
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  out = d.negative ? -v : v;
  return true;
}

// Writes a scaled number with the fewest fraction digits that show it exactly.
std::string formatScaled(int64_t v, int scale) {
  std::string s = v < 0 ? "-" : "";
  // The sign is split off so that division and remainder work on the magnitude: -250 at scale 2
  // gives "-", 2 and "50", written "-2.5".
  uint64_t a = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  uint64_t unit = 1;
  for (int i = 0; i < scale; ++i) unit *= 10;
  s += std::to_string(a / unit);
  std::string frac = std::to_string(a % unit);
  // Restores the zeros that the remainder lost: 1205 at scale 2 leaves 5, padded to "05" for
  // "12.05". Requires a scale of at least 1, since a remainder of 0 still prints as one digit;
  // buildIntervals calls this only when there are decimals.
  frac = std::string(scale - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) s += "." + frac;
  return s;
}

int64_t floorDiv(int64_t a, int64_t b) {
  // Integer division cuts towards zero, which would put -3 and 3 in the same bracket of width 5.
  // Rounding down gives -1 for -3, so its bracket starts at -5. Requires b to be nonzero, which
  // parsing ensures by refusing zero widths.
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ----- dates

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads YYYY-MM-DD of a day that exists; returns false on anything else.
bool readDate(const std::string& s, int& year, int& month) {
  // Fixing the length first keeps the substrings below within the text, and the digit checks mean
  // std::stoi cannot fail.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  std::string_view v(s);
  if (!allDigits(v.substr(0, 4)) || !allDigits(v.substr(5, 2)) || !allDigits(v.substr(8, 2)))
    return false;
  year = std::stoi(s.substr(0, 4));
  month = std::stoi(s.substr(5, 2));
  int day = std::stoi(s.substr(8, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // The leap day is added for February only: 2024-02-29 passes, 2023-02-29 and 1900-02-29 do not.
  // The day is checked but not returned, as no level needs it.
  return day <= kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

// A name's position is the level number kept in dateLevels. The parser compares these numbers to
// enforce the order from fine to coarse, and buildDates picks its labels by them, so the order
// here must not change alone.
const char* const kDateLevelNames[] = {"month", "year", "decade"};

// ----- recipe parsing

std::vector<std::string> splitCommas(const std::string& s) {
  // Empty parts are kept, so "5,,10" and "" reach the callers' checks and are refused there. The
  // result holds at least one part, hence a parsed mask recipe has at least one count and
  // buildMask may call masks.back().
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    size_t comma = s.find(',', pos);
    parts.push_back(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return parts;
    pos = comma + 1;
  }
}

// Counts UTF-8 characters: every byte that does not continue a sequence starts one.
size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the byte offset of the character at index `chars`.
size_t byteOfCharacter(const std::string& s, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) return i;
  // Reached when the text has no character at that index; its end is then the offset. In "é12",
  // index 1 is byte 2, since "é" takes two bytes in UTF-8.
  return s.size();
}

}  // namespace

bool hierarchy_isBuilder(const std::string& text) {
  // Only the start of the text counts, so a bare "mask:" is a builder too and fails later in
  // parsing instead of being taken for a file name.
  for (const char* prefix : {"intervals:", "mask:", "dates:"})
    if (text.rfind(prefix, 0) == 0) return true;
  return text == "top";
}

HierarchyRecipe hierarchy_parseRecipe(const std::string& context, const std::string& column,
                                  const std::string& text) {
  HierarchyRecipe recipe;
  recipe.text = text;
  // The kind is still kFile here, so a file name comes back with nothing but its text set.
  if (!hierarchy_isBuilder(text)) return recipe;
  const std::string at = context + " " + column + "=" + text + ": ";
  if (text == "top") {
    recipe.kind = BuilderKind::kTop;
    return recipe;
  }
  size_t colon = text.find(':');
  std::string kind = text.substr(0, colon), args = text.substr(colon + 1);
  if (kind == "intervals") {
    recipe.kind = BuilderKind::kIntervals;
    // The start is cut off before the commas are split, or the last width would contain it:
    // "5,10@2" gives widths 5 and 10 and start 2. Without '@' the start stays "0". Checking it
    // here lets buildIntervals read it again without testing the result.
    size_t atSign = args.find('@');
    if (atSign != std::string::npos) {
      recipe.start = args.substr(atSign + 1);
      args = args.substr(0, atSign);
      Decimal d;
      if (!readDecimal(recipe.start, d))
        usage(at + "the start after '@' must be a number, like @0 or @-2.5\n");
    }
    Decimal prev;
    for (const std::string& w : splitCommas(args)) {
      Decimal d;
      // The last test catches zero in forms such as "0" and "0.00"; a zero width would later be a
      // divisor.
      if (!readDecimal(w, d) || d.negative || w.find_first_not_of("0.") == std::string::npos)
        usage(at + "each width must be a positive number (" + quoteCut(w) +
              " is not), like intervals:5,10,20\n");
      if (!recipe.widths.empty()) {
        // Whether w is a larger multiple of the width before, exactly, at the finer scale.
        int scale = static_cast<int>(std::max(d.fraction.size(), prev.fraction.size()));
        int64_t a = 0, b = 0;
        if (!scaled(d, scale, a) || !scaled(prev, scale, b))
          usage(at + "a width has more than 17 digits\n");
        // With 5 then 12, the bracket 10-14 would straddle 0-11 and 12-23; the remainder 2 refuses
        // it. 2.5 then 10 compares 25 with 100 and passes. A repeated width leaves no remainder,
        // so the size test is needed as well. Checking neighbours is enough, because a multiple of
        // a multiple is a multiple.
        if (a <= b || a % b != 0)
          usage(at + "each width must be a larger multiple of the one before (" + w +
                " after " + recipe.widths.back() +
                " is not), so that every bracket lies in one of the next level\n");
      }
      recipe.widths.push_back(w);
      prev = d;
    }
    return recipe;
  }
  if (kind == "mask") {
    recipe.kind = BuilderKind::kMask;
    for (const std::string& n : splitCommas(args)) {
      // The limit of 6 digits is tested before std::stoi, which would throw on a number too large
      // for an int.
      if (!allDigits(n) || n.size() > 6 || std::stoi(n) < 1)
        usage(at + "each count must be a whole number of characters from 1 (" + quoteCut(n) +
              " is not), like mask:1,2,3\n");
      int v = std::stoi(n);
      if (!recipe.masks.empty() && v <= recipe.masks.back())
        usage(at + "each count must be larger than the one before (" + n + " follows " +
              std::to_string(recipe.masks.back()) + ")\n");
      recipe.masks.push_back(v);
    }
    return recipe;
  }
  // Only the dates builder can arrive here: the other kinds have returned above.
  recipe.kind = BuilderKind::kDates;
  for (const std::string& name : splitCommas(args)) {
    int level = -1;
    for (int i = 0; i < 3; ++i)
      if (name == kDateLevelNames[i]) level = i;
    if (level < 0)
      usage(at + "the levels of dates: are month, year and decade (" + quoteCut(name) +
            " is none of them), like dates:month,year\n");
    // Comparing with the last level refuses both "year,month" and "year,year", while a gap such as
    // "month,decade" is allowed.
    if (!recipe.dateLevels.empty() && level <= recipe.dateLevels.back())
      usage(at + "the levels must stand in the order month, year, decade, each once\n");
    recipe.dateLevels.push_back(level);
  }
  return recipe;
}

namespace {

// What every builder has to say about values it cannot take.
[[noreturn]] void badValues(const std::string& source, const std::string& column,
                            const HierarchyRecipe& recipe, const std::string& what,
                            const std::vector<std::string>& bad, const std::string& advice) {
  throw AlphakError(formatMessage("%s: column %s (%s): %s %s: %s; %s\n", source.c_str(),
                                  column.c_str(), recipe.text.c_str(),
                                  counted(static_cast<long long>(bad.size()), "value").c_str(),
                                  what.c_str(), listValues(bad).c_str(), advice.c_str()));
}

// The advice for values that are not of the builder's kind: one that looks like a marker of a
// missing cell is suggested as one.
std::string notOfKindAdvice(const std::vector<std::string>& bad) {
  // Requires a nonempty list. The first bad value alone decides the advice.
  const std::string& first = bad[0];
  // Up to three bytes without an ASCII letter or digit look like a marker, such as "?", "-" or the
  // empty cell; "NA" does not.
  bool marker = first.size() <= 3 &&
                std::none_of(first.begin(), first.end(), [](char c) {
                  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                });
  std::string quoted = "'" + first + "'";
  if (first.empty()) quoted = "''";
  if (marker)
    return "give --missing " + quoted + " if " + quoted +
           " marks a missing cell, or a hierarchy file for this column";
  return "give a hierarchy file for this column";
}

// Puts a column of numbers in numeric order (equal numbers written differently in byte order);
// leaves any other column, and numbers too long to compare exactly, in byte order.
void sortNumbers(std::vector<std::string>& values) {
  std::vector<Decimal> nums(values.size());
  size_t scale = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // Returning early leaves the caller's order as it was, because nothing is moved until each
    // value has been read and scaled.
    if (!readDecimal(values[i], nums[i])) return;
    scale = std::max(scale, nums[i].fraction.size());
  }
  std::vector<std::pair<int64_t, size_t>> order(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    order[i].second = i;
    if (!scaled(nums[i], static_cast<int>(scale), order[i].first)) return;
  }
  // Equal numbers fall back to their index. The values arrive in byte order, so "05" stays before
  // "5"; an unsorted input would lose that rule.
  std::sort(order.begin(), order.end());
  std::vector<std::string> sorted;
  sorted.reserve(values.size());
  for (const auto& [v, i] : order) sorted.push_back(std::move(values[i]));
  values = std::move(sorted);
}

HierarchyRows buildIntervals(const std::string& source, const std::string& column,
                             const HierarchyRecipe& recipe,
                             const std::vector<std::string>& values) {
  std::vector<Decimal> nums(values.size());
  std::vector<std::string> bad;
  for (size_t i = 0; i < values.size(); ++i)
    if (!readDecimal(values[i], nums[i])) bad.push_back(values[i]);
  if (!bad.empty())
    badValues(source, column, recipe, bad.size() == 1 ? "is not a number" : "are not numbers", bad,
              notOfKindAdvice(bad));

  // Integers get "lo-hi" brackets; a decimal anywhere makes every bracket "[lo, hi)".
  std::vector<Decimal> widths(recipe.widths.size());
  for (size_t l = 0; l < widths.size(); ++l) readDecimal(recipe.widths[l], widths[l]);
  Decimal start;
  readDecimal(recipe.start, start);
  // One scale, the longest fraction among start, widths and values, makes the integers comparable:
  // with "7.5" present, a width of 5 becomes 50. A fraction of zeros counts too, so a single "5.0"
  // switches the whole column to the decimal form.
  size_t scale = start.fraction.size();
  for (const Decimal& d : widths) scale = std::max(scale, d.fraction.size());
  for (const Decimal& d : nums) scale = std::max(scale, d.fraction.size());
  const bool decimal = scale > 0;

  const int s = static_cast<int>(scale);
  std::vector<int64_t> w(widths.size());
  int64_t origin = 0;
  bool fits = scaled(start, s, origin);
  for (size_t l = 0; l < w.size(); ++l) fits = scaled(widths[l], s, w[l]) && fits;
  std::vector<std::pair<int64_t, size_t>> order(values.size());  // scaled value, index
  for (size_t i = 0; i < values.size(); ++i) {
    order[i].second = i;
    // The list is empty again at this point, since values that are not numbers have already
    // thrown.
    if (!scaled(nums[i], s, order[i].first)) bad.push_back(values[i]);
  }
  if (!fits || !bad.empty())
    badValues(source, column, recipe, bad.size() == 1 ? "has" : "have", bad,
              formatMessage("more than %d digits in all (with the widths' decimals) cannot be "
                            "bracketed exactly; give a hierarchy file for this column",
                            kMaxDigits));
  // Numeric order; equal numbers written differently ("5", "05") in byte order.
  std::sort(order.begin(), order.end());

  HierarchyRows rows;
  rows.reserve(values.size());
  for (const auto& [v, i] : order) {
    std::vector<std::string> row{values[i]};
    for (int64_t width : w) {
      // For 17 with start 0 and width 5, the quotient is 3 and the bracket "15-19"; width 10 gives
      // "10-19". For 7.5 at scale 1, 75 and width 50 give "[5, 10)". Every width counts from the
      // same origin, which together with the nesting widths puts each bracket inside one of the
      // next level.
      int64_t lo = origin + floorDiv(v - origin, width) * width;
      row.push_back(decimal ? "[" + formatScaled(lo, s) + ", " + formatScaled(lo + width, s) + ")"
                            : std::to_string(lo) + "-" + std::to_string(lo + width - 1));
    }
    row.push_back("*");
    rows.push_back(std::move(row));
  }
  return rows;
}

HierarchyRows buildMask(const std::string& source, const std::string& column,
                        const HierarchyRecipe& recipe, const std::vector<std::string>& values) {
  // The codes' length is the most common one (the shorter of a tie); the others are listed.
  std::vector<size_t> lengths(values.size());
  std::vector<std::pair<size_t, size_t>> tally;  // length, values
  for (size_t i = 0; i < values.size(); ++i) {
    lengths[i] = characters(values[i]);
    auto it = std::find_if(tally.begin(), tally.end(),
                           [&](const auto& t) { return t.first == lengths[i]; });
    if (it == tally.end()) tally.push_back({lengths[i], 1});
    else ++it->second;
  }
  size_t length = 0, most = 0;
  // Lengths 5, 5, 4 and 4 tie at two values each, and 4 is chosen whichever was seen first.
  for (const auto& [len, n] : tally)
    if (n > most || (n == most && len < length)) length = len, most = n;
  std::vector<std::string> bad;
  for (size_t i = 0; i < values.size(); ++i)
    if (lengths[i] != length) bad.push_back(values[i]);
  if (!bad.empty())
    badValues(source, column, recipe,
              formatMessage("%s not %s long like the others",
                            bad.size() == 1 ? "is" : "are",
                            counted(static_cast<long long>(length), "character").c_str()),
              bad,
              "mask: needs codes of one length; give a hierarchy file for codes of several "
              "lengths" + (bad.size() == 1 && notOfKindAdvice(bad).rfind("give --", 0) == 0
                               ? ", or --missing '" + bad[0] + "' if it marks a missing cell"
                               : std::string()));
  // The counts ascend, so the last is the largest. Masking all 5 characters of a code would give
  // "*****" for each value, the same grouping as "*". The check also keeps length - n below at 1
  // or more, where an unsigned subtraction could otherwise wrap.
  if (static_cast<size_t>(recipe.masks.back()) >= length)
    throw AlphakError(formatMessage(
        "%s: column %s (%s): the codes have %s, so masking %d of them leaves nothing that the "
        "top level '*' does not; give counts below %zu\n",
        source.c_str(), column.c_str(), recipe.text.c_str(),
        counted(static_cast<long long>(length), "character").c_str(), recipe.masks.back(), length));

  HierarchyRows rows;
  rows.reserve(values.size());
  for (const std::string& v : values) {
    std::vector<std::string> row{v};
    // Masks from the right: "12345" with 2 becomes "123**". The cut is found by character, so a
    // character of several bytes is never split and becomes one star.
    for (int n : recipe.masks)
      row.push_back(v.substr(0, byteOfCharacter(v, length - n)) + std::string(n, '*'));
    row.push_back("*");
    rows.push_back(std::move(row));
  }
  return rows;
}

HierarchyRows buildDates(const std::string& source, const std::string& column,
                         const HierarchyRecipe& recipe, const std::vector<std::string>& values) {
  std::vector<std::string> bad;
  HierarchyRows rows;
  rows.reserve(values.size());
  for (const std::string& v : values) {
    int year = 0, month = 0;
    if (!readDate(v, year, month)) {
      bad.push_back(v);
      // Goes on after a bad value so that the message can list and count them together; the rows
      // gathered so far are dropped by the throw.
      continue;
    }
    std::vector<std::string> row{v};
    // 1987-06-15 gives "1987-06", "1987" and "1980s". The labels are cut from the same leading
    // digits, so each lies within the next. The rows keep the input's byte order, which for this
    // fixed form is date order.
    for (int level : recipe.dateLevels)
      row.push_back(level == 0   ? v.substr(0, 7)
                    : level == 1 ? v.substr(0, 4)
                                 : v.substr(0, 3) + "0s");
    row.push_back("*");
    rows.push_back(std::move(row));
  }
  if (!bad.empty())
    badValues(source, column, recipe, bad.size() == 1 ? "is not a date" : "are not dates", bad,
              "dates: needs days written YYYY-MM-DD that exist; " + notOfKindAdvice(bad));
  return rows;
}

}  // namespace

HierarchyRows hierarchy_build(const std::string& source, const std::string& column,
                              const HierarchyRecipe& recipe, const std::vector<std::string>& values,
                              const std::vector<std::string>& missing) {
  // The distinct values in byte order, the missing ones apart.
  std::unordered_set<std::string_view> seen(values.size() / 4 + 16);
  // Both sets hold views into the caller's strings, which stay unchanged during the call; the
  // lists below take copies, so sorting them does not disturb the views.
  std::unordered_set<std::string_view> isMissing(missing.begin(), missing.end());
  std::vector<std::string> regular, absent;
  for (const std::string& v : values)
    if (seen.insert(v).second) (isMissing.count(v) ? absent : regular).push_back(v);
  // The builders depend on this order: masks and dates keep it, and the numeric sorts use it to
  // break ties.
  std::sort(regular.begin(), regular.end());
  std::sort(absent.begin(), absent.end());

  HierarchyRows rows;
  switch (recipe.kind) {
    case BuilderKind::kIntervals: rows = buildIntervals(source, column, recipe, regular); break;
    case BuilderKind::kMask:
      // With no regular values, buildMask would find a code length of 0 and refuse the recipe, so
      // a column that is empty or has only missing cells skips it.
      if (!regular.empty()) rows = buildMask(source, column, recipe, regular);
      break;
    case BuilderKind::kDates: rows = buildDates(source, column, recipe, regular); break;
    case BuilderKind::kTop:
      sortNumbers(regular);
      for (std::string& v : regular) rows.push_back({std::move(v), "*"});
      break;
    case BuilderKind::kFile:
      throw AlphakError("hierarchy_build: " + recipe.text + " names a file, not a builder\n");
  }
  // A parsed recipe fills at most one of the three lists, so the sum is its number of middle
  // levels; 2 adds the raw value and the final "*". "intervals:5,10,20" gives 5 fields, "top"
  // gives 2. This must match the builders' rows, as rows of one hierarchy have equal length.
  size_t width = recipe.widths.size() + recipe.masks.size() + recipe.dateLevels.size() + 2;
  for (const std::string& v : absent) {
    std::vector<std::string> row(width, "*");
    row[0] = v;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string hierarchy_formatCsv(const HierarchyRows& rows, char delim) {
  std::string out;
  std::string quoted;
  for (const std::vector<std::string>& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string& f = row[i];
      if (i > 0) out += delim;
      // A lone empty field would otherwise write a blank line, and blanks at the edges of an
      // unquoted field are dropped by libcsv's default parsing.
      bool quote = (row.size() == 1 && f.empty()) ||
                   (!f.empty() && (f.front() == ' ' || f.front() == '\t' || f.back() == ' ' ||
                                   f.back() == '\t'));
      // A decimal bracket such as "[5, 10)" holds a comma, so it is quoted when the delimiter is a
      // comma.
      quote = quote || f.find(delim) != std::string::npos ||
              f.find_first_of("\"\r\n") != std::string::npos;
      if (!quote) {
        out += f;
        continue;
      }
      // Room for the worst case, where each byte is a quote that gets doubled, plus the two
      // enclosing quotes. The returned length then trims the buffer, which is reused from field to
      // field.
      quoted.assign(f.size() * 2 + 2, '\0');
      quoted.resize(csv_write(quoted.data(), quoted.size(), f.data(), f.size()));
      out += quoted;
    }
    out += '\n';
  }
  return out;
}
