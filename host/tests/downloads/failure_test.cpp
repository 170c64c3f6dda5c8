// The failure texts of a download that left no file, and which output lines are kept for them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/downloads/download_core.h"

namespace vl {
namespace {

// Pins the exact message for a download that left no file, and which output lines are collected
// for it. Error lines come first, joined with "; " and without the warnings among them; failing
// those, all kept lines follow "File not found. ". With no lines at all the exit code picks the
// text, and only there, for a code other than 0, do the standard and direct wordings differ.
TEST(FailureMessage, Table) {
  using V = std::vector<std::string>;
  struct Case {
    int code;
    V lines;
    std::string standard, direct;
  } cases[] = {
      {0, {"ERROR: a"}, "Download failed: ERROR: a", "Download failed: ERROR: a"},
      {1,
       {"ERROR: a", "WARNING: w", "ERROR: b"},
       "Download failed: ERROR: a; ERROR: b",
       "Download failed: ERROR: a; ERROR: b"},
      {1,
       {"ERROR and WARNING"},
       "Download failed: File not found. ERROR and WARNING",
       "Download failed: File not found. ERROR and WARNING"},
      {120,
       {"some error"},
       "Download failed: File not found. some error",
       "Download failed: File not found. some error"},
      {0,
       {"Failed x", "WARNING: y"},
       "Download failed: File not found. Failed x; WARNING: y",
       "Download failed: File not found. Failed x; WARNING: y"},
      {0, {}, "Download failed: File not found. ", "Download failed: File not found. "},
      {1,
       {},
       "Download failed: General error occurred. The video may be unavailable or restricted.",
       "Download failed: The video may be unavailable or restricted."},
      {120,
       {},
       "Download failed: Network error or connection timeout. Please check your internet "
       "connection and try again.",
       "Download failed: Network error or connection timeout."},
      {2,
       {},
       "Download failed with exit code: 2. File not found.",
       "Download failed with exit code: 2."},
      {-1073741819,
       {},
       "Download failed with exit code: -1073741819. File not found.",
       "Download failed with exit code: -1073741819."},
  };
  for (const auto& c : cases) {
    // Leaving out the third argument selects the standard wording.
    EXPECT_EQ(failure_message(c.code, c.lines), c.standard) << c.code;
    EXPECT_EQ(failure_message(c.code, c.lines, FailureTexts::Direct), c.direct) << c.code;
  }
}

// Words match anywhere in a line but only in certain spellings: "Failed" is kept and "failed"
// dropped, "ERROR", "Error" and "error" are kept and "eRROR" is not.
TEST(FailureMessage, CaptureRule) {
  for (const char* kept :
       {"ERROR: x", "an error", "Error!", "WARNING: y", "Failed to z", "ERRORS? no: erroR"})
    EXPECT_TRUE(captures_line(kept)) << kept;
  // The [download] tag outweighs the word ERROR after it, since such lines carry file names and a
  // title may contain that word.
  for (const char* dropped :
       {"[download] ERROR in name", "[download]  5.0% of 1MiB", "failed", "warning", "eRROR", ""})
    EXPECT_FALSE(captures_line(dropped)) << dropped;
}

}  // namespace
}  // namespace vl
