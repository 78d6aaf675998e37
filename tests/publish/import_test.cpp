/*
 * Checks how a CSV table and its generalization hierarchies become the coded files of a working
 * directory, and how published codes turn back into labels. Tests that call import_build hand it
 * file contents as strings and compare the returned name and text pairs, or the exact error
 * message. smallOptions with kPeople, kZip and kSex is the valid baseline that error cases alter.
 * The labelled-output tests feed imported text through the parsers into formatLabelledTable, while
 * the ImportDir tests run import_run on real files. Expected texts are literal, so a change of
 * wording, code order or file order shows up here.
 */
#include "import.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "inputCheck.h"
#include "output.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Returns the text of a file that must exist.
std::string textOf(const fs::path& p) {
  std::string text;
  // This expectation is not fatal: after a failed read the test goes on with whatever text holds,
  // so later comparisons may fail as well.
  EXPECT_TRUE(readWholeFile(p.string(), text)) << p;
  return text;
}

// Linear search by exact name, giving null when the import produced no such file. The pointer
// refers into r.files, so r must outlive it; callers here dereference it at once and therefore ask
// only for names that the import writes.
const std::string* findFile(const ImportResult& r, const std::string& name) {
  for (const auto& f : r.files)
    if (f.first == name) return &f.second;
  return nullptr;
}

// A table of three records; zip's hierarchy already ends in one value, sex's gets a "*" above.
ImportOptions smallOptions() {
  ImportOptions o;
  // import_build receives the contents separately, so with it these file names serve to identify
  // the input in messages and need not exist on disk.
  o.dataFile = "people.csv";
  // The order of this list, not of the CSV header, numbers the attributes: zip becomes attribute 0
  // and sex attribute 1, although sex is the first column of kPeople.
  o.hierarchies = {{"zip", "zip.csv"}, {"sex", "sex.csv"}};
  o.sensitiveColumn = "disease";
  o.sensitiveValues = {"hiv"};
  o.k = 2;
  // Alpha is kept as text, and the same characters 0.5 reappear in conf.txt.
  o.alpha = "0.5";
  return o;
}
// The name column has neither a hierarchy nor the sensitive role, so it does not appear in the
// coded files expected below.
const char* kPeople = "sex;zip;name;disease\nF;140;ann;flu\nM;130;bob;hiv\nF;131;cy;flu\n";
// Rows run from the raw value to its most general label. Their order matters, because codes are
// given by first appearance: 130, 131 and 140 get 0, 1 and 2, and 13* and 14* get 0 and 1.
const char* kZip = "130;13*;1**\n131;13*;1**\n140;14*;1**\n";
// With one column and two different values there is no common top, which is what makes the import
// add the "*" level.
const char* kSex = "M\nF\n";

TEST(Import, CodesLevelsByFirstAppearanceAndAddsATopWhereNeeded) {
  ImportResult r = import_build(smallOptions(), kPeople, {kZip, kSex});
  EXPECT_EQ(r.noOfRecord, 3);
  EXPECT_EQ(r.noOfSensitive, 1);
  // Record F;140;flu becomes "2 1 0": 140 is the third zip row, F the second sex row, and flu is
  // not sensitive. In hierarchy.txt the first lines count the levels per attribute (3, 2, 1) and
  // the links that follow (5 for zip plus 2 for sex). A link reads attribute, level, code, parent
  // level, parent code, so "0 0 2 1 1" takes 140 to 14*.
  std::vector<std::pair<std::string, std::string>> want = {
      {"conf.txt", "2\n3\n3\nrecords.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n0.5\n1\n2\n"},
      {"records.txt", "2 1 0\n0 0 1\n1 1 0\n"},
      {"domain.txt", "3 2 2\n"},
      {"hierarchy.txt",
       "3\n2\n1\n7\n"
       "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
       "1 0 0 1 0\n1 0 1 1 0\n"},
      {"labels.csv",
       "attribute,level,code,label\n"
       "zip,0,0,130\nzip,0,1,131\nzip,0,2,140\nzip,1,0,13*\nzip,1,1,14*\nzip,2,0,1**\n"
       "sex,0,0,M\nsex,0,1,F\nsex,1,0,*\n"
       "disease,0,0,flu\ndisease,0,1,hiv\n"},
      {"sensitive.csv", "disease\nflu\nhiv\nflu\n"},
      {"sensitive-column.csv", "column,value\ndisease,hiv\n"},
  };
  // Comparing the whole vector fixes the names, the contents and the order of the files, and also
  // fails when an extra file appears.
  EXPECT_EQ(r.files, want);

  // The files are a working directory that the readers and the input rules accept.
  Config c = parseConfig("conf.txt", *findFile(r, "conf.txt"));
  // The configuration has to be parsed first, since both this parser and parseGen take it as an
  // argument.
  DataSet d = parseData(c, "domain.txt", *findFile(r, "domain.txt"), "records.txt",
                        *findFile(r, "records.txt"));
  GeneralizedAllTable t = parseGen(c, "hierarchy.txt", *findFile(r, "hierarchy.txt"));
  EXPECT_NO_THROW(checkInputs(c, d, t));
}

