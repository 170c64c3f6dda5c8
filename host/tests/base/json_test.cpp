/*
 * Pins down the JSON layer to the byte: the text the writer gives for records, lists and maps, the
 * values the reader accepts, and the wording and position of its errors. Writer tests compare
 * whole strings, so key order, spacing and escapes are part of the contract. Reader tests go
 * through json::parse or parse_list, with parse_error turning a result into one comparable string.
 * A round trip then joins both sides, and the last tests check that values already held in an
 * nlohmann DOM are described and converted with the same wording as the reader's, but without a
 * position.
 */
#include "base/json/json.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/stores/models.h"  // the records' tables are header-only

namespace vl {
namespace {

using json::Form;

std::string err_of(const Error& e) { return e.message(); }

// Gives the error message, or "<ok>" when the text parses, so that one string comparison covers
// both outcomes and an unexpected success shows up as a plain mismatch.
template <class T>
std::string parse_error(std::string_view text) {
  auto r = json::parse<T>(text);
  if (r) return "<ok>";
  return err_of(r.error());
}

// ---------------------------------------------------------------------------------------------
// Writer.

TEST(JsonWriter, VideoWithOnlyRequiredFieldsWritesAllKeysInOrder) {
  // Fields left unset are written as null rather than dropped, so a record has the same keys in
  // the same order whatever it holds.
  Video v{.id = "a", .title = "t", .link = "l"};
  EXPECT_EQ(json::to_string(v),
            R"({"id":"a","title":"t","link":"l","description":null,"pub_date":null,)"
            R"("duration":null,"metadata_checked":false,"thumbnail":null,"video_kind":null})");
  // A duration of 0 is written as 0, which keeps a present zero apart from an absent value.
  Video full{"i", "t", "l", "d", "2024-01-01", 0, true, "th", VideoKind::Livestream};
  EXPECT_EQ(json::to_string(full),
            R"({"id":"i","title":"t","link":"l","description":"d","pub_date":"2024-01-01",)"
            R"("duration":0,"metadata_checked":true,"thumbnail":"th","video_kind":"livestream"})");
}

TEST(JsonWriter, ChannelCompactAndPrettyInList) {
  Channel c{.id = "c1", .title = "Chan", .url = "https://x/@c"};
  EXPECT_EQ(json::to_string(c),
            R"({"id":"c1","title":"Chan","url":"https://x/@c","description":null,"image":null})");
  std::vector<Channel> list{c, Channel{.id = "c2", .title = "B", .url = "u", .image = "img"}};
  EXPECT_EQ(json::to_string_pretty(list),
            "[\n"
            "  {\n"
            "    \"id\": \"c1\",\n"
            "    \"title\": \"Chan\",\n"
            "    \"url\": \"https://x/@c\",\n"
            "    \"description\": null,\n"
            "    \"image\": null\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"c2\",\n"
            "    \"title\": \"B\",\n"
            "    \"url\": \"u\",\n"
            "    \"description\": null,\n"
            "    \"image\": \"img\"\n"
            "  }\n"
            "]");
}

TEST(JsonWriter, EmptyContainersStayOnOneLine) {
  EXPECT_EQ(json::to_string_pretty(std::vector<Video>{}), "[]");
  EXPECT_EQ(json::to_string(std::vector<Video>{}), "[]");
  EXPECT_EQ(json::to_string_pretty(std::map<std::string, Channel>{}), "{}");
  // The outer map has entries and is spread over lines, while the empty lists inside it stay as []
  // on the line of their key.
  std::map<std::string, std::vector<Channel>> nested{{"a", {}}, {"b", {}}};
  EXPECT_EQ(json::to_string_pretty(nested), "{\n  \"a\": [],\n  \"b\": []\n}");
  EXPECT_EQ(json::to_string(nested), R"({"a":[],"b":[]})");
}

TEST(JsonWriter, PrettyAtDepthIndentsFromThatLevel) {
  std::string out;
  // The depth counts for the lines after the first: the opening brace gets no indent, the fields
  // get 2 * (1 + 1) = 4 spaces and the closing brace 2, so the text fits after an indent already
  // written.
  json::write(out, Channel{.id = "c", .title = "t", .url = "u"}, Form::pretty_at(1));
  EXPECT_EQ(out,
            "{\n    \"id\": \"c\",\n    \"title\": \"t\",\n    \"url\": \"u\",\n"
            "    \"description\": null,\n    \"image\": null\n  }");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  json::write_string(out,
                     std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9\xF0\x9F\x98\x80\0z", 22));
  EXPECT_EQ(out,
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\\u0000z\"");
  out.clear();
  json::write_string(out, "C:\\Users\\me");
  EXPECT_EQ(out, R"("C:\\Users\\me")");
}

// ---------------------------------------------------------------------------------------------
// Reader: records.

TEST(JsonReader, MinimalVideoObjectGetsDefaults) {
  auto v = json::parse<Video>(R"({"id":"a","title":"t","link":"l"})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, (Video{.id = "a", .title = "t", .link = "l"}));
}

TEST(JsonReader, KeysInAnyOrderAndUnknownKeysSkipped) {
  // Key names are case-sensitive, so "ID" counts as unknown and its number is skipped instead of
  // failing as a string. The unknown "foo" may come twice, unlike a known field. The duration is
  // the largest 64-bit value, and video_kind uses the other accepted form of a variant, an object
  // with the name as key and null as value.
  auto v = json::parse<Video>(
      R"( { "link" : "l", "ID": 1, "foo": {"a": [1, -2.5e3, {"b": null}], "c": "\u00e9\""},)"
      "\n\t\"video_kind\": {\"upload\": null}, \"title\": \"t\", \"foo\": [], \"id\": \"a\","
      R"("duration": 18446744073709551615, "metadata_checked": true } )");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->id, "a");
  EXPECT_EQ(v->duration, UINT64_MAX);
  EXPECT_TRUE(v->metadata_checked);
  EXPECT_EQ(v->video_kind, VideoKind::Upload);

  // Keys compare after unescaping.
  auto escaped = json::parse<Channel>(R"({"\u0069d":"a","t\u0069tle":"t","url":"u"})");
  ASSERT_TRUE(escaped) << escaped.error().message();
  EXPECT_EQ(escaped->id, "a");
}

TEST(JsonReader, FieldValues) {
  const std::string head = R"({"id":"a","title":"t","link":"l",)";
  // Completes head, which ends in a comma, with one more field and the closing brace. The callers
  // dereference the result unchecked, so the tails must be valid.
  auto read = [&](const std::string& tail) { return json::parse<Video>(head + tail + "}"); };
  EXPECT_EQ(read(R"("duration":0)")->duration, 0u);
  EXPECT_EQ(read(R"("duration":null)")->duration, std::nullopt);
  EXPECT_EQ(read(R"("video_kind":"livestream")")->video_kind, VideoKind::Livestream);
  EXPECT_EQ(read(R"("video_kind":null)")->video_kind, std::nullopt);
  EXPECT_EQ(read(R"("description":"a\nb\u0041\ud83d\ude00")")->description,
            "a\nbA\xF0\x9F\x98\x80");
  // Every short escape, in a read value and in a skipped one.
  EXPECT_EQ(read(R"("skip":"\"\\\/\b\f\n\r\t","description":"\"\\\/\b\f\n\r\t")")->description,
            "\"\\/\b\f\n\r\t");
  // 4294967295 is the largest value of 32 unsigned bits, so the top of the range must still be
  // read.
  auto p = json::parse<Playlist>(R"({"id":"p","title":"t","url":"u","video_count":4294967295})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->video_count, 4294967295u);
}

// The message is compared whole, position included, so a change in how far the reader has read
// when it fails breaks a case.
struct ErrorCase {
  const char* text;
  const char* message;
};

// Each text is read as one Video document.
TEST(JsonReader, VideoErrorTable) {
  // Lines count from 1, and a column says how far into the line the reader got. A missing field is
  // reported once the closing brace is read: the first text is 33 characters long, hence column
  // 33. For a duplicate key the blank after it counts but the colon does not, hence 29 and 30. A
  // value of the wrong type may be refused before it is read, as with the list given for id at
  // column 6, just after the colon.
  const ErrorCase cases[] = {
      {R"({"ID":"a","title":"t","link":"l"})", "missing field `id` at line 1 column 33"},
      {R"({"id":"a"})", "missing field `title` at line 1 column 10"},
      {R"({"id":"a","title":"t","title":"t","link":"l"})",
       "duplicate field `title` at line 1 column 29"},
      {R"({"id":"a","title":"t","title" :"t"})", "duplicate field `title` at line 1 column 30"},
      {R"({"id":"a","title":"t","link":"l","duration":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 46"},
      {R"({"id":"a","title":"t","link":"l","duration":60.0})",
       "invalid type: floating point `60.0`, expected u64 at line 1 column 48"},
      {R"({"id":"a","title":"t","link":"l","duration":6e1})",
       "invalid type: floating point `60.0`, expected u64 at line 1 column 47"},
      {R"({"id":"a","title":"t","link":"l","duration":"60"})",
       "invalid type: string \"60\", expected u64 at line 1 column 48"},
      {R"({"id":"a","title":"t","link":"l","duration":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 64"},
      {R"({"id":"a","title":"t","link":"l","duration":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 46"},
      {R"({"id":"a","title":"t","link":"l","metadata_checked":null})",
       "invalid type: null, expected a boolean at line 1 column 56"},
      {R"({"id":null,"title":"t","link":"l"})",
       "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":["x"],"title":"t","link":"l"})",
       "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":"a","title":"t","link":"l","video_kind":"Livestream"})",
       "unknown variant `Livestream`, expected `upload` or `livestream` at line 1 column 58"},
      {R"({"id":"a","title":"t","link":"l","video_kind":1})", "expected value at line 1 column 47"},
      {R"({"id":"a","title":"t","link":"l","video_kind":{"upload":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 57"},
      {R"({"id":"a","title":"t","link":"l","video_kind":{"upload":null,"x":null}})",
       "expected value at line 1 column 60"},
      {R"({"id":"a","title":"t","link":"l","video_kind":{"other":null}})",
       "unknown variant `other`, expected `upload` or `livestream` at line 1 column 54"},
      {R"({"id":"a","title":"t","link":"l","video_kind":{5:null}})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 48"},
      {R"(["a","b","c"])",
       "invalid length 3, expected struct Video with 9 elements at line 1 column 13"},
      {R"(["a","b","c",null,null,null,false])",
       "invalid length 7, expected struct Video with 9 elements at line 1 column 34"},
      {"42", "invalid type: integer `42`, expected struct Video at line 1 column 2"},
      {"\"v\"", "invalid type: string \"v\", expected struct Video at line 1 column 3"},
      // Malformed text.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a" "title":"t"})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"abc)", "EOF while parsing a string at line 1 column 10"},
      {"{\"id\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"id":"\x"})", "invalid escape at line 1 column 9"},
      {R"({"skip":"\x"})", "invalid escape at line 1 column 11"},
      {R"({"id":"\ud800x"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      // Surrogates never pair up wrongly into text that is not UTF-8.
      {R"({"id":"\ud800\ud800"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({1:"a"})", "key must be a string at line 1 column 2"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"id":"a","title":"t","link":"l"} x)", "trailing characters at line 1 column 35"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  // Numbers choose their type by their text: 60.0, 6e1, -0 and 18446744073709551616, one past the
  // 64-bit maximum, all count as floating point and are refused for a u64, whereas -1 is an
  // integer outside the range. Values of unknown keys are skipped but still checked for syntax, so
  // tru, 01 and 1. fail there too.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error<Video>(c.text), c.message) << c.text;
  }
}

