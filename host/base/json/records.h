// Record tables and the templates that read and write records, enums and containers of them.
// Include base/json/json.h to use them; its opening comment describes the field types.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/reader.h"

namespace vl::json {

// ---------------------------------------------------------------------------------------------
// Record tables.

struct DefaultTag {};
// Passed as the third argument of field() to select the overload that marks the field as optional
// in the input.
inline constexpr DefaultTag kDefault{};

// One row of a table: the JSON key and the member it fills. The key is a view, so the text behind
// it must outlive the table, as a string literal does. With has_default set, an absent field is no
// error and the member keeps the value it already had in the output object.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool has_default;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, false};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, DefaultTag) {
  return {key, member, true};
}

// The field types differ, so the rows sit in a tuple and are walked with std::apply. Their order
// matters: it is the order of output, the position of each value in the array form, and the bit
// number in read_record's `seen` mask.
template <class R, class... F>
struct RecordTable {
  std::string_view name;  // "Video": expectations "struct Video", "struct Video with 9 elements"
  std::tuple<F...> fields;
  static constexpr size_t size = sizeof...(F);
};

template <class R, class... F>
constexpr RecordTable<R, F...> record(std::string_view name, F... fields) {
  // read_record keeps one bit per field in a uint64_t, so indexes 0 to 63 are the limit; a 65th
  // field would need a shift by 64, which is undefined.
  static_assert(sizeof...(F) <= 64);
  return {name, std::tuple<F...>(fields...)};
}

// Enums: specialise with the names in declaration order. Enums convert by their index; a class
// type may add `static size_t index(T)` and `static T from_index(size_t)`. A value is read from
// its name as a JSON string only, unless the specialisation sets
// `static constexpr bool unit_object_form = true`, which also accepts {"name": null}.
template <class E>
struct Variants;

