// The report page on a working directory whose figures are worked out by hand, its banner, its
// date, and the report subcommand run through the built tool.
#include "htmlReport.h"

#include <unistd.h>

#include <filesystem>

#include "compare.h"
#include "digest.h"
#include "runRecord.h"
#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// The tiny example's hierarchy: zip has codes 0..3 paired at level 1 under one root at level 2,
// sex has codes 0..1 under a root at level 1, disease is sensitive.
const char* const kHierarchy = kTinyHierarchy;
const char* const kRecords = kTinyRecords;
// Three groups: A = records 0, 1 (zip at level 1, sex raw; 1 sensitive of 2), B = records 2, 7
// (both at the top: suppressed; 0 of 2), C = records 3 to 6 (zip at level 1, sex at the top;
// 2 of 4).
const char* kTable = "0:1 0:0 1\n0:1 0:0 0\n0:2 0:1 0\n1:1 0:1 1\n1:1 0:1 0\n1:1 0:1 0\n"
                     "1:1 0:1 1\n0:2 0:1 0\n";
const char* kLabels =
    "attribute,level,code,label\n"
    "zip,0,0,1001\nzip,0,1,1002\nzip,0,2,2001\nzip,0,3,2002\nzip,1,0,10**\nzip,1,1,20**\n"
    "zip,2,0,*\nsex,0,0,F\nsex,0,1,M\nsex,1,0,<any>\ndisease,0,0,flu\ndisease,0,1,hiv\n";

class ReportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // alpha 0.3: ceiling(2 x 0.3) = 1 and ceiling(4 x 0.3) = 2 admit A and C exactly; the
    // floor bounds 0 and 1 do not.
    write("conf.txt", "2\n8\n3\nrecords.txt\ndomain.txt\nhierarchy.txt\nout.txt\n0.3\n1\n2\n");
    write("records.txt", kRecords);
    write("domain.txt", "4 2 2\n");
    write("hierarchy.txt", kHierarchy);
    write("out.txt", kTable);
    write("labels.csv", kLabels);
    write("sensitive-column.csv", "column,value\ndisease,hiv\n");
  }
  void write(const std::string& name, const std::string& text) { tmp.write(name, text); }
  std::string read(const std::string& name) { return fileText(dir / name); }
  // Runs the built tool in the directory; standard output and error land there.
  ChildRun tool(const std::vector<std::string>& args) {
    return compare_runChild(ALPHAK_BINARY, args, dir.string(), 600, (dir / "__out").string(),
                            (dir / "__err").string());
  }
  TempDir tmp;
  fs::path dir = tmp.path;
};