TEST(JsonReader, ChannelArrayForm) {
  // In the array form the values follow the order of the fields, and null stands for an absent
  // optional.
  auto c = json::parse<Channel>(R"(["i","t","u",null,"img"])");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, (Channel{"i", "t", "u", std::nullopt, "img"}));
  // The fifth value completes the record, so a sixth is reported as trailing characters, at the
  // place where the closing bracket was due.
  EXPECT_EQ(parse_error<Channel>(R"(["i","t","u",null,null,null])"),
            "trailing characters at line 1 column 24");
  EXPECT_EQ(parse_error<Channel>(R"(["i","t","u",null,null,])"),
            "trailing comma at line 1 column 24");
  // Eight of the nine values are enough, because the last field, video_kind, may be left out at
  // the end. In the error table, seven are too few.
  auto v = json::parse<Video>(R"(["i","t","l",null,null,5,true,null])");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->duration, 5u);
  EXPECT_EQ(v->video_kind, std::nullopt);
}

TEST(JsonReader, Lists) {
  // Object and array forms may be mixed within one list, and whitespace after the closing bracket
  // is allowed.
  auto ok = json::parse_list<Channel>(
      "[\n  {\"id\":\"a\",\"title\":\"t\",\"url\":\"u\"},\n  [\"b\",\"t\",\"u\",null,null]\n]\n");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id, "b");

  EXPECT_EQ(
      parse_error<std::vector<Channel>>("[\n  {\"id\":\"a\",\"title\":\"t\",\"url\":\"u\"},\n  "
                                        "{\"id\":\"b\",\"title\":\"t\"}\n]"),
      "missing field `url` at line 3 column 24");
  // The type is judged from the first character before it is consumed, hence column 0.
  EXPECT_EQ(parse_error<std::vector<Channel>>("{}"),
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(parse_error<std::vector<Channel>>("[]\n"), "<ok>");
  EXPECT_EQ(parse_error<std::vector<Channel>>("[]x"), "trailing characters at line 1 column 3");
  // The empty record fails as soon as its brace closes, so the comma missing after it is never
  // reached.
  EXPECT_EQ(parse_error<std::vector<Channel>>("[{} {}]"), "missing field `id` at line 1 column 3");
  EXPECT_EQ(parse_error<std::vector<std::string>>(R"(["a" "b"])"),
            "expected `,` or `]` at line 1 column 6");
  EXPECT_EQ(parse_error<std::vector<std::string>>(R"(["a")"),
            "EOF while parsing a list at line 1 column 4");
}