// A type opts in by having a static json_fields() that returns its table.
template <class T>
concept IsRecord = requires {
  T::json_fields();
};
// The primary Variants template is declared but not defined, so this holds only for types with a
// specialisation that has `names`.
template <class T>
concept IsVariant = requires {
  Variants<T>::names;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
// Only maps keyed by std::string qualify, since a JSON object key is a string; a map with another
// key type ends at the static_assert in read_value or write_value.
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

namespace detail {

// Without an index() in the specialisation the enumerator's own number is the position in `names`,
// so enumerators must then run 0, 1, 2 in the order of the names. variant_from_index is the
// inverse and relies on the same numbering.
template <class E>
size_t variant_index(const E& v) {
  if constexpr (requires { Variants<E>::index(v); }) {
    return Variants<E>::index(v);
  } else {
    return static_cast<size_t>(v);
  }
}
template <class E>
E variant_from_index(size_t i) {
  if constexpr (requires { Variants<E>::from_index(i); }) {
    return Variants<E>::from_index(i);
  } else {
    return static_cast<E>(i);
  }
}

std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, size_t n);
std::string invalid_length_message(size_t n, std::string_view expectation);
std::string duplicate_field_message(std::string_view key);
std::string missing_field_message(std::string_view key);

// Enters the array or object ('[' or '{') at the read position, or reports the value there as
// the wrong type.
bool open_container(Reader& r, char open, std::string_view expectation);
bool read_variant(Reader& r, size_t& index, const std::string_view* names, size_t count,
                  bool unit_object_form);
template <class E>
constexpr bool variant_unit_object_form() {
  if constexpr (requires { Variants<E>::unit_object_form; }) {
    return Variants<E>::unit_object_form;
  } else {
    return false;
  }
}
// Declared ahead because the record functions below call these for each field, and these call the
// record functions again for nested records.
template <class T>
void write_value(std::string& out, const T& v, Form f);
template <class T>
bool read_value(Reader& r, T& out);

// Reads a record from an object, matched by key in any order, or from an array, matched by
// position. Fields are written straight into `out` as they are met, so after a failure it may be
// partly filled.
template <class R, class Table>
bool read_record(Reader& r, R& out, const Table& table) {
  int c = r.peek_ws();
  if (c == '{') {
    if (!r.begin_object()) return false;
    uint64_t seen = 0;
    const bool members_read = r.each_key([&](std::string_view key) {
      bool matched = false;
      size_t idx = 0;
      // Stops counting at the first equal key: for the third field two misses raise idx to 2, then
      // `matched` shuts off the remaining comparisons.
      std::apply(
          [&](const auto&... f) {
            ((!matched && (f.key == key ? (matched = true) : (++idx, false))), ...);
          },
          table.fields);
      // Unknown keys are tolerated, but their value must still be consumed so that the reader
      // stands at the next member.
      if (!matched) return r.expect_colon() && r.skip_value();
      // Bit idx records that the field was met; for idx 2 the mask is 4. The test comes before the
      // value is read, so a repeated key cannot overwrite the first value.
      if (seen & (uint64_t{1} << idx)) {
        r.fail_unpositioned(duplicate_field_message(key));
        // Positioned where the closing brace would have been looked for.
        if (r.peek_ws() == '}') r.eat();
        r.fix_position();
        return false;
      }
      seen |= uint64_t{1} << idx;
      if (!r.expect_colon()) return false;
      size_t i = 0;
      bool read_ok = true;
      // A tuple cannot be indexed with a runtime number, so the fold visits every row and calls
      // read_value only where the counter equals idx, with that member's own type.
      std::apply(
          [&](const auto&... f) {
            ((i++ == idx ? (read_ok = read_value(r, out.*(f.member))) : false), ...);
          },
          table.fields);
      return read_ok;
    });
    if (!members_read || !r.end_object()) return false;
    bool ok = true;
    size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             size_t my = i++;
             using M = std::remove_cvref_t<decltype(out.*(f.member))>;
             // Absence is an error only for a field with neither a default nor an optional type.
             // Once `ok` is false the rest are passed over, so the first missing field in table
             // order is the one reported.
             if (ok && !(seen & (uint64_t{1} << my)) && !f.has_default && !IsOptional<M>::value) {
               r.fail_unpositioned(missing_field_message(f.key));
               ok = false;
             }
           }()),
           ...);
        },
        table.fields);
    if (!ok) r.fix_position();
    return ok;
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    bool ok = true;
    // Once the array has ended, next_element is not called again; the remaining fields are only
    // checked for a default.
    bool ended = false;
    bool length_error = false;
    bool first = true;
    size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             size_t my = i++;
             if (!ok) return;
             bool has = false;
             if (!ended) {
               if (!r.next_element(first, has)) {
                 ok = false;
                 return;
               }
               if (!has) ended = true;
             }
             if (has) {
               if (!read_value(r, out.*(f.member))) ok = false;
             } else if (!f.has_default) {
               r.fail_unpositioned(
                   invalid_length_message(my, struct_length_expectation(table.name, Table::size)));
               ok = false;
               length_error = true;
             }
           }()),
           ...);
        },
        table.fields);
    // A length error still has no position at this point, so it must go on to the block below
    // instead of returning here.
    if (!ok && !length_error) return false;  // an element's own error, already positioned
    if (length_error) {
      // The closing bracket is eaten before the error takes its position.
      if (r.peek_ws() == ']') r.eat();
      r.fix_position();
      return false;
    }
    return r.end_array();
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.invalid_type(struct_expectation(table.name));
}

// Writes every field in table order, an empty optional as null rather than leaving it out. Keys
// are appended without escaping, so a table key must not contain characters that JSON requires to
// be escaped.
template <class R, class Table>
void write_record(std::string& out, const R& v, Form f, const Table& table) {
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... fld) {
        (([&] {
           if (!first) out.push_back(',');
           first = false;
           if (f.pretty) write_newline_indent(out, f.depth + 1);
           out.push_back('"');
           out.append(fld.key);
           out.append(f.pretty ? "\": " : "\":");
           write_value(out, v.*(fld.member), f.nested());
         }()),
         ...);
      },
      table.fields);
  // The closing brace gets its own line only if there were fields, so an empty record stays "{}"
  // in the pretty form too.
  if (f.pretty && Table::size > 0) write_newline_indent(out, f.depth);
  out.push_back('}');
}