TEST_F(ReportDir, FiguresOfAHandCheckedTable) {
  ReportData d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  ASSERT_TRUE(d.hasTable);
  EXPECT_FALSE(d.hasCompare);
  EXPECT_EQ(d.k, 2);
  EXPECT_EQ(d.alpha.text, "0.3");
  EXPECT_EQ(d.records, 8);
  EXPECT_EQ(d.sensitiveRecords, 3);
  EXPECT_EQ(d.quasiIdentifiers, (std::vector<std::string>{"zip", "sex"}));
  EXPECT_TRUE(d.hasSensitiveColumn);
  EXPECT_EQ(d.sensitiveColumn, "disease");
  EXPECT_EQ(d.sensitiveValue, "hiv");
  EXPECT_EQ(d.tableName, "out.txt");
  // Several sensitive values of the one column.
  write("sensitive-column.csv", "column,value\ndisease,hiv\ndisease,hep\n");
  EXPECT_EQ(htmlReport_gather(dir.string(), AlphaRule::kCeiling).sensitiveValue, "hiv or hep");
  write("sensitive-column.csv", "column,value\ndisease,hiv\nsex,F\n");
  EXPECT_EQ(errorOf([&] { htmlReport_gather(dir.string(), AlphaRule::kCeiling); }),
            (dir / "sensitive-column.csv").string() +
                ": expected the header column,value and a row for each sensitive value of one "
                "column\n");

  const PublishedStats& st = d.check.stats;
  EXPECT_EQ(d.check.breaches, 0);
  EXPECT_EQ(st.groups, 3);
  EXPECT_EQ(st.smallestGroup, 2);
  EXPECT_NEAR(st.cAvg, 8.0 / 3 / 2, 1e-12);
  EXPECT_EQ(st.discernibility, 4 + 4 + 16);
  EXPECT_EQ(st.suppressed, 2);
  EXPECT_EQ(st.shareSensitive, 1);  // A's 1 of 2 comes before C's equal 2 of 4
  EXPECT_EQ(st.shareRecords, 2);
  // Cell losses: zip 1/2 at level 1, 1 at the top; sex 1 at the top. A 2 x 1/2, B 2 x 2,
  // C 4 x (1/2 + 1).
  EXPECT_DOUBLE_EQ(st.distortion, 1 + 4 + 6);
  EXPECT_EQ(st.breachingGroups, 0);

  ASSERT_EQ(d.check.published.size(), 3u);
  EXPECT_EQ(d.check.published[1].records, 2);  // B, first on line 3
  EXPECT_EQ(d.check.published[1].firstRecord, 2);
  EXPECT_EQ(d.check.published[2].sensitive, 2);

  ASSERT_EQ(d.attributes.size(), 2u);
  EXPECT_EQ(d.attributes[0].records, (std::vector<long long>{0, 6, 2}));
  EXPECT_EQ(d.attributes[1].records, (std::vector<long long>{2, 6}));
  EXPECT_DOUBLE_EQ(d.attributes[0].distortion, 1 + 2 + 2);
  EXPECT_DOUBLE_EQ(d.attributes[1].distortion, 2 + 4);
  using Top = std::vector<std::pair<std::string, long long>>;
  EXPECT_EQ(d.attributes[0].topLabels[1], (Top{{"20**", 4}, {"10**", 2}}));
  EXPECT_EQ(d.attributes[0].topLabels[2], (Top{{"*", 2}}));
  EXPECT_EQ(d.attributes[1].topLabels[0], (Top{{"F", 2}}));

  // Every file the page is tied to, with its size and digest.
  std::vector<std::string> names;
  for (const ReportFile& f : d.files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"conf.txt", "records.txt", "domain.txt",
                                             "hierarchy.txt", "labels.csv", "sensitive-column.csv",
                                             "out.txt"}));
  EXPECT_EQ(d.files[6].size, static_cast<long long>(std::string(kTable).size()));
  EXPECT_EQ(d.files[6].sha256, sha256Hex(kTable));

  // The same figures as --stats gives for the same groups as final tuples.
  Config c = makeConfig(2, "0.3", 8, 3);
  GeneralizedAllTable t = makeTable(c, kHierarchy);
  EquivalenceClass f;
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 1}, {0, 0}}, {3, 4}, {1, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{0, 1}, {0, 0}, {0, 0}}, {0, 1}, {1, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{0, 2}, {0, 1}, {0, 0}}, {2, 7}, {0, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 1}, {0, 0}}, {5, 6}, {0, 1}));
  EXPECT_EQ(check_formatStats(check_stats(f, c, t)), check_formatStats(st));
}

TEST_F(ReportDir, StrictAlphaFailsTheTableAndTheBannerSaysSoFirst) {
  ReportData d = htmlReport_gather(dir.string(), AlphaRule::kFloor);
  EXPECT_EQ(d.check.stats.breachingGroups, 2);
  ASSERT_EQ(d.check.breaches, 2);
  std::string banner = htmlReport_banner(d.check);
  EXPECT_EQ(banner,
            "<div class=\"banner fail\" role=\"alert\"><strong>This table fails check: 2 "
            "breaches. It must not be published.</strong>\n<ul>\n"
            "<li>" + (dir / "out.txt").string() + ": labelled group 10**,F (first on line 1, "
                "line 2 of " + (dir / "out.csv").string() + "): 1 sensitive of 2 records, more "
                "than floor(2 x alpha) = 0</li>\n"
                "<li>" + (dir / "out.txt").string() + ": labelled group 20**,&lt;any&gt; (first "
                "on line 4, line 5 of " + (dir / "out.csv").string() + "): 2 sensitive of 4 "
                "records, more than floor(4 x alpha) = 1</li>\n</ul>\n</div>\n");
  // At the top of the page, before any figure.
  d.date = "1970-01-01 00:00:00 UTC";
  std::string page = htmlReport_page(d);
  size_t at = page.find(banner);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, page.find("<section"));
  EXPECT_NE(page.find("at most floor(n × alpha) sensitive records per group of n (--strict-alpha)"),
            std::string::npos);

  // More breaches than are listed: the rest are counted.
  d.check.breaches = 14;
  EXPECT_NE(htmlReport_banner(d.check).find("</ul>\n<p>... and 12 more.</p>\n</div>\n"),
            std::string::npos);
  d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  EXPECT_EQ(htmlReport_banner(d.check).rfind("<div class=\"banner pass\"><strong>Check passed:", 0),
            0u);
}