TEST(JsonReader, MapsKeepTheLaterDuplicate) {
  using M = std::map<std::string, std::string>;
  // A map takes the last value for a repeated key, while a record refuses a repeated field.
  auto m = json::parse<M>(R"({"a":"1","b":"2","a":"3"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (M{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(parse_error<M>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(JsonReader, NestingIsLimited) {
  // The brackets are never closed, yet the error is about depth and not about the end of the text,
  // so the limit acts while going down, even in the skipped value of an unknown key.
  std::string deep = R"({"id":"a","title":"t","link":"l","x":)" + std::string(200, '[');
  // The record is one level; the 127th bracket reaches the limit.
  size_t bracket_127 = deep.find('[') + 126;
  // find counts from 0 and columns from 1, hence the + 1. The first bracket is at index 37, so the
  // 127th is at 163 and the error at column 164.
  EXPECT_EQ(parse_error<Video>(deep),
            "recursion limit exceeded at line 1 column " + std::to_string(bracket_127 + 1));
  // The record and 100 lists make 101 levels, well within the limit.
  std::string fine = R"({"id":"a","title":"t","link":"l","x":)" + std::string(100, '[') +
                     std::string(100, ']') + "}";
  EXPECT_EQ(parse_error<Video>(fine), "<ok>");
}

TEST(JsonReader, RoundTripsBothForms) {
  // The records cover escapes, a control character and multi-byte text, then empty strings beside
  // absent optionals, which must not be confused, and last a record with the required fields
  // alone.
  std::vector<Video> videos{
      {"id1", "Title \"quoted\" \\ /\t\x01 é 😀", "https://w/watch?v=id1", "multi\nline",
       "2024-05-06T07:08:09+00:00", 3600, false, "https://i/vi/id1/hqdefault.jpg",
       VideoKind::Upload},
      {"", "", "", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt,
       VideoKind::Livestream},
      {"id3", "t", "l"},
  };
  for (Form f : {Form::compact(), Form::pretty_at(0)}) {
    std::string out;
    json::write(out, videos, f);
    auto back = json::parse_list<Video>(out);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, videos);
  }
}

