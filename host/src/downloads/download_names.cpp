#include "src/downloads/download_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/utf8.h"
#include "platform/files.h"
#include "src/tools/ytdlp_args.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

bool keeps_char(char32_t c) {
  if (c == U' ' || c == U'-' || c == U'.' || c == U'_') return true;
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::optional<std::string> valid_text(const fs::path& p) {
  std::string s = p.string();
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}

std::int64_t to_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_video_extension(std::string_view ext) {
  static const std::set<std::string> kVideo = {"mp4", "mkv",  "m4v",  "mov", "avi",
                                               "flv", "webm", "m3u8", "ts"};
  return kVideo.count(lower(ext)) > 0;
}

std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  return (ec ? folder : abs).lexically_normal().string();
}

// The claims of all running downloads, and the outputs that finished lately.
struct Claims {
  std::mutex mu;
  std::condition_variable released;
  struct Running {
    std::string candidate;
    std::string video_id;
    std::function<bool()> stopped;
    const NameClaim* owner;
  };
  std::map<std::string, std::vector<Running>> running;  // folder → its running downloads
  // folder → file name → when it was recorded
  struct Finished {
    ino_t ino;
    std::int64_t ctime_ns;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, std::map<std::string, Finished>> finished;
};
Claims& claims() {
  static Claims* c = new Claims();  // lives for the whole process, used from any thread
  return *c;
}
// Long enough to cover the search window of any download that overlaps this one.
constexpr auto kFinishedMemory = std::chrono::minutes(10);

// "." and ".." name folders, and any other run of dots a hidden file.
bool only_dots(std::string_view name) {
  return !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
}

// Unicode simple case folding, code point by code point; bytes that are not UTF-8 stay.
std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    std::optional<char32_t> c = utf8::decode_next(text, &i);
    if (c)
      utf8::append(
          out, static_cast<char32_t>(u_foldCase(static_cast<UChar32>(*c), U_FOLD_CASE_DEFAULT)));
    else
      out.append(text, start, i - start);
  }
  return out;
}

bool same_name_any_case(std::string_view a, std::string_view b) {
  return a == b || fold_case(a) == fold_case(b);
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  // Pass 1: map every character.
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = utf8::decode_next(text, &i);
    if (c && keeps_char(*c))
      utf8::append(mapped, *c);
    else
      mapped += '_';
  }
  // Pass 2: runs of white space become one blank, none at the ends.
  std::string joined;
  joined.reserve(mapped.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < mapped.size();) {
    std::size_t start = i;
    std::optional<char32_t> c = utf8::decode_next(mapped, &i);
    if (c && utf8::is_white_space(*c)) {
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined += ' ';
    pending_blank = false;
    joined.append(mapped, start, i - start);
  }
  // Pass 3: runs of "_" become one.
  std::string out;
  out.reserve(joined.size());
  for (char ch : joined)
    if (!(ch == '_' && !out.empty() && out.back() == '_')) out += ch;
  // Pass 4.
  return std::string(utf8::trim(out));
}

std::string fit_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::size_t end = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t next = i;
    utf8::decode_next(name, &next);
    if (next > max_bytes) break;
    end = i = next;
  }
  std::string_view cut = name.substr(0, end);
  while (!cut.empty() && cut.back() == ' ') cut.remove_suffix(1);
  return std::string(cut);
}

std::string download_base_name(std::string_view title, std::string_view video_id) {
  std::string base = fit_name(sanitize_file_name(title), kMaxBaseNameBytes);
  if (base.empty() || only_dots(base))
    base = fit_name(sanitize_file_name(video_id), kMaxBaseNameBytes);
  if (base.empty() || only_dots(base)) base = "_";
  // A leading dot hides the file from file managers: the user could not find the download.
  if (base.front() == '.')
    base = base.size() > 1 && base[1] == '_' ? base.substr(1) : "_" + base.substr(1);
  return base;
}

