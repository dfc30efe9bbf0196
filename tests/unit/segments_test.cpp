/*
 * Checks how many segments a text is billed as and in which encoding it goes out. A table of texts
 * is run through segments(), with a toll-free flag that selects shorter limits for split messages,
 * and both the count and the encoding's name are compared. Many rows come in pairs on either side
 * of a limit, so that a shift of one unit fails.
 */
#include "segments/segments.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace twilio {

namespace {

// times counts pieces, not bytes: a piece may be a multi-byte character such as €.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every character of the alphabet once: 127 basic characters and ten
// extension characters, 147 units.
const std::string alphabet =
    "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?¡"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà"
    "^{}\\[~]|€\f";

struct segmentCase {
  std::string name;
  std::string text;
  // Matters once a message is split: 160 basic characters fit one segment either way, but 305 make
  // two segments normally and three when this is set.
  bool tollFree;
  int count;
  std::string_view encoding;
};

TEST(SegmentCount, CountsUnitsPerEncoding) {
  // One UTF-16 unit, against two for the emoji below, which needs a surrogate pair.
  const std::string curlyQuote = "\u2019";
  const std::string emoji = "\U0001F600";
  // Units per segment: GSM-7 has 160 alone and 153 when split, or 152 toll-free; UCS-2 has 70
  // alone and 67 when split, or 66 toll-free. Extension characters cost two GSM-7 units, so 159
  // letters and a form feed make 161 and split. Dividing the total is not enough: 152 letters, €
  // and 152 letters are 306 units, yet € cannot start at unit 153 and moves on, leaving 2 + 151
  // units in the second segment and one letter for a third.
  const segmentCase cases[] = {
      {"empty", "", false, 0, "GSM-7"},
      {"empty toll-free", "", true, 0, "GSM-7"},
      {"one character", "a", false, 1, "GSM-7"},
      {"160 basic", repeat("a", 160), false, 1, "GSM-7"},
      {"161 basic", repeat("a", 161), false, 2, "GSM-7"},
      {"306 basic", repeat("a", 306), false, 2, "GSM-7"},
      {"307 basic", repeat("a", 307), false, 3, "GSM-7"},
      {"160 basic toll-free", repeat("a", 160), true, 1, "GSM-7"},
      {"304 basic toll-free", repeat("a", 304), true, 2, "GSM-7"},
      {"305 basic toll-free", repeat("a", 305), true, 3, "GSM-7"},
      {"80 extension", repeat("€", 80), false, 1, "GSM-7"},
      {"81 extension", repeat("€", 81), false, 2, "GSM-7"},
      {"form feed costs two", repeat("a", 159) + "\f", false, 2, "GSM-7"},
      {"alphabet to 160 units", alphabet + repeat("a", 13), false, 1, "GSM-7"},
      {"alphabet to 161 units", alphabet + repeat("a", 14), false, 2, "GSM-7"},
      {"capital C cedilla is basic", "Ç", false, 1, "GSM-7"},
      {"small c cedilla", "ç", false, 1, "UCS-2"},
      {"tab", "a\tb", false, 1, "UCS-2"},
      {"invalid UTF-8", "a\xff", false, 1, "UCS-2"},
      {"70 UCS-2", repeat(curlyQuote, 70), false, 1, "UCS-2"},
      {"71 UCS-2", repeat(curlyQuote, 71), false, 2, "UCS-2"},
      {"134 UCS-2", repeat(curlyQuote, 134), false, 2, "UCS-2"},
      {"135 UCS-2", repeat(curlyQuote, 135), false, 3, "UCS-2"},
      {"132 UCS-2 toll-free", repeat(curlyQuote, 132), true, 2, "UCS-2"},
      {"133 UCS-2 toll-free", repeat(curlyQuote, 133), true, 3, "UCS-2"},
      // One foreign character turns the whole text to UCS-2, extension
      // characters then counting one unit.
      {"GSM text with one curly quote", repeat("€", 69) + curlyQuote, false, 1, "UCS-2"},
      {"71 UCS-2 units after extension characters", repeat("€", 70) + curlyQuote, false, 2, "UCS-2"},
      {"35 emoji", repeat(emoji, 35), false, 1, "UCS-2"},
      {"emoji counts two", repeat("a", 69) + emoji, false, 2, "UCS-2"},
      // A character is never split across two segments: an extension
      // character or an emoji that would straddle a segment's end opens the
      // next one, as Twilio sends and bills it.
      {"euro on units 153 and 154", repeat("a", 152) + "€" + repeat("a", 152), false, 3, "GSM-7"},
      {"euro on units 152 and 153", repeat("a", 151) + "€" + repeat("a", 153), false, 2, "GSM-7"},
      {"euro, 150, euro after 152", repeat("a", 152) + "€" + repeat("a", 150) + "€", false, 3, "GSM-7"},
      {"euro on units 152 and 153 toll-free", repeat("a", 151) + "€" + repeat("a", 151), true, 3, "GSM-7"},
      {"euro on units 151 and 152 toll-free", repeat("a", 150) + "€" + repeat("a", 152), true, 2, "GSM-7"},
      {"emoji on units 67 and 68", repeat(curlyQuote, 66) + emoji + repeat(curlyQuote, 66), false, 3, "UCS-2"},
      {"emoji on units 66 and 67", repeat(curlyQuote, 65) + emoji + repeat(curlyQuote, 67), false, 2, "UCS-2"},
      {"emoji on units 66 and 67 toll-free", repeat(curlyQuote, 65) + emoji + repeat(curlyQuote, 65), true, 3, "UCS-2"},
      {"emoji on units 65 and 66 toll-free", repeat(curlyQuote, 64) + emoji + repeat(curlyQuote, 66), true, 2, "UCS-2"},
      {"67 emoji, 33 to a segment", repeat(emoji, 67), false, 3, "UCS-2"},
      {"66 emoji", repeat(emoji, 66), false, 2, "UCS-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Text that is not valid UTF-8 still gets a count, as UCS-2, and empty text counts zero
    // segments.
    const segmentCount got = segments(c.text, c.tollFree);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(name(got.encoding), c.encoding);
  }
}

}  // namespace

}  // namespace twilio