// ---------------------------------------------------------------------------------------------
// Describing DOM values (command arguments).

TEST(JsonDescribe, DomValuesInTheReadersWords) {
  using nlohmann::json;
  // The using declaration hides the namespace vl::json inside this function, so the project's
  // functions need their full name.
  EXPECT_EQ(vl::json::describe(json(nullptr)), "null");
  EXPECT_EQ(vl::json::describe(json(true)), "boolean `true`");
  EXPECT_EQ(vl::json::describe(json::parse("5")), "integer `5`");
  EXPECT_EQ(vl::json::describe(json::parse("-5")), "integer `-5`");
  // The .0 is kept so that a floating point value cannot be taken for an integer in a message, and
  // small values such as 1e-7 are written out without an exponent.
  EXPECT_EQ(vl::json::describe(json::parse("60.0")), "floating point `60.0`");
  EXPECT_EQ(vl::json::describe(json::parse("0.25")), "floating point `0.25`");
  EXPECT_EQ(vl::json::describe(json::parse("1e-7")), "floating point `0.0000001`");
  EXPECT_EQ(vl::json::describe(json("a\"b\n")), R"(string "a\"b\n")");
  EXPECT_EQ(vl::json::describe(json::array()), "sequence");
  EXPECT_EQ(vl::json::describe(json::object()), "map");
  EXPECT_EQ(vl::json::invalid_type_message(json("true"), "a boolean"),
            R"(invalid type: string "true", expected a boolean)");
}