TEST(Import, ReadsQuotedFieldsAnyDelimiterAndCrlfAndQuotesWhatItWrites) {
  ImportOptions o;
  o.dataFile = "d.csv";
  o.hierarchies = {{"who", "who.csv"}};
  o.sensitiveColumn = "s";
  o.sensitiveValues = {"yes, really"};
  o.k = 1;
  o.alpha = "1";
  // Only the data delimiter is set, yet the hierarchy text below is separated by commas too:
  // without a hierarchyDelimiter of its own, a hierarchy file is read with this one.
  o.delimiter = ',';
  o.outputName = "anon.txt";
  // The input opens with a UTF-8 byte order mark, which must not become part of the column name
  // who, and holds a blank CRLF line, which must not count as a record. Doubled quotes inside a
  // quoted field stand for one quote.
  ImportResult r = import_build(o,
                                "\xEF\xBB\xBFwho,s\r\n\"Doe, J\",\"yes, really\"\r\n\r\n"
                                "\"say \"\"hi\"\"\",no\r\n",
                                {"\"Doe, J\",people\r\n\"say \"\"hi\"\"\",people\r\n"});
  // "Doe, J" is the first hierarchy row and holds the sensitive value, giving "0 1"; the other
  // record gives "1 0".
  EXPECT_EQ(*findFile(r, "records.txt"), "0 1\n1 0\n");
  // Both names share the parent people, so the hierarchy already ends in one value and no "*"
  // level follows. Labels holding a comma or a quote are quoted again on the way out.
  EXPECT_EQ(*findFile(r, "labels.csv"),
            "attribute,level,code,label\nwho,0,0,\"Doe, J\"\nwho,0,1,\"say \"\"hi\"\"\"\n"
            "who,1,0,people\ns,0,0,no\ns,0,1,\"yes, really\"\n");
  EXPECT_EQ(*findFile(r, "sensitive.csv"), "s\n\"yes, really\"\nno\n");
  EXPECT_EQ(*findFile(r, "sensitive-column.csv"), "column,value\ns,\"yes, really\"\n");
  EXPECT_EQ(*findFile(r, "conf.txt"),
            "1\n2\n2\nrecords.txt\ndomain.txt\nhierarchy.txt\nanon.txt\n1\n1\n1\n");
}

TEST(Import, CsvRowsStreamWithTheirFieldsCappedAndCounted) {
  // A row of a million commas keeps only the fields asked for, and says how many it had; a NUL
  // stays inside its field.
  std::string text = "a,b\n" + std::string(1000000, ',') + "\nx" + std::string(1, '\0') + "y,\"q\"\n";
  // Pairs the line number of a row with the number of fields it really had, which can exceed the
  // number kept.
  std::vector<std::pair<int, size_t>> seen;
  std::vector<std::vector<std::string>> kept;
  // The argument 2 caps the fields stored per row; the second callback parameter still reports the
  // full count.
  csv_forEachRow("t.csv", text, ',', 2, [&](const CsvRow& row, size_t fields) {
    seen.push_back({row.line, fields});
    kept.push_back(row.fields);
  });
  // A million commas separate 1,000,001 fields, so the count goes past the cap of 2.
  EXPECT_EQ(seen, (std::vector<std::pair<int, size_t>>{{1, 2}, {2, 1000001}, {3, 2}}));
  EXPECT_EQ(kept[1], (std::vector<std::string>{"", ""}));
  // The explicit length 3 is needed, because a string built from the literal alone would stop at
  // the NUL and hold just "x".
  EXPECT_EQ(kept[2], (std::vector<std::string>{std::string("x\0y", 3), "q"}));
  // The cap is 1 and the open quote is in column 2, so fields beyond the cap are still scanned for
  // faults even though they are not kept.
  EXPECT_EQ(errorOf([] { csv_forEachRow("t.csv", "a,\"b\n", ',', 1, [](const CsvRow&, size_t) {}); }),
            "t.csv: line 1, column 2: a quoted field is never closed\n");
}

