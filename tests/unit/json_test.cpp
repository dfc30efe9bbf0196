#include "json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct inner {
  std::string a;
  std::string b;
};

struct sample {
  std::string name;
  std::int64_t count = 0;
  bool on = false;
  std::optional<std::string> note;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  inner nested;
  json::Value raw;
};

}  // namespace

template <> struct json::Record<inner> {
  static constexpr auto fields = std::tuple{field("a", &inner::a), field("b", &inner::b)};
};
template <> struct json::Record<sample> {
  static constexpr auto fields =
      std::tuple{field("name", &sample::name), field("count", &sample::count), field("on", &sample::on),
                 field("note", &sample::note), field("list", &sample::list), field("map", &sample::map),
                 field("nested", &sample::nested), field("raw", &sample::raw)};
};

namespace {

sample start() {
  sample s;
  s.name = "before";
  s.count = 7;
  s.on = true;
  s.note = "kept";
  s.list = {"x"};
  s.map = {{"k", "v"}};
  s.nested = {"1", "2"};
  return s;
}

TEST(JsonRead, RecordRules) {
  struct testCase {
    const char* input;
    std::string name;
    std::int64_t count;
    std::optional<std::string> note;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
    std::string nestedA, nestedB;
  };
  const testCase cases[] = {
      // names ignore case; unknown members are ignored
      {R"({"NAME":"n","Count":3,"other":[1,{"x":2}]})", "n", 3, "kept", {"x"}, {{"k", "v"}}, "1", "2"},
      // null keeps scalars, makes nullable, lists and maps absent
      {R"({"name":null,"count":null,"note":null,"list":null,"map":null,"nested":null})", "before", 7, std::nullopt,
       {}, {}, "1", "2"},
      // later duplicates replace scalars and arrays
      {R"({"name":"a","name":"b","list":["1","2"],"list":["3"]})", "b", 7, "kept", {"3"}, {{"k", "v"}}, "1", "2"},
      // later objects merge key by key, into what was there
      {R"({"nested":{"a":"x"},"nested":{"b":"y"},"map":{"p":"1"},"map":{"q":"2","p":"3"}})", "before", 7, "kept",
       {"x"}, {{"k", "v"}, {"p", "3"}, {"q", "2"}}, "x", "y"},
      // an exact match wins over a match that ignores case
      {R"({"name":"exact","Name":"folded"})", "folded", 7, "kept", {"x"}, {{"k", "v"}}, "1", "2"},
      {R"({"count":-0})", "before", 0, "kept", {"x"}, {{"k", "v"}}, "1", "2"},
  };
  for (const auto& c : cases) {
    sample s = start();
    auto err = json::decode(c.input, s);
    ASSERT_FALSE(err) << c.input << ": " << *err;
    EXPECT_EQ(s.name, c.name) << c.input;
    EXPECT_EQ(s.count, c.count) << c.input;
    EXPECT_EQ(s.note, c.note) << c.input;
    EXPECT_EQ(s.list, c.list) << c.input;
    EXPECT_EQ(s.map, c.map) << c.input;
    EXPECT_EQ(s.nested.a, c.nestedA) << c.input;
    EXPECT_EQ(s.nested.b, c.nestedB) << c.input;
  }
}

TEST(JsonRead, WrongTypesFail) {
  const char* inputs[] = {
      R"({"name":1})",        R"({"count":"1"})",      R"({"count":1.5})",      R"({"count":2.5e1})",
      R"({"count":1e2})",     R"({"count":99999999999999999999})", R"({"on":"true"})", R"({"note":false})",
      R"({"list":"x"})",      R"({"list":[1]})",       R"({"map":[]})",         R"({"map":{"a":1}})",
      R"({"nested":"x"})",    R"([])",                 R"("text")",
  };
  for (const char* input : inputs) {
    sample s;
    EXPECT_TRUE(json::decode(input, s)) << input;
  }
}

TEST(JsonRead, ErrorNamesTheMember) {
  sample s;
  auto err = json::decode(R"({"nested":{"b":5}})", s);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "nested.b: cannot read a number as text");
}

TEST(JsonParse, SyntaxErrors) {
  const char* inputs[] = {"", "   ", "{", "{\"a\":}", "[1,]", "{} {}", "{}x", "01", "nul", "{\"a\":\"\x01\"}",
                          "{}\0{}", "[NaN]", "'x'"};
  for (const char* input : inputs) {
    json::Value v;
    const std::string_view bytes(input, std::string_view(input) == "{}" ? 5 : std::char_traits<char>::length(input));
    EXPECT_TRUE(json::parse(bytes, v)) << input;
  }
}

TEST(JsonNormaliseAny, OpenDocumentsHoldPlainData) {
  json::Value v;
  ASSERT_FALSE(json::parse(R"({"z":[1.50,1E2,-0],"a":{"y":1,"b":2,"y":3},"n":12345678901234567890})", v));
  ASSERT_TRUE(json::normaliseAny(v));
  EXPECT_EQ(json::encode(v), R"({"a":{"b":2,"y":3},"n":12345678901234567000,"z":[1.5,100,-0]})");
  ASSERT_FALSE(json::parse(R"({"ok":1,"big":[1e400]})", v));
  EXPECT_FALSE(json::normaliseAny(v));
}

