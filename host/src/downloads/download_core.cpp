#include "src/downloads/download_core.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/json/json.h"
#include "base/log.h"
#include "base/quoting.h"
#include "base/rfc3339.h"
#include "base/utf8.h"
#include "framework/core/command_table.h"
#include "src/downloads/download_names.h"
#include "src/downloads/download_output.h"
#include "src/downloads/file_owner.h"
#include "src/downloads/name_claims.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/stores/json_store.h"
#include "src/stores/queue.h"
#include "src/stores/settings.h"
#include "src/tools/ffmpeg.h"
#include "src/tools/ytdlp.h"
#include "src/tools/ytdlp_args.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

bool contains(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

// A captured line that counts as an error of yt-dlp's.
bool is_error_line(std::string_view line) {
  return contains(line, "ERROR") && !contains(line, "WARNING");
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "; ";
    out += lines[i];
  }
  return out;
}

std::string progress_payload(const std::string& line) {
  std::string out = "{\"line\":";
  json::write_string(out, line);
  out += '}';
  return out;
}

// Whether the process has exited, without reaping it.
bool exited_unreaped(pid_t pid, bool block) {
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  for (;;) {
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    if (r == 0) return info.si_pid == pid;
    if (errno == EINTR) continue;
    return true;  // ECHILD: already reaped, nothing left to wait for
  }
}

// A process ended by a signal has no exit code; a kill counts as the general error (1).
int exit_code_of(const platform::ExitStatus& status) { return status.exited ? status.code : 1; }

// The files of a folder before the run (name → inode): none of them can be this run's output.
std::map<std::string, ino_t> folder_snapshot(const fs::path& folder) {
  std::map<std::string, ino_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) out[it->path().filename().string()] = st.st_ino;
  }
  return out;
}

std::string lossy_path(const fs::path& p) { return utf8::to_valid_lossy(p.string()); }

std::uint64_t wall_clock_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

// A file found to be a run's download, and how it is given its final name.
struct FoundFile {
  std::string video_id;
  std::string channel_id;
  fs::path file;
  fs::path folder;
  std::string base;
  FailureTexts texts = FailureTexts::Standard;
  // A file that may have been renamed already (after a restart) keeps a free final name it has.
  bool keep_final_name = false;
  std::function<bool(std::string_view)> taken;  // stems other runs hold
  MayContinue may_continue;                     // what may lie under a final name
  std::function<void(const fs::path&)> renamed;
};

// The found file under its normalised name, its mapping row and its download record.
Result<void> record_found(const DownloadServices& services, const FoundFile& f) {
  const std::string original = original_file_name(f.file);
  auto final_path =
      f.keep_final_name && has_free_final_name(f.file, f.folder, f.base, f.taken, f.may_continue)
          ? Result<fs::path>(f.file)
          : normalised_rename(f.file, f.folder, f.base, f.taken, f.may_continue);
  if (!final_path) {
    return Error((f.texts == FailureTexts::Direct ? "Failed to rename file: "
                                                  : "Failed to rename file to normalized name: ") +
                 final_path.error().message());
  }
  if (f.renamed) f.renamed(*final_path);

  const std::string path_text = lossy_path(*final_path);
  if (auto r = services.file_mapping->add_mapping(
          f.video_id, utf8::to_valid_lossy(final_path->filename().string()), original, path_text);
      !r)
    return Error("Failed to store file mapping: " + r.error().message());
  DownloadRecord record{f.video_id, f.channel_id, path_text, rfc3339::now_utc()};
  if (auto r = services.downloads->add_record(std::move(record)); !r)
    return Error("Failed to track download: " + r.error().message());
  return ok();
}

}  // namespace

std::shared_ptr<DownloadJournal> download_journal(const AppHandle& app) {
  auto file = app_data_file(app, "download_journal.json");
  if (!file) return nullptr;
  return std::make_shared<DownloadJournal>(std::move(file).value());
}

std::shared_ptr<LeftoverOwners> leftover_owners(const AppHandle& app) {
  auto file = app_data_file(app, "download_leftovers.json");
  if (!file) return nullptr;
  return std::make_shared<LeftoverOwners>(std::move(file).value());
}

void settle_interrupted_runs(const AppHandle& app) {
  if (auto owners = leftover_owners(app))
    (void)owners->settle(download_waits::kDeadHostsYtDlp,
                         RecordedFiles::of(app.state<DownloadsStore>().get()));
}