TEST(Import, RejectsFaultyInputsNamingFileLineAndColumn) {
  struct Case {
    const char* name;
    const char* data;
    const char* zip;
    const char* message;
  } cases[] = {
      {"value missing from its hierarchy", "sex;zip;name;disease\nF;140;a;flu\nM;150;b;hiv\n",
       kZip,
       "people.csv: 1 value does not occur in the first column of its hierarchy:\n"
       "  line 3, column 2 (zip): '150', not in zip.csv\n"},
      {"every missing value, each where it first occurs",
       "sex;zip;name;disease\nF;150;a;flu\nX;140;b;hiv\nF;150;c;flu\nY;160;d;flu\n", kZip,
       "people.csv: 4 values do not occur in the first column of their hierarchy:\n"
       "  line 2, column 2 (zip): '150', not in zip.csv\n"
       "  line 3, column 1 (sex): 'X', not in sex.csv\n"
       "  line 5, column 2 (zip): '160', not in zip.csv\n"
       "  line 5, column 1 (sex): 'Y', not in sex.csv\n"},
      {"empty cell in a quasi-identifier column", "sex;zip;name;disease\nF;140;a;flu\nM;;b;hiv\n",
       kZip, "people.csv: line 3, column 2 (zip): the cell is empty; every quasi-identifier needs "
             "a value (give --missing '' if an empty cell marks a missing value)\n"},
      {"empty cell in a hierarchy", kPeople, "130;13*;1**\n131;;1**\n",
       "zip.csv: line 2, column 2: the cell is empty; every value of the hierarchy of column zip "
       "needs a label\n"},
      {"data file not UTF-8", "sex;zip;name;disease\nF;140;Ren\xE9;flu\n", kZip,
       "people.csv: line 2: byte 10 of the line (0xE9) is not valid UTF-8; convert the file to "
       "UTF-8 first, for example with: iconv -f ISO-8859-1 -t UTF-8 people.csv > converted.csv\n"},
      {"hierarchy not UTF-8 (an overlong form)", kPeople, "130;13*;1**\n131;13\xC0\xAA;1**\n",
       "zip.csv: line 2: byte 7 of the line (0xC0) is not valid UTF-8; convert the file to UTF-8 "
       "first, for example with: iconv -f ISO-8859-1 -t UTF-8 zip.csv > converted.csv\n"},
      {"header only", "sex;zip;name;disease\n", kZip,
       "people.csv: line 1: the file holds only its header row; the table needs at least one "
       "record\n"},
      {"sensitive value that no record holds", "sex;zip;name;disease\nF;140;a;HIV\nM;130;b;flu\n",
       kZip,
       "people.csv: no record holds 'hiv' in column disease, so no record would be sensitive; "
       "the column holds: 'HIV', 'flu'\n"},
      {"hierarchy row too short", kPeople, "130;13*;1**\n131;13*\n",
       "zip.csv: line 2, column 3: the row ends after 2 columns, but line 1 has 3; every row "
       "needs the same number\n"},
      {"hierarchy row too long", kPeople, "130;13*;1**\n\n131;13*;1**;x\n",
       "zip.csv: line 3: the row has 4 columns, but line 1 has 3; every row needs the same "
       "number\n"},
      {"value with two parents", kPeople, "130;13*;1**\n131;13*;2**\n",
       "zip.csv: line 2, column 3: '13*' (level 1) generalizes to '2**' here but to '1**' on "
       "line 1; a value must have one parent\n"},
      {"raw value listed twice", kPeople, "130;13*;1**\n140;14*;1**\n130;14*;1**\n",
       "zip.csv: line 3, column 2: '130' (level 0) generalizes to '14*' here but to '13*' on "
       "line 1; a value must have one parent\n"},
      {"empty hierarchy", kPeople, "\n  \n",
       "zip.csv: line 1, column 1: the file is empty; the hierarchy of column zip needs one row "
       "per raw value\n"},
      {"empty data file", "", kZip,
       "people.csv: line 1, column 1: the file is empty; the table needs a header row naming "
       "its columns\n"},
      {"unknown column", "sex;postcode;disease\nF;140;flu\n", kZip,
       "people.csv: line 1: no column named 'zip' (the quasi-identifier column); the columns "
       "are: 'sex', 'postcode', 'disease'\n"},
      {"unknown sensitive column", "sex;zip;illness\nF;140;flu\n", kZip,
       "people.csv: line 1: no column named 'disease' (the sensitive column); the columns are: "
       "'sex', 'zip', 'illness'\n"},
      {"header split by another delimiter", "sex,zip,disease\nF,140,flu\n", kZip,
       "people.csv: line 1: no column named 'zip' (the quasi-identifier column); the columns "
       "are: 'sex,zip,disease'; the header is one column that holds ',': give --delimiter ','\n"},
      {"header split by tabs", "sex\tzip\tdisease\n", kZip,
       "people.csv: line 1: no column named 'zip' (the quasi-identifier column); the columns "
       "are: 'sex\tzip\tdisease'; the header is one column that holds '\\t': give --delimiter "
       "'\\t'\n"},
      {"column twice in the header", "sex;zip;zip;disease\n", kZip,
       "people.csv: line 1, column 3: a second column named 'zip'; the quasi-identifier column "
       "must be unique\n"},
      {"data row too short", "sex;zip;disease\nF;140;flu\nM;130\n", kZip,
       "people.csv: line 3, column 3: the row ends after 2 columns, but the header (line 1) has "
       "3\n"},
      {"data row too long: no column past the header's", "sex;zip;disease\nF;140;flu;x\n", kZip,
       "people.csv: line 2: the row has 4 columns, but the header (line 1) has 3\n"},
      {"one column", "sex;zip;disease\nF;140;flu\nM\n", kZip,
       "people.csv: line 3, column 2: the row ends after 1 column, but the header (line 1) has "
       "3\n"},
      {"malformed quote", "sex;zip;disease\nF;1\"40;flu\n", kZip,
       "people.csv: line 2, column 2: malformed quoted field: a quote inside an unquoted field, "
       "or text after a closing quote\n"},
      {"quote never closed", "sex;zip;disease\nF;140;flu\n\"M;130;flu\n", kZip,
       "people.csv: line 3, column 1: a quoted field is never closed\n"},
  };
  for (const Case& c : cases) {
    // The exception is caught by hand because the exit status is checked along with the message.
    try {
      import_build(smallOptions(), c.data, {c.zip, kSex});
      // Without this line a case whose input was accepted would pass unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AlphakError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      // Faults in the input files exit with 1; the bad options tested further down exit with 2.
      EXPECT_EQ(e.exitStatus, 1) << c.name;
    }
  }
}

TEST(Import, ListsTwentyMissingValuesCutsLongOnesAndRefusesKAboveTheRecords) {
  std::string data = "sex;zip;name;disease\n";
  for (int i = 0; i < 25; ++i) data += "F;9" + std::to_string(i) + ";a;hiv\n";
  std::string message = errorOf([&] { import_build(smallOptions(), data, {kZip, kSex}); });
  // Takes just the first line of the message, newline included; it must state the full count of 25
  // although fewer values are listed.
  EXPECT_EQ(message.substr(0, message.find('\n') + 1),
            "people.csv: 25 values do not occur in the first column of their hierarchy:\n");
  EXPECT_NE(message.find("  line 21, column 2 (zip): '919', not in zip.csv\n"
                         "  ... and 5 more\n"),
            std::string::npos)
      << message;
  // 920 would be the twenty-first entry, so finding it would mean that the list ran past its
  // limit.
  EXPECT_EQ(message.find("'920'"), std::string::npos) << message;

  // A value of 500 characters must not flood the message: the first 80 are shown, then "...".
  std::string huge(500, 'z');
  message = errorOf([&] {
    import_build(smallOptions(), "sex;zip;name;disease\nF;" + huge + ";a;hiv\n", {kZip, kSex});
  });
  EXPECT_NE(message.find("'" + std::string(80, 'z') + "...', not in zip.csv"), std::string::npos)
      << message;

  ImportOptions o = smallOptions();
  o.k = 4;
  EXPECT_EQ(errorOf([&] { import_build(o, kPeople, {kZip, kSex}); }),
            "import: --k 4 is more than the 3 records of people.csv: no group of k records can be "
            "formed\n");
  // Boundary case: k equal to the number of records is accepted, as all three can form one group.
  o.k = 3;
  EXPECT_EQ(import_build(o, kPeople, {kZip, kSex}).noOfRecord, 3);
}

