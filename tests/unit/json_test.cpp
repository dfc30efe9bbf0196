/*
 * Exercises the JSON reader, the raw and document views of JSON text, and the writers, mostly with
 * tables of inputs and expected results. Typed records are bound to JSON names through
 * json::Record, so that decode can fill them and encode can write them. Decoding a record updates
 * the value it is given, so what the target held before the read decides several results. A failed
 * read carries an error that tells broken syntax from a value of the wrong type. Raw values accept
 * numbers of any size; whether one fits is settled when it is read as a number or written as plain
 * data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/document.h"
#include "json/reader.h"
#include "json/writer.h"

namespace twilio {

namespace {

// Two members are enough to tell a merge from a replacement: after a partial object, the member it
// did not name either survives or is empty.
struct inner {
  std::string a;
  std::string b;
};

// Holds a member for each kind of target the tests read into. count and on need their initialisers
// because many tests decode into a plain local sample, where they would otherwise be
// indeterminate.
struct sample {
  std::string name;
  std::int64_t count = 0;
  bool on = false;
  std::optional<std::string> note;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  std::map<std::string, inner> records;
  inner nested;
  json::raw raw;
};

}  // namespace

// A specialisation must stand in a namespace that encloses its template, which the unnamed one
// does not. That is why the unnamed namespace is closed before this point and opened again after
// it.
template <>
struct json::Record<inner> {
  static constexpr auto fields = std::tuple{field("a", &inner::a), field("b", &inner::b)};
};
template <>
struct json::Record<sample> {
  // Pairs a JSON name with a pointer to the member it fills. A member left out of this list would
  // be treated as unknown and skipped by the reader.
  static constexpr auto fields =
      std::tuple{field("name", &sample::name),       field("count", &sample::count),   field("on", &sample::on),
                 field("note", &sample::note),       field("list", &sample::list),     field("map", &sample::map),
                 field("records", &sample::records), field("nested", &sample::nested), field("raw", &sample::raw)};
};

namespace {

// Gives the members values that differ from their defaults, so that a test can tell "kept" from
// "reset". records and raw stay empty, and the lenient test relies on that for records.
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

// Arrays inside one another: nested(3) is "[[[]]]". Zero levels give an empty string, which is not
// JSON.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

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
      {R"({"name":null,"count":null,"note":null,"list":null,"map":null,"nested":null})",
       "before",
       7,
       std::nullopt,
       {},
       {},
       "1",
       "2"},
      // later duplicates replace scalars and arrays
      {R"({"name":"a","name":"b","list":["1","2"],"list":["3"]})", "b", 7, "kept", {"3"}, {{"k", "v"}}, "1", "2"},
      // later objects merge key by key, into what was there
      {R"({"nested":{"a":"x"},"nested":{"b":"y"},"map":{"p":"1"},"map":{"q":"2","p":"3"}})",
       "before",
       7,
       "kept",
       {"x"},
       {{"k", "v"}, {"p", "3"}, {"q", "2"}},
       "x",
       "y"},
      // an exact match wins over a match that ignores case
      {R"({"name":"exact","Name":"folded"})", "folded", 7, "kept", {"x"}, {{"k", "v"}}, "1", "2"},
      {R"({"count":-0})", "before", 0, "kept", {"x"}, {{"k", "v"}}, "1", "2"},
  };
  for (const auto& c : cases) {
    // The target is built anew for each case, because lists, maps and nested records carry over
    // what an earlier read left in them.
    sample s = start();
    const auto read = json::decode(c.input, s);
    ASSERT_TRUE(read) << c.input << ": " << read.error().message();
    EXPECT_EQ(s.name, c.name) << c.input;
    EXPECT_EQ(s.count, c.count) << c.input;
    EXPECT_EQ(s.note, c.note) << c.input;
    EXPECT_EQ(s.list, c.list) << c.input;
    EXPECT_EQ(s.map, c.map) << c.input;
    EXPECT_EQ(s.nested.a, c.nestedA) << c.input;
    EXPECT_EQ(s.nested.b, c.nestedB) << c.input;
  }
}

// A key repeated inside one map object does not merge its values: r read as {"a":"1"} and then as
// {"b":"2"} ends with a empty and b "2". This differs from a repeated record member such as
// nested, which keeps a. The map around the values still merges across occurrences, until a null
// empties it.
TEST(JsonRead, EachOccurrenceOfAMapKeyReadsAFreshValue) {
  using records = std::map<std::string, std::pair<std::string, std::string>>;
  const struct {
    const char* input;
    records want;
  } cases[] = {
      {R"({"records":{"r":{"a":"1"},"r":{"b":"2"}}})", {{"old", {"o", "o"}}, {"r", {"", "2"}}}},
      // A map member that occurs twice merges into the map read before.
      {R"({"records":{"r":{"a":"1"}},"records":{"s":{"b":"2"}}})",
       {{"old", {"o", "o"}}, {"r", {"1", ""}}, {"s", {"", "2"}}}},
      {R"({"records":{"r":{"a":"1"}},"records":{"r":{"b":"2"}}})", {{"old", {"o", "o"}}, {"r", {"", "2"}}}},
      {R"({"records":{"r":{"a":"1"}},"records":null,"records":{"s":{}}})", {{"s", {"", ""}}}},
  };
  for (const auto& c : cases) {
    sample s;
    // This entry was there before the read. It survives merging, and its absence in the last case
    // shows that null also clears what the caller had put in.
    s.records["old"] = {"o", "o"};
    ASSERT_TRUE(json::decode(c.input, s)) << c.input;
    records got;
    // inner has no comparison operator, so its members are copied into pairs that EXPECT_EQ can
    // compare.
    for (const auto& [key, r] : s.records) got[key] = {r.a, r.b};
    EXPECT_EQ(got, c.want) << c.input;
  }
}

// Without the lenient flag one mismatch fails the whole read. A whole number must also be written
// as one: 1e2 and 2.5e1 are refused although they equal 100 and 25, and twenty nines exceed the
// range of int64. A record accepts neither a list nor a string at the top level.
TEST(JsonRead, WrongTypesFail) {
  const char* inputs[] = {
      R"({"name":1})",
      R"({"count":"1"})",
      R"({"count":1.5})",
      R"({"count":2.5e1})",
      R"({"count":1e2})",
      R"({"count":99999999999999999999})",
      R"({"on":"true"})",
      R"({"note":false})",
      R"({"list":"x"})",
      R"({"list":[1]})",
      R"({"map":[]})",
      R"({"map":{"a":1}})",
      R"({"nested":"x"})",
      R"({"records":{"r":"x"}})",
      R"([])",
      R"("text")",
  };
  for (const char* input : inputs) {
    sample s;
    EXPECT_FALSE(json::decode(input, s)) << input;
  }
}

// The message begins with the path to the value, joined by dots. List positions count from zero,
// so "list.1" is the second element. In the records case a is null, which is allowed, and the
// error therefore falls on b. These errors leave syntax false, because the text itself is valid
// JSON.
TEST(JsonRead, ErrorNamesTheMember) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"nested":{"b":5}})", "nested.b: cannot read a number as text"},
      {R"({"list":["a",true]})", "list.1: cannot read true or false as text"},
      {R"({"records":{"r":{"a":null,"b":[]}}})", "records.r.b: cannot read a list as text"},
      {R"({"count":1.5})", "count: cannot read a number as a whole number"},
  };
  for (const auto& c : cases) {
    sample s;
    const auto read = json::decode(c.input, s);
    ASSERT_FALSE(read) << c.input;
    EXPECT_FALSE(read.error().syntax);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

// In a lenient read a value of the wrong type counts as not given, and the read goes on. What that
// means depends on the place: record members such as name, on and nested.a keep their earlier
// value, while list elements and map values become empty.
TEST(JsonRead, LenientReadKeepsWhatReadsAndDefaultsTheRest) {
  sample s = start();
  const auto read =
      json::decode(R"({"name":1,"count":5,"on":"no","list":[1,"y"],"map":{"a":1,"b":"x"},"nested":{"a":2,"b":"y"},)"
                   R"("records":"none","note":"new"})",
                   s, /*lenient=*/true);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(s.name, "before");
  EXPECT_EQ(s.count, 5);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.note, "new");
  // The unreadable 1 leaves an empty string instead of disappearing, so "y" keeps its position.
  EXPECT_EQ(s.list, (std::vector<std::string>{"", "y"}));
  // The map was merged: k comes from start(), and the unreadable value of a still creates its key.
  EXPECT_EQ(s.map, (std::map<std::string, std::string>{{"a", ""}, {"b", "x"}, {"k", "v"}}));
  EXPECT_EQ(s.nested.a, "1");
  EXPECT_EQ(s.nested.b, "y");
  EXPECT_TRUE(s.records.empty());

  // Text that is no JSON still fails.
  EXPECT_FALSE(json::decode(R"({"name":1,)", s, true));
  // The text count is forgiven in lenient mode, but the stray x after the complete object is a
  // fault of syntax.
  EXPECT_FALSE(json::decode(R"({"count":"1"} x)", s, true));
}

