#include "src/downloads/name_claims.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace vl {
namespace {

namespace fs = std::filesystem;

std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  return (ec ? folder : abs).lexically_normal().string();
}

// The claims of all running downloads of this process.
struct Claims {
  // Recursive: the name rule asks whose a file is while a claim is made.
  std::recursive_mutex mu;
  std::condition_variable_any released;
  struct Running {
    std::string candidate;
    std::string video_id;
    std::function<bool()> stopped;
    const NameClaim* owner;
    dev_t dev = 0;  // the folder's identity, for the sweep, which reaches it by any path
    ino_t ino = 0;
    bool writing = false;  // its yt-dlp has started
  };
  std::map<std::string, std::vector<Running>> running;  // folder → its running downloads
};
Claims& claims() {
  static Claims* c = new Claims();  // lives for the whole process, used from any thread
  return *c;
}

std::string marker_text() {
  const auto& self = platform::this_process();
  if (!self) return {};
  return std::to_string(self->pid) + " " + std::to_string(self->start_ticks) + " " + self->boot_id +
         "\n";
}

enum class Marked { Created, Taken, CannotMark };

// Creates the marker of `candidate` exclusively. One that the run's own earlier run left (a
// kill) is the run's to take over, once its host is gone (the rule's Continue).
Marked create_marker(const fs::path& folder, const std::string& candidate,
                     const MayContinue& may_continue) {
  const fs::path marker = folder / claim_marker_name(candidate);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      const std::string text = marker_text();
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
      return Marked::Created;
    }
    if (errno != EEXIST) return Marked::CannotMark;  // a read-only folder: yt-dlp says why
    if (attempt > 0 || !(may_continue && may_continue(candidate, marker)) ||
        ::unlink(marker.c_str()) != 0)
      return Marked::Taken;
  }
  return Marked::Taken;
}

// Whether a run of this process other than `self` holds `stem` in the folder of `key`, letter
// case aside, as the names of a folder are.
bool held_in_memory(const std::string& key, std::string_view stem, const NameClaim* self) {
  auto it = claims().running.find(key);
  if (it == claims().running.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Claims::Running& r) {
    return r.owner != self && same_name(r.candidate, stem);
  });
}

}  // namespace

NameClaim::NameClaim(std::string folder_key, UniqueName name)
    : folder_key_(std::move(folder_key)), name_(std::move(name)) {}

std::unique_ptr<NameClaim> NameClaim::claim(const fs::path& folder, const std::string& base,
                                            Request request) {
  std::string key = folder_key(folder);
  Claims& c = claims();
  std::lock_guard lock(c.mu);
  std::set<std::string> refused;  // names whose marker another run created first
  UniqueName name;
  Marked marked = Marked::CannotMark;
  for (int tries = 0; tries < 1000; ++tries) {
    name = unique_name(
        folder, base,
        [&](std::string_view candidate) {
          return refused.count(std::string(candidate)) > 0 ||
                 held_in_memory(key, candidate, nullptr);
        },
        request.may_continue, request.preferred);
    marked = create_marker(folder, name.candidate, request.may_continue);
    if (marked != Marked::Taken) break;
    refused.insert(name.candidate);
  }
  std::unique_ptr<NameClaim> claim(new NameClaim(key, std::move(name)));
  if (marked == Marked::Created) {
    claim->marker_ = folder / claim_marker_name(claim->name_.candidate);
    claim->marker_identity_ = identity_of(*claim->marker_);
  }
  struct stat st {};
  (void)::stat(folder.c_str(), &st);
  c.running[key].push_back({claim->name_.candidate, std::move(request.video_id),
                            std::move(request.stopped), claim.get(), st.st_dev, st.st_ino});
  return claim;
}

void NameClaim::await_stopped(const fs::path& folder, const std::string& video_id,
                              std::chrono::milliseconds limit,
                              const std::function<bool()>& cancelled) {
  const std::string key = folder_key(folder);
  Claims& c = claims();
  const auto end = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(c.mu);
  auto held = [&] {
    auto it = c.running.find(key);
    return it != c.running.end() &&
           std::any_of(it->second.begin(), it->second.end(), [&](const Claims::Running& r) {
             return r.video_id == video_id && r.writing && r.stopped && r.stopped();
           });
  };
  // A cancel of the waiting run is not signalled here: it is looked at every tenth of a second.
  while (held() && !(cancelled && cancelled()) && std::chrono::steady_clock::now() < end)
    c.released.wait_for(lock, std::chrono::milliseconds(100));
}

NameClaim::~NameClaim() {
  // Only the file it created: a folder that is away leaves it for the leftovers to keep.
  if (marker_ && marker_identity_)
    if (auto now = identity_of(*marker_); now && now->same_across_mounts(*marker_identity_))
      (void)::unlink(marker_->c_str());
  Claims& c = claims();
  {
    std::lock_guard lock(c.mu);
    auto it = c.running.find(folder_key_);
    if (it == c.running.end()) return;
    std::erase_if(it->second, [&](const Claims::Running& r) { return r.owner == this; });
    if (it->second.empty()) c.running.erase(it);
  }
  c.released.notify_all();
}