Result<DownloadServices> DownloadServices::from_app(const AppHandle& app) {
  DownloadServices s;
  const commands::Call call{app, {}};
  VL_TRY_ASSIGN(s.downloads, commands::need<DownloadsStore>(call));
  VL_TRY_ASSIGN(s.file_mapping, commands::need<FileMapping>(call));
  VL_TRY_ASSIGN(s.ytdlp, commands::need<YtDlpManager>(call));
  VL_TRY_ASSIGN(s.ffmpeg, commands::need<FFmpegManager>(call));
  VL_TRY_ASSIGN(s.active, commands::need<ActiveDownloads>(call));
  s.queue = app.state<QueueStore>();
  s.journal = download_journal(app);
  s.leftovers = leftover_owners(app);
  s.emit = [app](std::string_view event, std::string payload) {
    app.emit(event, std::move(payload));
  };
  return s;
}

Result<fs::path> checked_download_directory(const SettingsStore& settings) {
  VL_TRY_ASSIGN(Settings s, settings.load());
  // An empty text is what clearing the field in the settings leaves: not set either.
  if (!s.download_directory || s.download_directory->empty())
    return Error("Download directory not set. Please configure it in settings.");
  const std::string& text = *s.download_directory;
  fs::path dir(text);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error("Download directory does not exist: " + text);
  if (!S_ISDIR(st.st_mode)) return Error("Download path is not a directory: " + text);
  return dir;
}

bool captures_line(std::string_view line) {
  if (contains(line, "[download]")) return false;
  for (std::string_view w : {"ERROR", "error", "Error", "WARNING", "Failed"})
    if (contains(line, w)) return true;
  return false;
}

std::string failure_message(int exit_code, const std::vector<std::string>& captured,
                            FailureTexts texts) {
  std::vector<std::string> errors;
  for (const auto& line : captured)
    if (is_error_line(line)) errors.push_back(line);
  const bool erroneous = !errors.empty() || exit_code != 0;
  if (erroneous && !errors.empty()) return "Download failed: " + join(errors);
  if (!erroneous || !captured.empty()) return "Download failed: File not found. " + join(captured);
  const bool direct = texts == FailureTexts::Direct;
  switch (exit_code) {
    case 1:
      return direct ? "Download failed: The video may be unavailable or restricted."
                    : "Download failed: General error occurred. The video may be unavailable or "
                      "restricted.";
    case 120:
      return direct ? "Download failed: Network error or connection timeout."
                    : "Download failed: Network error or connection timeout. Please check your "
                      "internet connection and try again.";
    default:
      return "Download failed with exit code: " + std::to_string(exit_code) +
             (direct ? "." : ". File not found.");
  }
}

YtDlpProcess::YtDlpProcess(std::unique_ptr<platform::Child> child,
                           std::shared_ptr<DownloadControl> control)
    : child_(std::move(child)), control_(std::move(control)) {
  control_->attach(child_->pgid());
}

Result<std::unique_ptr<YtDlpProcess>> YtDlpProcess::start(
    const fs::path& program, const std::vector<std::string>& args, const fs::path& working_folder,
    std::shared_ptr<DownloadControl> control) {
  platform::SpawnOptions options;
  options.cwd = working_folder;
  VL_TRY_ASSIGN(auto child, platform::Child::spawn(program, args, options));
  if (!control) control = std::make_shared<DownloadControl>();
  return std::unique_ptr<YtDlpProcess>(new YtDlpProcess(std::move(child), std::move(control)));
}

Result<platform::ExitStatus> YtDlpProcess::run(
    const std::function<void(platform::Stream, const std::string&)>& on_line) {
  using namespace std::chrono;
  std::optional<steady_clock::time_point> drain_until;
  for (;;) {
    auto next = child_->next_line(milliseconds(100));
    if (!next) break;  // the pipes cannot be read: wait for the exit below
    if (next->what == platform::Child::Read::End) break;
    if (next->what == platform::Child::Read::Line) {
      std::string line =
          utf8::is_valid(next->line) ? std::move(next->line) : utf8::to_valid_lossy(next->line);
      on_line(next->stream, line);
      continue;
    }
    // Nothing for a while: has yt-dlp gone while something it started still holds the pipes?
    if (!drain_until && exited_unreaped(child_->pid(), false))
      drain_until = steady_clock::now() + download_waits::kPipesAfterExit;
    if (drain_until && steady_clock::now() >= *drain_until) break;
  }
  exited_unreaped(child_->pid(), true);
  // From here on a cancel kills nothing: the group id may be reused once the process is reaped.
  control_->process_ended();
  return child_->wait();
}

