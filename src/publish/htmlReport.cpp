/*
 * Builds the HTML page that shows what a working directory publishes, and writes it beside its
 * ownership record. htmlReport_write first refuses targets that would overwrite the directory's
 * own files, then htmlReport_gather fills a ReportData, htmlReport_page turns that into one
 * string, and writeTables stores it. ReportData is the link between the steps: gathering reads
 * files and does no HTML, while the page builder reads no files. The date is not gathered, so a
 * caller that uses the gather and page steps directly must set it in between.
 */
#include "htmlReport.h"

#include "safeWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "digest.h"
#include "distortion.h"
#include "import.h"
#include "output.h"
#include "safeWrite.h"
#include "svgChart.h"

namespace fs = std::filesystem;

namespace {

const char* const kCompareFile = "compare.csv";

// The empty string and "." both mean the current directory, so inDir can leave names bare instead
// of producing "./conf.txt".
bool isHere(const std::string& dir) { return dir.empty() || dir == "."; }

// An absolute name is returned unchanged, since conf.txt may point outside the directory. For
// example ("out", "conf.txt") gives "out/conf.txt", while (".", "conf.txt") gives "conf.txt".
std::string inDir(const std::string& dir, const std::string& name) {
  return isHere(dir) || fs::path(name).is_absolute() ? name : (fs::path(dir) / name).string();
}

// The error_code form makes a missing path or a failed lookup read as false instead of throwing. A
// directory of that name is false too, because the callers go on to read or hash the path as a
// file.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Reads the sensitive column and value that import recorded.
void readSensitiveColumn(const std::string& path, ReportData& d) {
  // A missing file is no error: hasSensitiveColumn stays false and the page falls back to saying
  // that the last attribute is 1.
  std::string text;
  if (!readWholeFile(path, text)) return;
  std::vector<CsvRow> rows = csv_parseRows(path, text, ',');
  // The size test comes first, so rows[0] and rows[1] are known to exist wherever they are used
  // below.
  bool ok = rows.size() >= 2 && rows[0].fields == std::vector<std::string>{"column", "value"};
  // The loop ends at the first bad row because ok is part of its condition. Row 1 has its own
  // field count checked before its column name serves as the reference for the later rows.
  for (size_t i = 1; ok && i < rows.size(); ++i)
    ok = rows[i].fields.size() == 2 && rows[i].fields[0] == rows[1].fields[0];
  if (!ok)
    throw AlphakError(formatMessage(
        "%s: expected the header column,value and a row for each sensitive value of one "
        "column\n",
        path.c_str()));
  d.hasSensitiveColumn = true;
  d.sensitiveColumn = rows[1].fields[0];
  // Several sensitive values read "a or b".
  d.sensitiveValue.clear();
  // With the rows "disease,flu" and "disease,cold" the text becomes "flu or cold"; a single value
  // stands alone.
  for (size_t i = 1; i < rows.size(); ++i)
    d.sensitiveValue += (i > 1 ? " or " : "") + rows[i].fields[1];
}

// Counts the records published at each level of every quasi-identifier, the labels most
// published there and each attribute's part of the distortion, from the coded groups (each
// record at its own level).
std::vector<ReportAttribute> attributesOf(const CheckedDirectory& cd,
                                          const std::vector<std::string>& names) {
  const GeneralizedAllTable& table = cd.inputs.table;
  // The sensitive attribute is the last one and is not a quasi-identifier, so the loops run over
  // attributes 0 to q - 1.
  const int q = cd.inputs.data.noOfAttr - 1;
  std::vector<ReportAttribute> attrs(q);
  // The ordered map walks its keys by level and then by code, which later decides the order of
  // labels with equal counts.
  std::vector<std::map<std::pair<int, int>, long long>> perCode(q);  // (level, code) -> records
  for (int a = 0; a < q; ++a) {
    attrs[a].name = names[a];
    // Both vectors get one slot per level of the hierarchy. The page walks records and reads
    // topLabels with the same index, so their lengths must stay equal.
    attrs[a].records.assign(table.attrs[a].noOfLevel, 0);
    attrs[a].topLabels.resize(table.attrs[a].noOfLevel);
  }
  for (const PublishedGroup& g : cd.result.coded) {
    for (int a = 0; a < q; ++a) {
      const AttrValue& cell = g.cells[a];
      // A cell outside its hierarchy is a breach the banner names; it has no level to count.
      if (cell.genLevel < 0 || cell.genLevel >= table.attrs[a].noOfLevel) continue;
      // A coded group counts with all its records: one of 5 records at level 2 adds 5 to
      // records[2] and 5 times the cell's loss to the distortion. The sum is not normalised here,
      // as the page only uses each attribute's share of the total.
      attrs[a].records[cell.genLevel] += g.records;
      perCode[a][{cell.genLevel, cell.value}] += g.records;
      attrs[a].distortion += static_cast<double>(g.records) * distortion_cellLoss(cell, table.attrs[a]);
    }
  }
  // Without labels the lists in topLabels stay empty, and the page describes the chart by level
  // number.
  if (!cd.hasLabels) return attrs;
  for (int a = 0; a < q; ++a) {
    std::vector<std::pair<std::pair<int, int>, long long>> codes(perCode[a].begin(), perCode[a].end());
    // A stable sort keeps the map's order among equal counts, so the same table gives the same
    // labels on each run. Codes 3 and 7 of one level with 5 records each stay in that order.
    std::stable_sort(codes.begin(), codes.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    for (const auto& [levelCode, records] : codes) {
      auto& top = attrs[a].topLabels[levelCode.first];
      // The sorted list mixes all levels, so a full level is skipped rather than ending the loop:
      // a later entry may belong to a level that still has room.
      if (static_cast<int>(top.size()) >= kReportLabels) continue;
      // A code that labels.csv does not name is shown by its number, such as "code 7", instead of
      // being dropped.
      auto it = cd.labels.label[a].find(levelCode);
      top.push_back({it == cd.labels.label[a].end() ? formatMessage("code %d", levelCode.second)
                                                    : it->second,
                     records});
    }
  }
  return attrs;
}

// Adds one file to the page's list with its size and digest. The path is what gets read, while the
// name is what the page shows. An absent file is passed over silently, so optional files need no
// test at the call.
void addFile(ReportData& d, const std::string& path, const std::string& name,
             const std::string& role) {
  if (!exists(path)) return;
  ReportFile f;
  f.name = name;
  f.role = role;
  f.sha256 = sha256File(path, &f.size);
  d.files.push_back(std::move(f));
}

std::string esc(const std::string& s) { return htmlEscape(s); }

// The value goes in as it stands so that a caller can pass prepared markup, which means the caller
// must escape any text in it. Only the heading is escaped here.
std::string row(const std::string& what, const std::string& value) {
  return "<tr><th>" + esc(what) + "</th><td>" + value + "</td></tr>\n";
}

// Unlike row, this escapes both cells, and its class aligns the value to the right.
std::string figureRow(const std::string& what, const std::string& value) {
  return "<tr><th>" + esc(what) + "</th><td class=\"v\">" + esc(value) + "</td></tr>\n";
}

// Here n is the size of a group. With alpha 0.5 and a group of 5, the floor allows 2 sensitive
// records and the ceiling 3.
std::string boundText(AlphaRule rule) {
  return rule == AlphaRule::kFloor
             ? "floor(n × alpha) sensitive records per group of n (--strict-alpha)"
             : "ceiling(n × alpha) sensitive records per group of n";
}

// The style sheet is copied into the page, so the page needs no file beside it. Its class names
// must match those in the markup built below and in the charts. The print rules ask the browser to
// keep the banner's colours, which browsers commonly drop on paper, and to avoid splitting a
// section over two pages.
const char* kStyle =
    "body{font:14px/1.45 system-ui,-apple-system,\"Segoe UI\",\"DejaVu Sans\",sans-serif;"
    "color:#1d2330;background:#fff;max-width:800px;margin:24px auto;padding:0 16px}\n"
    "h1{font-size:22px;margin:0 0 4px}\n"
    "h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid #d5d9e0;padding-bottom:3px}\n"
    ".sub{color:#5a6270;margin:0 0 14px}\n"
    ".banner{border:3px solid;padding:10px 14px;margin:12px 0;border-radius:4px}\n"
    ".banner.fail{border-color:#c0392b;color:#a12a1c;background:#fdecea}\n"
    ".banner.pass{border-color:#2e8b57;color:#1f6b41;background:#eaf6ef}\n"
    ".banner ul{margin:6px 0 0 18px;padding:0;font-family:monospace;font-size:12px}\n"
    "table{border-collapse:collapse}\n"
    "th,td{padding:3px 14px 3px 0;text-align:left;vertical-align:top}\n"
    "th{font-weight:600}\n"
    "td.v{text-align:right;font-variant-numeric:tabular-nums}\n"
    "table.files td{font-family:monospace;font-size:12px}\n"
    "table.files td.digest{word-break:break-all}\n"
    "svg.chart{display:block;max-width:100%;height:auto;margin:4px 0}\n"
    "svg text{font-size:11px;fill:#1d2330}\n"
    "svg .small{font-size:10px;fill:#3d4554}\n"
    "svg .axis{stroke:#1d2330;stroke-width:1}\n"
    "svg .grid{stroke:#e3e6eb;stroke-width:1}\n"
    "svg .axis-title{font-size:12px;fill:#3d4554}\n"
    "svg .mark-k{stroke:#c0392b;stroke-width:2;stroke-dasharray:5 3}\n"
    "svg .mark-k-label{fill:#c0392b;font-weight:bold}\n"
    "svg .bound-line{fill:none;stroke:#1d2330;stroke-width:1.5}\n"
    "svg .alpha-line{stroke:#8a8f98;stroke-width:1;stroke-dasharray:4 3}\n"
    "svg .outline{fill:none;stroke:#1d2330;stroke-width:0.8}\n"
    "svg .in-bar{font-size:10px;fill:#1d2330}\n"
    "svg .in-bar.light{fill:#fff}\n"
    "svg .repair-arrow{stroke:#8a8f98;stroke-width:1.5;stroke-dasharray:3 2}\n"
    ".note{color:#3d4554;font-size:13px;margin:4px 0 0}\n"
    ".above-alpha{border-left:3px solid #d68910;padding:2px 0 2px 8px;margin:8px 0 0}\n"
    "footer{margin:32px 0 0;color:#5a6270;font-size:12px}\n"
    "@media print{body{margin:0;max-width:none}section{break-inside:avoid}"
    ".banner{print-color-adjust:exact;-webkit-print-color-adjust:exact}}\n";

// The level must be an index into topLabels. A level at which no labels were collected gives the
// empty string, and the record counts kept with the labels are not shown.
std::string levelLabels(const ReportAttribute& a, size_t level) {
  std::string s;
  for (const auto& [label, records] : a.topLabels[level]) s += (s.empty() ? "" : ", ") + label;
  return s;
}

}  // namespace

std::string htmlReport_date(const char* sourceDateEpoch, std::time_t now) {
  std::time_t t = now;
  if (sourceDateEpoch) {
    std::string v = sourceDateEpoch;
    char* end = nullptr;
    errno = 0;
    // The first character must be a digit because strtoll would also accept leading blanks and
    // signs. When that test fails, n is -1 and end is still null.
    long long n = v.empty() || v[0] < '0' || v[0] > '9' ? -1 : strtoll(v.c_str(), &end, 10);
    // The test for n < 0 must stay first, since it keeps the null end from being read. "12x" is
    // refused because end stops at the x, and a number too large for long long is refused through
    // errno.
    if (n < 0 || *end != '\0' || errno != 0 || n > 253402300799LL)
      throw AlphakError(formatMessage(
          "SOURCE_DATE_EPOCH: '%s' is not a whole number of seconds since 1970-01-01\n",
          v.substr(0, 80).c_str()));
    t = static_cast<std::time_t>(n);
  }
  std::tm tm{};
  // The time is broken down in UTC, so the text does not depend on the machine's time zone. "0"
  // gives "1970-01-01 00:00:00 UTC".
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

ReportData htmlReport_gather(const std::string& dir, AlphaRule rule, int riskSize) {
  ReportData d;
  {
    std::error_code ec;
    // Making the path absolute and canonical turns "." into the directory's real name, which the
    // page uses as its title. If that fails, the plain absolute path is used.
    fs::path full = fs::weakly_canonical(fs::absolute(isHere(dir) ? "." : dir), ec);
    if (ec) full = fs::absolute(isHere(dir) ? "." : dir);
    // A path without a last component, such as the root directory, is shown whole.
    d.dir = full.filename().empty() ? full.string() : full.filename().string();
  }
  d.version = ALPHAK_VERSION;
  d.rule = rule;
  // The names as conf.txt writes them, for the page; the inputs come with paths from here.
  const Config named = readConfig(inDir(dir, "conf.txt"));
  CheckedDirectory cd = check_readDirectory(dir, rule, true, riskSize);
  const WorkingInputs& in = cd.inputs;
  const std::string comparePath = inDir(dir, kCompareFile);
  // Either the table or the comparison is enough for a page. The flags set here decide which
  // sections it gets, and the error below covers the case with neither.
  d.hasCompare = exists(comparePath);
  d.hasTable = cd.hasTable;
  if (!d.hasTable && !d.hasCompare)
    throw AlphakError(formatMessage(
        "%s: there is no anonymised table to report on, nor a %s; run the tool with "
        "--write-output, or compare --report, first\n",
        in.config.outputFile.c_str(), kCompareFile));
  d.k = in.config.k;
  d.alpha = in.config.alpha;
  d.records = in.data.noOfRecord;
  const int q = in.data.noOfAttr - 1;
  // The sensitive code stands at index q, after the quasi-identifiers, and each comparison adds 0
  // or 1. The count comes from the record file, so it is there even when no table is.
  for (int r = 0; r < in.data.noOfRecord; ++r) d.sensitiveRecords += in.data.at(r, q).value == 1;
  for (int a = 0; a < q; ++a)
    d.quasiIdentifiers.push_back(cd.hasLabels ? cd.labels.attributes[a]
                                              : formatMessage("attribute %d", a));
  readSensitiveColumn(inDir(dir, kImportSensitiveColumnFile), d);
  d.hasLabels = cd.hasLabels;
  d.tableName = named.outputFile;
  if (d.hasTable) {
    // attributesOf reads cd.result, so it has to run before the next line moves the result away.
    d.attributes = attributesOf(cd, d.quasiIdentifiers);
    d.check = std::move(cd.result);
  }
  if (d.hasCompare) {
    std::string text;
    // The file was there a moment ago, so a failed read is an error here, not a reason to leave
    // the section out.
    if (!readWholeFile(comparePath, text))
      throw AlphakError(formatMessage("%s: cannot be read\n", comparePath.c_str()));
    d.compare = compare_parseCsv(comparePath, text);
  }

  // The order of these calls is the order of the page's file table. Names come from `named` as
  // conf.txt writes them, while the paths to read come from in.config. Fixed names are joined to
  // the directory instead.
  addFile(d, inDir(dir, "conf.txt"), "conf.txt", "configuration");
  addFile(d, in.config.dataFile, named.dataFile, "record file");
  addFile(d, in.config.domainFile, named.domainFile, "domain-size file");
  addFile(d, in.config.genFile, named.genFile, "hierarchy file");
  addFile(d, inDir(dir, kImportLabelFile), kImportLabelFile, "labels");
  addFile(d, inDir(dir, kImportSensitiveFile), kImportSensitiveFile, "original sensitive values");
  addFile(d, inDir(dir, kImportSensitiveColumnFile), kImportSensitiveColumnFile,
          "sensitive column and value");
  addFile(d, in.config.outputFile, named.outputFile, "anonymised table (checked)");
  addFile(d, labelledTableName(in.config.outputFile), labelledTableName(named.outputFile),
          "labelled table (checked)");
  addFile(d, comparePath, kCompareFile, "comparison of the drivers");
  addFile(d, runRecord_name(in.config.outputFile), runRecord_name(named.outputFile),
          "run record (what produced the tables)");
  return d;
}

// The parts are joined in a fixed order and options that were not used are left out, for instance
// "D, --repair, --seed 7, alphak V, DATE" for a driver D. An empty seed means that none was
// recorded.
std::string htmlReport_producedBy(const CheckResult& c) {
  if (!c.hasRecord) return "unknown (no run record)";
  const RunRecord& r = c.record;
  std::string s = r.driver;
  if (r.repair) s += ", --repair";
  if (r.strictAlpha) s += ", --strict-alpha";
  if (!r.seed.empty()) s += ", --seed " + r.seed;
  s += ", alphak " + r.version + ", " + r.date;
  return s;
}

// The choice rests on the breach count alone. The breach texts are escaped and appended outside
// formatMessage, so a percent sign in a label cannot be read as a format.
std::string htmlReport_banner(const CheckResult& c) {
  if (c.breaches == 0)
    return "<div class=\"banner pass\"><strong>Check passed:</strong> every cell is its record's "
           "value and every group is (alpha, k)-anonymous, at most " +
           esc(alpha_ruleName(c.rule)) + "(n × alpha) sensitive records per group of n.</div>\n";
  std::string s = formatMessage(
      "<div class=\"banner fail\" role=\"alert\"><strong>This table fails check: %lld breach%s. "
      "It must not be published.</strong>\n<ul>\n",
      c.breaches, c.breaches == 1 ? "" : "es");
  for (const std::string& b : c.firstBreaches) s += "<li>" + esc(b) + "</li>\n";
  s += "</ul>\n";
  // firstBreaches may hold fewer entries than were counted: with 12 breaches and 10 texts the
  // banner ends in "... and 2 more". The size is cast to a signed type so that both sides compare
  // alike.
  if (c.breaches > static_cast<long long>(c.firstBreaches.size()))
    s += formatMessage("<p>... and %lld more.</p>\n",
                       c.breaches - static_cast<long long>(c.firstBreaches.size()));
  return s + "</div>\n";
}

std::string htmlReport_page(const ReportData& d) {
  // The empty data: icon keeps a browser from requesting a favicon. The title, like the other
  // names taken from the directory, passes through esc.
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n<title>alphak report: " +
      esc(d.dir) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
  s += "<header>\n<h1>What this table publishes</h1>\n<p class=\"sub\">Working directory " +
       esc(d.dir) + " · " + esc(d.date) + " · alphak " + esc(d.version) + "</p>\n</header>\n";
  if (d.hasTable) {
    s += htmlReport_banner(d.check);
    // An empty answer means there is nothing to remark about alpha, and then no paragraph is
    // written.
    const std::string above =
        published_aboveAlphaLine(d.check.stats.verdict, d.check.stats.alpha, d.check.stats.rule);
    if (!above.empty()) s += "<p class=\"note above-alpha\">" + esc(above) + "</p>\n";
    for (const std::string& note : d.check.notes) s += "<p class=\"note\">" + esc(note) + "</p>\n";
  } else
    s += "<div class=\"banner fail\" role=\"alert\"><strong>There is no anonymised table " +
         esc(d.tableName) +
         " in this directory.</strong> Only the comparison of the drivers is shown; run the "
         "tool with --write-output to see what a table publishes.</div>\n";

  s += "<section id=\"parameters\">\n<h2>Parameters</h2>\n<table>\n";
  s += row("k", formatMessage("%d", d.k));
  s += row("alpha", esc(d.alpha.text) + " (as written in conf.txt)");
  s += row("bound", "at most " + esc(boundText(d.rule)));
  s += row("records", formatMessage("%lld, of which %lld sensitive", d.records, d.sensitiveRecords));
  std::string names;
  for (const std::string& n : d.quasiIdentifiers) names += (names.empty() ? "" : ", ") + n;
  // The count comes first, as in "2: age, zip". The joined names are escaped once, after joining.
  s += row("quasi-identifiers", formatMessage("%zu: ", d.quasiIdentifiers.size()) + esc(names));
  if (d.hasSensitiveColumn)
    s += row("sensitive", "records whose " + esc(d.sensitiveColumn) + " is " +
                              esc(d.sensitiveValue));
  else
    s += row("sensitive", "records whose last attribute is 1");
  s += row("table", esc(d.tableName) + (d.hasTable ? "" : " (not there)"));
  if (d.hasTable) s += row("produced by", esc(htmlReport_producedBy(d.check)));
  s += "</table>\n</section>\n";

  if (d.hasTable) {
    const PublishedStats& st = d.check.stats;
    // The cast comes before the division, since dividing the integers would turn 3 of 4 into 0
    // instead of 0.75. With no records behind the share, 0 is shown.
    const double share =
        st.shareRecords > 0 ? static_cast<double>(st.shareSensitive) / st.shareRecords : 0;
    s += "<section id=\"figures\">\n<h2>Figures</h2>\n<table class=\"figures\">\n";
    s += figureRow("Groups", formatMessage("%lld", st.groups));
    s += figureRow("Smallest group", formatMessage("%lld", st.smallestGroup));
    s += figureRow("Average group size / k (C_avg)", formatMessage("%.4f", st.cAvg));
    s += figureRow("Discernibility (sum of squared group sizes)",
                   formatMessage("%lld", st.discernibility));
    s += figureRow("Suppressed records (every quasi-identifier at the top)",
                   formatMessage("%lld", st.suppressed));
    s += figureRow("Largest sensitive share",
                   formatMessage("%.4f (%lld of %lld)", share, st.shareSensitive, st.shareRecords));
    s += figureRow("Distortion", formatMessage("%.4f", st.distortion));
    // A smallest group of 4 gives 0.2500, and a table without groups gives 0 instead of a division
    // by zero.
    s += figureRow("Highest re-identification risk (prosecutor, 1 / smallest group)",
                   formatMessage("%.4f", st.smallestGroup > 0 ? 1.0 / st.smallestGroup : 0.0));
    s += figureRow("Average re-identification risk (groups / records)",
                   formatMessage("%.4f", st.records > 0 ? static_cast<double>(st.groups) / st.records : 0.0));
    s += figureRow(formatMessage("Records in groups of fewer than %d", st.riskSize),
                   formatMessage("%lld", st.recordsAtRisk));
    s += figureRow(std::string("Groups breaking (alpha, k), at most ") + alpha_ruleName(d.rule) +
                       "(n x alpha) sensitive",
                   formatMessage("%lld", st.breachingGroups));
    s += figureRow("Breaches found by check", formatMessage("%lld", d.check.breaches));
    s += "</table>\n</section>\n";

    // The two group charts use the published groups, while the level chart further down uses
    // attributesOf's figures from the coded groups. Each share is a pair of group size and
    // sensitive count.
    std::vector<long long> sizes;
    std::vector<std::pair<long long, long long>> shares;
    sizes.reserve(d.check.published.size());
    shares.reserve(d.check.published.size());
    for (const PublishedGroup& g : d.check.published) {
      sizes.push_back(g.records);
      shares.push_back({g.records, g.sensitive});
    }
    s += "<section id=\"group-sizes\">\n<h2>Group sizes</h2>\n";
    s += chart_groupSizes("chart-group-sizes", sizes, d.k);
    s += "<p class=\"note\">How many groups hold how many records. Every group needs at least k "
         "records: bars left of the red line (in red) are groups too small to publish. Many "
         "groups just above k mean little room to spare; a long tail to the right means large "
         "groups, bought with generalization.</p>\n</section>\n";

    s += "<section id=\"sensitive-share\">\n<h2>Sensitive share</h2>\n";
    s += chart_sensitiveShare("chart-sensitive-share", shares, d.alpha, d.rule);
    s += "<p class=\"note\">Each mark is the groups of one size with one sensitive count; the "
         "line is the most the bound allows a group of that size, " +
         std::string(alpha_ruleName(d.rule)) +
         "(n × alpha) / n. Orange marks sit on the bound (one more sensitive record would break "
         "it), red marks break it. Small groups may exceed alpha itself under the ceiling "
         "bound; --strict-alpha keeps every share at or below alpha.</p>\n</section>\n";

    std::vector<LevelBar> bars;
    for (const ReportAttribute& a : d.attributes) {
      LevelBar b;
      b.name = a.name;
      b.records = a.records;
      for (size_t l = 0; l < a.records.size(); ++l) {
        std::string labels = levelLabels(a, l);
        // A level with more published labels than are shown says so.
        if (!labels.empty() && static_cast<int>(a.topLabels[l].size()) == kReportLabels) labels += ", …";
        b.labels.push_back(labels);
      }
      // The total covers all attributes, so the shares add up to 1: distortions of 3 and 1 give
      // 0.75 and 0.25. When nothing was generalized the total is 0 and the shares are set to 0.
      double total = 0;
      for (const ReportAttribute& o : d.attributes) total += o.distortion;
      b.distortionShare = total > 0 ? a.distortion / total : 0;
      bars.push_back(std::move(b));
    }
    s += "<section id=\"levels\">\n<h2>Detail kept per quasi-identifier</h2>\n";
    s += chart_levels("chart-levels", bars);
    s += std::string("<p class=\"note\">For each quasi-identifier, the share of records published "
                     "at each level of its hierarchy, from the raw values (light, L0) to the top "
                     "(dark), ") +
         (d.hasLabels ? "with the labels most published at each level"
                      : "by level number (a directory made by import shows the labels)") +
         "; on the right, the attribute's share of the distortion: the attribute that lost the "
         "most detail has the longest bar.</p>\n</section>\n";
  }

  if (d.hasCompare) {
    s += "<section id=\"compare\">\n<h2>Drivers compared</h2>\n";
    s += chart_compare("chart-compare", d.compare);
    // Drivers without a distortion have no place in the chart, so they are listed below it with
    // their message, or with "no figures" when the message is empty.
    std::string missing;
    for (const CompareCsvRow& r : d.compare)
      if (!r.hasDistortion)
        missing += "<li>" + esc(r.driver) + ": " + esc(r.message.empty() ? "no figures" : r.message) +
                   "</li>\n";
    if (!missing.empty()) s += "<p class=\"note\">Not drawn:</p>\n<ul class=\"note\">\n" + missing + "</ul>\n";
    bool repaired = false, wall = false, drawn = false;
    for (const CompareCsvRow& r : d.compare) repaired = repaired || r.repaired;
    // As the chart decides: wall-clock time where every drawn row has it.
    for (const CompareCsvRow& r : d.compare)
      if (r.hasDistortion) {
        // The first drawn row sets the flag and each later one can only clear it, so a single
        // drawn row without wall-clock time switches the caption to processor time. With no drawn
        // row it stays false.
        wall = drawn ? wall && r.hasWall : r.hasWall;
        drawn = true;
      }
    s += std::string("<p class=\"note\">From compare.csv, written by compare --report: each "
                     "driver's distortion against the ") +
         (wall ? "wall-clock time it took (a driver on many threads spends more processor time)"
               : "processor time it took") +
         ". Lower is better on both axes; a hollow red mark is a result that cannot be published "
         "as it is." +
         (repaired ? " A grey circle is a driver's own result and the square above it the "
                     "result after --repair, which is the one that was checked."
                   : "") +
         "</p>\n</section>\n";
  }

  s += "<section id=\"files\">\n<h2>Files</h2>\n<table class=\"files\">\n"
       "<tr><th>file</th><th>what</th><th>bytes</th><th>SHA-256</th></tr>\n";
  for (const ReportFile& f : d.files)
    s += "<tr><td>" + esc(f.name) + "</td><td>" + esc(f.role) + "</td><td class=\"v\">" +
         formatMessage("%lld", f.size) + "</td><td class=\"digest\">" + f.sha256 + "</td></tr>\n";
  s += "</table>\n</section>\n";
  s += "<footer>Written by alphak " + esc(d.version) +
       " report. Every figure is computed again from the files above; nothing is taken from the "
       "run that wrote the table.</footer>\n</body>\n</html>\n";
  return s;
}

std::string htmlReport_defaultTarget(const std::string& dir) { return inDir(dir, "report.html"); }

// The same path that gathering reads and that htmlReport_write refuses as a target.
std::string htmlReport_compareFile(const std::string& dir) { return inDir(dir, kCompareFile); }

ReportData htmlReport_write(const std::string& dir, const std::string& target, AlphaRule rule,
                            const std::string& date, int riskSize) {
  // Never over a file the directory reads or publishes.
  const Config config = check_readConfig(dir);
  // The list holds the inputs, both tables, the run record and the comparison. The target is
  // checked against it before any figures are gathered, so a bad name fails early.
  std::vector<std::string> taken = workingInputFiles(config, dir);
  taken.push_back(config.outputFile);
  taken.push_back(labelledTableName(config.outputFile));
  taken.push_back(runRecord_name(config.outputFile));
  taken.push_back(inDir(dir, kCompareFile));
  for (const std::string& file : taken)
    if (sameFile(target, file))
      throw AlphakError(formatMessage(
          "%s: the page would be written over %s, which the working directory reads or "
          "publishes; name another file with -o\n",
          target.c_str(), file.c_str()));
  // The fault is a phrase that completes "the page ..." in the message; an empty one means that
  // the target can be written.
  const std::string fault = safeWrite_targetFault(target);
  if (!fault.empty())
    throw AlphakError(formatMessage("%s: the page %s; name another file with -o\n",
                                    target.c_str(), fault.c_str()));
  // A page there is replaced only when alphak wrote it and it is unchanged since.
  const std::string record = output_fileRecordName(target);
  const std::string name = std::filesystem::path(target).filename().string();
  const std::string notOurs = output_notOurs(record, target, name);
  if (!notOurs.empty())
    throw AlphakError(notOurs + "; report replaces only a page it wrote: remove it, or name "
                                "another file with -o\n");
  ReportData d = htmlReport_gather(dir, rule, riskSize);
  d.date = date;
  const std::string page = htmlReport_page(d);
  // The page and its record go out in the same call, so that the record describes the page just
  // written. The next report to this target relies on it to recognise the page as its own.
  writeTables({{target, page}, {record, output_recordOf("report", {{name, page}})}});
  return d;
}
