/*
 * Checks that report_printTimes writes the same two time lines to standard output and to a log
 * stream, where a heading comes before them.
 */
#include "report.h"

#include "test_util.h"

namespace {

TEST(Report, TimeBlockGoesToBothStreamsInItsFormats) {
  FILE* log = tmpfile();
  ResourceSnapshot start{1, 900000, 0, 0}, end{3, 150000, 0, 250000};
  testing::internal::CaptureStdout();
  report_printTimes(log, start, end);
  std::string out = testing::internal::GetCapturedStdout();
  // (3 - 1) + (150000 - 900000) * 1e-6 = 1.25 exactly.
  EXPECT_EQ(out, "User time : 1.250000 seconds\nSystem time : 0.250000 seconds\n\n");
  // Writing left the stream at its end, so reading back needs a rewind.
  rewind(log);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, log);
  EXPECT_EQ(std::string(buf, n),
            "Execution Time\n--------------\nUser time : 1.250000 seconds\n"
            "System time : 0.250000 seconds\n\n");
  fclose(log);
}

}  // namespace
