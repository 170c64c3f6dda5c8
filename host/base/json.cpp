/*
 * Writes JSON pieces, words messages about unsuitable values, converts parsed nlohmann values to
 * C++ types and reads JSON text directly through Reader. Reader moves one cursor, pos_, over
 * text_; its parsing methods return false on failure, and the first failure recorded is the one
 * kept, so callers simply pass false upwards. Containers are read as begin, a loop of next_element
 * or next_key with the value after it, then end, and that order also keeps the depth count
 * balanced. Strings with escapes are decoded into the shared scratch_, which the next such string
 * overwrites.
 */
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace vl::json {

namespace {

// The two-character escapes: the character and the letter written after the backslash.
constexpr std::pair<char, char> kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'},
};

// 0: copied as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  // Order matters: all control characters get 'u' first, then the short forms replace some of
  // them, so newline ends as 'n' while 0x01 stays 'u'.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  for (auto [raw, letter] : kShortEscapes) t[static_cast<unsigned char>(raw)] = letter;
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// The character that a short escape (the byte after a backslash, \u aside) stands for; 0: none.
// The solidus may be escaped on reading but is never escaped on writing.
constexpr std::array<char, 256> make_unescape_table() {
  std::array<char, 256> t{};
  // The reverse mapping: entry 'n' holds the newline character. Zero can mean "none" because no
  // short escape stands for the NUL character.
  for (auto [raw, letter] : kShortEscapes) t[static_cast<unsigned char>(letter)] = raw;
  t['/'] = '/';
  return t;
}
constexpr std::array<char, 256> kUnescape = make_unescape_table();

// Bytes that end the fast scan of a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> make_string_stop_table() {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up do not stop the scan, so multi-byte UTF-8 passes through unexamined.
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kStringStop = make_string_stop_table();

// Takes an int so that the negative value peek() gives at the end of input simply counts as no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Encodes one code point in one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
// It does not check for surrogates; parse_unicode_escape sorts them out before calling.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string integer_text(uint64_t v) {
  std::string s;
  write_u64(s, v);
  return "integer `" + s + "`";
}
std::string integer_text(int64_t v) {
  // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return "integer `" + std::string(buf, r.ptr) + "`";
}

// For a value of the wrong kind, as in "invalid type: null, expected a string". A value of the
// right kind but out of range goes through invalid_value_text.
std::string invalid_type_text(std::string_view found, std::string_view expectation) {
  std::string m = "invalid type: ";
  m.append(found);
  m.append(", expected ");
  m.append(expectation);
  return m;
}
std::string invalid_value_text(std::string_view found, std::string_view expectation) {
  std::string m = "invalid value: ";
  m.append(found);
  m.append(", expected ");
  m.append(expectation);
  return m;
}