TEST(Import, RejectsBadOptionsAsUsageErrors) {
  // The change member is a plain function pointer, so the lambdas in the table cannot capture
  // anything and must do their work through the options passed in.
  struct Case {
    const char* name;
    void (*change)(ImportOptions&);
    const char* message;
  } cases[] = {
      {"alpha above 1", [](ImportOptions& o) { o.alpha = "1.5"; },
       "import: --alpha 1.5: alpha must be a number in (0, 1]\n"},
      {"alpha not a number", [](ImportOptions& o) { o.alpha = "0.5x"; },
       "import: --alpha 0.5x: alpha must be a number in (0, 1]\n"},
      {"k of 0", [](ImportOptions& o) { o.k = 0; }, "import: --k 0: k must be at least 1\n"},
      {"output name taken", [](ImportOptions& o) { o.outputName = "records.txt"; },
       "import: --output records.txt: that name is taken by the working directory\n"},
      {"output name ending in .csv", [](ImportOptions& o) { o.outputName = "pub.csv"; },
       "import: --output pub.csv: the name must not end in .csv; the labelled table beside it "
       "takes the name with the extension .csv\n"},
      {"labelled table name taken", [](ImportOptions& o) { o.outputName = "labels.txt"; },
       "import: --output labels.txt: its labelled table labels.csv would take the name of the "
       "working directory's labels.csv\n"},
      {"labelled table over the comparison", [](ImportOptions& o) { o.outputName = "compare.txt"; },
       "import: --output compare.txt: its labelled table compare.csv would take the name of the "
       "working directory's compare.csv\n"},
      {"output name of the report page", [](ImportOptions& o) { o.outputName = "report.html"; },
       "import: --output report.html: that name is taken by the working directory\n"},
      {"output name with a blank", [](ImportOptions& o) { o.outputName = "a b"; },
       "import: --output 'a b': the output file name must be 1 to 2047 characters without white "
       "space\n"},
      {"sensitive column as quasi-identifier",
       [](ImportOptions& o) { o.sensitiveColumn = "zip"; },
       "import: column zip cannot be both a quasi-identifier and the sensitive column\n"},
      {"column given twice", [](ImportOptions& o) { o.hierarchies[1].first = "zip"; },
       "import: column zip is given twice with --hierarchy\n"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one change from leaking into the next, and the valid kPeople,
    // kZip and kSex leave the changed option as the single fault.
    ImportOptions o = smallOptions();
    c.change(o);
    try {
      import_build(o, kPeople, {kZip, kSex});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AlphakError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      // Status 2 marks a usage error, as opposed to the 1 expected for faulty files.
      EXPECT_EQ(e.exitStatus, 2) << c.name;
    }
  }
}

// The files of an import with the hierarchy texts given, each written from the rows that
// import_buildHierarchies returns for a builder.
ImportResult importWithWrittenHierarchies(const ImportOptions& o, const std::string& data,
                                          const std::vector<std::string>& fileTexts) {
  // This copy keeps only the entries that are recipes such as mask:1, because their rows are
  // wanted here; entries that name a file are filtered out.
  ImportOptions builders = o;
  builders.hierarchies.clear();
  for (const auto& h : o.hierarchies)
    if (hierarchy_isBuilder(h.second)) builders.hierarchies.push_back(h);
  std::vector<HierarchyRows> rows = import_buildHierarchies(builders, data);
  // The second copy keeps the full list in its original order, since that order numbers the
  // attributes.
  ImportOptions files = o;
  std::vector<std::string> texts;
  // Counts builders only, while a below counts all hierarchies. With a recipe at 0 and a file at
  // 1, rows has one entry but fileTexts has two, so the two indexes must not be mixed up.
  size_t b = 0;
  for (size_t a = 0; a < o.hierarchies.size(); ++a) {
    if (!hierarchy_isBuilder(o.hierarchies[a].second)) {
      texts.push_back(fileTexts[a]);
      continue;
    }
    // Replacing the recipe with a file name makes import_build parse the text given for this
    // position instead of building the hierarchy again.
    files.hierarchies[a].second = "hierarchy_" + o.hierarchies[a].first + ".csv";
    // The rows are written with the data delimiter, which is also what import_build uses to read
    // hierarchies while hierarchyDelimiter is unset, as it is in the callers here.
    texts.push_back(hierarchy_formatCsv(rows[b++], o.delimiter));
  }
  return import_build(files, data, texts);
}

TEST(Import, BuildsHierarchiesFromTheColumnsAsTheWrittenFilesWouldBe) {
  ImportOptions o = smallOptions();
  // mask:1,2 hides one and then two trailing characters and ends in "*": 140, 14*, 1**, *. The
  // recipe top goes straight from the value to "*".
  o.hierarchies = {{"zip", "mask:1,2"}, {"sex", "top"}};
  // The texts run parallel to the hierarchies, so a built one still needs its place, filled here
  // with an empty string.
  ImportResult r = import_build(o, kPeople, {"", ""});
  // The zip hierarchy is kZip's; sex is coded in byte order, F before M.
  EXPECT_EQ(*findFile(r, "records.txt"), "2 0 0\n0 1 1\n1 0 0\n");
  // The extra "*" above 1** gives zip four levels and 3 + 2 + 1 = 6 links; with the two of sex
  // that makes the 8 on the fourth line.
  EXPECT_EQ(*findFile(r, "hierarchy.txt"),
            "4\n2\n1\n8\n"
            "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 1 0 2 0\n0 1 1 2 0\n0 2 0 3 0\n"
            "1 0 0 1 0\n1 0 1 1 0\n");
  EXPECT_EQ(*findFile(r, "labels.csv"),
            "attribute,level,code,label\n"
            "zip,0,0,130\nzip,0,1,131\nzip,0,2,140\nzip,1,0,13*\nzip,1,1,14*\nzip,2,0,1**\n"
            "zip,3,0,*\n"
            "sex,0,0,F\nsex,0,1,M\nsex,1,0,*\n"
            "disease,0,0,flu\ndisease,0,1,hiv\n");

  // The same working directory, byte for byte, from the hierarchies written out: with missing
  // cells, a file hierarchy beside the built ones, and another delimiter.
  struct Case {
    const char* name;
    char delimiter;
    std::vector<std::string> missing;
    const char* data;
  } cases[] = {
      {"the small table", ';', {}, kPeople},
      {"missing cells", ';', {"?", ""}, "sex;zip;name;disease\nF;140;a;flu\n?;130;b;hiv\nM;;c;flu\n"
                                        "F;?;d;hiv\n"},
      {"commas and quoted cells", ',', {"?"}, "sex,zip,name,disease\n\"F,emale\",140,a,flu\n"
                                              "M,\" 130\",b,hiv\n?,?,c,flu\n"},
  };
  for (const Case& c : cases) {
    // This o hides the outer one for the length of the loop body, so the outer options are
    // unaffected until they are reset after the loop.
    ImportOptions o = smallOptions();
    o.delimiter = c.delimiter;
    o.missing = c.missing;
    o.hierarchies = {{"zip", "top"}, {"sex", "top"}, {"name", "top"}};
    // Left side: hierarchies built inside import_build. Right side: the same ones written out as
    // CSV and read back. Equal files show that quoting, missing cells and code order survive that
    // round trip.
    EXPECT_EQ(import_build(o, c.data, {"", "", ""}).files,
              importWithWrittenHierarchies(o, c.data, {"", "", ""}).files)
        << c.name;
  }
  o = smallOptions();
  // A recipe beside a real file exercises the branch of the helper that passes a caller's text
  // through unchanged.
  o.hierarchies = {{"zip", "mask:1"}, {"sex", "sex.csv"}};
  EXPECT_EQ(import_build(o, kPeople, {"", kSex}).files,
            importWithWrittenHierarchies(o, kPeople, {"", kSex}).files);
}

TEST(Import, MissingCellsAreValuesOfTheirOwnThatBuiltHierarchiesTakeStraightToTheTop) {
  ImportOptions o = smallOptions();
  // Two markers are declared, the question mark and the empty cell. They stay distinct values with
  // codes of their own and are not merged into one.
  o.missing = {"?", ""};
  o.hierarchies = {{"zip", "mask:1"}, {"sex", "sex.csv"}};
  const char* data = "sex;zip;name;disease\nF;140;a;flu\n?;;b;hiv\nM;?;c;flu\n";
  // A hierarchy file lists missing cells as any other value, the empty one too.
  ImportResult r = import_build(o, data, {"", "M\nF\n?\n"});
  // In the built zip hierarchy 140 has code 0, the empty cell 1 and "?" 2; the sex file lists M,
  // F, "?" as 0, 1, 2. The second record, with "?" and an empty zip, therefore reads "1 2 1".
  EXPECT_EQ(*findFile(r, "records.txt"), "0 1 0\n1 2 1\n2 0 0\n");
  EXPECT_EQ(*findFile(r, "labels.csv"),
            "attribute,level,code,label\n"
            "zip,0,0,140\nzip,0,1,\nzip,0,2,?\nzip,1,0,14*\nzip,1,1,*\nzip,2,0,*\n"
            "sex,0,0,M\nsex,0,1,F\nsex,0,2,?\nsex,1,0,*\n"
            "disease,0,0,flu\ndisease,0,1,hiv\n");
  // The links "0 0 1 1 1" and "0 0 2 1 1" take both missing zips to the "*" already at level 1,
  // past any mask, while 140 goes to 14* first. Level 1 then leads to the single "*" at level 2.
  EXPECT_EQ(*findFile(r, "hierarchy.txt"),
            "3\n2\n1\n8\n0 0 0 1 0\n0 0 1 1 1\n0 0 2 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
            "1 0 0 1 0\n1 0 1 1 0\n1 0 2 1 0\n");
  // The quoted pair on a line of its own lists the empty value in a one-column file. No record has
  // an empty sex, so this also shows that a hierarchy may list values the table does not use.
  EXPECT_EQ(import_build(o, data, {"", "M\n\"\"\nF\n?\n"}).noOfRecord, 3);

  struct Case {
    const char* name;
    std::vector<std::string> missing;
    // Replaces the first hierarchy entry, column name and recipe or file name together.
    std::pair<std::string, std::string> zip;
    const char* data;
    const char* message;
  } cases[] = {
      {"a missing-value marker in a numeric column, without --missing", {}, {"zip", "intervals:10"},
       "sex;zip;name;disease\nF;140;a;flu\nM;?;b;hiv\n",
       "people.csv: column zip (intervals:10): 1 value is not a number: '?'; give --missing '?' "
       "if '?' marks a missing cell, or a hierarchy file for this column\n"},
      {"an empty cell, without --missing ''", {"?"}, {"zip", "intervals:10"},
       "sex;zip;name;disease\nF;140;a;flu\nM;;b;hiv\n",
       "people.csv: line 3, column 2 (zip): the cell is empty; every quasi-identifier needs a "
       "value (give --missing '' if an empty cell marks a missing value)\n"},
      {"a missing cell that the hierarchy file does not list", {"?"}, {"zip", "zip.csv"},
       "sex;zip;name;disease\nF;140;a;flu\nM;?;b;hiv\n",
       "people.csv: 1 value does not occur in the first column of its hierarchy:\n"
       "  line 3, column 2 (zip): '?', not in zip.csv\n"},
      {"an empty cell in a hierarchy file past its first column", {""}, {"zip", "zip.csv"},
       kPeople,
       "zip.csv: line 2, column 2: the cell is empty; every value of the hierarchy of column zip "
       "needs a label\n"},
  };
  for (const Case& c : cases) {
    ImportOptions o = smallOptions();
    o.missing = c.missing;
    o.hierarchies[0] = c.zip;
    // Only the case whose sole marker is the empty cell gets a zip text with a gap in column 2. It
    // shows that declaring empty cells as missing excuses them as raw values, not as labels at
    // higher levels.
    const char* zip = c.missing == std::vector<std::string>{""} ? "130;13*;1**\n131;;1**\n" : kZip;
    EXPECT_EQ(errorOf([&] { import_build(o, c.data, {zip, kSex}); }), c.message) << c.name;
  }
}

TEST(Import, ARecordIsSensitiveWhenItHoldsAnyOfTheValues) {
  ImportOptions o = smallOptions();
  // The second value contains a comma, so the label and sensitive-column files have to quote it.
  o.sensitiveValues = {"hiv", "hep, b"};
  const char* data = "sex;zip;name;disease\nF;140;a;flu\nM;130;b;hiv\nF;131;c;\"hep, b\"\n"
                     "M;130;d;cold\n";
  ImportResult r = import_build(o, data, {kZip, kSex});
  EXPECT_EQ(r.noOfSensitive, 2);
  // Hiv and "hep, b" both code as 1 while flu and cold code as 0: the sensitive attribute has two
  // codes however many values are given.
  EXPECT_EQ(*findFile(r, "records.txt"), "2 1 0\n0 0 1\n1 1 1\n0 0 0\n");
  const std::string& labels = *findFile(r, "labels.csv");
  // Cuts from the first "disease" to the end of the text, which works because the sensitive
  // attribute comes last. The values sharing a code are joined with "|" in order of appearance.
  EXPECT_EQ(labels.substr(labels.find("disease")),
            "disease,0,0,flu|cold\ndisease,0,1,\"hiv|hep, b\"\n");
  EXPECT_EQ(*findFile(r, "sensitive-column.csv"),
            "column,value\ndisease,hiv\ndisease,\"hep, b\"\n");

  // One matching value is not enough: hiv occurs, but HEP equals no whole cell, so the import is
  // refused. The message lists the other values of the column and leaves out hiv, which was
  // matched.
  o.sensitiveValues = {"hiv", "HEP"};
  EXPECT_EQ(errorOf([&] { import_build(o, data, {kZip, kSex}); }),
            "people.csv: no record holds 'HEP' in column disease, so it would mark no record as "
            "sensitive (check its spelling); the column holds: 'flu', 'hep, b', 'cold'\n");
  o.sensitiveValues = {"hiv", "hiv"};
  try {
    import_build(o, data, {kZip, kSex});
    ADD_FAILURE() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(), "import: --sensitive disease=hiv is given twice\n");
    // Repeating a value is a mistake in the options, so it exits with 2, unlike the unmatched
    // value above, which depends on the data.
    EXPECT_EQ(e.exitStatus, 2);
  }
}

