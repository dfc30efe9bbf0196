/*
 * Turns a number as people write it into E.164 form, and reads country and type from that form.
 * normalise trims the text, keeps its digits and then applies one of two length rules, depending
 * on a leading plus. The functions that take a number do not check it again: they go by its prefix
 * and length, so they expect what normalise returned.
 */
#include "phone/phone.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "text/text.h"

namespace twilio {

namespace {

using namespace std::string_view_literals;

// Sorted, for binary search.
constexpr std::array canadianAreaCodes{
    "204"sv, "226"sv, "236"sv, "249"sv, "250"sv, "257"sv, "263"sv, "289"sv, "306"sv, "343"sv, "354"sv, "365"sv,
    "367"sv, "368"sv, "382"sv, "387"sv, "403"sv, "416"sv, "418"sv, "428"sv, "431"sv, "437"sv, "438"sv, "450"sv,
    "460"sv, "468"sv, "474"sv, "506"sv, "514"sv, "519"sv, "548"sv, "579"sv, "581"sv, "584"sv, "587"sv, "600"sv,
    "604"sv, "613"sv, "639"sv, "647"sv, "672"sv, "683"sv, "705"sv, "709"sv, "742"sv, "753"sv, "778"sv, "780"sv,
    "782"sv, "807"sv, "819"sv, "825"sv, "867"sv, "873"sv, "879"sv, "902"sv, "905"sv, "942"sv,
};
static_assert(canadianAreaCodes.size() == 58);
// binary_search gives wrong answers on an unsorted table, so a code added out of place stops the
// build.
static_assert(std::ranges::is_sorted(canadianAreaCodes));

using countryCode = std::pair<std::string_view, std::string_view>;

constexpr std::array<countryCode, 21> caribbeanAreaCodes{{
    {"242", "BS"}, {"246", "BB"}, {"264", "AI"}, {"268", "AG"}, {"284", "VG"}, {"345", "KY"}, {"721", "SX"},
    {"441", "BM"}, {"473", "GD"}, {"649", "TC"}, {"658", "JM"}, {"876", "JM"}, {"664", "MS"}, {"868", "TT"},
    {"758", "LC"}, {"767", "DM"}, {"784", "VC"}, {"809", "DO"}, {"829", "DO"}, {"849", "DO"}, {"869", "KN"},
}};

// Order matters: the first code that begins the number wins.
constexpr std::array<countryCode, 21> callingCodes{{
    {"44", "GB"},  {"33", "FR"}, {"49", "DE"}, {"61", "AU"}, {"52", "MX"}, {"91", "IN"}, {"971", "AE"},
    {"353", "IE"}, {"34", "ES"}, {"39", "IT"}, {"31", "NL"}, {"64", "NZ"}, {"81", "JP"}, {"86", "CN"},
    {"55", "BR"},  {"27", "ZA"}, {"7", "RU"},  {"46", "SE"}, {"47", "NO"}, {"45", "DK"}, {"41", "CH"},
}};

constexpr std::array tollFreePrefixes{"800"sv, "833"sv, "844"sv, "855"sv, "866"sv, "877"sv, "888"sv};

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool isSeparator(char32_t c) { return c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'.'; }

// The digits of a written number, or nothing when it holds anything but
// digits, separators and one leading "+".
std::optional<std::string> keptDigits(std::string_view s) {
  std::string digits;
  // The plus is accepted only as the very first byte and is not kept, so the caller must look for
  // it separately. Text without a digit, such as "+" or "()", gives an empty string rather than
  // nothing.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = text::decode(s, i);
    if (isAsciiDigit(c)) {
      digits += static_cast<char>(c);
    } else if (!(c == U'+' && start == 0) && !isSeparator(c)) {
      return std::nullopt;
    }
  }
  return digits;
}

bool validInternational(std::string_view digits) {
  // The length is tested first, which also keeps front() from being called on an empty text.
  if (digits.size() < 8 || digits.size() > 15 || digits.front() == '0') return false;
  // Calling code 1 has a fixed length: the 1 and ten more digits.
  return digits.front() != '1' || digits.size() == 11;
}

// Ten digits with an area code that starts with 2 to 9. A number written with its leading 1 but no
// plus has eleven digits and is refused.
bool validNorthAmerican(std::string_view digits) { return digits.size() == 10 && digits.front() >= '2'; }

std::string_view northAmericanCountry(std::string_view areaCode) {
  if (std::ranges::binary_search(canadianAreaCodes, areaCode)) return "CA";
  // This table is not sorted, so it is searched from the start. An area code in neither table
  // counts as US, toll-free codes such as 800 included.
  const auto* caribbean = std::ranges::find(caribbeanAreaCodes, areaCode, &countryCode::first);
  if (caribbean != caribbeanAreaCodes.end()) return caribbean->second;
  return "US";
}

}  // namespace

std::optional<std::string> normalise(std::string_view s) {
  const std::string_view trimmed = text::trim(s);
  const bool international = trimmed.starts_with('+');
  auto digits = keptDigits(trimmed);
  if (!digits || digits->empty()) return std::nullopt;
  if (international) {
    if (!validInternational(*digits)) return std::nullopt;
    return "+" + *digits;
  }
  // Without a plus the number is taken as North American: "(604) 555-0123" becomes "+16045550123".
  if (!validNorthAmerican(*digits)) return std::nullopt;
  return "+1" + *digits;
}

std::string country(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  // With the plus removed, 16045550123 has eleven digits and its area code is 604, which gives CA.
  if (number.starts_with('1') && number.size() == 11) {
    return std::string(northAmericanCountry(number.substr(1, 3)));
  }
  for (const auto& [code, name] : callingCodes) {
    if (number.starts_with(code)) return std::string(name);
  }
  return "the country with calling code +" + std::string(number.substr(0, text::prefixBytes(number, 3)));
}

bool isTollFree(std::string_view number) {
  // Twelve bytes are the plus, the 1 and ten digits; the area code starts at index 2.
  return number.starts_with("+1") && number.size() == 12 &&
         std::ranges::find(tollFreePrefixes, number.substr(2, 3)) != tollFreePrefixes.end();
}

std::string_view numberType(std::string_view number) { return isTollFree(number) ? "toll-free" : "local"; }

std::string last4(std::string_view id) {
  std::string masked = "…";
  // An identifier of four bytes or fewer would be shown whole, so none of it is: "12345" gives
  // "…2345", but "1234" gives "…".
  if (id.size() > 4) masked += id.substr(id.size() - 4);
  return masked;
}

}  // namespace twilio