// Whether a decimal text whose magnitude does not fit a double is too large (rather than too
// small): the power of ten of its first significant digit decides.
bool decimal_overflows(std::string_view num) {
  size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long first_sig = 0;  // power of ten of the first significant digit
  bool found = false;
  long long int_digits = 0;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (!found && num[i] != '0') {
      found = true;
      first_sig = 0;
    }
    if (found) ++int_digits;
  }
  // The first digit of an integer part of n digits stands for 10^(n-1): for "12.5e400" that is 1,
  // and with the exponent 401, hence too large.
  if (found) first_sig = int_digits - 1;
  if (i < num.size() && num[i] == '.') {
    ++i;
    // Places after the point count down from -1, so the 5 in "0.05" has place -2.
    long long place = -1;
    for (; i < num.size() && is_digit(num[i]); ++i, --place) {
      if (!found && num[i] != '0') {
        found = true;
        first_sig = place;
      }
    }
  }
  // All digits are zero, so whatever the exponent says the value is not too large.
  if (!found) return false;
  long long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    for (; i < num.size() && is_digit(num[i]); ++i) {
      // Stops taking digits once the exponent reaches 100000000, so an absurdly long one cannot
      // overflow; its sign still decides the answer.
      if (exp < 100000000) exp = exp * 10 + (num[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // The sign of the sum is enough because the caller asks only about numbers already found outside
  // the range of a double.
  return first_sig + exp > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer.

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  // Start of the stretch not yet copied. Plain bytes are appended in one piece when an escape or
  // the end is reached. Bytes from 0x80 up are copied as they are, so the output is valid UTF-8
  // only if the input was.
  const char* run = p;
  for (; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(kHexDigitsLower[c >> 4]);
      out.push_back(kHexDigitsLower[c & 0xF]);
    }
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
}

void write_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_newline_indent(std::string& out, int depth) {
  out.push_back('\n');
  // Two spaces per level. A negative depth would turn into a huge count in the cast.
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// ---------------------------------------------------------------------------------------------
// Describing values.

std::string describe_float(double v) {
  // Infinity and NaN have no digits to rearrange, so they leave before the text is taken apart.
  if (!std::isfinite(v)) {
    if (std::isnan(v)) return "floating point `NaN`";
    return v > 0 ? "floating point `inf`" : "floating point `-inf`";
  }
  // Shortest digits that read back to the same double, written out without an exponent.
  char buf[64];
  // Scientific form gives the digits and the exponent separately: 1.5e+20 yields "15" and 20, and
  // the branches below place the point.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but no leading plus, so "+20" has to lose its sign first.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text = neg ? "-" : "";
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    // 0.05 arrives as 5e-02: point is -1, so one zero goes between "0." and the digit.
    text += "0.";
    text.append(static_cast<size_t>(-point), '0');
    text += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 100 arrives as 1e+02: point is 3, so two zeros follow the digit. The ".0" keeps it
    // recognisable as a float.
    text += digits;
    text.append(static_cast<size_t>(point) - digits.size(), '0');
    text += ".0";
  } else {
    // 12.5 arrives as 1.25e+01: digits "125" with point 2 are cut into "12" and "5".
    text += digits.substr(0, static_cast<size_t>(point));
    text += '.';
    text += digits.substr(static_cast<size_t>(point));
  }
  return "floating point `" + text + "`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  out.reserve(s.size() + 10);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          // C1 control characters.
          char buf[8];
          auto r = std::to_chars(buf, buf + sizeof buf,
                                 static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
          // The second byte has been printed already and must not be looked at again.
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return integer_text(value.get<uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      int64_t v = value.get<int64_t>();
      // A non-negative number may be stored as signed or unsigned; both give the same text.
      if (v >= 0) return integer_text(static_cast<uint64_t>(v));
      return integer_text(v);
    }
    case nlohmann::json::value_t::number_float:
      return describe_float(value.get<double>());
    case nlohmann::json::value_t::string:
      return describe_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
  }
  return "null";
}

std::string invalid_type_message(const nlohmann::json& value, std::string_view expectation) {
  return invalid_type_text(describe(value), expectation);
}

// The wording depends on `count`: none, one, two joined by "or", or a list such as "expected one
// of `a`, `b`, `c`". `names` must point at `count` entries.
std::string unknown_variant_message(std::string_view value, const std::string_view* names,
                                    size_t count) {
  std::string m = "unknown variant `";
  m.append(value);
  if (count == 0) {
    m.append("`, there are no variants");
    return m;
  }
  m.append("`, expected ");
  if (count == 1) {
    m += "`";
    m.append(names[0]);
    m += "`";
  } else if (count == 2) {
    m += "`";
    m.append(names[0]);
    m += "` or `";
    m.append(names[1]);
    m += "`";
  } else {
    m += "one of ";
    for (size_t i = 0; i < count; ++i) {
      if (i) m += ", ";
      m += "`";
      m.append(names[i]);
      m += "`";
    }
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// from_value.

namespace {

// Declared without a body, so asking for a type that has no specialisation below fails to compile.
template <class T>
struct FromValue;

template <>
struct FromValue<std::string> {
  static Result<std::string> get(const nlohmann::json& v) {
    if (!v.is_string()) return Error(invalid_type_message(v, "a string"));
    return v.get<std::string>();
  }
};
template <>
struct FromValue<bool> {
  static Result<bool> get(const nlohmann::json& v) {
    // Nothing is coerced: 0, 1 and "true" are refused.
    if (!v.is_boolean()) return Error(invalid_type_message(v, "a boolean"));
    return v.get<bool>();
  }
};

Result<uint64_t> unsigned_from_value(const nlohmann::json& v, uint64_t max,
                                     std::string_view expectation) {
  // nlohmann marks non-negative numbers it parses as unsigned, but one set from a C++ int is
  // signed, so both storages are accepted.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    uint64_t u =
        v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
    // The right kind but too big: 4294967296 read as u32 gives "invalid value: integer
    // `4294967296`, expected u32".
    if (u > max) return Error(invalid_value_text(integer_text(u), expectation));
    return u;
  }
  // Only negative integers get this far. A float such as 1.0 falls to the last line and is
  // reported as a wrong type, even though its value is whole.
  if (v.is_number_integer()) {
    return Error(invalid_value_text(integer_text(v.get<int64_t>()), expectation));
  }
  return Error(invalid_type_message(v, expectation));
}

template <>
struct FromValue<uint64_t> {
  static Result<uint64_t> get(const nlohmann::json& v) {
    return unsigned_from_value(v, UINT64_MAX, "u64");
  }
};
template <>
struct FromValue<uint32_t> {
  static Result<uint32_t> get(const nlohmann::json& v) {
    auto r = unsigned_from_value(v, UINT32_MAX, "u32");
    if (!r) return std::move(r).error();
    // The cast loses nothing, since the call above already limited the value to UINT32_MAX.
    return static_cast<uint32_t>(*r);
  }
};
template <>
struct FromValue<int64_t> {
  static Result<int64_t> get(const nlohmann::json& v) {
    // Asked first because is_number_integer() is true for unsigned numbers too, and a value above
    // INT64_MAX would then wrap to a negative one.
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        return Error(invalid_value_text(integer_text(u), "i64"));
      }
      return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return Error(invalid_type_message(v, "i64"));
  }
};
template <>
struct FromValue<double> {
  static Result<double> get(const nlohmann::json& v) {
    // Integers are accepted as well; beyond 2^53 they may be rounded, so 9007199254740993 becomes
    // 9007199254740992.
    if (!v.is_number()) return Error(invalid_type_message(v, "f64"));
    return v.get<double>();
  }
};
template <class T>
struct FromValue<std::optional<T>> {
  static Result<std::optional<T>> get(const nlohmann::json& v) {
    // Only null makes an empty optional. A value of the wrong type is still an error, worded by
    // the inner type.
    if (v.is_null()) return std::optional<T>();
    auto r = FromValue<T>::get(v);
    if (!r) return std::move(r).error();
    return std::optional<T>(std::move(r).value());
  }
};

}  // namespace

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  return FromValue<T>::get(value);
}

// The template's body is visible in this source file alone, so other files can link only against
// the types instantiated here. A new type needs a FromValue specialisation and a line in this
// list.
template Result<std::string> from_value<std::string>(const nlohmann::json&);
template Result<bool> from_value<bool>(const nlohmann::json&);
template Result<uint64_t> from_value<uint64_t>(const nlohmann::json&);
template Result<uint32_t> from_value<uint32_t>(const nlohmann::json&);
template Result<int64_t> from_value<int64_t>(const nlohmann::json&);
template Result<double> from_value<double>(const nlohmann::json&);
template Result<std::optional<std::string>> from_value<std::optional<std::string>>(
    const nlohmann::json&);
template Result<std::optional<bool>> from_value<std::optional<bool>>(const nlohmann::json&);
template Result<std::optional<uint64_t>> from_value<std::optional<uint64_t>>(const nlohmann::json&);
template Result<std::optional<uint32_t>> from_value<std::optional<uint32_t>>(const nlohmann::json&);
template Result<std::optional<int64_t>> from_value<std::optional<int64_t>>(const nlohmann::json&);
template Result<std::optional<double>> from_value<std::optional<double>>(const nlohmann::json&);

// ---------------------------------------------------------------------------------------------
// Reader: errors.

bool Reader::fail_at(size_t index, std::string_view message) {
  // The first failure wins, because later ones are usually its consequences. The constant false
  // lets callers write `return fail_at(...)`.
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  // Clamped because fail_peek at the end of input points one past the text.
  err_index_ = std::min(text_.size(), index);
  message_.assign(message);
  return false;
}

// For an offending byte that is seen but not yet consumed: the extra 1 counts it in, so a bad
// first byte is reported at column 1.
bool Reader::fail_peek(std::string_view message) { return fail_at(pos_ + 1, message); }

// For errors found after the offending bytes were consumed; pos_ already stands behind them.
bool Reader::fail_here(std::string_view message) { return fail_at(pos_, message); }

// For messages made without knowledge of the text. fix_position() later pins them to wherever the
// cursor then stands; until that happens the error methods use the current pos_.
bool Reader::fail_unpositioned(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

void Reader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    err_index_ = std::min(text_.size(), pos_);
  }
}