TEST(Import, SuggestsTheHierarchyDelimiterWhenAHierarchyReadsAsOneColumn) {
  ImportOptions o = smallOptions();
  // Read with the default delimiter, a whole line such as "130,13*,1**" is one raw value, so none
  // of the three zips is found and the hint about the delimiter follows the list.
  const char* commaZip = "130,13*,1**\n131,13*,1**\n140,14*,1**\n";
  EXPECT_EQ(errorOf([&] { import_build(o, kPeople, {commaZip, kSex}); }),
            "people.csv: 3 values do not occur in the first column of their hierarchy:\n"
            "  line 2, column 2 (zip): '140', not in zip.csv\n"
            "  line 3, column 2 (zip): '130', not in zip.csv\n"
            "  line 4, column 2 (zip): '131', not in zip.csv\n"
            "zip.csv reads as one column that holds ',': give --hierarchy-delimiter ',' if the "
            "hierarchy files are separated by it\n");
  // Affects the hierarchy files alone; kPeople is still split at semicolons, and the resulting
  // codes match those of the first test.
  o.hierarchyDelimiter = ',';
  ImportResult r = import_build(o, kPeople, {commaZip, "M\nF\n"});
  EXPECT_EQ(*findFile(r, "records.txt"), "2 1 0\n0 0 1\n1 1 0\n");
}