TEST_F(ReportDir, BannerAreaSaysSharesAboveAlphaAndWhatProducedTheTable) {
  ReportData d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  EXPECT_EQ(d.dir, dir.filename().string());  // the directory's own name
  d.date = "1970-01-01 00:00:00 UTC";
  std::string page = htmlReport_page(d);
  // A holds 1 of 2 and C 2 of 4, both above 0.3 and within ceiling(n x 0.3).
  const std::string above =
      "<p class=\"note above-alpha\">2 of 3 groups (6 records) hold a sensitive share above "
      "alpha = 0.3, up to 0.5000 (1 of 2), as the ceiling bound allows; --strict-alpha publishes "
      "none above alpha.</p>";
  ASSERT_NE(page.find(above), std::string::npos);
  EXPECT_LT(page.find(above), page.find("<section"));
  EXPECT_NE(page.find("<tr><th>produced by</th><td>unknown (no run record)</td></tr>"),
            std::string::npos);
  // With a run record, its driver and options.
  RunRecord r;
  r.driver = "random";
  r.repair = true;
  r.seed = "7";
  r.version = "1.2.3";
  r.date = "2027-01-02 03:04:05 UTC";
  r.tables = {runRecord_fileOfText("out.txt", "anonymised table", kTable)};
  write("out.run.json", runRecord_format(r));
  d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  page = htmlReport_page(d);
  EXPECT_NE(page.find("<tr><th>produced by</th><td>random, --repair, --seed 7, alphak 1.2.3, "
                      "2027-01-02 03:04:05 UTC</td></tr>"),
            std::string::npos);
  EXPECT_EQ(page.find("Note:"), std::string::npos);
  write("out.txt", std::string(kTable) + "\n");
  d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  EXPECT_EQ(d.check.notes.size(), 1u);
}

TEST_F(ReportDir, PageIsSelfContainedWithEveryChart) {
  write("compare.csv",
        "driver,distortion,groups,smallest_group,suppressed,user_seconds,check,message\n"
        "top-down,6.0000,4,2,0,0.01,passed,\n"
        "random,,,,,0.02,-,\"exit 1: it <failed>\"\n");
  ReportData d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  ASSERT_TRUE(d.hasCompare);
  ASSERT_EQ(d.compare.size(), 2u);
  std::string page = htmlReport_page(d);
  for (const char* id : {"chart-group-sizes", "chart-sensitive-share", "chart-levels",
                         "chart-compare"})
    EXPECT_NE(page.find(std::string("<svg id=\"") + id + "\""), std::string::npos) << id;
  // Nothing is fetched: no script, no external reference of any kind.
  for (const char* banned : {"<script", "src=", "url(", "@import", "https:"})
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  size_t href = page.find("href=");
  EXPECT_EQ(page.substr(href, 13), "href=\"data:,\"");
  EXPECT_EQ(page.find("href=", href + 1), std::string::npos);
  // Text from the files is escaped.
  EXPECT_NE(page.find("&lt;any&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<any>"), std::string::npos);
  EXPECT_NE(page.find("exit 1: it &lt;failed&gt;"), std::string::npos);
  EXPECT_NE(page.find("records whose disease is hiv"), std::string::npos);
}

TEST_F(ReportDir, ComparisonAloneWhenThereIsNoTable) {
  fs::remove(dir / "out.txt");
  try {
    htmlReport_gather(dir.string(), AlphaRule::kCeiling);
    FAIL() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir / "out.txt").string() +
                  ": there is no anonymised table to report on, nor a compare.csv; run the tool "
                  "with --write-output, or compare --report, first\n");
  }
  write("compare.csv", "driver,distortion,user_seconds\ntop-down,6.0000,0.01\n");
  ReportData d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  EXPECT_FALSE(d.hasTable);
  std::string page = htmlReport_page(d);
  EXPECT_NE(page.find("There is no anonymised table out.txt"), std::string::npos);
  EXPECT_NE(page.find("<svg id=\"chart-compare\""), std::string::npos);
  EXPECT_EQ(page.find("<svg id=\"chart-group-sizes\""), std::string::npos);
}