// Each input breaks the grammar and must report syntax as true, unlike the type errors above.
TEST(JsonParse, SyntaxErrors) {
  const char* inputs[] = {
      "",       "   ",   "{",   "{\"a\":}", "[1,]",      "{} {}", "{}x",     "01",          "nul", "{\"a\":\"\x01\"}",
      "{}\0{}", "[NaN]", "'x'", "[1 2]",    "{\"a\" 1}", "{a:1}", "\"\\x\"", "\"\\u12g4\"", "-",   "1.",
      "1e",     "[-]",   "tru", "\"open"};
  for (const char* input : inputs) {
    json::raw v;
    // One input holds a NUL byte between two pairs of braces. Measured as a C string it would end
    // after the first "{}", which is valid, so its full length of 5 is given by hand. No other
    // input compares equal to "{}" here.
    const std::string_view bytes(input, std::string_view(input) == "{}" ? 5 : std::char_traits<char>::length(input));
    const auto read = json::decode(bytes, v);
    ASSERT_FALSE(read) << input;
    EXPECT_TRUE(read.error().syntax) << input;
  }
}

// Offsets count bytes from zero and point at the character that could not be accepted: in "[1,]"
// the bracket is byte 3. For text that ends too early the offset is its length, 0 for the empty
// input. A control character is shown in escaped form.
TEST(JsonParse, SyntaxErrorTexts) {
  const struct {
    std::string input;
    const char* message;
  } cases[] = {
      {"", "unexpected end of JSON input (at byte 0)"},
      {"{}x", "invalid character 'x' after top-level value (at byte 2)"},
      {"[1,]", "invalid character ']' looking for beginning of value (at byte 3)"},
      {R"({"a" 1})", "invalid character '1' after object key (at byte 5)"},
      {"[\"\x01\"]", "invalid character '\\x01' in string literal (at byte 2)"},
  };
  for (const auto& c : cases) {
    json::raw v;
    const auto read = json::decode(c.input, v);
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(JsonParse, NumbersOfAnySizeAreRead) {
  // Whether a number fits is a question for the member that reads it.
  const std::string huge = "1" + std::string(400, '0');
  // Member d is 1 followed by 400 zeros, times ten to the power of -400, which is exactly 1. Its
  // digits alone exceed a float64, so the conversion has to weigh digits and exponent together.
  const std::string input =
      R"({"a":1e400,"b":")" + huge + R"(","c":[)" + huge + R"(,-2.5E-3,0],"d":1)" + std::string(400, '0') + "e-400}";
  json::raw v;
  ASSERT_TRUE(json::decode(input, v)) << input;
  // A raw value keeps its text byte for byte, huge numbers included.
  EXPECT_EQ(v.text(), input);
  double d = 0;
  EXPECT_FALSE(json::decode(json::member(v, "a").text(), d));
  EXPECT_TRUE(json::decode(json::member(v, "d").text(), d));
  EXPECT_EQ(d, 1.0);
  std::string b;
  EXPECT_TRUE(json::readString(json::member(v, "b"), b));
  EXPECT_EQ(b, huge);
  // A number too large for a float64 must not hide a syntax error elsewhere in the text, nor
  // excuse one in the number itself, such as a leading zero.
  for (const char* bad : {"[1e400", "[1e400,1e]", "[-]", R"({"a":1e400} x)", "[01e400]"})
    EXPECT_FALSE(json::decode(bad, v)) << bad;
}

// Underflow is rounding and succeeds with a signed zero; overflow fails. 2e-324 lies below half of
// the smallest float64, about 4.94e-324, and so rounds to zero. 1.8e308 lies just above the
// largest, about 1.797e308.
TEST(JsonParse, FloatsTooSmallReadAsZeroTooLargeFail) {
  const struct {
    const char* literal;
    std::optional<double> want;
  } cases[] = {
      {"1e-400", 0.0}, {"2e-324", 0.0}, {"-1e-400", -0.0}, {"4.9406564584124654e-324", 5e-324},
      {"1e400", {}},   {"-1e400", {}},  {"1.8e308", {}},   {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.1", 0.1},    {"-0", -0.0},
  };
  for (const auto& c : cases) {
    // Starting from 42 proves that an expected zero was really stored by the read.
    double d = 42;
    const bool read = static_cast<bool>(json::decode(c.literal, d));
    EXPECT_EQ(read, c.want.has_value()) << c.literal;
    if (!c.want) continue;
    EXPECT_EQ(d, *c.want) << c.literal;
    // 0.0 and -0.0 compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(d), std::signbit(*c.want)) << c.literal;
  }
}

// The limit is 10000 levels inclusive. The bracket that opens level 10001 stands at byte 10000,
// which is the offset in the message, however much deeper the text goes.
TEST(JsonParse, DeepNestingIsRefusedNotCrashed) {
  json::raw v;
  const auto read = json::decode(nested(200000), v);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "nesting deeper than 10000 levels (at byte 10000)");
  EXPECT_TRUE(json::decode(nested(1000), v));
  EXPECT_TRUE(json::decode(nested(10000), v));
  EXPECT_FALSE(json::decode(nested(10001), v));
  EXPECT_FALSE(json::decode("[" + std::string(10000, '{') + "]", v));
  // Records count their own levels too.
  sample s;
  // The record's own object is level 1, so 9999 arrays inside it reach the limit exactly and 10000
  // go past it.
  EXPECT_TRUE(json::decode(R"({"raw":)" + nested(9999) + "}", s));
  EXPECT_FALSE(json::decode(R"({"raw":)" + nested(10000) + "}", s));
}

// Strings come out as valid UTF-8 whatever bytes came in. A bad byte or a lone surrogate escape
// turns into U+FFFD, the bytes EF BF BD, and the read still succeeds. A proper pair of escapes
// joins into one character of four bytes. An escaped backslash before ud800 is plain text and not
// a surrogate.
TEST(JsonParse, StringsBecomeValidUtf8) {
  struct testCase {
    std::string input;
    std::string want;
  };
  // The first literals are split because a hex escape in C++ takes every hex digit that follows;
  // the b after \xff would otherwise become part of the escape.
  const testCase cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a cut sequence: each byte alone
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u00e9\n")", "\xC3\xA9\n"},
      {R"("\/\"\b\f\r\t")", "/\"\b\f\r\t"},
      {"\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_TRUE(json::decode(c.input, got)) << c.input;
    EXPECT_EQ(got, c.want) << c.input;
  }
  // Map keys pass through the same repair as values.
  std::map<std::string, std::int64_t> keys;
  ASSERT_TRUE(json::decode("{\"k\xff\":1}", keys));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->first, "k\xEF\xBF\xBD");
}

