/*
 * Starts child processes, collects their output and exit status, and checks or stops processes
 * through /proc. Every start goes through spawn_child, which makes the child the leader of its own
 * process group, so that one signal to the negated pid also reaches its descendants in that group.
 * Captured output is read from both pipes with poll, either to the end at once or line by line
 * through Child. Child keeps two locks, taken in the order wait_mu_ then status_mu_: the first
 * lets one thread reap, the second guards the recorded status for short moments.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace vl::platform {
namespace {

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Reaps the child, after which the system may reuse its pid; callers must keep the status and not
// use the pid again.
Result<ExitStatus> wait_pid(pid_t pid) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) return decode_status(st);
    if (r < 0 && errno == EINTR) continue;
    return Error::from_errno(errno);
  }
}

struct Spawned {
  pid_t pid = -1;
  ScopedFD out;  // read ends, or none when not piped
  ScopedFD err;
};

// Starts the child: stdin /dev/null, stdout/stderr to pipes (or inherited / discarded), every
// other descriptor closed, its own process group, default signal dispositions.
Result<Spawned> spawn_child(const std::filesystem::path& program,
                            const std::vector<std::string>& args, bool pipe_output,
                            bool inherit_output, const std::filesystem::path& cwd) {
  // [0] read end, [1] write end.
  ScopedFD out_pipe[2];
  ScopedFD err_pipe[2];
  auto make_pipe = [](ScopedFD(&ends)[2]) -> Result<void> {
    int fds[2];
    // Close-on-exec keeps these ends out of children that other threads start; the copies dup2
    // makes on 1 and 2 lack the flag and survive.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno);
    ends[0].reset(fds[0]);
    ends[1].reset(fds[1]);
    return ok();
  };
  if (pipe_output) {
    VL_TRY(make_pipe(out_pipe));
    VL_TRY(make_pipe(err_pipe));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (pipe_output) {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1].get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1].get(), 2);
  } else if (!inherit_output) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  // Must follow the dup2 actions, because it closes the original pipe ends in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string cwd_s = cwd.string();
  // Runs in the child before the program is loaded, so a relative program path with a slash is
  // resolved from cwd.
  if (!cwd_s.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd_s.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Zero makes the child's pid its group id, which kill_process_group relies on when given that
  // pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string prog = program.string();
  std::vector<char*> argv;
  argv.push_back(prog.data());
  // argv needs writable strings; the copies must keep their size and outlive the spawn call, as
  // argv points into them.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  bool search = prog.find('/') == std::string::npos;
  pid_t pid = -1;
  int rc = 0;
  // A file just written by this process may still be open for writing in a child forked by
  // another thread for a moment ("Text file busy"); try again briefly.
  for (int attempt = 0; attempt < 50; ++attempt) {
    rc = search ? posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv.data(), environ)
                : posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
    if (rc != ETXTBSY) break;
    // Fifty tries 10 ms apart last about half a second; after that ETXTBSY goes to the caller.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);

  if (rc != 0) return Error::from_errno(rc);
  Spawned s;
  s.pid = pid;
  // When piped, just the read ends leave; the write ends close on return, without which the
  // readers would not see the end of the stream.
  s.out = std::move(out_pipe[0]);
  s.err = std::move(err_pipe[0]);
  return s;
}

// Reads what is available on `fd` into `buf`; false at end of stream (or a read error).
bool read_some(int fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit code " + std::to_string(code);
  return "terminated by signal " + std::to_string(signal);
}

Result<CapturedRun> run_capture(const std::filesystem::path& program,
                                const std::vector<std::string>& args, const SpawnOptions& options) {
  VL_TRY_ASSIGN(Spawned s, spawn_child(program, args, true, false, options.cwd));
  CapturedRun run;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (options.time_limit) deadline = Clock::now() + *options.time_limit;
  bool out_open = true, err_open = true;
  // Both pipes are served together: reading one to its end first could block for ever while the
  // child waits on the other, full pipe.
  while (out_open || err_open) {
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        // Stop reading at once: a process that left the group could hold the pipes open.
        (void)kill_process_group(s.pid);
        run.timed_out = true;
        break;
      }
      // The cap keeps the value within int; with 150 s left, poll wakes after 60 s and the loop
      // works out the rest again.
      wait_ms = static_cast<int>(std::min<long long>(left, 60000));
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_open) fds[n++] = {s.out.get(), POLLIN, 0};
    if (err_open) fds[n++] = {s.err.get(), POLLIN, 0};
    int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = fds[i].fd == s.out.get();
      if (!read_some(fds[i].fd, is_out ? run.out : run.err)) (is_out ? out_open : err_open) = false;
    }
  }
  // Closed before the wait, so a child still writing gets an error or SIGPIPE instead of blocking
  // on a pipe nobody reads.
  s.out.reset();
  s.err.reset();
  VL_TRY_ASSIGN(run.status, wait_pid(s.pid));
  return run;
}

Result<ExitStatus> run_wait(const std::filesystem::path& program,
                            const std::vector<std::string>& args, SpawnOptions options) {
  VL_TRY_ASSIGN(Spawned s, spawn_child(program, args, false, options.inherit_output, options.cwd));
  return wait_pid(s.pid);
}

Result<std::unique_ptr<Child>> Child::spawn(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const SpawnOptions& options) {
  VL_TRY_ASSIGN(Spawned s, spawn_child(program, args, true, false, options.cwd));
  std::unique_ptr<Child> c(new Child());
  c->pid_ = s.pid;
  c->out_fd_ = std::move(s.out);
  c->err_fd_ = std::move(s.err);
  return c;
}

Child::~Child() {
  close_output();
  // With no status recorded, the pid is not yet reaped, so the group can be killed and the child
  // collected without leaving a zombie.
  std::lock_guard reaping(wait_mu_);
  if (!status_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    (void)wait_pid(pid_);
  }
}

void Child::close_output() {
  out_fd_.reset();
  err_fd_.reset();
  out_eof_ = err_eof_ = true;
}

// Splits complete lines of `buf` into ready_; at end of stream the rest is the last line.
static void split_lines(std::string& buf, bool eof, Stream stream,
                        std::vector<Child::Next>& ready) {
  size_t start = 0;
  for (;;) {
    size_t nl = buf.find('\n', start);
    if (nl == std::string::npos) break;
    size_t end = nl;
    // From "a\r\nb" this hands out "a" and leaves "b" for the next read.
    if (end > start && buf[end - 1] == '\r') --end;
    ready.push_back({Child::Read::Line, stream, buf.substr(start, end - start), false});
    start = nl + 1;
  }
  buf.erase(0, start);
  if (eof) {
    if (!buf.empty()) {
      std::string line = std::move(buf);
      if (line.back() == '\r') line.pop_back();
      ready.push_back({Child::Read::Line, stream, std::move(line), false});
      buf.clear();
    }
    // Mark the last line of this stream.
    for (auto it = ready.rbegin(); it != ready.rend(); ++it) {
      if (it->stream == stream) {
        it->stream_ended = true;
        break;
      }
    }
  }
}

// Does one round of poll and reads; true means bytes or an end of stream arrived, which need not
// complete a line. False covers a timeout, no open stream and a failed poll, the last also
// reported in error.
bool Child::fill(std::optional<std::chrono::milliseconds> timeout, Result<void>& error) {
  pollfd fds[2];
  nfds_t n = 0;
  // Stdout comes first, so its lines precede those of stderr from the same round, whatever order
  // the child wrote them in.
  if (!out_eof_ && out_fd_) fds[n++] = {out_fd_.get(), POLLIN, 0};
  if (!err_eof_ && err_fd_) fds[n++] = {err_fd_.get(), POLLIN, 0};
  if (n == 0) return false;
  int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  int r;
  do {
    r = ::poll(fds, n, ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    error = Error::from_errno(errno);
    return false;
  }
  if (r == 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    bool is_out = fds[i].fd == out_fd_.get();
    std::string& buf = is_out ? out_buf_ : err_buf_;
    bool more = read_some(fds[i].fd, buf);
    if (!more) {
      if (is_out) {
        out_eof_ = true;
        out_fd_.reset();
      } else {
        err_eof_ = true;
        err_fd_.reset();
      }
    }
    split_lines(buf, !more, is_out ? Stream::Out : Stream::Err, ready_);
  }
  return true;
}

Result<Child::Next> Child::next_line(std::optional<std::chrono::milliseconds> timeout) {
  // A plain time point beside a flag: GCC's -O2 flow analysis misreads an optional one.
  const bool has_deadline = timeout.has_value();
  const auto deadline =
      std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  // Lines already split are handed out first, even past the deadline; the loop repeats because a
  // read may bring only part of a line.
  while (ready_.empty()) {
    if ((out_eof_ || !out_fd_) && (err_eof_ || !err_fd_)) return Next{Read::End};
    std::optional<std::chrono::milliseconds> left;
    if (has_deadline) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (d.count() <= 0) return Next{Read::Timeout};
      left = d;
    }
    Result<void> err;
    bool got = fill(left, err);
    if (!err) return std::move(err).error();
    if (!got && has_deadline && std::chrono::steady_clock::now() >= deadline)
      return Next{Read::Timeout};
  }
  Next n = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return n;
}

Result<ExitStatus> Child::read_lines(const std::function<void(Stream, std::string_view)>& on_line) {
  for (;;) {
    VL_TRY_ASSIGN(Next n, next_line());
    if (n.what == Read::End) break;
    if (n.what == Read::Line) on_line(n.stream, n.line);
  }
  // Reached when the pipes end, which a descendant holding them can delay beyond the child's own
  // exit.
  return wait();
}

Result<ExitStatus> Child::wait() {
  // Held through the blocking waitpid, so that a second caller waits here and then finds the
  // status recorded. status_mu_ is free meanwhile, so kill_group can end the child that this call
  // waits for.
  std::lock_guard reaping(wait_mu_);
  {
    std::lock_guard lock(status_mu_);
    if (status_) return *status_;
  }
  VL_TRY_ASSIGN(ExitStatus s, wait_pid(pid_));
  std::lock_guard lock(status_mu_);
  status_ = s;
  return s;
}

std::optional<ExitStatus> Child::try_wait() {
  // Must not block: a thread in wait holds this lock until the child ends.
  std::unique_lock reaping(wait_mu_, std::try_to_lock);
  std::lock_guard lock(status_mu_);
  if (status_ || !reaping.owns_lock()) return status_;  // another thread is reaping it
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode_status(st);
  return status_;
}

Result<void> Child::kill_group() {
  std::lock_guard lock(status_mu_);
  // A recorded status means the pid was reaped and may belong to another process by now.
  if (status_) return ok();
  return kill_process_group(pid_, SIGKILL);
}

Result<void> kill_process_group(pid_t pgid, int signal) {
  // Zero would signal the caller's own group, and a negative number would become a single pid when
  // negated.
  if (pgid <= 0) return Error("invalid process group");
  if (::kill(-pgid, signal) != 0 && errno != ESRCH) return Error::from_errno(errno);
  return ok();
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold blanks and ")"): the
// process's state first.
std::optional<std::vector<std::string>> stat_fields(const std::string& pid_text) {
  std::ifstream in("/proc/" + pid_text + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The last parenthesis ends the name: "42 (a) b) S 1 42" leaves "S 1 42".
  auto close = text.rfind(')');
  if (text.empty() || close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  if (fields.size() < 20) return std::nullopt;
  return fields;
}

// proc numbers these fields 3, 5 and 22 from one; pid and name are cut off, so each index is 3
// lower.
constexpr std::size_t kState = 0, kGroup = 2, kStartTime = 19;

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// Whether some living process (zombies aside) belongs to the group `pgid`.
bool group_alive(pid_t pgid) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return false;
  bool alive = false;
  const std::string group = std::to_string(pgid);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    auto fields = stat_fields(e->d_name);
    if (fields && (*fields)[kGroup] == group && (*fields)[kState] != "Z") {
      alive = true;
      break;
    }
  }
  ::closedir(dir);
  return alive;
}

}  // namespace

std::optional<ProcessIdentity> identify_process(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = stat_fields(std::to_string(pid));
  if (!fields || (*fields)[kState] == "Z") return std::nullopt;
  ProcessIdentity who;
  who.pid = pid;
  try {
    who.start_ticks = std::stoull((*fields)[kStartTime]);
  } catch (...) {
    return std::nullopt;
  }
  // Start ticks count from boot, so pid and ticks could match again after a restart; the boot id
  // tells the two apart.
  who.boot_id = boot_id();
  if (who.boot_id.empty()) return std::nullopt;
  return who;
}

const std::optional<ProcessIdentity>& this_process() {
  static const auto* self = new std::optional<ProcessIdentity>(identify_process(::getpid()));
  return *self;
}

bool process_alive(const ProcessIdentity& who) {
  auto now = identify_process(static_cast<pid_t>(who.pid));
  // A reused pid has another start time, so the pid alone is not enough.
  return now && now->start_ticks == who.start_ticks && now->boot_id == who.boot_id;
}

bool stop_group_led_by(const ProcessIdentity& leader, std::chrono::milliseconds limit) {
  if (!process_alive(leader)) return true;
  const auto pgid = static_cast<pid_t>(leader.pid);
  auto fields = stat_fields(std::to_string(pgid));
  // A group id equal to the leader's pid is required, since the kill below addresses the group by
  // that pid.
  if (!fields || (*fields)[kGroup] != std::to_string(pgid)) return true;  // leads no group now
  (void)kill_process_group(pgid, SIGKILL);
  const auto end = std::chrono::steady_clock::now() + limit;
  // SIGKILL may take effect after the call returns, and the processes need not be children of this
  // one, so /proc is polled instead of waitpid.
  while (group_alive(pgid)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vl::platform