namespace {

// A run's view of its folder: the name it holds, what the leftovers' owners and the download
// records say of each file, and what it saw: what lay there before its yt-dlp started, and what
// yt-dlp's lines said. The leftovers are read before the run: the own ones it goes on with change
// as yt-dlp continues them.
class RunView {
 public:
  RunView(fs::path folder, std::string video_id, std::unique_ptr<NameClaim> claim,
          std::shared_ptr<const FolderOwners> owners)
      : folder_(std::move(folder)),
        claim_(std::move(claim)),
        owners_(std::move(owners)),
        run_{claim_->name().candidate, std::move(video_id), claim_->marker()} {
    // What records hold under its name is what they held before it wrote there.
    if (owners_->recorded()) owners_->recorded()->see_under(candidate());
    seen_.before = folder_snapshot(folder_);
    for (const auto& [name, ino] : *seen_.before)
      if (name_under(name, candidate()) && owners_->facts(folder_ / name, run_).own_leftover)
        seen_.own_before.insert(name);
    seen_.report = &report_;
  }

  const NameClaim& claim() const { return *claim_; }
  const std::string& candidate() const { return run_.candidate; }
  const RunName& run() const { return run_; }
  const fs::path& folder() const { return folder_; }
  const std::string& video_id() const { return run_.video_id; }
  const FolderOwners& owners() const { return *owners_; }
  OutputReport& report() { return report_; }
  const OutputReport& report() const { return report_; }

  // The download records as they are at the run's end: a file another video's record came to
  // point at while the run ran is that video's.
  void records_now(const DownloadsStore* store) {
    owners_ = std::make_shared<const FolderOwners>(
        owners_->with_records(RecordedFiles::of(store, owners_->recorded().get())));
  }
  // May the run use the file so (FileUse)?
  TakesFile may(FileUse use) const {
    return [this, use](const fs::path& p) { return owners_->allows(use, p, run_, &seen_); };
  }

 private:
  fs::path folder_;
  std::unique_ptr<NameClaim> claim_;
  std::shared_ptr<const FolderOwners> owners_;
  RunName run_;
  OutputReport report_;
  RunSight seen_;
};

// The run's name: once a stopped run of the video has recorded what it left, the name under
// which the video's own leftovers lie, else the first that no file and no other run takes,
// claimed in memory and on disk.
std::unique_ptr<RunView> choose_name(const DownloadServices& services, const fs::path& folder,
                                     const std::string& base, const DownloadRequest& request,
                                     const std::shared_ptr<DownloadControl>& control) {
  NameClaim::await_stopped(folder, request.video_id, download_waits::kStoppedRun,
                           [&] { return control->cancelled(); });
  const auto recorded = RecordedFiles::of(services.downloads.get());
  auto owners = std::make_shared<const FolderOwners>(
      folder,
      services.leftovers ? services.leftovers->settle(download_waits::kDeadHostsYtDlp, recorded)
                         : std::vector<Leftovers>(),
      recorded);
  auto claim =
      NameClaim::claim(folder, base,
                       {request.video_id, owners->continues(request.video_id),
                        own_candidates(owners->entries(), owners->folder_text(), request.video_id),
                        [control] { return control->cancelled(); }});
  return std::make_unique<RunView>(folder, request.video_id, std::move(claim), std::move(owners));
}

// The download among what a run left in its folder, none when there is none.
std::optional<fs::path> take_output(const RunView& run, bool failed) {
  const fs::path& folder = run.folder();
  const OutputReport& report = run.report();
  if (failed) return failed_run_output(folder, report, run.may(FileUse::TakeFailed));
  // What yt-dlp says it wrote is the download. When none of it is there, lines were missed or
  // worded in a way not known here (a merge line of a newer release): the whole file has the
  // run's name.
  if (auto named = named_output(folder, report.named(), run.may(FileUse::Take))) return named;
  return search_output(folder, std::chrono::system_clock::now(), run.may(FileUse::Take));
}

// What a stopped or failed run wrote stays its video's: only a later run of it continues it
// under this name (also after a restart), and no search takes it. A finished run forgets it.
void record_stop(const DownloadServices& services, const RunView& run, bool finished) {
  if (!services.leftovers) return;
  const std::string& folder_text = run.owners().folder_text();
  if (finished)
    (void)services.leftovers->forget(folder_text, run.candidate());
  else
    (void)services.leftovers->keep(folder_text, run.candidate(), run.video_id(),
                                   run.may(FileUse::Record));
}

}  // namespace

