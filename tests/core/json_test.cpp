#include <gtest/gtest.h>

#include "json/record.h"

namespace brimvale {

enum class Color { Red, Green };
template <>
struct json::EnumNames<Color> {
  static constexpr std::array<std::string_view, 2> names{"red", "green"};
};

struct Sample {
  std::string name;
  std::int64_t count = 7;
  std::uint64_t total = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Color color = Color::Red;
  bool flag = false;
};

template <>
struct json::RecordFields<Sample> {
  static constexpr std::string_view name = "struct Sample";
  static constexpr auto fields = std::make_tuple(
      required("name", &Sample::name), defaulted("count", &Sample::count), defaulted("total", &Sample::total),
      optional("note", &Sample::note), defaulted("tags", &Sample::tags), defaulted("color", &Sample::color),
      defaulted("flag", &Sample::flag));
};

namespace {

struct Bad {
  const char* text;
  const char* error;  // the whole description, position included
};

TEST(JsonRecord, RefusesBadDocumentsWithAPositionAndWithoutQuotingTheInput) {
  const Bad cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"name":"a",})", "trailing comma at line 1 column 12"},
      {R"([1,2])", "invalid type: an array, expected struct Sample at line 1 column 5"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 22"},
      {R"({"name":"a","count":1.5})", "invalid type: a fraction, expected a signed 64-bit integer at line 1 column 23"},
      {R"({"name":"a","count":1e2})", "invalid type: a fraction, expected a signed 64-bit integer at line 1 column 23"},
      {R"({"name":"a","count":9223372036854775808})",
       "invalid value: integer out of range, expected a signed 64-bit integer at line 1 column 39"},
      {R"({"name":"a","total":-1})", "invalid value: integer out of range, expected an unsigned 64-bit integer at line 1 column 22"},
      {R"({"name":"secret-token"  ,"flag":"yes"})", "invalid type: a string, expected a boolean at line 1 column 37"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","tags":["x",1]})", "invalid type: an integer, expected a string at line 1 column 25"},
      {R"({"name":"a","color":"Red"})", "unknown variant `Red`, expected `red` or `green` at line 1 column 25"},
      {"{\"name\":\"a\xff\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"name":"\ud800"})", "unexpected end of hex escape at line 1 column 15"},
      {R"({"name":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 15"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({name:1})", "key must be a string at line 1 column 2"},
      {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"a"}})", "trailing characters at line 1 column 13"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
       "recursion limit exceeded at line 1 column 128"},
  };
  for (auto& c : cases) {
    auto r = json::read<Sample>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    EXPECT_EQ(r.error().find("secret-token"), std::string::npos);
  }
}

TEST(JsonRecord, ReadsDefaultsOptionalsAndIgnoresUndeclaredKeys) {
  auto r = json::read<Sample>(
      R"( {"extra":{"deep":[1,{"x":null}]},"extra":2,"name":"n\u00e9\ud83d\ude00","note":null,"tags":["a","b"],"color":"green","total":18446744073709551615} )");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(r->count, 7);
  EXPECT_EQ(r->total, 18446744073709551615ull);
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->color, Color::Green);
}

TEST(JsonRecord, WritesEveryFieldInDeclarationOrder) {
  Sample s;
  s.name = "q\"\n";
  s.tags = {"x"};
  EXPECT_EQ(json::to_json(s).dump(),
            R"({"name":"q\"\n","count":7,"total":0,"note":null,"tags":["x"],"color":"red","flag":false})");
  auto back = json::read<Sample>(json::to_json(s).dump());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, s.name);
}

}  // namespace
}  // namespace brimvale
