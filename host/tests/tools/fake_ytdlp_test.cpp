/*
 * Installs the fake downloader in a temporary folder, scripts its answer for one address and runs
 * it as a real child process. The test reads its lines, checks the file it wrote and the process
 * it started, then kills the group and looks at the recorded call.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/fakes/fake_ytdlp.h"
#include "tests/tools/util.h"

namespace vl {
namespace {

// The stand-in that the download tests rely on: files from the -o template, progress lines as
// they come, and a child in its group that stopping the group takes down.
TEST(FakeYtDlpStandIn, TemplateFilesLinesAndChild) {
  testing::TempFolder dir;
  auto fake = fakes::FakeYtDlp::install(dir.path());
  auto pid_file = dir.path() / "child.pid";
  fake.on_url("https://v/1",
              {.lines = {{false, "[download]  50.0% of 1MiB"}, {true, "WARNING: slow", 0.05}},
               .sleep = 600,
               .create_from_template = std::map<std::string, std::string>{{"title", "My Title"}},
               .file_content = "bytes\xFF",
               .child_pid_file = pid_file});
  auto child =
      platform::Child::spawn(fake.path(), {"--newline", "-P", (dir.path() / "out").string(), "-o",
                                           "%(title)s [%(id)s].%(ext)s", "--", "https://v/1"});
  ASSERT_TRUE(child);
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    auto n = (*child)->next_line(std::chrono::seconds(20));
    ASSERT_TRUE(n);
    ASSERT_EQ(n->what, platform::Child::Read::Line);
    lines.push_back(n->line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[download]  50.0% of 1MiB", "WARNING: slow"}));
  // Receiving both lines does not prove that the pid file exists yet, so this polls for up to 1000
  // × 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !std::filesystem::exists(pid_file); ++i) usleep(10000);
  // The script sets only the title, so the id field of the template becomes "NA".
  EXPECT_EQ(testing::read_file(dir.path() / "out" / "My Title [NA].mp4"), "bytes\xFF");
  pid_t grandchild = std::stoi(testing::read_file(pid_file));
  // The spawned child leads its own group, so the group id equals its pid, and a process sharing
  // that id is reached by kill_group.
  EXPECT_EQ(::getpgid(grandchild), (*child)->pid());

  ASSERT_TRUE((*child)->kill_group());
  auto st = (*child)->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].back(), "https://v/1");
}

}  // namespace
}  // namespace vl
