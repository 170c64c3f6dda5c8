/*
 * Checks that an Error keeps its causes as context is added and passes through VL_TRY_ASSIGN, that
 * errno values turn into the expected texts, and that a ScopedFD hands its descriptor over on a
 * move and closes it at the end of its scope.
 */
#include "base/error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "base/scoped_fd.h"
#include "base/system.h"

namespace vl {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  // On an error the macro returns from doubled at once, so the multiplication is not reached: -1
  // gives "not positive", while 4 gives 8.
  VL_TRY_ASSIGN(int x, parse_positive(v));
  return x * 2;
}

TEST(Error, ContextKeepsCausesInOrder) {
  Error e = Error("disk full").context("Failed to write").context("Failed to initialize store");
  EXPECT_EQ(e.message(), "Failed to initialize store");
  EXPECT_EQ(e.with_causes(), "Failed to initialize store: Failed to write: disk full");
}

TEST(Error, TryPassesErrorsUp) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().message(), "not positive");
}

TEST(Error, FromTheSystem) {
  EXPECT_EQ(Error::from_errno(ENOENT).message(), "No such file or directory");
  EXPECT_EQ(os_error_text(EADDRINUSE), "Address already in use (os error 98)");
  EXPECT_EQ(os_error_diagnostic(ENOENT),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(os_error_diagnostic(ENOSPC),
            "Os { code: 28, kind: Other, message: \"No space left on device\" }");
}

TEST(ScopedFD, ClosesOnceAndMoves) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    ScopedFD a(fds[0]);
    ScopedFD b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), fds[0]);
    // F_GETFD fails on a closed descriptor, so a result other than -1 shows that the move left it
    // open.
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed when its owner went
  auto missing = sys::open("/nonexistent/x", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace vl
