/*
 * Writes a Python script that answers in place of yt-dlp, and steers and watches it through files
 * in the script's folder. Setters change the answers held in memory, then rewrite the whole JSON
 * configuration. The script loads that configuration at each start, so a change counts from the
 * next run on. In the other direction each run appends its arguments to a log, which is parsed
 * afresh at each query. The keys written here and the keys the script looks up must stay the same.
 */
#include "tests/fakes/fake_ytdlp.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vl::fakes {
namespace {

// The text must begin with "#!" directly after the opening parenthesis, or the kernel would not
// start it through the interpreter. The log line is written before the configuration is read, and
// in one write on an appending descriptor, so lines of parallel runs do not mix. A "--version" run
// with no version set falls through to the address and then to the default. Later steps rely on
// earlier ones: `keep_writing` needs the path that the template step left in `created`.
constexpr const char* kScript = R"PY(#!/usr/bin/python3 -S
# Test stand-in for yt-dlp; configured by fake_ytdlp.json beside it. (-S: no site start-up,
# which costs most of a run.)
import json, os, sys

here = os.path.dirname(os.path.realpath(__file__))  # beside the script a link leads to
args = sys.argv[1:]
fd = os.open(os.path.join(here, "fake_ytdlp.log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, (json.dumps(args) + "\n").encode())
os.close(fd)

try:
    with open(os.path.join(here, "fake_ytdlp.json")) as f:
        config = json.load(f)
except FileNotFoundError:
    config = {}

def address():
    if "--" in args:
        i = args.index("--")
        return args[i + 1] if i + 1 < len(args) else None
    return args[-1] if args else None

run = None
if "--version" in args:
    run = config.get("version")
if run is None:
    run = config.get("by_url", {}).get(address() or "")
if run is None:
    run = config.get("default", {})

def option(name):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return None

out, err = sys.stdout.buffer, sys.stderr.buffer
# Texts are carried byte for byte as code points 0-255.
def raw(text):
    return text.encode("latin-1")

out.write(raw(run.get("out", ""))); out.flush()
err.write(raw(run.get("err", ""))); err.flush()
for stream, n in ((out, run.get("out_bytes", 0)), (err, run.get("err_bytes", 0))):
    block = b"o" * 99 + b"\n"
    while n > 0:
        stream.write(block[:min(n, 100)])
        n -= 100
    stream.flush()
for line in run.get("lines", []):
    if line.get("delay", 0):
        import time
        time.sleep(line["delay"])
    s = err if line.get("err") else out
    s.write(raw(line["text"]) + b"\n"); s.flush()

created = None
fields = run.get("create_from_template")
if fields is not None:
    template = option("-o")
    if template:
        import re
        def named(fields):
            def sub(m):
                key = m.group(1)
                if key in fields:
                    return fields[key]
                return "mp4" if key == "ext" else "NA"
            name = re.sub(r"%\(([^)]+)\)s", sub, template)
            folder = option("-P")
            if folder and not os.path.isabs(name):
                name = os.path.join(folder, name)
            return name
        name = named(fields)
        d = os.path.dirname(name)
        if d:
            os.makedirs(d, exist_ok=True)
        with open(name, "wb") as f:
            f.write(raw(run.get("file_content", "")))
        created = name
        merged = run.get("merge_into_ext")
        if merged is not None:
            created = named(dict(fields, ext=merged))
            os.rename(name, created)

go = run.get("wait_for_file")
if go:
    import time
    end = time.monotonic() + 30
    while not os.path.exists(go) and time.monotonic() < end:
        time.sleep(0.02)

held = run.get("hold_output_until")
if held:
    import subprocess
    # Its own session: a stop of this process group misses it, and it keeps our output open.
    subprocess.Popen([sys.executable, "-S", "-c",
                      "import os, sys, time\n"
                      "end = time.monotonic() + 30\n"
                      "while not os.path.exists(sys.argv[1]) and time.monotonic() < end:\n"
                      "    time.sleep(0.02)\n", held],
                     stdin=subprocess.DEVNULL, start_new_session=True)

pid_file = run.get("child_pid_file")
if pid_file:
    import subprocess
    child = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(pid_file + ".tmp", "w") as f:
        f.write(str(child.pid))
    os.rename(pid_file + ".tmp", pid_file)

if run.get("keep_writing") and created:
    # Writes only into the file: a closed output (its host gone) does not stop it.
    import time
    end = time.monotonic() + run.get("sleep", 0)
    with open(created, "ab", buffering=0) as f:
        while time.monotonic() < end:
            f.write(b"more")
            time.sleep(0.02)
elif run.get("sleep", 0):
    import time
    time.sleep(run["sleep"])
sys.exit(run.get("exit_code", 0))
)PY";

// Each byte as the code point of the same value, so that any bytes survive the JSON file.
std::string bytes_as_latin1(const std::string& bytes) {
  // Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  // The script reads that as code point 0xE9, and its raw() turns it back into the one byte.
  std::string out;
  // Unsigned matters: as a signed char 0xE9 would be negative, pass the test below and be copied
  // unencoded.
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text that may hold any bytes goes through bytes_as_latin1, because dump() throws on invalid
// UTF-8. Template fields and paths are stored as they are, so they have to be valid UTF-8 already.
nlohmann::json to_json(const FakeRun& r) {
  nlohmann::json j;
  j["out"] = bytes_as_latin1(r.out);
  j["err"] = bytes_as_latin1(r.err);
  j["out_bytes"] = r.out_bytes;
  j["err_bytes"] = r.err_bytes;
  // Set to an array first, so that a run without lines gives [] and not null, which the script
  // could not loop over.
  j["lines"] = nlohmann::json::array();
  for (const auto& l : r.lines)
    j["lines"].push_back(
        {{"err", l.to_stderr}, {"text", bytes_as_latin1(l.text)}, {"delay", l.delay_before}});
  j["sleep"] = r.sleep;
  j["exit_code"] = r.exit_code;
  // Unset optionals leave their key out, and the script takes a missing key as "skip this step".
  // An empty map is still written: the script then creates the file with "mp4" for ext and "NA"
  // for other keys.
  if (r.create_from_template) j["create_from_template"] = *r.create_from_template;
  j["file_content"] = bytes_as_latin1(r.file_content);
  if (r.merge_into_ext) j["merge_into_ext"] = *r.merge_into_ext;
  if (r.child_pid_file) j["child_pid_file"] = r.child_pid_file->string();
  if (r.wait_for_file) j["wait_for_file"] = r.wait_for_file->string();
  j["keep_writing"] = r.keep_writing;
  if (r.hold_output_until) j["hold_output_until"] = r.hold_output_until->string();
  return j;
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  // Written whole, then renamed, so that a run never reads a half-written file.
  auto tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  // The block above has closed the stream, so buffered text is in the file by now. The temporary
  // name is in the same folder, which lets the rename replace the target in one step.
  std::filesystem::rename(tmp, p);
}

}  // namespace

// The mode is set after write_text, since the rename puts a newly created file in place. Saving at
// once replaces a configuration left in `dir` by an earlier install; an earlier log stays until
// clear_calls().
FakeYtDlp FakeYtDlp::install(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  FakeYtDlp fake(dir / "yt-dlp");
  write_text(fake.path_, kScript);
  ::chmod(fake.path_.c_str(), 0755);
  fake.save();
  return fake;
}

std::string FakeYtDlp::script() { return kScript; }

// The script builds the same file name from its own real location, so a run through a link still
// uses the files of this folder.
std::filesystem::path FakeYtDlp::config_path() const {
  return path_.parent_path() / "fake_ytdlp.json";
}

std::filesystem::path FakeYtDlp::log_path() const { return path_.parent_path() / "fake_ytdlp.log"; }

void FakeYtDlp::set_version(const std::string& version) {
  FakeRun r;
  r.out = version + "\n";
  on_version(r);
}

// Replaces the whole earlier answer, including one from set_version.
void FakeYtDlp::on_version(const FakeRun& run) {
  version_ = run;
  save();
}

// The key must equal the address argument exactly, as the script does a plain lookup. A second
// call for the same address replaces the first.
void FakeYtDlp::on_url(const std::string& url, const FakeRun& run) {
  by_url_[url] = run;
  save();
}

void FakeYtDlp::on_default(const FakeRun& run) {
  default_ = run;
  save();
}

// Written in full from memory each time, so edits made to the file by hand are lost at the next
// setter. Without a default the key is absent, and the script falls back to an empty run: no
// output, exit code 0.
void FakeYtDlp::save() const {
  nlohmann::json j = nlohmann::json::object();
  if (version_) j["version"] = to_json(*version_);
  if (default_) j["default"] = to_json(*default_);
  j["by_url"] = nlohmann::json::object();
  for (const auto& [url, run] : by_url_) j["by_url"][url] = to_json(run);
  write_text(config_path(), j.dump(2));
}

// Before the first run there is no log; the stream then fails to open, the loop is not entered and
// the result is empty. Splitting by line works because JSON escapes a line feed inside an
// argument.
std::vector<std::vector<std::string>> FakeYtDlp::calls() const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(log_path());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return out;
}

// Goes by position: a download run starts with "-f" and its value, and the template is the fourth
// argument, as in -f best -o NAME. If the app orders its arguments differently, this has to change
// with it.
std::vector<std::string> FakeYtDlp::templates() const {
  std::vector<std::string> out;
  for (const auto& c : calls())
    if (c.size() > 3 && c[0] == "-f") out.push_back(c[3]);
  return out;
}

// The error code keeps a missing log from throwing. The script creates the log again at its next
// run.
void FakeYtDlp::clear_calls() const {
  std::error_code ec;
  std::filesystem::remove(log_path(), ec);
}

}  // namespace vl::fakes