std::string channel_folder_name(std::string_view channel_name) {
  std::string name = sanitize_file_name(channel_name);
  if (only_dots(name)) name = "_";
  return fit_name(name, kMaxFolderNameBytes);
}

std::string queued_folder_name(std::string_view channel_id, std::string_view channel_name) {
  if (channel_id == kAdHocChannelId) return std::string(kAdHocFolderName);
  return channel_folder_name(channel_name);
}

std::string build_format_selector(const std::optional<std::string>& format_id) {
  if (!format_id || format_id->empty() || *format_id == "best")
    return std::string(kDefaultFormatSelector);
  std::string_view trimmed = utf8::is_valid(*format_id) ? utf8::trim(*format_id) : *format_id;
  return std::string(trimmed) + "/" + std::string(kDefaultFormatSelector);
}

std::optional<std::string> file_extension(const fs::path& path) {
  fs::path ext = path.filename().extension();
  if (ext.empty()) return std::nullopt;
  auto text = valid_text(ext);
  if (!text) return std::nullopt;
  return text->substr(1);
}

bool is_media_extension(std::string_view ext) {
  // What an audio-only format gives, beside the videos.
  static const std::set<std::string> kAudio = {"m4a", "mp3",  "opus", "ogg", "oga",
                                               "aac", "flac", "wav",  "mka"};
  return is_video_extension(ext) || kAudio.count(lower(ext)) > 0;
}

bool is_candidate_media(const fs::path& file, std::string_view candidate) {
  auto ext = file_extension(file);
  return ext && is_media_extension(*ext) && path_library_stem(file) == candidate;
}

bool named_under(const fs::path& file, std::string_view candidate) {
  std::string name = file.filename().string();
  return name.size() > candidate.size() && name.starts_with(candidate) &&
         name[candidate.size()] == '.';
}

std::optional<std::string> path_library_stem(const fs::path& path) {
  fs::path stem = path.filename().stem();
  if (stem.empty()) return std::nullopt;
  return valid_text(stem);
}

namespace {

// A folder's entries with their names folded once: whether a name is taken is asked of every
// entry for each name tried.
class FolderNames {
 public:
  // None when the folder cannot be listed; `found` is left out.
  static std::optional<FolderNames> list(const fs::path& folder, const fs::path& found = {}) {
    FolderNames names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (!found.empty() && it->path().filename() == found.filename()) continue;
      auto stem = path_library_stem(it->path());
      names.entries_.push_back({it->path(), fold_case(it->path().filename().string()),
                                stem ? std::optional(fold_case(*stem)) : std::nullopt});
    }
    return names;
  }

  // Whether an entry takes `stem` (see unique_name).
  bool take(std::string_view stem, const OwnLeftover& own) const {
    const std::string folded = fold_case(stem);
    const std::string prefix = folded + ".";
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      const bool under =
          e.stem == folded || (e.name.size() > prefix.size() && e.name.starts_with(prefix));
      return under && !(own && own(stem, e.path));
    });
  }

 private:
  struct Entry {
    fs::path path;
    std::string name;                 // folded
    std::optional<std::string> stem;  // folded
  };
  std::vector<Entry> entries_;
};

}  // namespace

UniqueName unique_name(const fs::path& folder, const std::string& base,
                       const std::function<bool(std::string_view)>& taken, const OwnLeftover& own,
                       const std::vector<std::string>& preferred) {
  // "%" means a field to yt-dlp; the name is literal text. The folder stays out of the
  // template: yt-dlp expands "$NAME" and a leading "~" in it, so it runs inside the folder.
  auto make = [&](std::string candidate) {
    std::string tmpl = escape_template_literal(candidate) + ".%(ext)s";
    return UniqueName{std::move(candidate), std::move(tmpl)};
  };
  const auto names = FolderNames::list(folder);
  auto free = [&](const std::string& candidate) {
    return !(taken && taken(candidate)) && !(names && names->take(candidate, own));
  };
  if (names)
    for (const auto& candidate : preferred)
      if (free(candidate)) return make(candidate);
  UniqueName name = make(base);
  for (int n = 1;;) {
    if (free(name.candidate)) return name;
    ++n;
    name = make(base + " (" + std::to_string(n) + ")");
  }
}

