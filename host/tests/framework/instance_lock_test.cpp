#include "framework/core/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/files.h"

extern char** environ;

namespace vl {
namespace {

using test_support::TempDir;

TEST(InstanceLock, OneHolderAtATime) {
  TempDir dir;
  const auto file = dir / "vidlarn.lock";
  auto first = InstanceLock::try_acquire(file);
  ASSERT_TRUE(first.ok()) << first.error().with_causes();
  ASSERT_TRUE(first->has_value());
  // A second open of the file is refused while the first holds it, and gets it once it is gone.
  auto second = InstanceLock::try_acquire(file);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = InstanceLock::try_acquire(file);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

// A child started by the holder (a web process, yt-dlp) must not keep the lock after the holder
// lets it go.
TEST(InstanceLock, ChildrenDoNotInheritIt) {
  TempDir dir;
  const auto file = dir / "vidlarn.lock";
  auto held = InstanceLock::try_acquire(file);
  ASSERT_TRUE(held.ok() && held->has_value());
  pid_t child = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  held->reset();
  auto again = InstanceLock::try_acquire(file);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->has_value());
}

TEST(InstanceLock, UnopenableFileIsAnError) {
  TempDir dir;
  test_support::write_file(dir / "plain", "x");
  auto r = InstanceLock::try_acquire(dir / "plain" / "vidlarn.lock");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("cannot open"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace vl