// The census ages bracketed by intervals:5,10,20 against the bundled age hierarchy, for every age
// in the table. The bundled file puts each age in the bracket of the age before it (25 in
// "20-24", 21 in "20-24"): aligned at 1, the builder groups the ages exactly as it does, and
// aligned at 0 it labels each age v as the bundled file labels v + 1.
TEST(Import, BracketsTheCensusAgesAsTheBundledHierarchyGroupsThem) {
  fs::path csv = fs::path(ALPHAK_EXAMPLES) / "adult" / "csv";
  ImportOptions o;
  o.dataFile = (csv / "adult.csv").string();
  // Bracket widths are 5, 10 and 20, and "@1" makes brackets start at 1 plus a multiple of the
  // width: 17 falls in 16-20, 11-20 and 1-20.
  o.hierarchies = {{"age", "intervals:5,10,20@1"}};
  std::string data = textOf(csv / "adult.csv");
  // Building the hierarchies needs neither a sensitive column nor k or alpha, so those options
  // stay unset. Index 0 is the one hierarchy asked for.
  HierarchyRows atOne = import_buildHierarchies(o, data)[0];
  std::map<std::string, std::vector<std::string>> bundled;  // age -> its row
  for (const CsvRow& row : csv_parseRows("age", textOf(csv / "adult_hierarchy_age.csv"), ';'))
    bundled[row.fields[0]] = row.fields;
  // Fatal on purpose: the later steps use the first row, so an unexpected size must end the test
  // here.
  ASSERT_EQ(atOne.size(), 72u);
  // Level 0 is the age itself; levels 1 to 3 are the brackets and level 4 is "*".
  for (size_t level = 1; level <= 4; ++level) {
    // Two ages share a bracket in one hierarchy exactly when they do in the other.
    std::map<std::string, std::string> toBuilt, toBundled;
    for (const auto& row : atOne) {
      const std::string& mine = row[level];
      const std::string& theirs = bundled.at(row[0])[level];
      // emplace leaves an existing entry alone and returns it, so this compares the label with the
      // one first paired with the same bundled bracket. A bundled bracket split in two by the
      // builder fails here.
      EXPECT_EQ(toBuilt.emplace(theirs, mine).first->second, mine) << row[0] << " " << level;
      // The opposite direction is needed too: it catches a builder bracket that merges two bundled
      // ones, which the check above would let through.
      EXPECT_EQ(toBundled.emplace(mine, theirs).first->second, theirs) << row[0] << " " << level;
    }
  }
  EXPECT_EQ(atOne.front(), (std::vector<std::string>{"17", "16-20", "11-20", "1-20", "*"}));

  // Aligned at 0 over the ages one below those of the table.
  std::vector<std::string> below;
  // Keeps the row order of atOne, so that below[i] is the age of atOne[i] minus one; the loop at
  // the end relies on this pairing.
  for (const auto& row : atOne) below.push_back(std::to_string(std::stoi(row[0]) - 1));
  HierarchyRows atZero = hierarchy_build(
      "adult.csv", "age", hierarchy_parseRecipe("import: --hierarchy", "age", "intervals:5,10,20"),
      below);
  for (size_t i = 0; i < atZero.size(); ++i) {
    // Takes the bundled row of the age one higher and swaps in the lower age as raw value. For 24
    // the expected bracket is 20-24, the one the bundled file gives to 25.
    std::vector<std::string> want = bundled.at(atOne[i][0]);
    want[0] = below[i];
    EXPECT_EQ(atZero[i], want) << below[i];
  }
}