std::optional<fs::path> search_output(const fs::path& folder, std::string_view candidate,
                                      std::chrono::system_clock::time_point now,
                                      const std::function<bool(const fs::path&)>& skip,
                                      OutputStems stems) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  constexpr std::int64_t kWindow = 300LL * 1'000'000'000;
  std::optional<fs::path> best;
  std::int64_t best_ns = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto ext = file_extension(p);
    if (ext && (*ext == "part" || *ext == "ytdl")) continue;
    if (st.st_size == 0) continue;  // nothing was written into it
    std::int64_t mtime = to_ns(st.st_mtim);
    if (mtime > now_ns || now_ns - mtime > kWindow) continue;
    if (stems == OutputStems::Exact) {
      if (!is_candidate_media(p, candidate)) continue;
    } else if (auto stem = path_library_stem(p);
               !(stem && stem->starts_with(candidate)) && !(ext && is_video_extension(*ext))) {
      continue;
    }
    if (skip && skip(p)) continue;
    if (!best || mtime >= best_ns) {
      best = p;
      best_ns = mtime;
    }
  }
  return best;
}

namespace {

// "base" or "base (k)" for a k of 1 or more.
bool final_stem_of(std::string_view stem, std::string_view base) {
  if (!stem.starts_with(base)) return false;
  std::string_view rest = stem.substr(base.size());
  if (rest.empty()) return true;
  if (rest.size() < 4 || !rest.starts_with(" (") || !rest.ends_with(')') || rest[2] == '0')
    return false;
  rest = rest.substr(2, rest.size() - 3);
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool has_free_final_name(const fs::path& found, const fs::path& folder, const std::string& base,
                         const std::function<bool(std::string_view)>& taken,
                         const OwnLeftover& own) {
  auto stem = path_library_stem(found);
  if (!stem || !file_extension(found) || !final_stem_of(*stem, base)) return false;
  if (taken && taken(*stem)) return false;
  const auto names = FolderNames::list(folder, found);
  return !(names && names->take(*stem, own));
}

Result<fs::path> normalised_rename(const fs::path& found, const fs::path& folder,
                                   const std::string& base,
                                   const std::function<bool(std::string_view)>& taken,
                                   const OwnLeftover& own) {
  std::string found_name = original_file_name(found);
  std::string ext = file_extension(found).value_or("mp4");
  std::string normalised = base + "." + ext;
  if (normalised == found_name) return found;
  // A stem that another entry uses is taken whatever its extension: two videos of one stem would
  // share one MP3 companion.
  const auto names = FolderNames::list(folder, found);
  fs::path dest = folder / normalised;
  for (int k = 0;; ++k) {
    if (k > 0) dest = folder / (base + " (" + std::to_string(k) + ")." + ext);
    std::string stem = k > 0 ? base + " (" + std::to_string(k) + ")" : base;
    if ((taken && taken(stem)) || (names && names->take(stem, own))) continue;
    // The first free name may be the one the file has.
    if (dest.filename() == found.filename()) return found;
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0) continue;
    // Never over an existing file, even one that appeared since the check above.
    int e = platform::rename_no_replace(found, dest);
    if (e == 0) return dest;
    if (e == EEXIST) continue;
    return Error(os_error_text(e));
  }
}

std::string original_file_name(const fs::path& found) {
  fs::path name = found.filename();
  if (name.empty()) return "unknown";
  return valid_text(name).value_or("unknown");
}

NameClaim::NameClaim(std::string folder_key, UniqueName name)
    : folder_key_(std::move(folder_key)), name_(std::move(name)) {}

std::unique_ptr<NameClaim> NameClaim::claim(const fs::path& folder, const std::string& base,
                                            Request request) {
  std::string key = folder_key(folder);
  Claims& c = claims();
  std::lock_guard lock(c.mu);
  auto& running = c.running[key];
  UniqueName name = unique_name(
      folder, base,
      [&](std::string_view candidate) {
        return std::any_of(running.begin(), running.end(), [&](const Claims::Running& r) {
          return same_name_any_case(r.candidate, candidate);
        });
      },
      request.own, request.preferred);
  std::unique_ptr<NameClaim> claim(new NameClaim(std::move(key), std::move(name)));
  running.push_back({claim->name_.candidate, std::move(request.video_id),
                     std::move(request.stopped), claim.get()});
  return claim;
}

void NameClaim::await_stopped(const fs::path& folder, const std::string& video_id,
                              std::chrono::milliseconds limit) {
  const std::string key = folder_key(folder);
  Claims& c = claims();
  std::unique_lock lock(c.mu);
  c.released.wait_for(lock, limit, [&] {
    auto it = c.running.find(key);
    return it == c.running.end() ||
           std::none_of(it->second.begin(), it->second.end(), [&](const Claims::Running& r) {
             return r.video_id == video_id && r.stopped && r.stopped();
           });
  });
}

NameClaim::~NameClaim() {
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

bool NameClaim::stem_taken_by_other(std::string_view stem) const {
  Claims& c = claims();
  std::lock_guard lock(c.mu);
  auto it = c.running.find(folder_key_);
  if (it == c.running.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Claims::Running& r) {
    return r.owner != this && same_name_any_case(r.candidate, stem);
  });
}

bool NameClaim::running_other_claims_locked(const fs::path& file) const {
  Claims& c = claims();
  auto it = c.running.find(folder_key_);
  if (it == c.running.end()) return false;
  const bool ours = named_under(file, name_.candidate);
  for (const auto& r : it->second) {
    if (r.owner == this || r.candidate == name_.candidate) continue;
    // A longer candidate that begins with ours ("Title.v2" beside "Title") decides.
    if (named_under(file, r.candidate) && !(r.candidate.size() < name_.candidate.size() && ours))
      return true;
  }
  return false;
}

bool NameClaim::running_other_claims(const fs::path& file) const {
  std::lock_guard lock(claims().mu);
  return running_other_claims_locked(file);
}

bool NameClaim::belongs_to_other(const fs::path& file) const {
  std::string name = file.filename().string();
  Claims& c = claims();
  std::lock_guard lock(c.mu);
  if (running_other_claims_locked(file)) return true;
  auto f = c.finished.find(folder_key_);
  if (f == c.finished.end()) return false;
  auto now = std::chrono::steady_clock::now();
  std::erase_if(f->second, [&](const auto& e) { return now - e.second.at > kFinishedMemory; });
  auto hit = f->second.find(name);
  struct stat st {};
  // The same file, not a new one written under a name that was freed since.
  return hit != f->second.end() && ::stat(file.c_str(), &st) == 0 && st.st_ino == hit->second.ino &&
         to_ns(st.st_ctim) == hit->second.ctime_ns;
}

void NameClaim::record_output(const fs::path& final_path) const {
  struct stat st {};
  if (::stat(final_path.c_str(), &st) != 0) return;
  Claims& c = claims();
  std::lock_guard lock(c.mu);
  c.finished[folder_key_][final_path.filename().string()] = {st.st_ino, to_ns(st.st_ctim),
                                                             std::chrono::steady_clock::now()};
}

void NameClaim::record_leftovers(const std::function<bool(const fs::path&)>& is_new) const {
  std::error_code ec;
  for (fs::directory_iterator it(folder_key_, ec), end; !ec && it != end; it.increment(ec)) {
    if (named_under(it->path(), name_.candidate) && is_new(it->path()) &&
        !belongs_to_other(it->path()))
      record_output(it->path());
  }
}

std::optional<std::string> output_named_in_line(std::string_view line) {
  // "[tag] text"
  if (!line.starts_with('[')) return std::nullopt;
  std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(1, close - 1);
  std::string_view text = line.substr(close + 2);
  auto some = [](std::string_view s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(std::string(s));
  };
  // Between `open` and the last `end` after it.
  auto quoted = [&](std::string_view open, std::string_view end) -> std::optional<std::string> {
    std::size_t start = text.rfind(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    std::size_t stop = text.rfind(end);
    if (stop == std::string_view::npos || stop < start) return std::nullopt;
    return some(text.substr(start, stop - start));
  };
  constexpr std::string_view kDestination = "Destination: ";
  if (text.starts_with(kDestination)) return some(text.substr(kDestination.size()));
  if (std::size_t at = text.find("; Destination: "); at != std::string_view::npos)
    return some(text.substr(at + 2 + kDestination.size()));
  constexpr std::string_view kAlready = " has already been downloaded";
  if (tag == "download" && text.ends_with(kAlready) &&
      text != "The file has already been downloaded")
    return some(text.substr(0, text.size() - kAlready.size()));
  if (text.starts_with("Merging formats into \"")) return quoted("into \"", "\"");
  if (text.starts_with("Moving file \"")) return quoted("\" to \"", "\"");
  if (text.starts_with("Not ") && text.find(" media file \"") != std::string_view::npos)
    return quoted(" media file \"", "\"; ");
  return std::nullopt;
}

void OutputReport::read(std::string_view line) {
  // Any line after a step's means yt-dlp went on past it.
  if (step_) {
    finished_.push_back(std::move(*step_));
    step_.reset();
  }
  constexpr std::string_view kDownload = "[download] ";
  if (downloading_ && line.starts_with(kDownload) &&
      utf8::trim(line.substr(kDownload.size())).starts_with("100% ")) {
    finished_.push_back(std::move(*downloading_));
    downloading_.reset();
  }
  auto name = output_named_in_line(line);
  if (!name) return;
  named_.push_back(*name);
  if (line.starts_with(kDownload) && line.find("] Destination: ") != std::string_view::npos) {
    downloading_ = std::move(*name);
  } else if (line.find("] Destination: ") != std::string_view::npos ||
             line.find("; Destination: ") != std::string_view::npos ||
             line.find("] Moving file \"") != std::string_view::npos) {
    step_ = std::move(*name);  // a conversion or move: done once a later line comes
  } else {
    // Downloaded already, left as it was, or a merge's destination (merges write a temporary
    // file and give it this name when done).
    finished_.push_back(std::move(*name));
  }
}

std::optional<fs::path> named_output(const fs::path& folder, const std::vector<std::string>& named,
                                     const std::function<bool(const fs::path&)>& skip) {
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return std::nullopt;
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    fs::path p(*it);
    if (p.is_relative()) p = folder / p;
    struct stat parent {
    }, st{};
    if (::stat(p.parent_path().c_str(), &parent) != 0 || parent.st_dev != dir.st_dev ||
        parent.st_ino != dir.st_ino)
      continue;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    auto ext = file_extension(p);
    if (ext && (*ext == "part" || *ext == "ytdl")) continue;
    p = folder / p.filename();  // the folder as the caller spells it
    if (skip && skip(p)) continue;
    return p;
  }
  return std::nullopt;
}

std::optional<fs::path> failed_run_output(const fs::path& folder, const OutputReport& report,
                                          std::string_view candidate,
                                          const std::function<bool(const fs::path&)>& skip) {
  return named_output(folder, report.finished(), [&](const fs::path& p) {
    return !is_candidate_media(p, candidate) || (skip && skip(p));
  });
}

}  // namespace vl
