#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/process.h"
#include "tests/tools/util.h"

namespace vl::platform {
namespace {

TEST(Process, LargeOutputOnBothStreamsCompletes) {
  // 2 MiB on stdout and 200 KiB on stderr, written interleaved: a reader that drained only one
  // pipe at a time would deadlock here.
  auto r = run_capture("python3", {"-S", "-c", R"(
import sys
for i in range(2048):
    sys.stdout.write('o' * 1023 + '\n')
    if i % 10 == 0 and i < 2000:
        sys.stderr.write('e' * 1023 + '\n')
)"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out.size(), 2048u * 1024);
  EXPECT_EQ(r->err.size(), 200u * 1024);
}

TEST(Process, ExitStatusAndStartFailure) {
  auto code = run_capture("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->out, "out\n");
  EXPECT_EQ(code->err, "err\n");
  EXPECT_FALSE(code->status.success());
  EXPECT_TRUE(code->status.exited);
  EXPECT_EQ(code->status.code, 3);
  EXPECT_EQ(code->status.describe(), "exit code 3");

  auto sig = run_capture("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(sig);
  EXPECT_FALSE(sig->status.exited);
  EXPECT_EQ(sig->status.signal, SIGKILL);
  EXPECT_EQ(sig->status.describe(), "terminated by signal 9");

  auto missing = run_capture("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  testing::TempFolder dir;
  testing::write_file(dir.path() / "empty", "");
  ::chmod((dir.path() / "empty").c_str(), 0755);
  auto empty = run_capture(dir.path() / "empty", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Exec format error");
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // No shell: quotes, blanks, globs and a leading dash arrive as they are.
  std::vector<std::string> args = {"-S",  "-c", "import sys, json; print(json.dumps(sys.argv[1:]))",
                                   "a b", "*",  "$HOME",
                                   "'q'", "-x", ""};
  auto r = run_capture("python3", args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "[\"a b\", \"*\", \"$HOME\", \"'q'\", \"-x\", \"\"]\n");
}

TEST(Process, ChildInheritsNothingAndGetsNullInput) {
  // A descriptor the host opened without close-on-exec must still not reach the child.
  int fd = ::dup2(STDERR_FILENO, 117);  // dup2 leaves close-on-exec off
  ASSERT_EQ(fd, 117);
  std::string probe = "for f in /proc/self/fd/*; do echo ${f##*/}; done; cat; echo end";
  auto r = run_capture("bash", {"-c", probe});
  ::close(fd);
  ASSERT_TRUE(r);
  // bash's own glob sees 0, 1, 2 and the descriptor it uses to read the folder, nothing of ours.
  EXPECT_EQ(r->out.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("end\n"), std::string::npos);  // cat read /dev/null and ended

  auto group =
      run_capture("python3", {"-S", "-c", "import os; print(os.getpgid(0) == os.getpid())"});
  ASSERT_TRUE(group);
  EXPECT_EQ(group->out, "True\n");
}

TEST(Process, LinesAsTheyComeFromBothStreams) {
  auto child = Child::spawn(
      "sh", {"-c", "printf 'a\\r\\nb\\n'; sleep 0.2; printf 'e1\\n' >&2; printf 'tail'"});
  ASSERT_TRUE(child);
  std::vector<std::pair<Stream, std::string>> got;
  auto st = (*child)->read_lines([&](Stream s, std::string_view l) { got.emplace_back(s, l); });
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());
  std::vector<std::pair<Stream, std::string>> want = {
      {Stream::Out, "a"}, {Stream::Out, "b"}, {Stream::Err, "e1"}, {Stream::Out, "tail"}};
  EXPECT_EQ(got, want);
}

TEST(Process, NextLineTimesOutAndGroupKillStopsGrandchildren) {
  testing::TempFolder dir;
  auto pid_file = dir.path() / "grandchild";
  // The child starts a grandchild in its own (inherited) group, reports, then waits.
  auto child = Child::spawn(
      "sh", {"-c", "sleep 600 & echo $! > " + pid_file.string() + "; echo started; wait"});
  ASSERT_TRUE(child);
  auto first = (*child)->next_line(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->what, Child::Read::Line);
  EXPECT_EQ(first->line, "started");
  auto idle = (*child)->next_line(std::chrono::milliseconds(100));
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->what, Child::Read::Timeout);
  EXPECT_EQ(::getpgid((*child)->pid()), (*child)->pid());

  pid_t grandchild = std::stoi(testing::read_file(pid_file));
  ASSERT_TRUE((*child)->kill_group());
  auto st = (*child)->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  // The grandchild got SIGKILL too; it is reaped by init, so poll for it to go.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0 ||
           testing::read_file("/proc/" + std::to_string(grandchild) + "/stat").find(" Z ") !=
               std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(kill_process_group((*child)->pid()));  // a group that is gone is fine
}

TEST(Process, CaptureTimeLimitKillsTheGroup) {
  testing::TempFolder dir;
  auto pid_file = dir.path() / "grandchild";
  SpawnOptions options;
  options.time_limit = std::chrono::milliseconds(300);
  // The grandchild keeps the pipes open too: the run must end without waiting for them.
  auto run = run_capture(
      "sh", {"-c", "sleep 600 & echo $! > " + pid_file.string() + "; echo partial; wait"}, options);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status.signal, SIGKILL);
  pid_t grandchild = std::stoi(testing::read_file(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0 ||
           testing::read_file("/proc/" + std::to_string(grandchild) + "/stat").find(" Z ") !=
               std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);

  auto quick = run_capture("sh", {"-c", "echo done"}, options);
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->out, "done\n");
}

TEST(Process, StoppingFromAnotherThreadEndsTheReader) {
  // The pattern of a cancelled download: one thread reads, another stops the group.
  auto child = Child::spawn("sh", {"-c", "echo working; sleep 600"});
  ASSERT_TRUE(child);
  std::atomic<int> lines{0};
  Result<ExitStatus> status = Error("not run");
  std::thread reader(
      [&] { status = (*child)->read_lines([&](Stream, std::string_view) { ++lines; }); });
  for (int i = 0; i < 500 && lines == 0; ++i) usleep(10000);
  EXPECT_FALSE((*child)->try_wait().has_value());
  ASSERT_TRUE((*child)->kill_group());
  reader.join();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace vl::platform
