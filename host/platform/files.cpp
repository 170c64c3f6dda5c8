/*
 * Moves a file without replacing anything, computes and looks up checksums, installs files and
 * owns temporary folders. The move tries three methods in turn and goes on to the next only when
 * the error says the current one is not on offer; any other error goes back to the caller at once.
 * Both installs end in write_file_atomically, with install_copy first reading its source into
 * memory. The test refusals are process-wide atomics that stand in for the first two methods.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/strings.h"
#include "platform/atomic_file.h"

namespace vl::platform {
namespace {

std::atomic<int> refused_rename_flag{0};
std::atomic<int> refused_link{0};

// The step's errno when it fails, 0 when it worked.
int rename_with_flag(const char* from, const char* to) {
  if (int e = refused_rename_flag.load()) return e;
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}
int link_file(const char* from, const char* to) {
  if (int e = refused_link.load()) return e;
  return ::link(from, to) == 0 ? 0 : errno;
}

// The file system does not offer the flag, or hard links (as opposed to a real failure).
bool flag_refused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }
// EMLINK means the file has reached its link limit; like a refusal, it leaves the exclusive create
// below still possible.
bool link_refused(int e) { return e == EPERM || e == ENOSYS || e == EOPNOTSUPP || e == EMLINK; }

}  // namespace

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  int e = rename_with_flag(from.c_str(), to.c_str());
  if (!flag_refused(e)) return e;
  e = link_file(from.c_str(), to.c_str());
  if (e == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    // Saved before the clean-up, because the unlink below can change errno.
    e = errno;
    ::unlink(to.c_str());  // one name for the file, as before
    return e;
  }
  if (!link_refused(e)) return e;
  // The empty file claims the name, so an existing file gives EEXIST here; the rename then
  // replaces it with the moved file, whose own mode applies.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  e = errno;
  ::unlink(to.c_str());
  return e;
}

void set_no_replace_refusals_for_tests(NoReplaceRefusals refusals) {
  refused_rename_flag = refusals.rename_flag;
  refused_link = refusals.link;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex_lower_bytes(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::optional<std::string> find_checksum(std::string_view file, std::string_view name) {
  size_t pos = 0;
  while (pos <= file.size()) {
    size_t nl = file.find('\n', pos);
    std::string_view line = file.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    // Past the end after the last line, so the loop stops: five bytes with no newline put pos at
    // 6.
    pos = nl == std::string_view::npos ? file.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) continue;
    std::string_view hash = line.substr(0, sp);
    std::string_view rest = line.substr(sp);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
    // For the name "tool", the line "AB12 *./tool" yields "ab12".
    if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
    if (rest != name) continue;
    std::string h(hash);
    for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
  }
  return std::nullopt;
}

Result<void> install_file(const std::filesystem::path& dest, std::string_view bytes,
                          unsigned mode) {
  return write_file_atomically(dest, bytes, {.mode = mode});
}

Result<void> install_copy(const std::filesystem::path& dest, const std::filesystem::path& source,
                          unsigned mode) {
  std::ifstream in(source, std::ios::binary);
  // A stream need not set errno, so EIO stands in when it is zero.
  if (!in) return Error::from_errno(errno ? errno : EIO);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error::from_errno(EIO);
  return install_file(dest, ss.str(), mode);
}

Result<TempDir> TempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return Error::from_errno(errno);
  return TempDir(std::filesystem::path(buf.data()));
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and must not delete the folder its successor owns.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vl::platform
