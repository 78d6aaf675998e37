/*
 * Feeds configuration text to the parser, and files to readConfig, then compares the resulting
 * Config or the complete error message with an expected one. Short texts go straight through
 * makeConfig, whose messages name the input conf.txt; the last two tests write real files into a
 * temporary directory, because missing paths, directories and NUL bytes only show there. errorOf
 * turns a failure into its message, so one comparison covers both that an error occurred and its
 * wording. A few helpers are checked alongside: the name of the labelled table, and the quoting
 * and counting used in messages.
 */
#include "config.h"

#include <cerrno>

#include <cstdio>

#include "generalization.h"
#include "test_util.h"

namespace {

// Compares alpha by numerator and scale and leaves its text out, so two configurations count as
// the same when the value agrees, however it was spelled.
void expectSameConfig(const Config& a, const Config& b) {
  EXPECT_EQ(a.k, b.k);
  EXPECT_EQ(a.noOfRecord, b.noOfRecord);
  EXPECT_EQ(a.noOfAttr, b.noOfAttr);
  EXPECT_EQ(a.dataFile, b.dataFile);
  EXPECT_EQ(a.domainFile, b.domainFile);
  EXPECT_EQ(a.genFile, b.genFile);
  EXPECT_EQ(a.outputFile, b.outputFile);
  EXPECT_EQ(a.alpha.num, b.alpha.num);
  EXPECT_EQ(a.alpha.scale, b.alpha.scale);
  EXPECT_EQ(a.noOfSenAttr, b.noOfSenAttr);
  EXPECT_EQ(a.senAttrList, b.senAttrList);
}

TEST(Config, ReadsTheFieldsInFileOrder) {
  // The ninth value, 2, tells how many sensitive entries follow, here 3 and 0. The first of them
  // must be the last attribute, which is 3 when noOfAttr is 4.
  Config c = makeConfig("5\n1000\n4\nrec.txt\ndom.txt\ngen.txt\nout.txt\n0.5\n2\n3\n0\n");
  EXPECT_EQ(c.k, 5);
  EXPECT_EQ(c.noOfRecord, 1000);
  EXPECT_EQ(c.noOfAttr, 4);
  EXPECT_EQ(c.dataFile, "rec.txt");
  EXPECT_EQ(c.domainFile, "dom.txt");
  EXPECT_EQ(c.genFile, "gen.txt");
  EXPECT_EQ(c.outputFile, "out.txt");
  EXPECT_EQ(c.alpha.text, "0.5");
  EXPECT_EQ(c.noOfSenAttr, 2);
  EXPECT_EQ(c.senAttrList, (std::vector<int>{3, 0}));
}

TEST(Config, AnyWhiteSpaceSeparatesValues) {
  Config perLine = makeConfig("5\n1000\n4\nr.txt\nd.txt\ng.txt\no.txt\n0.1\n1\n3\n");
  // The layouts mix blanks, tabs, carriage returns and empty lines. In the last one noOfSenAttr is
  // 1, so reading ends after the 3 and the words behind it cause no error.
  const char* layouts[] = {
      "5 1000 4 r.txt d.txt g.txt o.txt 0.1 1 3",
      "  5\t1000 \r\n4\n\n\nr.txt d.txt\tg.txt\n o.txt\n\n0.1 1\n3",
      "5 1000 4 r.txt d.txt g.txt o.txt 0.1 1 3 and whatever follows is not read",
  };
  for (const char* text : layouts) {
    SCOPED_TRACE(text);
    expectSameConfig(makeConfig(text), perLine);
  }
}

TEST(Config, AlphaIsHeldAsTheDecimalWritten) {
  // The value is num / 10^scale with trailing zeros dropped: 0.50 becomes 5 and 1, and 0.0001e2,
  // which is 0.01, becomes 1 and 2. Different spellings of one value therefore give the same pair.
  // 1e-46 lies below the smallest positive float, so this pair could not be produced by going
  // through one.
  struct Case {
    const char* written;
    unsigned long long num;
    int scale;
  } cases[] = {
      {"0.1", 1, 1},   {"0.5", 5, 1},   {"0.25", 25, 2}, {"1", 1, 0},
      {".3", 3, 1},    {"1e-1", 1, 1},  {"0.50", 5, 1},  {"5e-1", 5, 1},
      {"1e-46", 1, 46}, {"+0.3", 3, 1}, {"0.0001e2", 1, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.written);
    Config c = makeConfig(std::string("2 4 2 r d g o ") + tc.written + " 1 1");
    EXPECT_EQ(c.alpha.num, tc.num);
    EXPECT_EQ(c.alpha.scale, tc.scale);
    // The spelling is kept beside the exact value, since the range messages quote alpha as it was
    // written.
    EXPECT_EQ(c.alpha.text, tc.written);
  }
  // The exact value decides the bound: 10 members may hold 1 sensitive one at 0.1, 5 at 0.5.
  EXPECT_EQ(alphaBound(10, makeConfig("2 4 2 r d g o 0.1 1 1").alpha), 1);
  EXPECT_EQ(alphaBound(10, makeConfig("2 4 2 r d g o 0.5 1 1").alpha), 5);
}

TEST(Config, PathsUpToTheBufferLimitAreKept) {
  // MAXSTR counts a terminating character, so the longest accepted path is one shorter: 2047
  // characters for a limit of 2048.
  std::string longest(MAXSTR - 1, 'p');
  Config c = makeConfig("2 4 2 " + longest + " d g o 0.5 1 1");
  EXPECT_EQ(c.dataFile, longest);
}

TEST(Config, RejectsBadConfigurationsWithOneMessage) {
  // One character more than the longest path accepted in the test above.
  std::string tooLong(MAXSTR, 'p');
  // Faults found while reading a value carry its line number; range checks on k, alpha, noOfAttr,
  // noOfRecord and the senAttrList entries do not. The noOfSenAttr check belongs to the reading,
  // as it decides how many entries follow: a count of -1 at the end of the text is reported as a
  // bad count, not as a missing list.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "conf.txt: the file ends before k\n"},
      {"   \n\n", "conf.txt: the file ends before k\n"},
      {"x 4 2 r d g o 0.5 1 1", "conf.txt: line 1: k: \"x\" is not an integer\n"},
      {"5x 4 2 r d g o 0.5 1 1", "conf.txt: line 1: k: \"5x\" is not an integer\n"},
      {"2\n4\n2.5\nr d g o 0.5 1 1", "conf.txt: line 3: noOfAttr: \"2.5\" is not an integer\n"},
      {"2 99999999999 2 r d g o 0.5 1 1",
       "conf.txt: line 1: noOfRecord: 99999999999 does not fit in a 32-bit integer\n"},
      {"2 4 2 r d g", "conf.txt: the file ends before outputFile\n"},
      {"2 4 2 r d g o", "conf.txt: the file ends before alpha\n"},
      {"2 4 2 r d g o\nhalf 1 1", "conf.txt: line 2: alpha: \"half\" is not a number\n"},
      {"2 4 2 r d g o 0.5", "conf.txt: the file ends before noOfSenAttr\n"},
      {"2 4 2 r d g o 0.5 2 1", "conf.txt: the file ends before senAttrList\n"},
      // A huge count in a short file is an error, not an allocation.
      {"2 4 2 r d g o 0.5 2000000000 1", "conf.txt: the file ends before senAttrList\n"},
      {"2 4 2 " + tooLong + " d g o 0.5 1 1",
       "conf.txt: line 1: dataFile is 2048 characters long; at most 2047 are allowed\n"},
      {"2 4 2 r d g\n" + tooLong + "\n0.5 1 1",
       "conf.txt: line 2: outputFile is 2048 characters long; at most 2047 are allowed\n"},
      {"2 4 2 r d g\nout.CSV\n0.5 1 1",
       "conf.txt: line 2: outputFile out.CSV ends in .csv; the labelled table beside the output "
       "file takes its name with the extension .csv, so give another name\n"},
      {"2 4 2 r d g o 0.5 0 1",
       "conf.txt: line 1: noOfSenAttr is 0; at least one sensitive attribute is needed\n"},
      {"2 4 2 r d g o 0.5 -1",
       "conf.txt: line 1: noOfSenAttr is -1; at least one sensitive attribute is needed\n"},
      {"0 4 2 r d g o 0.5 1 1", "conf.txt: k is 0; it must be at least 1\n"},
      {"-3 4 2 r d g o 0.5 1 1", "conf.txt: k is -3; it must be at least 1\n"},
      {"2 4 2 r d g o 0 1 1", "conf.txt: alpha is 0; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o -0.1 1 1", "conf.txt: alpha is -0.1; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o 1.5 1 1", "conf.txt: alpha is 1.5; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o 1.0000001 1 1", "conf.txt: alpha is 1.0000001; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o 1.00000001 1 1", "conf.txt: alpha is 1.00000001; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o 1e1 1 1", "conf.txt: alpha is 1e1; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o 0e5 1 1", "conf.txt: alpha is 0e5; it must lie in (0, 1]\n"},
      {"2 4 2 r d g o nan 1 1", "conf.txt: line 1: alpha: \"nan\" is not a number\n"},
      {"2 4 2 r d g o inf 1 1", "conf.txt: line 1: alpha: \"inf\" is not a number\n"},
      {"2 4 2 r d g o 0x1p-1 1 1", "conf.txt: line 1: alpha: \"0x1p-1\" is not a number\n"},
      {"2 4 2 r d g o 0.5e 1 1", "conf.txt: line 1: alpha: \"0.5e\" is not a number\n"},
      {"2 4 2 r d g o 0.1234567890123456789 1 1",
       "conf.txt: line 1: alpha: \"0.1234567890123456789\" has more than 18 significant "
       "digits\n"},
      {"2 4 1 r d g o 0.5 1 0",
       "conf.txt: noOfAttr is 1; at least one quasi-identifier and the sensitive attribute are "
       "needed\n"},
      {"2 -1 2 r d g o 0.5 1 1", "conf.txt: noOfRecord is -1; it cannot be negative\n"},
      {"2 4 3 r d g o 0.5 1 3", "conf.txt: senAttrList entry 0 is 3; attributes run from 0 to 2\n"},
      {"2 4 3 r d g o 0.5 2 2 -1",
       "conf.txt: senAttrList entry 1 is -1; attributes run from 0 to 2\n"},
      {"2 4 3 r d g o 0.5 1 0",
       "conf.txt: the sensitive attribute (first senAttrList entry) is 0; it must be the last "
       "attribute, 2\n"},
  };
  for (const Case& tc : cases) {
    // Cuts the trace because two of the texts contain a path of 2048 characters. The empty text is
    // no problem, as substr accepts a start equal to the length.
    SCOPED_TRACE(tc.text.substr(0, 60));
    EXPECT_EQ(errorOf([&] { makeConfig(tc.text); }), tc.message);
  }
}