Result<void> run_download(const DownloadServices& services, const fs::path& download_directory,
                          const DownloadRequest& request) {
  const bool direct = request.texts == FailureTexts::Direct;

  // Registered from the first step, so that a cancel before yt-dlp runs keeps it from running.
  std::shared_ptr<DownloadControl> control = request.control;
  if (!control) {
    control = std::make_shared<DownloadControl>();
    services.active->insert(request.video_id, {0, control});
  }
  struct Unregister {
    ActiveDownloads& active;
    const std::string& id;
    const DownloadControl* control;
    ~Unregister() { active.remove_own(id, control); }
  } unregister{*services.active, request.video_id, control.get()};
  // A download stopped before its process started ends as one whose process was killed.
  auto stopped = [&] { return Error(failure_message(1, {}, request.texts)); };

  // The target folder.
  fs::path folder_path =
      request.folder_name.empty() ? download_directory : download_directory / request.folder_name;
  {
    std::error_code ec;
    fs::create_directories(folder_path, ec);
    if (ec) {
      if (direct)
        return Error("Failed to create 'Ad-hoc downloads' directory: " + os_error_text(ec.value()));
      return Error("Failed to create channel directory '" + folder_path.string() +
                   "': " + os_error_text(ec.value()));
    }
  }

  const std::string base = download_base_name(request.title, request.video_id);
  const std::string folder_text = absolute_path(folder_path).string();
  // A folder whose path is not text has no place in the journal or the leftovers' file.
  const bool folder_is_text = utf8::is_valid(folder_text);
  DownloadServices run_services = services;
  if (!folder_is_text) run_services.leftovers.reset();

  if (control->cancelled()) return stopped();
  if (request.ensure_ytdlp) VL_TRY(services.ytdlp->ensure_ytdlp());
  VL_TRY(services.ffmpeg->ensure_ffmpeg());
  fs::path ffmpeg_folder = services.ffmpeg->ffmpeg_path().parent_path();
  if (ffmpeg_folder.empty()) return Error("Failed to get FFmpeg directory");
  // yt-dlp runs in the target folder: the paths it is given must not depend on where it runs.
  ffmpeg_folder = absolute_path(ffmpeg_folder);

  // Only now, just before yt-dlp starts: a host killed while it checks or installs the tools
  // leaves no claim on disk that no record knows.
  if (control->cancelled()) return stopped();
  const auto view = choose_name(run_services, folder_path, base, request, control);
  RunView& run = *view;
  const std::string& candidate = run.candidate();

  YtDlpOptions options;
  options.kind = YtDlpOptions::Kind::Download;
  options.target = request.video_url;
  options.format_selector = build_format_selector(request.format_id);
  options.output_template = run.claim().name().output_template;
  options.ffmpeg_folder = ffmpeg_folder.string();

  if (control->cancelled()) return stopped();
  // What a restart needs to recognise this run's finished file. The caller drops it once the
  // outcome is written: a kill before then leaves the item Downloading, and the restart must
  // find the recorded file rather than download the video again.
  JournalEntry entry{folder_text,     candidate,    base,
                     wall_clock_ns(), std::nullopt, run.claim().marker()};
  const bool journaled = request.journal && services.journal && folder_is_text &&
                         services.journal->put(request.video_id, entry).ok();
  VL_TRY_ASSIGN(auto process, YtDlpProcess::start(absolute_path(services.ytdlp->ytdlp_path()),
                                                  ytdlp_args(options), folder_path, control));
  run.claim().writing();
  // From here on what lies under the name is this video's, whatever ends the run: a restart
  // after the host died stops this yt-dlp and records it.
  if (run_services.leftovers)
    if (auto ytdlp = platform::identify_process(static_cast<pid_t>(process->pid())))
      (void)run_services.leftovers->start(folder_text, candidate, request.video_id, *ytdlp,
                                          run.claim().marker());
  services.active->update_own(request.video_id, {process->pid(), control});

  std::vector<std::string> captured;
  auto emit = [&](std::string_view event, std::string payload) {
    if (services.emit) services.emit(event, std::move(payload));
  };
  auto status = process->run([&](platform::Stream stream, const std::string& line) {
    // What yt-dlp says it wrote is read whoever follows the run: a stopped or replaced run
    // still records what it left by it.
    if (stream == platform::Stream::Out) run.report().read(line);
    if (!process->control()->forwarding()) return;
    emit(kDownloadProgressEvent, progress_payload(line));
    if (request.reader == OutputReader::Queued) {
      if (services.queue) (void)services.queue->set_item_progress(request.video_id, line);
      emit(kQueueUpdatedEvent, "null");
    }
    if (stream == platform::Stream::Err && captures_line(line)) captured.push_back(line);
  });
  services.active->remove_own(request.video_id, process->control().get());
  run.records_now(services.downloads.get());

  auto outcome = [&]() -> Result<void> {
    if (!status) return std::move(status).error();
    const int exit_code = exit_code_of(*status);
    // A cancelled run never looks for a file: what lies there is a fragment.
    if (process->control()->cancelled())
      return Error(failure_message(exit_code, captured, request.texts));

    std::this_thread::sleep_for(request.pause);

    const bool failed =
        exit_code != 0 || std::any_of(captured.begin(), captured.end(), is_error_line);
    const auto found = take_output(run, failed);
    if (!found) return Error(failure_message(exit_code, captured, request.texts));

    if (request.warn_incompatible_extension) {
      if (auto ext = file_extension(*found)) {
        std::string lower = *ext;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "mp4" && lower != "m4v" && lower != "webm")
          log::error_line("Warning: Downloaded file has extension '" + *ext +
                          "' which may not be browser-compatible. File: " + quote_path(*found));
      }
    }

    // Which file it is, for a restart after a kill between here and the records.
    if (journaled)
      if (auto id = identity_of(*found)) {
        entry.file = *id;
        (void)services.journal->put(request.video_id, entry);
      }
    // No final name under which a leftover lies that is not this run's own: yt-dlp would
    // finish that leftover under it, over this video's file.
    return record_found(
        services, {request.video_id,
                   request.record_channel_id,
                   *found,
                   folder_path,
                   base,
                   request.texts,
                   false,
                   [&](std::string_view stem) { return run.claim().stem_taken_by_other(stem); },
                   run.owners().continues(request.video_id, candidate),
                   {}});
  };

  Result<void> result = outcome();
  record_stop(run_services, run, result.ok());
  return result;
}