std::pair<size_t, size_t> Reader::position_of(size_t index) const {
  size_t line = 1;
  size_t line_start = 0;
  const char* base = text_.data();
  const char* p = base;
  const char* end = base + index;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(p - base);
  }
  return {line, index - line_start};
}

// Lines are counted only when asked for, so successful parsing pays nothing for them.
size_t Reader::error_line() const {
  return position_of(positioned_ ? err_index_ : std::min(pos_, text_.size())).first;
}
size_t Reader::error_column() const {
  return position_of(positioned_ ? err_index_ : std::min(pos_, text_.size())).second;
}

Error Reader::error() const {
  auto [line, column] = position_of(positioned_ ? err_index_ : std::min(pos_, text_.size()));
  std::string m = message_;
  m += " at line ";
  write_u64(m, line);
  m += " column ";
  write_u64(m, column);
  return Error(std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Reader: tokens.

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    // The caller has consumed the first letter; `rest` is what must follow. What comes after the
    // word is not checked here, so "nullx" passes and the x is left for the next step.
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

// False means a broken literal, not the absence of null. Any other value, and the end of input
// too, gives true with is_null false and is left for the next read.
bool Reader::read_null_if_present(bool& is_null) {
  is_null = false;
  if (peek_ws() != 'n') return true;
  eat();
  if (!parse_ident("ull")) return false;
  is_null = true;
  return true;
}

bool Reader::decode_hex4(uint16_t& out) {
  // The subtraction relies on pos_ never being past the end; otherwise it would wrap and the check
  // would pass.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_ + k]);
    // A bad digit does not end the loop: the four characters are consumed first, so the error
    // position lies behind the whole group.
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<uint16_t>(v);
  return true;
}

bool Reader::parse_unicode_escape() {
  uint16_t n = 0;
  if (!decode_hex4(n)) return false;
  // A trailing half cannot come first.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch_, n);
    return true;
  }
  // A leading surrogate needs a trailing one in the next escape.
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_] != '\\') {
    // Steps over the unexpected byte so that the reported position includes it.
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_] != 'u') {
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  uint16_t n2 = 0;
  if (!decode_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  uint32_t cp = ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  append_utf8(scratch_, cp);
  return true;
}

// Expects the backslash to be consumed already and appends the decoded character to scratch_.
bool Reader::parse_escape() {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  char c = text_[pos_++];
  if (c == 'u') return parse_unicode_escape();
  char decoded = kUnescape[static_cast<unsigned char>(c)];
  if (decoded == 0) return fail_here("invalid escape");
  scratch_.push_back(decoded);
  return true;
}

// Starts just after the opening quote and consumes the closing one. `out` points either into the
// text itself or into scratch_; in the second case the next string with an escape overwrites it,
// so callers that keep the value must copy it.
bool Reader::parse_string_raw(std::string_view& out) {
  const char* base = text_.data();
  size_t n = text_.size();
  size_t start = pos_;
  size_t p = pos_;
  while (p < n && !kStringStop[static_cast<unsigned char>(base[p])]) ++p;
  // No escape before the closing quote: the string is handed out without copying.
  if (p < n && base[p] == '"') {
    out = std::string_view(base + start, p - start);
    pos_ = p + 1;
    return true;
  }
  // Assigning rather than appending also drops what an earlier string left behind.
  scratch_.assign(base + start, p - start);
  for (;;) {
    if (p >= n) {
      pos_ = n;
      return fail_here("EOF while parsing a string");
    }
    char c = base[p];
    if (c == '"') {
      pos_ = p + 1;
      out = scratch_;
      return true;
    }
    if (c == '\\') {
      // `p` is a local copy of the cursor, while parse_escape works on pos_, so the two are
      // synchronised before and after the call.
      pos_ = p + 1;
      if (!parse_escape()) return false;
      p = pos_;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      pos_ = p + 1;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Copies the plain stretch after an escape. For a\tb scratch_ grows from "a" by the tab and
    // then by "b".
    size_t run = p;
    while (p < n && !kStringStop[static_cast<unsigned char>(base[p])]) ++p;
    scratch_.append(base + run, p - run);
  }
}

bool Reader::skip_string() {
  const char* base = text_.data();
  size_t n = text_.size();
  for (;;) {
    while (pos_ < n && !kStringStop[static_cast<unsigned char>(base[pos_])]) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    char c = base[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) return fail_here("EOF while parsing a string");
      char e = base[pos_++];
      if (e == 'u') {
        uint16_t ignored = 0;
        if (!decode_hex4(ignored)) return false;
      } else if (kUnescape[static_cast<unsigned char>(e)] == 0) {
        return fail_here("invalid escape");
      }
    } else {
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
}

// Begins at the minus or first digit. Collects the integer digits and leaves the choice between
// U64, I64 and F64 to scan_number_tail.
bool Reader::parse_number(Number& out) {
  size_t start = pos_;
  bool positive = peek() != '-';
  if (!positive) eat();
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
  char c = text_[pos_++];
  uint64_t significand = 0;
  if (c == '0') {
    // A zero may not be followed by more digits, so 01 is refused while 0 and 0.5 go on.
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    for (int d = peek(); is_digit(d); d = peek()) {
      uint64_t digit = static_cast<uint64_t>(d - '0');
      // Tests before multiplying, so nothing overflows: after 1844674407370955161 a 5 still fits,
      // since the bound is exactly that number, but a 6 lowers it to ...160.
      if (significand > (UINT64_MAX - digit) / 10) {
        // Too large for 64 bits: the tail reads it as a floating-point number.
        while (is_digit(peek())) ++pos_;
        // significand is now incomplete; the tail must notice this from the digit count and not
        // use it.
        break;
      }
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  return scan_number_tail(positive, significand, start, out);
}

bool Reader::scan_number_tail(bool positive, uint64_t significand, size_t start, Number& out) {
  // Digits beyond 64 bits were consumed by the caller; decide float-ness from the text.
  bool is_float = false;
  {
    // Must run before the fraction is scanned, while pos_ still marks the end of the integer
    // digits. Twenty digits can be compared as text because both sides have equal length and no
    // leading zeros.
    size_t digits_start = positive ? start : start + 1;
    size_t len = pos_ - digits_start;
    if (len > 20 || (len == 20 && text_.substr(digits_start, 20) > "18446744073709551615")) {
      is_float = true;
    }
  }
  if (!scan_fraction_exponent(is_float, false)) return false;
  if (!is_float) {
    if (positive) {
      out.kind = NumKind::U64;
      out.u = significand;
      return true;
    }
    // Negates in unsigned arithmetic, where wrapping is defined. 5 becomes -5 and 2^63 becomes the
    // smallest int64_t; 0 and anything above 2^63 come out non-negative and are returned as
    // doubles.
    int64_t neg = static_cast<int64_t>(0 - significand);
    if (neg >= 0) {  // -0, or below the smallest 64-bit integer
      out.kind = NumKind::F64;
      out.f = -static_cast<double>(significand);
      return true;
    }
    out.kind = NumKind::I64;
    out.i = neg;
    return true;
  }
  // Reads the original text again, sign included, since significand may have been cut short and
  // has no fraction.
  std::string_view num = text_.substr(start, pos_ - start);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  // from_chars reports too large and too small alike and leaves v unchanged: 1e400 is an error,
  // while 1e-400 becomes zero with its sign kept.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_overflows(num)) return fail_here("number out of range");
    v = positive ? 0.0 : -0.0;
  } else if (!std::isfinite(v)) {
    return fail_here("number out of range");
  }
  out.kind = NumKind::F64;
  out.f = v;
  return true;
}

// Only ever sets is_float, never clears it, so a caller's earlier decision stands. eof_is_invalid
// merely selects the message for a number cut off by the end of input.
bool Reader::scan_fraction_exponent(bool& is_float, bool eof_is_invalid) {
  const char* eof = eof_is_invalid ? "invalid number" : "EOF while parsing a value";
  if (peek() == '.') {
    ++pos_;
    bool any = false;
    while (is_digit(peek())) {
      ++pos_;
      any = true;
    }
    // "1." and "1.x" are refused: at least one digit must follow the point.
    if (!any) return fail_peek(pos_ < text_.size() ? "invalid number" : eof);
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) return fail_here(eof);
    // Consumes the byte before judging it, so the error position includes it.
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  return true;
}

// Reads the offending value to describe it, so a malformed one reports its own syntax error
// instead of the wrong type. Arrays and objects are named from their bracket alone and not read.
// It always returns false.
bool Reader::invalid_type(std::string_view expectation) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string_raw(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      if (!parse_number(n)) return false;
      found = n.kind == NumKind::U64   ? integer_text(n.u)
              : n.kind == NumKind::I64 ? integer_text(n.i)
                                       : describe_float(n.f);
    }
  }
  return fail_here(invalid_type_text(found, expectation));
}

bool Reader::read_string(std::string& out, std::string_view expectation) {
  int c = peek_ws();
  if (c != '"') {
    // The end of input is a syntax error, not a value of the wrong type.
    if (c < 0) return fail_peek("EOF while parsing a value");
    return invalid_type(expectation);
  }
  eat();
  std::string_view s;
  if (!parse_string_raw(s)) return false;
  // Copies, so the result does not depend on scratch_ or on the text any longer.
  out.assign(s);
  return true;
}

// `out` is written only after the whole word has matched.
bool Reader::read_bool(bool& out, std::string_view expectation) {
  int c = peek_ws();
  if (c == 't') {
    eat();
    if (!parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    eat();
    if (!parse_ident("alse")) return false;
    out = false;
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing a value");
  return invalid_type(expectation);
}

bool Reader::read_unsigned(uint64_t& out, uint64_t max, std::string_view expectation) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type(expectation);
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case NumKind::U64:
      // The number has been read in full, so the error points behind it.
      if (n.u > max) return fail_here(invalid_value_text(integer_text(n.u), expectation));
      out = n.u;
      return true;
    case NumKind::I64:
      return fail_here(invalid_value_text(integer_text(n.i), expectation));
    // 1.0 lands here although its value is whole, and so does -0, reported as floating point
    // `-0.0`.
    case NumKind::F64:
      return fail_here(invalid_type_text(describe_float(n.f), expectation));
  }
  return false;
}

bool Reader::expect_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool Reader::enter() {
  // Counts down before testing, so a counter of N admits N-1 nested containers. Each success must
  // be matched by one increment, from end_array, end_object, leave() or the closing branch of
  // skip_value.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

bool Reader::begin_array() {
  if (!enter()) return false;
  // The caller has already seen the bracket; it is consumed here without being checked.
  eat();
  return true;
}

// Handles the separator for next_element and next_key, which deal with a closing bracket before
// calling. After a comma, `c` is updated to the byte behind it. `first` must start as true for
// each container.
bool Reader::before_item(int& c, bool& first, char close) {
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
    return true;
  }
  if (c < 0)
    return fail_peek(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
  if (!first) return fail_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  first = false;
  return true;
}

bool Reader::next_element(bool& first, bool& has) {
  has = false;
  int c = peek_ws();
  // True with `has` false means the array is finished; the bracket stays for end_array to consume.
  if (c == ']') return true;
  if (!before_item(c, first, ']')) return false;
  // In [1,] the comma has just been consumed and the bracket follows it.
  if (c == ']') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  has = true;
  return true;
}

bool Reader::end_array() {
  // Gives back the level taken by begin_array.
  ++remaining_depth_;
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // Reached when the caller stops before the array does, as a reader of a fixed number of elements
  // may: further elements are an error.
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::begin_object() {
  if (!enter()) return false;
  eat();
  return true;
}

// On success the colon is still unread, so expect_colon() comes next. `key` may point into
// scratch_ and should be used or copied before the value is read.
bool Reader::next_key(bool& first, std::string_view& key, bool& has) {
  has = false;
  int c = peek_ws();
  if (c == '}') return true;
  if (!before_item(c, first, '}')) return false;
  if (c == '"') {
    eat();
    if (!parse_string_raw(key)) return false;
    has = true;
    return true;
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool Reader::end_object() {
  ++remaining_depth_;
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

// For use after the outermost value, where only whitespace may remain.
bool Reader::expect_end() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

bool Reader::skip_value() {
  // Iterative, so that deep input cannot exhaust the stack; depth counts against the limit.
  std::string frames;  // '[' or '{' per open container
  for (;;) {
    int c = peek_ws();
    // Tells the second half whether a container was just entered, in which case a comma would be
    // wrong.
    bool opened = false;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (!enter()) return false;
        eat();
        frames.push_back(static_cast<char>(c));
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek("expected value");
        if (c == '-') eat();
        // Validates the number's form; its value does not matter here.
        int d = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
        if (d == '0') {
          if (is_digit(peek())) return fail_peek("invalid number");
        } else if (d >= '1' && d <= '9') {
          while (is_digit(peek())) ++pos_;
        } else {
          return fail_here("invalid number");
        }
        bool is_float = false;
        // With true, a number cut off by the end of input is called invalid here.
        if (!scan_fraction_exponent(is_float, true)) return false;
      }
    }
    // A value outside any container completes the job.
    if (frames.empty()) return true;
    // After a value (or an opening bracket): a comma, the close of containers, or for a
    // just-opened container its first member.
    bool accept_comma = !opened;
    for (;;) {
      char frame = frames.back();
      int p = peek_ws();
      if (p == ',' && accept_comma) {
        eat();
        // Goes back for the next member. In [1,] the bracket then meets the value switch and fails
        // as "expected value".
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        eat();
        frames.pop_back();
        ++remaining_depth_;
        if (frames.empty()) return true;
        accept_comma = true;
        // Closing a container completes a value of the one around it, so further closing brackets
        // are handled in the same loop, as in [[1]].
        continue;
      }
      if (p < 0)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) {
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    // Keys and colons are consumed here, so the switch at the top always meets a value: in
    // {"a":[1]} it sees the brace, the inner bracket and the 1.
    if (frames.back() == '{') {
      int p = peek_ws();
      if (p < 0) return fail_peek("EOF while parsing an object");
      if (p != '"') return fail_peek("key must be a string");
      eat();
      if (!skip_string()) return false;
      p = peek_ws();
      if (p < 0) return fail_peek("EOF while parsing an object");
      if (p != ':') return fail_peek("expected `:`");
      eat();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Record helpers.

namespace detail {

std::string struct_expectation(std::string_view name) {
  std::string s = "struct ";
  s.append(name);
  return s;
}

// Used with invalid_length_message, for example "invalid length 1, expected struct P with 2
// elements".
std::string struct_length_expectation(std::string_view name, size_t n) {
  std::string s = "struct ";
  s.append(name);
  s += " with ";
  write_u64(s, n);
  s += n == 1 ? " element" : " elements";
  return s;
}

std::string invalid_length_message(size_t n, std::string_view expectation) {
  std::string s = "invalid length ";
  write_u64(s, n);
  s += ", expected ";
  s.append(expectation);
  return s;
}

std::string duplicate_field_message(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key);
  s += '`';
  return s;
}

std::string missing_field_message(std::string_view key) {
  std::string s = "missing field `";
  s.append(key);
  s += '`';
  return s;
}

// Consumes the opening bracket and takes one depth level; the caller closes with end_array or
// end_object to match.
bool open_container(Reader& r, char open, std::string_view expectation) {
  int c = r.peek_ws();
  if (c != static_cast<unsigned char>(open)) {
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type(expectation);
  }
  return open == '[' ? r.begin_array() : r.begin_object();
}

// Accepts "name" and, when unit_object_form is set, {"name": null}. `index` receives the position
// in `names` and is left untouched if nothing matches.
bool read_variant(Reader& r, size_t& index, const std::string_view* names, size_t count,
                  bool unit_object_form) {
  auto match = [&](std::string_view s) {
    for (size_t k = 0; k < count; ++k) {
      if (names[k] == s) {
        index = k;
        return true;
      }
    }
    return r.fail_here(unknown_variant_message(s, names, count));
  };
  int c = r.peek_ws();
  if (c == '"') {
    std::string s;
    if (!r.read_string(s)) return false;
    return match(s);
  }
  if (c == '{' && unit_object_form) {
    // {"name": null}
    if (!r.enter()) return false;
    // The brace is consumed only after enter() has accepted the level.
    r.eat();
    int k = r.peek_ws();
    if (k < 0) return r.fail_peek("EOF while parsing a value");
    if (k != '"') return r.invalid_type("variant identifier");
    std::string s;
    if (!r.read_string(s) || !match(s) || !r.expect_colon()) return false;
    bool is_null = false;
    int v = r.peek_ws();
    if (v < 0) return r.fail_peek("EOF while parsing a value");
    // Checked before read_null_if_present, which would accept another value silently by reporting
    // that no null is there.
    if (v != 'n') return r.invalid_type("unit");
    if (!r.read_null_if_present(is_null)) return false;
    r.leave();
    int e = r.peek_ws();
    if (e == '}') {
      // Only a closing brace may follow the null, so a second member is refused.
      r.eat();
      return true;
    }
    if (e < 0) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (!unit_object_form) return r.invalid_type("a string");
  return r.fail_peek("expected value");
}

}  // namespace detail

}  // namespace vl::json