TEST(JsonDescribe, FromValue) {
  using nlohmann::json;
  // Nothing is converted between types: the string "true" does not pass for a boolean.
  EXPECT_EQ(vl::json::from_value<bool>(json("true")).error().message(),
            R"(invalid type: string "true", expected a boolean)");
  EXPECT_EQ(vl::json::from_value<std::string>(json(nullptr)).error().message(),
            "invalid type: null, expected a string");
  // A number of the right kind but out of range is an invalid value, not an invalid type. The same
  // holds for 4294967296 below, one more than a u32 can hold.
  EXPECT_EQ(vl::json::from_value<uint64_t>(json::parse("-1")).error().message(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(vl::json::from_value<uint32_t>(json::parse("4294967296")).error().message(),
            "invalid value: integer `4294967296`, expected u32");
  // The star opens the Result; the optional inside it is empty for null, so null is a success here
  // but an error for a plain string.
  EXPECT_EQ(*vl::json::from_value<std::optional<std::string>>(json(nullptr)), std::nullopt);
  EXPECT_EQ(*vl::json::from_value<std::optional<std::string>>(json("x")), "x");
  // nlohmann stores json(7) as a signed integer, but a parsed 7 as an unsigned one, so the
  // conversion has to accept a signed value that is not negative.
  EXPECT_EQ(*vl::json::from_value<uint32_t>(json(7)), 7u);
}

}  // namespace
}  // namespace vl