// Lookup in a raw map is exact about case, unlike the member names of a record. A member whose
// value is null is found and says isNull, while a missing one is absent. Reading null empties the
// map, and a list is refused.
TEST(JsonRaw, MapsFindTheLaterKey) {
  json::rawMap map;
  ASSERT_TRUE(json::decode(R"({"a":1,"b":{"x":[1]},"a":"two","c":null})", map));
  EXPECT_EQ(map.find("a").text(), R"("two")");
  EXPECT_EQ(map.find("b").text(), R"({"x":[1]})");
  EXPECT_TRUE(map.find("c").isNull());
  EXPECT_TRUE(map.find("A").absent());
  EXPECT_FALSE(map.empty());
  ASSERT_TRUE(json::decode("null", map));
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.find("a").absent());
  EXPECT_FALSE(json::decode("[]", map));
}

// text() returns a value as JSON, with quotes and escapes, while readString returns the decoded
// string and fails on a value that is not one. The search stays on one level: the s inside o does
// not count for the outer object. Asking a list for a member gives absent.
TEST(JsonRaw, MembersAndStrings) {
  std::string s;
  EXPECT_TRUE(json::readString(json::member(*json::check(R"({"s":"a\u003cb"})"), "s"), s));
  EXPECT_EQ(s, "a<b");
  const json::raw o = *json::check(R"({"s":"a","n":1,"s":"later","o":{"s":"inner"}})");
  EXPECT_TRUE(json::readString(json::member(o, "s"), s));
  EXPECT_EQ(s, "later");
  EXPECT_FALSE(json::readString(json::member(o, "n"), s));
  EXPECT_EQ(json::member(o, "o").text(), R"({"s":"inner"})");
  EXPECT_TRUE(json::member(o, "x").absent());
  EXPECT_TRUE(json::member(*json::check("[1]"), "s").absent());
}