TEST(JsonParse, NumbersOfAnySizeAreRead) {
  // Whether a number fits is a question for the member that reads it.
  json::Value v;
  const std::string huge = "1" + std::string(400, '0');
  const std::string input = R"({"a":1e400,"b":")" + huge + R"(","c":[)" + huge + R"(,-2.5E-3,0],"d":1)" +
                            std::string(400, '0') + "e-400}";
  ASSERT_FALSE(json::parse(input, v)) << input;
  std::string out;
  json::writeValue(out, v);
  EXPECT_EQ(out, input);
  double d = 0;
  EXPECT_TRUE(json::read(*v.find("a"), d));
  EXPECT_FALSE(json::read(*v.find("d"), d));
  EXPECT_EQ(d, 1.0);
  for (const char* bad : {"[1e400", "[1e400,1e]", "[-]", R"({"a":1e400} x)", "[01e400]"})
    EXPECT_TRUE(json::parse(bad, v)) << bad;
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashed) {
  const std::string deep(200000, '[');
  json::Value v;
  EXPECT_TRUE(json::parse(deep + std::string(200000, ']'), v));
  const std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_FALSE(json::parse(ok, v));
}

TEST(JsonParse, StringsBecomeValidUtf8) {
  struct testCase {
    std::string input;
    std::string want;
  };
  const testCase cases[] = {
      {"\"a\xff" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut sequence: each byte alone
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u00e9\n")", "\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    json::Value v;
    ASSERT_FALSE(json::parse(c.input, v)) << c.input;
    EXPECT_EQ(v.text(), c.want) << c.input;
  }
  json::Value v;
  ASSERT_FALSE(json::parse("{\"k\xff\":1}", v));
  EXPECT_EQ(v.members().at(0).first, "k\xEF\xBF\xBD");
}

TEST(JsonWrite, Strings) {
  struct testCase {
    std::string in;
    std::string want;
  };
  const testCase cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
      {std::string("\x01\x1f\b\f\x7f", 5), "\"\\u0001\\u001f\\b\\f\x7f\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"é €", "\"é €\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::writeString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWrite, ValuesKeepTheirFormAndMapsSort) {
  json::Value v;
  ASSERT_FALSE(json::parse(R"( { "z" : 1.50 , "a" : [ true , null , -0 , 1E+2 ] , "z" : {"y":1,"b":2} } )", v));
  std::string out;
  json::writeValue(out, v);
  EXPECT_EQ(out, R"({"z":1.50,"a":[true,null,-0,1E+2],"z":{"y":1,"b":2}})");

  json::Map m{{"b", json::Value::integer(2)}, {"a", json::Value::string("<")}, {"B", json::Value()}};
  EXPECT_EQ(json::encode(m), R"({"B":null,"a":"\u003c","b":2})");

  json::Value built = json::Value::object();
  built.set("t", json::Value::string("x"));
  built.set("ok", json::Value::boolean(true));
  built.set("output", json::Value::string("y"));
  built.set("ok", json::Value::boolean(false));
  EXPECT_EQ(json::encode(built), R"({"ok":false,"output":"y","t":"x"})");
}

struct omitting {
  std::string always;
  std::string text;
  std::int64_t n = 0;
  bool flag = false;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
};

}  // namespace

template <> struct json::Record<omitting> {
  static constexpr auto fields =
      std::tuple{field("always", &omitting::always), field("text", &omitting::text, true),
                 field("n", &omitting::n, true), field("flag", &omitting::flag, true),
                 field("maybe", &omitting::maybe), field("list", &omitting::list)};
};

namespace {

TEST(JsonWrite, RecordsInDeclaredOrderOmittingEmpty) {
  omitting empty;
  EXPECT_EQ(json::encode(empty), R"({"always":"","maybe":null,"list":[]})");
  omitting full{"a", "t", 3, true, "m", {"x", "y"}};
  EXPECT_EQ(json::encode(full), R"({"always":"a","text":"t","n":3,"flag":true,"maybe":"m","list":["x","y"]})");
}

TEST(JsonWrite, Doubles) {
  struct testCase {
    double in;
    const char* want;
  };
  const testCase cases[] = {{25, "25"},         {0.1, "0.1"},       {1e21, "1e+21"},
                            {1e-7, "1e-7"},       {-2.5, "-2.5"},     {0, "0"},
                            {-0.0, "-0"},         {1e20, "100000000000000000000"},
                            {12345678901234567890.0, "12345678901234567000"},
                            {0.000001, "0.000001"}, {123.456, "123.456"}, {1.5e300, "1.5e+300"},
                            {-2.5e-10, "-2.5e-10"}};
  for (const auto& c : cases) EXPECT_EQ(json::encode(c.in), c.want) << c.in;
}

}  // namespace