Result<std::optional<fs::path>> record_interrupted_download(const DownloadServices& services,
                                                            const std::string& video_id,
                                                            const std::string& channel_id,
                                                            const JournalEntry& entry) {
  // Nothing of the run's view is left but its journal: its whole file by the rule of a clean
  // run's search (or the file it had found), and otherwise what lies under its name as its
  // leftovers, by the rule the settle at start applied.
  const FolderOwners owners(
      entry.folder, services.leftovers ? services.leftovers->load() : std::vector<Leftovers>(),
      RecordedFiles::of(services.downloads.get()));
  const RunName run{entry.candidate, video_id, entry.marker};
  RunSight seen;
  seen.identified = entry.file;
  auto found = interrupted_output(
      entry, [&](const fs::path& p) { return owners.allows(FileUse::Take, p, run, &seen); });
  if (!found) {
    if (services.leftovers)
      (void)services.leftovers->keep(
          entry.folder, entry.candidate, video_id,
          [&](const fs::path& p) { return owners.allows(FileUse::RecordKilled, p, run); });
    return std::optional<fs::path>();
  }
  std::optional<fs::path> recorded;
  // A file under another name than yt-dlp's was renamed by the killed run already.
  const bool renamed = path_library_stem(*found) != entry.candidate;
  VL_TRY(record_found(services, {video_id,
                                 channel_id,
                                 *found,
                                 entry.folder,
                                 entry.base,
                                 FailureTexts::Standard,
                                 renamed,
                                 {},
                                 owners.continues(video_id, entry.candidate),
                                 [&](const fs::path& final_path) { recorded = final_path; }}));
  // Its run is over: what lies under its name is no leftover to continue, nor held.
  if (services.leftovers) (void)services.leftovers->forget(entry.folder, entry.candidate);
  if (owners.own_marker_left(run))
    (void)::unlink((fs::path(entry.folder) / claim_marker_name(entry.candidate)).c_str());
  return recorded;
}

}  // namespace vl
