/*
 * Checks how phone numbers are normalised, which country a number is assigned to, whether it
 * counts as toll-free, and how an identifier is shortened for display. Normalising is the step
 * that judges free text, and it gives nothing when the text is refused. The country and toll-free
 * checks take a number as it stands and answer for malformed input too.
 */
#include "phone/phone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace twilio {

namespace {

// An empty want means that the input must be refused.
struct normaliseCase {
  std::string_view input;
  std::optional<std::string> want;
};

TEST(PhoneNormalise, KeepsDigitsAndChecksTheirCount) {
  const normaliseCase cases[] = {
      // Separators are dropped; a bare ten-digit number is North American.
      {"(800) 555-0123", "+18005550123"},
      {"800.555.0123", "+18005550123"},
      {"2125550123", "+12125550123"},
      {"+44 (20) 7946-0958", "+442079460958"},
      // White space at both ends is ignored, Unicode included.
      {" \t+447700900123\n ", "+447700900123"},
      {"\u00a08005550123\u3000", "+18005550123"},
      // A leading 1 needs "+" and exactly eleven digits.
      {"18005550123", std::nullopt},
      {"+18005550123", "+18005550123"},
      {"+1800555012", std::nullopt},
      {"+180055501234", std::nullopt},
      // Ten digits without "+" must begin with 2 to 9.
      {"0125550123", std::nullopt},
      {"1125550123", std::nullopt},
      {"912555012", std::nullopt},
      {"91255501234", std::nullopt},
      // With "+": 8 to 15 digits, not beginning with 0.
      {"+0441234567", std::nullopt},
      {"+4412345", std::nullopt},
      {"+44123456", "+44123456"},
      {"+441234567890123", "+441234567890123"},
      {"+4412345678901234", std::nullopt},
      // Anything but digits, separators and one leading "+" fails.
      {"+44+1234567", std::nullopt},
      {"++441234567", std::nullopt},
      {"800555012a", std::nullopt},
      {"800\t5550123", std::nullopt},
      {"800/555/0123", std::nullopt},
      {"\uff18005550123", std::nullopt},  // fullwidth digit eight
      {"", std::nullopt},
      {"+", std::nullopt},
      {" - ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalise(c.input), c.want);
  }
}

struct countryCase {
  std::string_view number;
  std::string_view want;
};

// Eleven digits that begin with 1 are looked up by area code: 416 gives CA, 876 gives JM, and 212
// falls to US. Other numbers go by calling code, which may have one to three digits, such as 7, 44
// and 353. An unknown code is reported with up to three leading digits. "+1416555012" has just ten
// digits, so it takes this second path and gives +141.
TEST(PhoneCountry, ReadsAreaOrCallingCode) {
  const countryCase cases[] = {
      {"+14165550123", "CA"},
      {"+12045550123", "CA"},
      {"+19425550123", "CA"},
      {"+18765550123", "JM"},
      {"+16585550123", "JM"},
      {"+13455550123", "KY"},
      {"+18495550123", "DO"},
      {"+12125550123", "US"},
      {"+18005550123", "US"},
      {"14165550123", "CA"},
      {"+442079460958", "GB"},
      {"+74951234567", "RU"},
      {"+97150123456", "AE"},
      {"+353851234567", "IE"},
      {"+41791234567", "CH"},
      {"+36123456789", "the country with calling code +361"},
      // Country code 1 without eleven digits is not North American.
      {"+1416555012", "the country with calling code +141"},
      {"+3", "the country with calling code +3"},
      {"", "the country with calling code +"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(country(c.number), c.want);
  }
}

struct tollFreeCase {
  std::string_view number;
  bool want;
};

// Twelve characters are the "+", the 1 and ten digits. The prefix must be a listed one: 899 looks
// alike but is local.
TEST(PhoneTollFree, NeedsPlusOnePrefixAndTwelveCharacters) {
  const tollFreeCase cases[] = {
      {"+18005550123", true},   {"+18335550123", true},  {"+18885550123", true},
      {"+12125550123", false},  {"+18995550123", false}, {"+1800", false},
      {"+180055501234", false}, {"18005550123", false},  {"+44800555012", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(isTollFree(c.number), c.want);
    EXPECT_EQ(numberType(c.number), c.want ? "toll-free" : "local");
  }
}

// The end is shown only if something remains hidden. A text of exactly four bytes gives the
// ellipsis alone, since its last four bytes would be all of it.
TEST(PhoneLast4, ShowsOnlyTheLastFourBytes) {
  EXPECT_EQ(last4("ACaaaaaaaaaaaaaaaaaaaaaaaaaaaa1234"), "…1234");
  EXPECT_EQ(last4("abcde"), "…bcde");
  EXPECT_EQ(last4("abcd"), "…");
  EXPECT_EQ(last4(""), "…");
}

}  // namespace

}  // namespace twilio