void NameClaim::writing() const {
  Claims& c = claims();
  std::lock_guard lock(c.mu);
  for (auto& r : c.running[folder_key_])
    if (r.owner == this) r.writing = true;
}

bool NameClaim::stem_taken_by_other(std::string_view stem) const {
  {
    std::lock_guard lock(claims().mu);
    if (held_in_memory(folder_key_, stem, this)) return true;
  }
  if (same_name(stem, name_.candidate)) return false;
  struct stat st {};
  return ::lstat((fs::path(folder_key_) / claim_marker_name(stem)).c_str(), &st) == 0;
}

bool held_by_other_run(const fs::path& folder, std::string_view candidate, const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string key = folder_key(folder);
  // Every name the file can lie under: its text up to each dot.
  for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    const std::string_view holder = std::string_view(name).substr(0, dot);
    if (holder.empty() || !lies_under_other(name, holder, candidate)) continue;
    {
      std::lock_guard lock(claims().mu);
      if (held_in_memory(key, holder, nullptr)) return true;
    }
    struct stat st {};
    if (::lstat((folder / claim_marker_name(holder)).c_str(), &st) == 0) return true;
  }
  return false;
}

std::optional<platform::ProcessIdentity> claim_marker_owner(const fs::path& marker) {
  std::ifstream in(marker);
  platform::ProcessIdentity who;
  if (!(in >> who.pid >> who.start_ticks >> who.boot_id)) return std::nullopt;
  return who;
}

namespace {

// Who holds a marker that names `owner` (none: it does not say).
MarkerHolder holder_of(const std::optional<platform::ProcessIdentity>& owner) {
  const auto& self = platform::this_process();
  // Process ids and start times say nothing across boots.
  if (!owner || !self || owner->boot_id != self->boot_id) return MarkerHolder::Unknown;
  return platform::process_alive(*owner) ? MarkerHolder::Living : MarkerHolder::Gone;
}

}  // namespace

MarkerHolder claim_marker_holder(const fs::path& marker) {
  return holder_of(claim_marker_owner(marker));
}

bool claim_marker_orphaned(const fs::path& marker) {
  return claim_marker_holder(marker) != MarkerHolder::Living;
}

namespace {

bool changed_recently(const struct stat& st) {
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - mtime < kUncheckableMarkerKept;
}

// Whether an entry of `folder` named under `candidate` changed recently.
bool changed_under(const fs::path& folder, std::string_view candidate) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return true;  // cannot tell: keep
  bool changed = false;
  while (!changed) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      changed = errno != 0;
      break;
    }
    struct stat st {};
    changed = name_under(entry->d_name, candidate) &&
              ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              changed_recently(st);
  }
  ::closedir(dir);
  return changed;
}

bool is_this_process(const platform::ProcessIdentity& who) {
  const auto& self = platform::this_process();
  return self && who.pid == self->pid && who.start_ticks == self->start_ticks &&
         who.boot_id == self->boot_id;
}

// Whether a run of this process holds `stem` in the folder `folder` (by its identity, so that any
// spelling of the folder matches), letter case aside.
bool held_here(const struct stat& folder, std::string_view stem) {
  std::lock_guard lock(claims().mu);
  for (const auto& [key, runs] : claims().running)
    for (const auto& r : runs)
      if (r.dev == folder.st_dev && r.ino == folder.st_ino && same_name(r.candidate, stem))
        return true;
  return false;
}

// Whether a run may still write under `stem` of `folder` by its marker, or by its claim here.
bool stem_in_use(const fs::path& folder, const struct stat& folder_stat, std::string_view stem) {
  if (held_here(folder_stat, stem)) return true;
  const fs::path marker = folder / claim_marker_name(stem);
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0) return false;
  const auto owner = claim_marker_owner(marker);
  switch (holder_of(owner)) {
    case MarkerHolder::Gone:
      return false;
    case MarkerHolder::Living:  // this process's own is held here, looked at above
      return !is_this_process(*owner);
    case MarkerHolder::Unknown:
      return changed_recently(st) || changed_under(folder, stem);
  }
  return true;
}

}  // namespace

bool claim_marker_in_use(const fs::path& marker) {
  const auto owner = claim_marker_owner(marker);
  if (holder_of(owner) != MarkerHolder::Living) return false;
  if (!is_this_process(*owner)) return true;
  // This process's own: only while one of its runs holds the name.
  struct stat folder {};
  auto stem = path_library_stem(marker);
  return stem && ::stat(marker.parent_path().c_str(), &folder) == 0 && held_here(folder, *stem);
}

bool name_in_use(const fs::path& folder, std::string_view name) {
  struct stat folder_stat {};
  if (::stat(folder.c_str(), &folder_stat) != 0) return true;  // cannot tell: keep
  if (is_claim_marker(fs::path(name)))
    return stem_in_use(folder, folder_stat,
                       name.substr(0, name.size() - kClaimMarkerExtension.size() - 1));
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    const std::string_view holder = name.substr(0, dot);
    if (!holder.empty() && stem_in_use(folder, folder_stat, holder)) return true;
  }
  return false;
}

}  // namespace vl