// The labelled table turns every published cell back into its label and restores the original
// sensitive values, from the files that import wrote.
TEST(LabelledOutput, WritesLabelsOfThePublishedCellsAndTheOriginalSensitiveValues) {
  ImportOptions o = smallOptions();
  // The third record has an empty disease and the fourth one with a comma. Neither is a
  // quasi-identifier cell, so both are accepted and must come back unchanged in the labelled
  // table.
  ImportResult r = import_build(o, "sex;zip;name;disease\nF;140;a;flu\nM;130;b;hiv\nF;131;c;\n"
                                   "M;141;d;\"flu, mild\"\n",
                                {"130;13*;1**\n131;13*;1**\n140;14*;1**\n141;14*;1**\n", kSex});
  Config c = parseConfig("conf.txt", *findFile(r, "conf.txt"));
  DataSet d = parseData(c, "domain.txt", *findFile(r, "domain.txt"), "records.txt",
                        *findFile(r, "records.txt"));
  Labels labels = parseLabels("labels.csv", *findFile(r, "labels.csv"), c.noOfAttr);
  // The record count is passed in so that the parser can reject a file with a different number of
  // values.
  std::vector<std::string> sensitive =
      parseSensitiveValues("sensitive.csv", *findFile(r, "sensitive.csv"), c.noOfRecord);
  EquivalenceClass f;
  // Each pair is code first, then level, the reverse of the columns in labels.csv: {1, 1} is 14*,
  // and {0, 1} under sex is "*". The next two lists give the record numbers and their sensitive
  // codes.
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 1}, {0, 0}}, {0, 3}, {0, 0}));  // 14*, *
  insertEqTupleIntoEqClass(f, makeTuple({{0, 1}, {0, 0}, {0, 0}}, {1}, {1}));        // 13*, M
  insertEqTupleIntoEqClass(f, makeTuple({{1, 0}, {1, 0}, {0, 0}}, {2}, {0}));        // 131, F
  // Rows come out in record order, not tuple order: records 0 and 3 share a tuple yet are first
  // and last. The disease column shows the original values, not the grouped sensitive label.
  EXPECT_EQ(formatLabelledTable(d, f, labels, sensitive),
            "zip,sex,disease\n14*,*,flu\n13*,M,hiv\n131,F,\n14*,*,\"flu, mild\"\n");

  // A cell that the labels do not know.
  EquivalenceClass g;
  // Level 2 of zip has the single code 0 for 1**, so {1, 2} asks for a code that has no label.
  insertEqTupleIntoEqClass(g, makeTuple({{1, 2}, {0, 1}, {0, 0}}, {0, 1, 2, 3}, {0, 1, 0, 0}));
  try {
    formatLabelledTable(d, g, labels, sensitive);
    FAIL() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(),
                 "labels.csv: no label for zip at level 2, code 1 (record 0); nothing written.\n");
  }
  // The first record, in record order, whose cell has no label is the one named, whatever the
  // order of the tuples.
  EquivalenceClass h;
  // Sex has only codes 0 and 1 at level 0, so code 3 is unknown. The zip cell {0, 1} of the same
  // record is 13* and has a label, hence the message must name sex and record 2.
  insertEqTupleIntoEqClass(h, makeTuple({{0, 1}, {3, 0}, {0, 0}}, {2}, {0}));
  insertEqTupleIntoEqClass(h, makeTuple({{1, 1}, {0, 1}, {0, 0}}, {0, 1, 3}, {0, 1, 0}));
  try {
    formatLabelledTable(d, h, labels, sensitive);
    FAIL() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(),
                 "labels.csv: no label for sex at level 0, code 3 (record 2); nothing written.\n");
  }
}

