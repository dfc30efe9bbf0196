#include "text/text.h"

#include <gtest/gtest.h>

namespace twilio {

namespace {

TEST(Text, IsSpace) {
  const char32_t spaces[] = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    0x85,   0xA0,
                             0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(text::isSpace(c)) << std::hex << static_cast<unsigned>(c);
  const char32_t others[] = {'a', 0, 0x1C, 0x200B, 0x180E, 0xFEFF, 0xFFFD};
  for (char32_t c : others) EXPECT_FALSE(text::isSpace(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Text, TrimAndFields) {
  EXPECT_EQ(text::trim(" \t\u00a0x y\u3000\n"), "x y");
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim(""), "");
  EXPECT_EQ(text::trim("\xff "), "\xff");
  const auto f = text::fields("  a\u2003b\n\nc  ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "a");
  EXPECT_EQ(f[1], "b");
  EXPECT_EQ(f[2], "c");
  EXPECT_TRUE(text::fields(" \t ").empty());
}

TEST(Text, LengthAndCase) {
  EXPECT_EQ(text::length("héllo"), 5u);
  EXPECT_EQ(text::length("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(text::length("\xff\xfe"), 2u);
  EXPECT_EQ(text::lower("ÀÉÎ Straße ΣΑ"), "àéî straße σα");
  EXPECT_EQ(text::upper("straße ǆ µ"), "STRAßE Ǆ Μ");  // simple mapping: one code point each
  EXPECT_EQ(text::upper("abc é"), "ABC É");
  EXPECT_TRUE(text::equalFold("TWILIO", "twilio"));
  EXPECT_TRUE(text::equalFold("\u212Aey", "key"));  // Kelvin sign folds to k
  EXPECT_FALSE(text::equalFold("twilio", "twili"));
  EXPECT_TRUE(text::equalFold("\u017Fms", "SMS"));              // long s is an s
  EXPECT_FALSE(text::equalFold("TW\u0130L\u0130O", "twilio"));  // dotted and dotless i fold only to themselves
  EXPECT_FALSE(text::equalFold("tw\u0131l\u0131o", "twilio"));
}

TEST(Text, QuoteAsStrconv) {
  struct testCase {
    std::string in;
    const char* want;
  };
  const testCase cases[] = {
      {"Foo", R"("Foo")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"é😀", "\"é😀\""},
      {"\u00a0\u2028\u200b", R"("\u00a0\u2028\u200b")"},
      {"\xff", R"("\xff")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quote(c.in), c.want) << c.in;
}

TEST(JoinAnd, Lists) {
  EXPECT_EQ(text::joinAnd({}), "");
  EXPECT_EQ(text::joinAnd({"a"}), "a");
  EXPECT_EQ(text::joinAnd({"a", "b"}), "a and b");
  EXPECT_EQ(text::joinAnd({"a", "b", "c"}), "a, b and c");
}

}  // namespace

}  // namespace twilio
