// How a JSON value is named in an error text ("invalid type: string \"x\", expected ...").
#include "base/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/internal.h"

namespace vl::json {

using namespace internal;  // NOLINT: this file's own helpers

// Builds the descriptions of JSON values and the error sentences that contain them. `describe`
// picks the wording from the stored type, handing floats and strings to their own formatters and
// integers to `integer_text`; containers get only a kind name, so their contents never reach the
// message. `invalid_type_message` joins that description to an expectation, while
// `unknown_variant_message` works from plain names and needs no JSON value. The functions share no
// state and can be called in any order.
std::string describe_float(double v) {
  if (!std::isfinite(v)) {
    if (std::isnan(v)) return "floating point `NaN`";
    return v > 0 ? "floating point `inf`" : "floating point `-inf`";
  }
  // Shortest digits that read back to the same double, written out without an exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  // The significant digits without the point: 1.5e-04 gives "15" here and -4 in `exp`.
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // `std::from_chars` rejects a leading plus sign, and scientific output writes one for exponents
  // of zero and up; left in place, `exp` would stay 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text = neg ? "-" : "";
  int point = exp + 1;  // digits before the decimal point
  // All digits lie right of the point: 1.5e-04 has `point` -3, so three zeros go in and the result
  // is 0.00015.
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-point), '0');
    text += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    text += digits;
    // Pads whole numbers with zeros and adds ".0" so they still read as floats: 1.5e+03 becomes
    // 1500.0, and zero becomes 0.0.
    text.append(static_cast<size_t>(point) - digits.size(), '0');
    text += ".0";
  } else {
    text += digits.substr(0, static_cast<size_t>(point));
    text += '.';
    text += digits.substr(static_cast<size_t>(point));
  }
  return "floating point `" + text + "`";
}

// Quotes the text and escapes control characters, so they show up visibly in the message. Other
// bytes are copied unchanged, which keeps multi-byte UTF-8 characters intact.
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
          // Skips the second byte, which the escape already covers; otherwise it would be copied
          // as a stray continuation byte.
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
      // Non-negative signed values take the unsigned overload, so a number reads the same
      // whichever way the document stores it.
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

// `names` must hold `count` entries, but it isn't read when `count` is 0. Three names give:
// unknown variant `x`, expected one of `a`, `b`, `c`. The value and names are inserted without
// escaping.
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

}  // namespace vl::json
