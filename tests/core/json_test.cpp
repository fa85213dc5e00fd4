/*
 * Checks that JSON text becomes a C++ record, and a record JSON text, in the same way whatever
 * decimal point the process locale has. A small enum and struct are described to the JSON layer by
 * template specialisations; json::read then fills the struct or returns an error text, while
 * to_json and write_pretty go the other way from the same description. The fixture switches the
 * locale before each test body, so all parsing and writing there runs under it. The last test goes
 * below records, to parsed numbers and to the number readers for plain text.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

#include "json/record.h"
#include "process_locale.h"
#include "text/number.h"

namespace brimvale {

enum class Color { Red, Green };
template <>
struct json::EnumNames<Color> {
  // Names pair with enumerators by position, Red with "red" and Green with "green", so a new or
  // moved enumerator needs the same change here.
  static constexpr std::array<std::string_view, 2> names{"red", "green"};
};

struct Sample {
  std::string name;
  // A default other than zero, so that a test can tell a default that was kept from a field that
  // was zeroed.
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
  // The order here is the order of the keys in the written text. Only `name` must be present; a
  // missing `count` keeps its 7.
  static constexpr auto fields = std::make_tuple(
      required("name", &Sample::name), defaulted("count", &Sample::count), defaulted("total", &Sample::total),
      optional("note", &Sample::note), defaulted("tags", &Sample::tags), defaulted("color", &Sample::color),
      defaulted("flag", &Sample::flag));
};

namespace {

// Every case runs in the C locale and in one whose decimal point is a comma, set the way GTK sets
// it from the environment at start.
class JsonRecord : public ::testing::TestWithParam<const char*> {
 protected:
  // A failed ASSERT here makes gtest skip the test body. The last check shows that the trap is
  // real: under a decimal comma strtod stops at the point of "0.5" and returns 0.
  void SetUp() override {
    if (std::string_view(GetParam()) == "C") return;
    locale_ = std::make_unique<testing::ProcessLocale>(GetParam());
    ASSERT_TRUE(locale_->ok()) << GetParam() << " is not installed here: run scripts/install-deps";
    ASSERT_EQ(testing::ProcessLocale::decimal_point(), ",") << "the locale must change the decimal point";
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the C library must follow the locale for this test to mean anything";
  }
  // Stays null in the "C" run.
  std::unique_ptr<testing::ProcessLocale> locale_;
};

// gtest allows no dots or dashes in a test name, so "de_DE.UTF-8" cannot serve as its own suffix.
INSTANTIATE_TEST_SUITE_P(Locales, JsonRecord, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param) == "C" ? "C" : "CommaDecimal"; });

struct Bad {
  const char* text;
  const char* error;  // the whole description, position included
};

TEST_P(JsonRecord, RefusesBadDocumentsWithAPositionAndWithoutQuotingTheInput) {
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
    // Matters for the case whose valid `name` comes before a bad `flag`: the error must not carry
    // the earlier value. An unknown enum name, as `Red` above, is quoted.
    EXPECT_EQ(r.error().find("secret-token"), std::string::npos);
  }
}

TEST_P(JsonRecord, ReadsDefaultsOptionalsAndIgnoresUndeclaredKeys) {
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

TEST_P(JsonRecord, WritesEveryFieldInDeclarationOrder) {
  Sample s;
  s.name = "q\"\n";
  s.tags = {"x"};
  EXPECT_EQ(json::to_json(s).dump(),
            R"({"name":"q\"\n","count":7,"total":0,"note":null,"tags":["x"],"color":"red","flag":false})");
  // Also shows that the null written for the unset `note` is accepted on the way back.
  auto back = json::read<Sample>(json::to_json(s).dump());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, s.name);
}

// The text written in pieces (lists element by element) is the text written whole.
TEST_P(JsonRecord, WritesThePrettyTextWholeOrInPieces) {
  Sample full;
  full.name = "caf\u00e9 \"q\"\n\t";
  full.total = UINT64_MAX;
  full.note = "n";
  full.tags = {"a", "\u00fcber", "", "line\nbreak"};
  // The untouched Sample covers the empty list, the full one a list with an empty string and
  // escapes.
  for (const Sample& s : {Sample{}, full}) {
    std::string pieces;
    // Only the joined text is compared, so where the pieces are split is free to change.
    json::write_pretty(s, [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, json::write_pretty(s));
  }
}

TEST_P(JsonRecord, NumbersReadTheSameInEveryLocale) {
  struct Case {
    const char* text;
    double value;
  };
  // An integer too long for 64 bits becomes a double, and a value too small for a double becomes
  // zero instead of an error.
  const Case fractions[] = {
      {"1280.5", 1280.5}, {"0.75", 0.75}, {"-2.5e3", -2500}, {"1E2", 100}, {"6.02214076e23", 6.02214076e23},
      {"123456789012345678901234567890", 1.2345678901234568e29}, {"1e-400", 0.0}, {"0.000e99999999999999999999", 0.0},
      {"4.9e-324", 4.9e-324},
  };
  for (auto& c : fractions) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
    auto d = json::Codec<double>::decode(*v);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(*d, c.value) << c.text;
  }
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(std::get<double>(json::parse("-1e-400")->data)));
  // Too large is an error, not infinity: a double ends near 1.8e308.
  for (auto* text : {"1e400", "-1e309", "1e99999999999999999999"}) {
    auto v = json::parse(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().what, "number out of range") << text;
  }
  // std::get throws when another type is held, so these lines check the chosen type as well as the
  // value.
  EXPECT_EQ(std::get<std::int64_t>(json::parse("-9223372036854775808")->data), INT64_MIN);
  EXPECT_EQ(std::get<std::uint64_t>(json::parse("18446744073709551615")->data), UINT64_MAX);

  // The same rules where numbers come from other text: the whole token or nothing.
  EXPECT_EQ(text::parse_integer<std::uint64_t>("5000000"), 5000000u);
  EXPECT_EQ(text::parse_integer<unsigned>("0022", 8), 022u);
  // strtoull would take "+5", " 5" and even "-1", which it wraps round; 18446744073709551616 is
  // one past the largest value.
  for (auto* bad : {"", "+5", " 5", "5 ", "5.0", "0x10", "18446744073709551616", "-1", "1,5"})
    EXPECT_FALSE(text::parse_integer<std::uint64_t>(bad).has_value()) << bad;
  // strtod would take "inf", "nan" and ".5", and under the comma locale would read "1,5" as one
  // and a half.
  for (auto* bad : {"1,5", "inf", "nan", "-inf", ".5", "1.5x", ""})
    EXPECT_FALSE(text::parse_decimal(bad).has_value()) << bad;
}

}  // namespace
}  // namespace brimvale