// Plain data is the form a document takes after a round through float64 numbers and sorted maps.
// 12345678901234567890 therefore becomes 12345678901234567000, the shortest digits that give the
// same float64, padded with zeros. Whitespace goes, and members are sorted at every depth.
TEST(JsonPlain, OpenDocumentsHoldPlainData) {
  const struct {
    std::string in;
    std::optional<std::string> want;  // nothing: does not decode
  } cases[] = {
      {R"({"z":[1.50,1E2,-0],"a":{"y":1,"b":2,"y":3},"n":12345678901234567890})",
       R"({"a":{"b":2,"y":3},"n":12345678901234567000,"z":[1.5,100,-0]})"},
      // One member per name, the later wins whole, at every depth.
      {R"({"b":{"y":1,"x":[{"d":1,"c":2,"d":3}]},"a":1,"b":{"z":{"q":0,"p":1e-7}}})",
       R"({"a":1,"b":{"z":{"p":1e-7,"q":0}}})"},
      {R"([{"d":1,"c":2,"d":3},[{"b":0,"a":0}]])", R"([{"c":2,"d":3},[{"a":0,"b":0}]])"},
      {R"({ "s" : "a<b\u00e9\u2028" , "t" : [ true , false , null ] })",
       R"({"s":"a\u003cbé\u2028","t":[true,false,null]})"},
      // Invalid UTF-8 decodes as U+FFFD, which is then written as it is.
      {"{\"bad\xff\":\"\xff\"}", "{\"bad\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}"},
      {R"([1e-400,-1e-400,2e-324,1e21,1e20,0.000001,1e-7])", R"([0,-0,0,1e+21,100000000000000000000,0.000001,1e-7])"},
      {R"("text")", R"("text")"},
      {"null", "null"},
      {R"({"ok":1,"big":[1e400]})", std::nullopt},
      {R"([-1e400])", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string out;
    const auto value = json::check(c.in);
    // Numbers out of range pass this step, since they are valid syntax. They are refused only by
    // the two calls below, which must agree with each other.
    ASSERT_TRUE(value) << c.in;
    EXPECT_EQ(json::writePlain(out, *value), c.want.has_value()) << c.in;
    EXPECT_EQ(json::isPlainData(*value), c.want.has_value()) << c.in;
    if (c.want) {
      EXPECT_EQ(out, *c.want) << c.in;
    }
  }
}

// In the object chain b comes before a, but sorting puts it after. Two levels of input,
// {"b":1,"a":{"b":1,"a":0}}, become {"a":{"a":0,"b":1},"b":1}. The writer must therefore come back
// to every outer object after it has finished the inner one.
TEST(JsonPlain, DeepDocumentsAreWrittenWhole) {
  std::string out;
  const std::string deep = nested(3000);
  ASSERT_TRUE(json::writePlain(out, *json::check(deep)));
  EXPECT_EQ(out, deep);
  std::string objects, want;
  for (int k = 0; k < 1000; ++k) objects += R"({"b":1,"a":)";
  objects += "0" + std::string(1000, '}');
  for (int k = 0; k < 1000; ++k) want += R"({"a":)";
  want += "0";
  for (int k = 0; k < 1000; ++k) want += R"(,"b":1})";
  // Emptied so that the comparison below sees the second document alone.
  out.clear();
  ASSERT_TRUE(json::writePlain(out, *json::check(objects)));
  EXPECT_EQ(out, want);
}

// A document yields a member as text only when it is a string, so the number n reads as "".
// Changes go into a new document, and with() takes values that are already JSON, which is why
// strings pass through json::encode first.
TEST(JsonDocument, ChangedDocumentsAreWrittenAsPlainData) {
  const std::string text = R"({"status":"active","n":1.50,"x":{"b":1,"a":2},"status":"pending"})";
  const json::document d = json::document::borrowed(*json::check(text));
  EXPECT_EQ(d.str("status"), "pending");
  EXPECT_EQ(d.str("n"), "");
  EXPECT_EQ(json::encode(d.text()), R"({"n":1.5,"status":"pending","x":{"a":2,"b":1}})");

  const json::document changed = d.with({{"status", json::encode("opted-out")}, {"at", json::encode("t")}});
  EXPECT_EQ(json::encode(changed.text()), R"({"at":"t","n":1.5,"status":"opted-out","x":{"a":2,"b":1}})");
  EXPECT_EQ(d.str("status"), "pending");  // the original stays as it was

  // A document the host owns goes back with its numbers as they were read.
  const std::string exact = R"({"big":9007199254740993,"price":10.50,"e":1E2,"nested":{"n":-0.0}})";
  // 9007199254740993 is 2^53 + 1, which a float64 cannot hold. It survives here because data()
  // keeps the number literals, where encoding text() would round them. The outer members are still
  // sorted.
  EXPECT_EQ(json::document::borrowed(*json::check(exact)).with({{"status", json::encode("opted-out")}}).data(),
            R"({"big":9007199254740993,"e":1E2,"nested":{"n":-0.0},"price":10.50,"status":"opted-out"})");

  // A document without content is written as null but takes changes as if it were an empty object.
  const json::document none;
  EXPECT_EQ(json::encode(none.text()), "null");
  EXPECT_EQ(none.str("status"), "");
  EXPECT_EQ(json::encode(none.with({{"status", json::encode("opted-out")}}).text()), R"({"status":"opted-out"})");
  EXPECT_EQ(json::encode(json::document::owned("{ }").with({{"a", "1"}}).text()), R"({"a":1})");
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

TEST(JsonWrite, RawValuesAsPlainDataAndMapsSort) {
  // A raw value is written as it decodes: the later of two names, in byte order.
  EXPECT_EQ(json::encode(*json::check(R"({ "z" : 1.50 , "a" : [ true , null , -0 , 1E+2 ] , "z" : {"y":1,"b":2} })")),
            R"({"a":[true,null,-0,100],"z":{"b":2,"y":1}})");
  EXPECT_EQ(json::encode(json::raw{}), "null");
  // One number out of range turns the whole value into null, not just that element.
  EXPECT_EQ(json::encode(*json::check("[1e400]")), "null");

  const std::map<std::string, json::raw> m{{"b", *json::check("2")}, {"a", *json::check(R"("<")")}, {"B", json::raw{}}};
  // Keys sort by byte value, so the capital B comes before a. A raw value that was never filled is
  // written as null.
  EXPECT_EQ(json::encode(m), R"({"B":null,"a":"\u003c","b":2})");

  // Setting a name again replaces its value, and members come out sorted, not in the order of the
  // calls. The literal "x" must be written as text, although a pointer converts to bool in C++.
  // setEncoded inserts its argument as JSON without quoting it.
  json::object built;
  built.set("t", "x");
  built.set("ok", true);
  built.set("output", std::string("y"));
  built.set("ok", false);
  built.setEncoded("list", R"([1,"a"])");
  EXPECT_EQ(built.encode(), R"({"list":[1,"a"],"ok":false,"output":"y","t":"x"})");
  EXPECT_EQ(json::object().encode(), "{}");
  EXPECT_EQ(json::object().set("inner", json::object().set("b", 1).set("a", 2)).encode(), R"({"inner":{"a":2,"b":1}})");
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

template <>
struct json::Record<omitting> {
  // The third argument makes the writer leave the member out when it is empty: "" for text, 0 for
  // a number, false for a flag. Members without it are written even when empty, as null or [] for
  // maybe and list.
  static constexpr auto fields = std::tuple{field("always", &omitting::always), field("text", &omitting::text, true),
                                            field("n", &omitting::n, true),     field("flag", &omitting::flag, true),
                                            field("maybe", &omitting::maybe),   field("list", &omitting::list)};
};

namespace {

// Records keep the order of their field list, unlike json::object and raw values, whose members
// are sorted.
TEST(JsonWrite, RecordsInDeclaredOrderOmittingEmpty) {
  omitting empty;
  EXPECT_EQ(json::encode(empty), R"({"always":"","maybe":null,"list":[]})");
  // The values are given by position, so they must follow the order in which the struct declares
  // its members.
  omitting full{"a", "t", 3, true, "m", {"x", "y"}};
  EXPECT_EQ(json::encode(full), R"({"always":"a","text":"t","n":3,"flag":true,"maybe":"m","list":["x","y"]})");
}

TEST(JsonWrite, Doubles) {
  struct testCase {
    double in;
    const char* want;
  };
  // Numbers are written with the fewest digits that read back as the same float64. Plain notation
  // reaches from 0.000001 up to below 1e21; outside that range an exponent is used, with its sign,
  // as in 1e+21 and 1e-7. Negative zero keeps its sign.
  const testCase cases[] = {{25, "25"},
                            {0.1, "0.1"},
                            {1e21, "1e+21"},
                            {1e-7, "1e-7"},
                            {-2.5, "-2.5"},
                            {0, "0"},
                            {-0.0, "-0"},
                            {1e20, "100000000000000000000"},
                            {12345678901234567890.0, "12345678901234567000"},
                            {0.000001, "0.000001"},
                            {123.456, "123.456"},
                            {1.5e300, "1.5e+300"},
                            {-2.5e-10, "-2.5e-10"},
                            {5e-324, "5e-324"}};
  for (const auto& c : cases) EXPECT_EQ(json::encode(c.in), c.want) << c.in;
}

}  // namespace

}  // namespace twilio
