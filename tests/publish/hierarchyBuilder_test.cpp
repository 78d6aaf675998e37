/*
 * Checks how a short recipe such as "intervals:5,10" becomes a generalisation hierarchy: one row
 * per distinct value, from the raw value through wider and wider labels to '*'. The in-process
 * tests follow the path of parse, build and format, and compare whole outputs and whole error
 * texts, so any change of wording shows up here. Errors in the recipe itself carry exit status 2,
 * and values the recipe cannot take carry 1. The last test runs the tool's subcommands in a
 * temporary directory, where hierarchy must write its files before import can read them.
 */
#include "hierarchyBuilder.h"

#include <filesystem>
#include <map>

#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// Builds with the recipe over the values and returns the rows as ';'-separated text.
std::string built(const std::string& recipe, const std::vector<std::string>& values,
                  const std::vector<std::string>& missing = {}) {
  // The context and the column name come back in error texts: a bad recipe is reported as "import:
  // --hierarchy c=...", and bad values as "t.csv: column c (...)".
  HierarchyRecipe s = hierarchy_parseRecipe("import: --hierarchy", "c", recipe);
  // With ';' as the delimiter, labels that hold a comma, such as "[2.5, 5)", stay unquoted and the
  // expected text stays readable.
  return hierarchy_formatCsv(hierarchy_build("t.csv", "c", s, values, missing), ';');
}

