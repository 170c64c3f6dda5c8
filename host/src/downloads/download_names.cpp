#include "src/downloads/download_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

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

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  return a == b || fold_case(a) == fold_case(b);
}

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
  // Every container and audio format yt-dlp writes a download in, and the HLS and MPEG-TS files
  // of a stream it saves as it is.
  static const std::set<std::string> kMedia = {
      "3g2", "3gp",  "aac",    "aiff", "alac", "ape",  "asf", "avi", "divx", "f4a",  "f4b",
      "f4v", "flac", "flv",    "m3u8", "m4a",  "m4b",  "m4p", "m4r", "m4v",  "mk3d", "mka",
      "mkv", "mov",  "mp3",    "mp4",  "mpeg", "mpg",  "oga", "ogg", "ogv",  "ogx",  "opus",
      "spx", "ts",   "vorbis", "wav",  "weba", "webm", "wma", "wmv"};
  return kMedia.count(lower(ext)) > 0;
}

bool is_candidate_media(const fs::path& file, std::string_view candidate) {
  auto ext = file_extension(file);
  return ext && is_media_extension(*ext) && path_library_stem(file) == candidate;
}

bool name_under(std::string_view name, std::string_view stem) {
  return name.size() > stem.size() && name.starts_with(stem) && name[stem.size()] == '.';
}

bool named_under(const fs::path& file, std::string_view candidate) {
  return name_under(file.filename().string(), candidate);
}

bool lies_under_other(std::string_view name, std::string_view holder, std::string_view candidate) {
  if (holder == candidate || !name_under(name, holder)) return false;
  return holder.size() > candidate.size() || candidate.empty() || !name_under(name, candidate);
}

bool is_single_stream(const fs::path& file, std::string_view candidate) {
  // "<candidate>.f<format>.<ext>": the format id has no dot of its own.
  const std::string name = file.filename().string();
  if (!name_under(name, candidate)) return false;
  std::string_view rest = std::string_view(name).substr(candidate.size() + 1);
  const std::size_t dot = rest.find('.');
  return rest.size() > 1 && rest[0] == 'f' && dot != std::string_view::npos && dot > 1 &&
         dot + 1 < rest.size() && rest.find('.', dot + 1) == std::string_view::npos;
}

bool is_partial_file(const fs::path& file) {
  auto ext = file_extension(file);
  return ext && (*ext == "part" || *ext == "ytdl");
}

std::string claim_marker_name(std::string_view candidate) {
  return std::string(candidate) + "." + std::string(kClaimMarkerExtension);
}

bool is_claim_marker(const fs::path& file) { return file_extension(file) == kClaimMarkerExtension; }

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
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

  // Whether an entry occupies `stem` (see unique_name).
  bool occupied(std::string_view stem, const MayContinue& may_continue) const {
    const std::string folded = fold_case(stem);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      const bool under = e.stem == folded || name_under(e.name, folded);
      return under && !(may_continue && may_continue(stem, e.path));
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
                       const std::function<bool(std::string_view)>& taken,
                       const MayContinue& may_continue, const std::vector<std::string>& preferred) {
  // "%" means a field to yt-dlp; the name is literal text. The folder stays out of the
  // template: yt-dlp expands "$NAME" and a leading "~" in it, so it runs inside the folder.
  auto make = [&](std::string candidate) {
    std::string tmpl = escape_template_literal(candidate) + ".%(ext)s";
    return UniqueName{std::move(candidate), std::move(tmpl)};
  };
  const auto names = FolderNames::list(folder);
  auto free = [&](const std::string& candidate) {
    return !(taken && taken(candidate)) && !(names && names->occupied(candidate, may_continue));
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
                         const MayContinue& may_continue) {
  auto stem = path_library_stem(found);
  if (!stem || !file_extension(found) || !final_stem_of(*stem, base)) return false;
  if (taken && taken(*stem)) return false;
  const auto names = FolderNames::list(folder, found);
  return !(names && names->occupied(*stem, may_continue));
}

Result<fs::path> normalised_rename(const fs::path& found, const fs::path& folder,
                                   const std::string& base,
                                   const std::function<bool(std::string_view)>& taken,
                                   const MayContinue& may_continue) {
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
    if ((taken && taken(stem)) || (names && names->occupied(stem, may_continue))) continue;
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

}  // namespace vl