TEST(LabelledOutput, RejectsLabelAndSensitiveFilesThatDoNotFitTheTable) {
  const char* labels = "attribute,level,code,label\nzip,0,0,130\nsex,0,0,M\ndisease,0,0,x\n";
  struct Case {
    const char* name;
    // Returning a string gives the lambdas one common type, although the value is of no interest
    // when the parser throws as expected. Just the first case uses the argument; the others carry
    // their own text.
    std::string (*run)(const char*);
    const char* message;
  } cases[] = {
      {"attribute count", [](const char* l) { return parseLabels("labels.csv", l, 4).attributes[0]; },
       "labels.csv: labels 3 attributes, but the table has 4\n"},
      {"header", [](const char*) { return parseLabels("labels.csv", "a,b\n", 3).attributes[0]; },
       "labels.csv: line 1: the header must be attribute,level,code,label\n"},
      {"level not a number",
       [](const char*) {
         // The table is said to have one attribute, which fits the text, leaving the negative
         // level as the fault to report.
         return parseLabels("labels.csv", "attribute,level,code,label\nzip,-1,0,x\n", 1)
             .attributes[0];
       },
       "labels.csv: line 2, column 2: '-1' is not a level\n"},
      {"sensitive count",
       [](const char*) { return parseSensitiveValues("sensitive.csv", "d\nflu\n", 2)[0]; },
       "sensitive.csv: holds 1 value after its header, but the table has 2 records\n"},
  };
  for (const Case& c : cases) {
    try {
      c.run(labels);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AlphakError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

class ImportDir : public ::testing::Test {
 protected:
  // Must stay declared above tmp: members are initialized in declaration order, and tmp is set
  // from dir.path.
  TempDir dir;
  fs::path tmp = dir.path;
};

TEST_F(ImportDir, WritesNothingWhenAFaultIsFound) {
  std::FILE* f = std::fopen((tmp / "zip.csv").c_str(), "w");
  std::fputs("130;13*;1**\n131;13*;2**\n", f);
  // Closing flushes the text, so import_run later reads complete files.
  std::fclose(f);
  f = std::fopen((tmp / "sex.csv").c_str(), "w");
  std::fputs(kSex, f);
  std::fclose(f);
  f = std::fopen((tmp / "people.csv").c_str(), "w");
  std::fputs(kPeople, f);
  std::fclose(f);
  ImportOptions o = smallOptions();
  o.dataFile = (tmp / "people.csv").string();
  o.hierarchies = {{"zip", (tmp / "zip.csv").string()}, {"sex", (tmp / "sex.csv").string()}};
  // The target is a subdirectory that does not exist yet, so the next check can tell whether
  // import_run created it before finding the fault.
  EXPECT_THROW(import_run(o, (tmp / "work").string()), AlphakError);
  EXPECT_FALSE(fs::exists(tmp / "work"));
}

// The bundled census table: importing its CSV files with the eight quasi-identifiers in the
// bundled order gives the bundled coded files byte for byte, and labels that agree with decode/.
TEST_F(ImportDir, ReproducesTheBundledCensusFiles) {
  fs::path adult = fs::path(ALPHAK_EXAMPLES) / "adult";
  ImportOptions o;
  o.dataFile = (adult / "csv" / "adult.csv").string();
  // This order becomes the attribute numbering in the coded files, so changing it would break the
  // byte-for-byte comparison.
  for (const char* a : {"sex", "age", "race", "marital-status", "education", "native-country",
                        "workclass", "occupation"})
    o.hierarchies.push_back(
        {a, (adult / "csv" / ("adult_hierarchy_" + std::string(a) + ".csv")).string()});
  o.sensitiveColumn = "salary-class";
  o.sensitiveValues = {">50K"};
  o.k = 5;
  o.alpha = "0.5";
  ImportResult r = import_run(o, tmp.string());
  EXPECT_EQ(r.noOfRecord, 30162);
  EXPECT_EQ(r.noOfSensitive, 7508);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of thousands of lines;
  // the file name is enough to start from.
  for (const char* name : {"conf.txt", "records.txt", "domain.txt", "hierarchy.txt"})
    EXPECT_TRUE(textOf(tmp / name) == textOf(adult / name)) << name << " differs";

  std::string labels = "attribute,level,code,label\n";
  // The quasi-identifiers in import order, followed by the sensitive column, which is the last
  // attribute in labels.csv.
  for (const char* a : {"sex", "age", "race", "marital-status", "education", "native-country",
                        "workclass", "occupation", "salary-class"}) {
    std::string decode = textOf(adult / "decode" / (std::string(a) + ".csv"));
    size_t pos = decode.find('\n') + 1;  // past the header
    while (pos < decode.size()) {
      // The end lies one past the newline, so each slice carries its own line end and the loop
      // stops exactly at the end of a text that ends in a newline.
      size_t end = decode.find('\n', pos) + 1;
      // Rows in decode/ lack the attribute name, so prefixing it yields a line in the form
      // attribute,level,code,label.
      labels += std::string(a) + "," + decode.substr(pos, end - pos);
      pos = end;
    }
  }
  EXPECT_TRUE(textOf(tmp / "labels.csv") == labels);
}

}  // namespace