// When the values that are not missing are all numbers, rows go in numeric order, even for top;
// otherwise in byte order, so "10", "B", "a", "b". Numbers that are equal but written differently
// stay separate rows, with bytes breaking the tie: "05" comes before "5".
TEST(HierarchyBuilder, BuildsEveryKindOverTheDistinctValuesInAscendingOrder) {
  struct Case {
    const char* name;
    // A bracket starts at the value rounded down to a multiple of the width, counted from the
    // start after '@' or from 0. With width 5, 19 gives 15-19, and -6 gives -10--6 because
    // rounding goes down and not towards zero. With 5,10@1, 30 is 29 past the start, so it falls
    // in 26-30 and 21-30. A width with decimals switches the labels to half-open ones.
    const char* recipe;
    // Given in input order with repeats, as a column would hold them; the build has to sort them
    // and drop the repeats.
    std::vector<std::string> values;
    // A marker gets a row only if it occurs among the values: "NA" is listed in one case but
    // yields none. Its row goes straight to '*' at each level, so a missing cell never shares a
    // bracket with real values.
    std::vector<std::string> missing;
    const char* want;
  } cases[] = {
      {"bracket edges, numeric order, repeats dropped", "intervals:5,10",
       {"25", "19", "20", "24", "0", "25", "100"},
       {},
       "0;0-4;0-9;*\n19;15-19;10-19;*\n20;20-24;20-29;*\n24;20-24;20-29;*\n25;25-29;20-29;*\n"
       "100;100-104;100-109;*\n"},
      {"negative numbers bracketed the same way", "intervals:5",
       {"3", "-1", "-5", "-6"},
       {},
       "-6;-10--6;*\n-5;-5--1;*\n-1;-5--1;*\n3;0-4;*\n"},
      {"decimals: half-open brackets, decimal widths", "intervals:2.5,5",
       {"5", "2.5", "4.99", "-0.5"},
       {},
       "-0.5;[-2.5, 0);[-5, 0);*\n2.5;[2.5, 5);[0, 5);*\n4.99;[2.5, 5);[0, 5);*\n"
       "5;[5, 7.5);[5, 10);*\n"},
      {"brackets aligned at a start", "intervals:5,10@1",
       {"21", "25", "26", "30", "31"},
       {},
       "21;21-25;21-30;*\n25;21-25;21-30;*\n26;26-30;21-30;*\n30;26-30;21-30;*\n"
       "31;31-35;31-40;*\n"},
      {"equal numbers written differently, in byte order", "intervals:10",
       {"5", "05", "10", "9"},
       {},
       "05;0-9;*\n5;0-9;*\n9;0-9;*\n10;10-19;*\n"},
      {"one distinct value", "intervals:5,10,20", {"7", "7", "7"}, {}, "7;5-9;0-9;0-19;*\n"},
      {"every value in one bracket", "intervals:100", {"3", "1", "2"}, {},
       "1;0-99;*\n2;0-99;*\n3;0-99;*\n"},
      {"mask from the right, byte order", "mask:1,3",
       {"14000", "13068", "13053"},
       {},
       "13053;1305*;13***;*\n13068;1306*;13***;*\n14000;1400*;14***;*\n"},
      {"mask counts UTF-8 characters", "mask:1", {"\xC3\xA4" "b2", "\xC3\xA4" "b1"}, {},
       "\xC3\xA4" "b1;\xC3\xA4" "b*;*\n\xC3\xA4" "b2;\xC3\xA4" "b*;*\n"},
      {"dates to month, year and decade", "dates:month,year,decade",
       {"2024-03-05", "2019-12-31", "2024-02-29", "2000-02-29"},
       {},
       "2000-02-29;2000-02;2000;2000s;*\n2019-12-31;2019-12;2019;2010s;*\n"
       "2024-02-29;2024-02;2024;2020s;*\n2024-03-05;2024-03;2024;2020s;*\n"},
      {"dates to the year only", "dates:year", {"1999-01-31"}, {}, "1999-01-31;1999;*\n"},
      {"top: byte order", "top", {"b", "a", "B", "a", "10"}, {}, "10;*\nB;*\na;*\nb;*\n"},
      {"top over numbers: numeric order", "top", {"100", "17", "-2", "9.5", "09.5"}, {},
       "-2;*\n09.5;*\n9.5;*\n17;*\n100;*\n"},
      {"missing cells in chains of their own, after the values", "intervals:5,10",
       {"?", "3", "", "12", "?"},
       {"?", "", "NA"},
       "3;0-4;0-9;*\n12;10-14;10-19;*\n;*;*;*\n?;*;*;*\n"},
      {"a column of missing cells only", "mask:1", {"?"}, {"?"}, "?;*;*\n"},
      {"missing with top", "top", {"x", "?"}, {"?"}, "x;*\n?;*\n"},
  };
  for (const Case& c : cases) {
    try {
      // The whole text is compared, so row order, the number of levels and the final newline all
      // count.
      EXPECT_EQ(built(c.recipe, c.values, c.missing), c.want) << c.name;
    } catch (const AlphakError& e) {
      // Catching the error here ties it to the name of its case and lets the remaining cases run.
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

// Widths must divide one another because a value's labels have to nest. With 5,7 the bracket 5-9
// would straddle 0-6 and 7-13, so it would have no single parent. Equal widths are refused too,
// since each must be larger than the one before.
TEST(HierarchyBuilder, RejectsMalformedRecipesAsUsageErrors) {
  struct Case {
    const char* recipe;
    const char* message;
  } cases[] = {
      {"intervals:5,7",
       "import: --hierarchy c=intervals:5,7: each width must be a larger multiple of the one "
       "before (7 after 5 is not), so that every bracket lies in one of the next level\n"},
      {"intervals:5,5",
       "import: --hierarchy c=intervals:5,5: each width must be a larger multiple of the one "
       "before (5 after 5 is not), so that every bracket lies in one of the next level\n"},
      {"intervals:2.5,6",
       "import: --hierarchy c=intervals:2.5,6: each width must be a larger multiple of the one "
       "before (6 after 2.5 is not), so that every bracket lies in one of the next level\n"},
      {"intervals:0", "import: --hierarchy c=intervals:0: each width must be a positive number "
                      "('0' is not), like intervals:5,10,20\n"},
      {"intervals:-5", "import: --hierarchy c=intervals:-5: each width must be a positive "
                       "number ('-5' is not), like intervals:5,10,20\n"},
      {"intervals:", "import: --hierarchy c=intervals:: each width must be a positive number "
                     "('' is not), like intervals:5,10,20\n"},
      {"intervals:5@x", "import: --hierarchy c=intervals:5@x: the start after '@' must be a "
                        "number, like @0 or @-2.5\n"},
      {"mask:2,1", "import: --hierarchy c=mask:2,1: each count must be larger than the one "
                   "before (1 follows 2)\n"},
      {"mask:0", "import: --hierarchy c=mask:0: each count must be a whole number of characters "
                 "from 1 ('0' is not), like mask:1,2,3\n"},
      {"dates:week", "import: --hierarchy c=dates:week: the levels of dates: are month, year "
                     "and decade ('week' is none of them), like dates:month,year\n"},
      {"dates:year,month", "import: --hierarchy c=dates:year,month: the levels must stand in "
                           "the order month, year, decade, each once\n"},
  };
  for (const Case& c : cases) {
    try {
      hierarchy_parseRecipe("import: --hierarchy", "c", c.recipe);
      // Reached only when the parse did not throw, which is itself the failure.
      ADD_FAILURE() << c.recipe << ": no error";
    } catch (const AlphakError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.recipe;
      // Status 2 marks a usage error, found from the recipe alone before any value is seen.
      EXPECT_EQ(e.exitStatus, 2) << c.recipe;
    }
  }
  // Anything else names a file.
  for (const char* file : {"age.csv", "./top", "topology.csv", "intervals.csv"})
    EXPECT_EQ(hierarchy_parseRecipe("import: --hierarchy", "c", file).kind, BuilderKind::kFile)
        << file;
}

// The offenders are counted once each and listed in byte order: '1e5' and the letters a to g make
// 8, so five are named and "3 more" counted. Exponent notation is thus not taken as a number. For
// mask, the expected length is the one most codes have: three of the six have 5 characters, so the
// other three are reported.
TEST(HierarchyBuilder, RejectsValuesTheBuilderCannotTakeNamingTheFirstFive) {
  struct Case {
    const char* name;
    const char* recipe;
    std::vector<std::string> values;
    const char* message;
  } cases[] = {
      {"a missing-value marker in a numeric column", "intervals:5", {"3", "?", "4"},
       "t.csv: column c (intervals:5): 1 value is not a number: '?'; give --missing '?' if '?' "
       "marks a missing cell, or a hierarchy file for this column\n"},
      {"text in a numeric column, first five then a count", "intervals:5",
       {"g", "f", "1", "e", "d", "c", "b", "a", "1e5"},
       "t.csv: column c (intervals:5): 8 values are not numbers: '1e5', 'a', 'b', 'c', 'd' and 3 "
       "more; give a hierarchy file for this column\n"},
      {"too many digits to bracket exactly", "intervals:0.5", {"123456789012345678"},
       "t.csv: column c (intervals:0.5): 1 value has: '123456789012345678'; more than 17 digits "
       "in all (with the widths' decimals) cannot be bracketed exactly; give a hierarchy file "
       "for this column\n"},
      {"codes of mixed lengths", "mask:1",
       {"1305", "13053", "130", "13068", "14000", "1"},
       "t.csv: column c (mask:1): 3 values are not 5 characters long like the others: '1', "
       "'130', '1305'; mask: needs codes of one length; give a hierarchy file for codes of "
       "several lengths\n"},
      {"masking every character", "mask:1,5", {"13053", "13068"},
       "t.csv: column c (mask:1,5): the codes have 5 characters, so masking 5 of them leaves "
       "nothing that the top level '*' does not; give counts below 5\n"},
      {"invalid dates", "dates:year",
       {"2023-02-29", "2024-13-01", "2024-04-31", "24-01-01", "2024-1-01", "2024-01-01"},
       "t.csv: column c (dates:year): 5 values are not dates: '2023-02-29', '2024-04-31', "
       "'2024-1-01', '2024-13-01', '24-01-01'; dates: needs days written YYYY-MM-DD that exist; "
       "give a hierarchy file for this column\n"},
      {"an empty cell among dates", "dates:year", {"2024-01-01", ""},
       "t.csv: column c (dates:year): 1 value is not a date: ''; dates: needs days written "
       "YYYY-MM-DD that exist; give --missing '' if '' marks a missing cell, or a hierarchy "
       "file for this column\n"},
  };
  for (const Case& c : cases) {
    try {
      // No missing markers are passed, so '?' and the empty string count as ordinary values here
      // and are refused, with a hint to use --missing.
      built(c.recipe, c.values);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AlphakError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      // Status 1 tells bad data from a bad recipe, which gives 2.
      EXPECT_EQ(e.exitStatus, 1) << c.name;
    }
  }
}

TEST(HierarchyBuilder, QuotesWhatTheDelimiterOrTheReaderWouldSplitOrTrim) {
  // The rows differ in length on purpose. The last one is a single empty cell, which must be
  // written as "" because otherwise its line would be blank. In a longer row an empty first cell
  // stays bare, as in ";*;*;*" above.
  HierarchyRows rows = {{"a,b", "x;y", "*"}, {" lead", "say \"hi\"", "*"}, {""}};
  EXPECT_EQ(hierarchy_formatCsv(rows, ','),
            "\"a,b\",x;y,*\n\" lead\",\"say \"\"hi\"\"\",*\n\"\"\n");
  // The same rows with the other delimiter: now "x;y" needs the quotes and "a,b" does not, while
  // the leading space and the inner quotes need them either way.
  EXPECT_EQ(hierarchy_formatCsv(rows, ';'),
            "a,b;\"x;y\";*\n\" lead\";\"say \"\"hi\"\"\";*\n\"\"\n");
}

// The files of a directory, by name.
std::map<std::string, std::string> filesOf(const fs::path& dir) {
  // Keyed by name because directory iteration has no fixed order. Comparing two such maps finds a
  // file present on one side only as well as differing contents.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = fileText(e.path());
  return files;
}

// alphak hierarchy writes what import builds: importing with its files gives the working
// directory that importing with the builders gives, byte for byte.
TEST_F(ToolDir, HierarchyWritesFilesThatImportAsTheBuildersDo) {
  // Age, zip and when each have one '?', so the missing rows take part in the round trip for three
  // of the four builders.
  writeFile(tmp / "people.csv",
            "sex,age,zip,when,disease\nF,34,13053,2024-03-05,flu\nM,?,13068,2019-12-31,hiv\n"
            "F,47,?,2024-02-29,hep\nM,52,14000,?,flu\nF,29,13053,2019-01-01,cold\n");
  const std::vector<std::string> recipes = {"zip=mask:1,2", "age=intervals:10,20", "sex=top",
                                          "when=dates:month,year,decade"};
  std::vector<std::string> args = {"hierarchy", "--data", "people.csv", "--delimiter", ",",
                                   "--missing", "?", "--output-dir", "h"};
  args.insert(args.end(), recipes.begin(), recipes.end());
  // Fatal on failure, since the imports further down read the files written here.
  ASSERT_EQ(tool(tmp, args).status, 0) << err;
  EXPECT_EQ(out,
            "wrote h/hierarchy_zip.csv\nwrote h/hierarchy_age.csv\nwrote h/hierarchy_sex.csv\n"
            "wrote h/hierarchy_when.csv\n");
  // Numeric order with the missing marker last. For example, 47 lies in 40-49 and, at width 20, in
  // 40-59. The cells are separated by the delimiter given for the data.
  EXPECT_EQ(fileText(tmp / "h" / "hierarchy_age.csv"),
            "29,20-29,20-39,*\n34,30-39,20-39,*\n47,40-49,40-59,*\n52,50-59,40-59,*\n?,*,*,*\n");
  // Written again only with --force.
  EXPECT_EQ(tool(tmp, args).status, 1);
  // One message names every file in the way.
  EXPECT_EQ(err,
            "hierarchy: h/hierarchy_zip.csv, h/hierarchy_age.csv, h/hierarchy_sex.csv, "
            "h/hierarchy_when.csv already exist; give --force to write over them, or choose "
            "another --output-dir\n");
  args.push_back("--force");
  EXPECT_EQ(tool(tmp, args).status, 0) << err;

  // From here on this local hides the helper function built().
  std::vector<std::string> built = {"import", "--data", "people.csv", "--delimiter", ",",
                                    "--missing", "?", "--sensitive", "disease=hiv",
                                    "--sensitive", "disease=hep", "--k", "2", "--alpha", "0.5"};
  // Copied before any --hierarchy option is added, so the two commands differ only in where the
  // hierarchies come from and in the output directory.
  std::vector<std::string> written = built;
  for (const std::string& recipe : recipes) {
    // The column name is the part before '=': "zip=mask:1,2" gives "zip", and so the path
    // h/hierarchy_zip.csv written above.
    std::string column = recipe.substr(0, recipe.find('='));
    built.insert(built.end(), {"--hierarchy", recipe});
    written.insert(written.end(), {"--hierarchy", column + "=h/hierarchy_" + column + ".csv"});
  }
  // The output directory goes last; the two-column case below relies on that position.
  built.push_back("a");
  written.push_back("b");
  ASSERT_EQ(tool(tmp, built).status, 0) << err;
  // The two sensitive records are the hiv and hep rows, because repeated --sensitive options on
  // one column add up.
  EXPECT_EQ(out,
            "a: 5 records, 4 quasi-identifiers, 2 sensitive (disease = hiv, hep)\n"
            "  wrote conf.txt\n  wrote records.txt\n  wrote domain.txt\n  wrote hierarchy.txt\n"
            "  wrote labels.csv\n  wrote sensitive.csv\n  wrote sensitive-column.csv\n");
  ASSERT_EQ(tool(tmp, written).status, 0) << err;
  EXPECT_EQ(filesOf(tmp / "a"), filesOf(tmp / "b"));

  // One sensitive attribute: values of two columns are a usage error, as is a file to build.
  std::vector<std::string> twoColumns = built;
  twoColumns.back() = "c";
  // Inserted before the last argument so that the directory stays at the end.
  twoColumns.insert(twoColumns.end() - 1, {"--sensitive", "sex=F"});
  EXPECT_EQ(tool(tmp, twoColumns).status, 2);
  EXPECT_EQ(err,
            "import: --sensitive names two columns, disease and sex; records have one sensitive "
            "attribute: give several values of one column\n");
  // The parser accepts a file name as a recipe, and import can use one, but this subcommand has
  // nothing to build from it and refuses it as a usage error.
  EXPECT_EQ(tool(tmp, {"hierarchy", "--data", "people.csv", "zip=zip.csv"}).status, 2);
  EXPECT_EQ(err,
            "hierarchy: zip=zip.csv: give a builder (intervals:W1,W2,..., mask:N1,N2,..., "
            "dates:month,year or top); a hierarchy file needs no building\n");
}

}  // namespace