// The branch is chosen at compile time by exact type: uint64_t and uint32_t are the only integers
// accepted, and any other integer type fails to compile.
template <class T>
bool read_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return r.read_unsigned(out, UINT64_MAX, "u64");
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    uint64_t v = 0;
    // Read through a 64-bit variable with the 32-bit maximum as the limit, so the cast below loses
    // nothing.
    if (!r.read_unsigned(v, UINT32_MAX, "u32")) return false;
    out = static_cast<uint32_t>(v);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    bool is_null = false;
    if (!r.read_null_if_present(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    // The inner value is built apart and moved in only when complete, so a failed read leaves the
    // optional as it was.
    typename T::value_type v{};
    if (!read_value(r, v)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!open_container(r, '[', "a sequence")) return false;
    // Earlier contents are replaced, not extended. If a later element fails, those read before it
    // stay in the vector.
    out.clear();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      out.emplace_back();
      if (!read_value(r, out.back())) return false;
    }
    return r.end_array();
  } else if constexpr (IsStringMap<T>::value) {
    if (!open_container(r, '{', "a map")) return false;
    out.clear();
    return r.each_key([&](std::string_view key) {
      // Copied at once because `key` is only a view, while the entry is inserted after the reader
      // has moved on through the value.
      std::string k(key);
      if (!r.expect_colon()) return false;
      typename T::mapped_type v{};
      if (!read_value(r, v)) return false;
      // A repeated key is allowed in a map and the last value wins, whereas read_record rejects
      // it.
      out.insert_or_assign(std::move(k), std::move(v));
      return true;
    }) && r.end_object();
  } else if constexpr (IsVariant<T>) {
    constexpr const auto& names = Variants<T>::names;
    size_t index = 0;
    if (!read_variant(r, index, names.data(), names.size(), variant_unit_object_form<T>()))
      return false;
    out = variant_from_index<T>(index);
    return true;
  } else if constexpr (IsRecord<T>) {
    return read_record(r, out, T::json_fields());
  } else {
    // The condition depends on T, so it fires only when this branch is instantiated for an
    // unsupported type.
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

// The counterpart of read_value, with string_view accepted as well since writing needs no
// ownership. `f` carries the layout: containers pass f.nested() to their elements, and an optional
// passes `f` unchanged because it adds no bracket level.
template <class T>
void write_value(std::string& out, const T& v, Form f) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    write_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>) {
    write_u64(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      write_value(out, *v, f);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      if (f.pretty) write_newline_indent(out, f.depth + 1);
      write_value(out, e, f.nested());
    }
    if (f.pretty && !v.empty()) write_newline_indent(out, f.depth);
    out.push_back(']');
  } else if constexpr (IsStringMap<T>::value) {
    out.push_back('{');
    bool first = true;
    // Members come out in the map's iteration order: sorted for std::map, unspecified for
    // unordered_map. Use std::map where the text must be reproducible.
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      if (f.pretty) write_newline_indent(out, f.depth + 1);
      write_string(out, k);
      out.append(f.pretty ? ": " : ":");
      write_value(out, e, f.nested());
    }
    if (f.pretty && !v.empty()) write_newline_indent(out, f.depth);
    out.push_back('}');
  } else if constexpr (IsVariant<T>) {
    // The index is not checked here, so the value must be one that has an entry in `names`.
    write_string(out, Variants<T>::names[variant_index(v)]);
  } else if constexpr (IsRecord<T>) {
    write_record(out, v, f, T::json_fields());
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type");
  }
}

}  // namespace detail

}  // namespace vl::json