TEST(ReportDate, SourceDateEpochOrNow) {
  EXPECT_EQ(htmlReport_date(nullptr, 86400), "1970-01-02 00:00:00 UTC");
  EXPECT_EQ(htmlReport_date("1700000000", 0), "2023-11-14 22:13:20 UTC");
  EXPECT_EQ(htmlReport_date("0", 5), "1970-01-01 00:00:00 UTC");
  for (const char* bad : {"", "-1", "1e9", "12ab", " 5", "99999999999999999999"}) {
    try {
      htmlReport_date(bad, 0);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const AlphakError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("SOURCE_DATE_EPOCH: '") + bad +
                    "' is not a whole number of seconds since 1970-01-01\n");
    }
  }
}

TEST(Digest, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Longer than the read buffer: the file is digested in pieces.
  std::string big(3 * (1 << 20) + 7, 'x');
  fs::path p = fs::temp_directory_path() / ("alphak-digest-" + std::to_string(getpid()));
  FILE* f = fopen(p.c_str(), "w");
  fwrite(big.data(), 1, big.size(), f);
  fclose(f);
  long long size = 0;
  EXPECT_EQ(sha256File(p.string(), &size), sha256Hex(big));
  EXPECT_EQ(size, static_cast<long long>(big.size()));
  fs::remove(p);
  EXPECT_THROW(sha256File(p.string(), &size), AlphakError);
}

TEST_F(ReportDir, SubcommandWritesThePageOnlyWhereItMay) {
  ScopedEnv date("SOURCE_DATE_EPOCH", "1700000000");
  ChildRun r = tool({"report"});
  EXPECT_EQ(r.status, 0) << read("__err");
  EXPECT_EQ(read("__out"), "Wrote report.html\n");
  std::string page = read("report.html");
  EXPECT_NE(page.find("2023-11-14 22:13:20 UTC"), std::string::npos);
  // The same directory and date give the same page, byte for byte.
  ASSERT_EQ(tool({"report", "-o", "again.html"}).status, 0);
  EXPECT_EQ(read("again.html"), page);

  // Under the floor bound the page is written all the same, and the run exits 3.
  r = tool({"report", "--strict-alpha", "-o", "strict.html"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read("__err"),
            "alphak: out.txt fails check (2 breaches): the page strict.html says so at its top; "
            "the table must not be published.\n");
  EXPECT_NE(read("strict.html").find("class=\"banner fail\""), std::string::npos);

  // Never over a file the directory reads or publishes, by any name.
  fs::create_symlink("records.txt", dir / "link.html");
  write("debug.txt", "a run's log\n");
  write("compare.csv", "driver,distortion,user_seconds\ntop-down,6.0000,0.01\n");
  write("sensitive.csv", "disease\nhiv\nflu\nflu\nhiv\nflu\nflu\nhiv\nflu\n");
  for (const char* target : {"conf.txt", "./records.txt", "link.html", "out.txt", "labels.csv",
                             "domain.txt", "hierarchy.txt", "compare.csv", "debug.txt",
                             "sensitive.csv", "sensitive-column.csv"}) {
    std::string before = read(target);
    r = tool({"report", "-o", target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_NE(read("__err").find("which the working directory reads or publishes"),
              std::string::npos)
        << target << ": " << read("__err");
    EXPECT_EQ(read(target), before) << target;
  }
}

}  // namespace

namespace {

// A table whose two coded groups read the same in the labelled table (">=80" at levels 1 and 2):
// the page judges the released group of 10, 6 of them sensitive, and says so in red.
TEST(ReportLabelled, TheBannerJudgesTheLabelledGroups) {
  const fs::path dir = fs::temp_directory_path() / ("alphak-report-labelled-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::copy(fs::path(ALPHAK_FIXTURES) / "workflow-check-labelled-union", dir);
  const ReportData d = htmlReport_gather(dir.string(), AlphaRule::kCeiling);
  EXPECT_EQ(d.check.stats.groups, 1);
  EXPECT_EQ(d.check.coded.size(), 2u);
  ASSERT_EQ(d.check.breaches, 1);
  const std::string banner = htmlReport_banner(d.check);
  EXPECT_EQ(banner.rfind("<div class=\"banner fail\"", 0), 0u) << banner;
  EXPECT_NE(banner.find("labelled group &gt;=80,* (first on line 1, line 2 of "), std::string::npos)
      << banner;
  // The level chart still counts each record at its own level.
  EXPECT_EQ(d.attributes[0].records, (std::vector<long long>{0, 5, 5, 0, 0}));
  fs::remove_all(dir);
}

}  // namespace