// The extension is what follows the last dot of the file name proper. A dot in a folder does not
// count, so d.x/pub gains .csv at its end, and a.b.txt loses only .txt.
TEST(Config, TheLabelledTableIsTheOutputNameWithTheExtensionCsv) {
  struct Case {
    const char* output;
    const char* labelled;
  } cases[] = {
      {"output.txt", "output.csv"}, {"pub", "pub.csv"},           {"a.b.txt", "a.b.csv"},
      {"d/t.txt", "d/t.csv"},       {"d.x/pub", "d.x/pub.csv"},   {"./o.txt", "./o.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(labelledTableName(c.output), c.labelled) << c.output;
  // Case is ignored, which matches the rejection of out.CSV above, and the dot is required, so a
  // file called just csv does not qualify.
  EXPECT_TRUE(endsInCsv("x.csv"));
  EXPECT_TRUE(endsInCsv("x.Csv"));
  EXPECT_FALSE(endsInCsv("csv"));
  EXPECT_FALSE(endsInCsv("x.csv.txt"));
}

TEST(Messages, QuotedFieldsAreCutAt80CharactersAndCountsTakeTheSingular) {
  std::string eighty(80, 'x');
  EXPECT_EQ(quoteCut(""), "''");
  // The length 4 is given because a string built from the bare literal would stop at the NUL. Both
  // control bytes must come out as visible \x escapes.
  EXPECT_EQ(quoteCut(std::string("a\0b\x1b", 4)), "'a\\x00b\\x1b'");
  // Exactly 80 characters still fit whole; the 81st brings the cut and the three dots.
  EXPECT_EQ(quoteCut(eighty), "'" + eighty + "'");
  EXPECT_EQ(quoteCut(eighty + "y"), "'" + eighty + "...'");
  // A character of several bytes counts once and is never cut in two.
  std::string wide;
  // This is one two-byte UTF-8 character. 81 of them take 162 bytes, and keeping 80 characters
  // leaves 160 bytes, where a limit counted in bytes would have kept only 40 characters.
  for (int i = 0; i < 81; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(quoteCut(wide), "'" + wide.substr(0, 160) + "...'");
  // Only 1 takes the singular, so 0 reads as a plural. Without a third argument the plural is
  // formed by adding an s.
  EXPECT_EQ(counted(1, "record"), "1 record");
  EXPECT_EQ(counted(0, "record"), "0 records");
  EXPECT_EQ(counted(2, "quasi-identifier"), "2 quasi-identifiers");
  EXPECT_EQ(counted(3, "breach", "breaches"), "3 breaches");
  EXPECT_EQ(counted(1, "breach", "breaches"), "1 breach");
}

TEST(Config, ASecondSensitiveEntryMayNameAnyAttribute) {
  // Only the first entry has to be the last attribute, 2 here; later entries need only lie within
  // 0 to 2.
  Config c = makeConfig("2 4 3 r d g o 0.5 2 2 0");
  EXPECT_EQ(c.senAttrList, (std::vector<int>{2, 0}));
}

TEST(Config, MissingFileIsReportedWithItsPath) {
  TempDir dir;
  EXPECT_EQ(errorOf([&] { readConfig(dir.file("conf.txt")); }),
            "File " + dir.file("conf.txt") + " does not exist!\n");
  // From here on relative names resolve inside dir, so the calls below can pass bare file names
  // and expect exactly those names in the messages.
  InDirectory here(dir.path);
  EXPECT_EQ(errorOf([] { readConfig("conf.txt"); }), "File conf.txt does not exist!\n");
  dir.write("conf.txt", "3 9 2 r.txt d.txt g.txt o.txt 0.25 1 1\n");
  Config c = readConfig("conf.txt");
  EXPECT_EQ(c.k, 3);
  EXPECT_EQ(c.alpha.text, "0.25");
  // Messages about the content name the path as given.
  dir.write("bad.txt", "3 9 2 r.txt d.txt g.txt o.txt 0.25 1 1 \n");
  // errorOf returns this marker when nothing fails: the blank and newline after the last value are
  // not taken for a further value.
  EXPECT_EQ(errorOf([] { readConfig("bad.txt"); }), "<no error>");
  dir.write("bad.txt", "3\n9\nq");
  EXPECT_EQ(errorOf([] { readConfig("bad.txt"); }),
            "bad.txt: line 3: noOfAttr: \"q\" is not an integer\n");
}

TEST(Config, FilesThatCannotBeReadSaySoAndWhy) {
  // A file that is there but cannot be read is not missing (the tests run as root, who reads
  // every file, so the errno's message is checked directly).
  EXPECT_EQ(unreadableMessage("records.txt", EACCES),
            "records.txt: cannot be read (Permission denied)\n");
  TempDir dir;
  InDirectory here(dir.path);
  std::string text;
  // A path that leads to no file gives false, not an error, whether the name is absent, its folder
  // is absent, or a plain file stands where a folder is needed.
  EXPECT_FALSE(readWholeFile("absent.txt", text));
  EXPECT_FALSE(readWholeFile("absent/below.txt", text));
  dir.write("conf.txt", "");
  EXPECT_FALSE(readWholeFile("conf.txt/below.txt", text));  // a file where a folder should be
  // The current directory exists, so it must get a message of its own instead of being called
  // missing.
  EXPECT_EQ(errorOf([] { readConfig("."); }),
            ".: is a directory, not a regular file; only regular files are read\n");
  dir.write("nul.txt", std::string("3\n9\n2 r\0 d g o 0.5 1 1\n", 24));
  EXPECT_EQ(errorOf([] { readConfig("nul.txt"); }),
            "nul.txt: line 3, column 4: a NUL byte; the file must be plain text\n");
}

}  // namespace
