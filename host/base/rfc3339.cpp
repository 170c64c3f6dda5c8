/*
 * Converts between an Instant, held as whole seconds plus nanoseconds, and RFC 3339 text.
 * Formatting always writes UTC with the offset "+00:00". Parsing walks the text once from left to
 * right through a Scanner, stops at the first problem with a message, and checks calendar and
 * clock ranges only after the whole text has been read.
 */
#include "base/rfc3339.h"

#include <date/date.h>

#include <cstdio>

namespace vl::rfc3339 {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string format_utc(Instant t) {
  // floor rounds towards the past, so the remainder stays between 0 and 86399 even before 1970:
  // one second before the epoch gives 1969-12-31 and 86399, printed as 23:59:59.
  auto day = date::floor<date::days>(t.seconds);
  date::year_month_day ymd(day);
  long long secs = (t.seconds - day).count();
  long long frac = t.nanos;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), secs / 3600, (secs / 60) % 60, secs % 60);
  std::string out(buf, static_cast<size_t>(n));
  // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 120000000 ns gives .120, 5000 ns
  // gives .000005, and 1500 ns needs .000001500.
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", frac / 1'000'000);
    } else if (frac % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", frac / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", frac);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string now_utc() { return format_utc(Instant(std::chrono::system_clock::now())); }

namespace {

// A cursor over the text. The reading steps return nullptr on success or a constant message on
// failure, which tells text that ended early from text with a wrong character. peek() does no
// bounds check, so at_end() must be tested first.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  // Exactly `n` digits.
  const char* digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return kShort;
      char c = s_[i_];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + (c - '0');
      ++i_;
    }
    return nullptr;
  }
  const char* literal(char c) {
    if (at_end()) return kShort;
    if (s_[i_] != c) return kInvalid;
    ++i_;
    return nullptr;
  }
  void advance() { ++i_; }

  static constexpr const char* kShort = "premature end of input";
  static constexpr const char* kInvalid = "input contains invalid characters";

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Result<Instant> parse(std::string_view text) {
  Scanner sc(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
// Leaves parse() with the first failing step's message; since steps run in text order, that is the
// leftmost problem.
#define VL_STEP(expr)                            \
  do {                                           \
    if (const char* e = (expr)) return Error(e); \
  } while (0)
  VL_STEP(sc.digits(4, year));
  VL_STEP(sc.literal('-'));
  VL_STEP(sc.digits(2, month));
  VL_STEP(sc.literal('-'));
  VL_STEP(sc.digits(2, day));
  if (sc.at_end()) return Error(Scanner::kShort);
  char sep = sc.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return Error(Scanner::kInvalid);
  sc.advance();
  VL_STEP(sc.digits(2, hour));
  VL_STEP(sc.literal(':'));
  VL_STEP(sc.digits(2, minute));
  VL_STEP(sc.literal(':'));
  VL_STEP(sc.digits(2, second));
  long long frac_ns = 0;
  if (!sc.at_end() && sc.peek() == '.') {
    sc.advance();
    int count = 0;
    while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
      // Digits after the ninth are consumed but dropped, so finer fractions are truncated, not
      // rounded, and frac_ns stays below one billion.
      if (count < 9) frac_ns = frac_ns * 10 + (sc.peek() - '0');
      ++count;
      sc.advance();
    }
    if (count == 0) return Error(sc.at_end() ? Scanner::kShort : Scanner::kInvalid);
    // Scales short fractions to nanoseconds: ".5" has count 1, so 5 is multiplied by ten eight
    // times to 500000000.
    for (int k = count; k < 9; ++k) frac_ns *= 10;
  }
  // The offset is mandatory; a time without one is rejected as too short.
  if (sc.at_end()) return Error(Scanner::kShort);
  int offset_minutes = 0;
  char z = sc.peek();
  if (z == 'Z' || z == 'z') {
    sc.advance();
  } else if (z == '+' || z == '-') {
    sc.advance();
    int oh = 0, om = 0;
    VL_STEP(sc.digits(2, oh));
    VL_STEP(sc.literal(':'));
    VL_STEP(sc.digits(2, om));
    if (oh > 23 || om > 59) return Error("input is out of range");
    // The sign covers hours and minutes together, so -05:30 is -330. The offset is subtracted
    // below: 12:00+05:30 becomes 06:30 UTC.
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    return Error(Scanner::kInvalid);
  }
#undef VL_STEP
  if (!sc.at_end()) return Error("trailing input");
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  // ok() rejects dates that do not exist, such as 30 February. Second 60 is let through at any
  // minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) {
    return Error("input is out of range");
  }
  // A leap second (:60) sorts as the following second.
  std::chrono::sys_seconds t = date::sys_days(ymd) + hours(hour) + minutes(minute) +
                               seconds(second) - minutes(offset_minutes);
  return Instant(t, static_cast<std::uint32_t>(frac_ns));
}

}  // namespace vl::rfc3339
