// Child processes: argument lists (never a shell), standard input from /dev/null, standard
// output and error piped, every descriptor of the host closed in the child, and each child the
// leader of a process group of its own so that stopping the group stops its children too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace vl::platform {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended through exit(); `code` holds its exit code
  int code = -1;
  int signal = 0;  // the signal that ended it when !exited
  bool success() const { return exited && code == 0; }
  // "exit code 3" or "terminated by signal 9".
  std::string describe() const;
};

struct SpawnOptions {
  // Working folder of the child; the host's own when empty.
  std::filesystem::path cwd;
  // Inherit the host's standard output and error instead of piping them (tar, for example).
  bool inherit_output = false;
  // run_capture only: once the child has run this long, its process group is killed and the
  // run ends with `timed_out` set. No limit when absent.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Finishes a child: output captured whole.
struct CapturedRun {
  ExitStatus status;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  // The time limit ended the run (its status is then that of the killed child).
  bool timed_out = false;
};

// Runs `program` with `args` (argv[1..]) and waits for it, reading standard output and standard
// error together so that neither pipe can fill. A program named without a folder is looked up
// in PATH. A failure to start is the operating system's error text (for example "No such file or
// directory"). No time limit unless `options.time_limit` sets one.
Result<CapturedRun> run_capture(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const SpawnOptions& options = {});

// Runs a program whose output is not read (inherited, or piped and discarded when
// !options.inherit_output) and waits for it.
Result<ExitStatus> run_wait(const std::filesystem::path& program,
                            const std::vector<std::string>& args, SpawnOptions options = {});

enum class Stream { Out, Err };

// A running child whose output is read as it comes. Not copyable. Destroying a child that has
// not been waited for kills its process group and reaps it.
// Threads: one thread reads (next_line, read_lines, close_output); wait, try_wait and kill_group
// may be called from any other thread at the same time.
class Child {
 public:
  static Result<std::unique_ptr<Child>> spawn(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const SpawnOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The child's process group; equal to its pid.
  pid_t pgid() const { return pid_; }

  enum class Read {
    Line,     // `line` holds the next line of `stream`
    Timeout,  // nothing arrived within the time given
    End,      // both streams have ended
  };
  struct Next {
    Read what = Read::End;
    Stream stream = Stream::Out;
    // The text up to a line feed, without it and without a carriage return before it. A last
    // line without a line feed is delivered when its stream ends.
    std::string line;
    // True when this line is the last of its stream (that stream has now ended).
    bool stream_ended = false;
  };
  // Waits for the next line from either stream, at most `timeout` (forever when absent).
  // Lines of one stream come in order; between streams in the order they were read.
  Result<Next> next_line(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Reads every line of both streams until both end, then waits for the exit.
  Result<ExitStatus> read_lines(const std::function<void(Stream, std::string_view)>& on_line);

  // Closes our ends of the pipes: output the child writes afterwards is lost (it gets SIGPIPE
  // or EPIPE).
  void close_output();

  // Waits for the child to exit (blocking). Idempotent: later calls give the same status.
  Result<ExitStatus> wait();
  // Non-blocking: the status once the child has exited, else nullopt.
  std::optional<ExitStatus> try_wait();

  // Sends SIGKILL to the child's whole process group.
  Result<void> kill_group();

 private:
  Child() = default;
  bool fill(std::optional<std::chrono::milliseconds> timeout, Result<void>& error);
  std::optional<Next> take_ready();

  pid_t pid_ = -1;
  ScopedFD out_fd_;
  ScopedFD err_fd_;
  std::string out_buf_, err_buf_;
  bool out_eof_ = false, err_eof_ = false;
  std::vector<Next> ready_;
  std::mutex wait_mu_;    // held while reaping
  std::mutex status_mu_;  // guards status_
  std::optional<ExitStatus> status_;
};

// Sends `signal` (SIGKILL by default) to every process of the group `pgid`. A group that no
// longer exists is not an error.
Result<void> kill_process_group(pid_t pgid, int signal = 9);

// Which process a pid names. A pid is given again once its process is gone, and the clock of
// start times begins anew at each boot: the pid with its start time (clock ticks since boot) and
// the boot it started in name one process for good.
struct ProcessIdentity {
  std::int64_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
};

// The identity of a living process (a zombie counts as gone); none when there is none.
std::optional<ProcessIdentity> identify_process(pid_t pid);

// This process itself, as others record it; none when the system does not tell.
const std::optional<ProcessIdentity>& this_process();

// Whether the very process that `who` names is alive.
bool process_alive(const ProcessIdentity& who);

// Kills the process group that `leader` leads (its pid is the group's id), only while `leader`
// is that very process and alive, then waits at most `limit` until no process of the group is
// alive. False when the group was still there at the limit; true when it is gone or was never
// that process's. A group whose leader has gone is left alone: its id may be another's by now.
bool stop_group_led_by(const ProcessIdentity& leader, std::chrono::milliseconds limit);

}  // namespace vl::platform
