/*
 * Checks how a member's JSON config becomes a settings value, which defaults fill in, and how
 * problems are worded. A text goes through config() into a map of slices and then through parse(),
 * which pairs the settings as read with the full refusal message; usable() and problems() are
 * shortcuts for the accepted and the refused side. Reading goes on after a problem, so one message
 * can list several, and some tests depend on their order. Later tests cover normalising, keywords,
 * addresses and the queries that finished settings answer.
 */
#include "settings/settings.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twilio {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Together with closing, this wraps the problems, which are joined with "; "; problems() cuts both
// away again.
constexpr std::string_view opening = "This member's settings cannot be used: ";
constexpr std::string_view closing = ". A person corrects them in this member's settings; nothing was sent.";

// The config object; its text must outlive the map, whose values are slices of it.
json::rawMap config(std::string_view text) {
  json::rawMap map;
  const auto read = json::decode(text, map);
  // EXPECT rather than ASSERT, because the fatal macros work only in functions that return void.
  EXPECT_TRUE(read) << read.error().message() << " in " << text;
  return map;
}

// The settings as read and the whole message ("" when usable): a refused key
// keeps its default for the later checks, which the tests look at too.
std::pair<settings, std::string> parse(const json::rawMap& config) {
  // Both entry points run on the same map: readSettings hands back settings even when there are
  // problems, while parseSettings gives an error in place of them. The list collected here is
  // dropped, as the message from parseSettings carries the wording.
  std::vector<std::string> problems;
  settings s = readSettings(config, problems);
  const auto parsed = parseSettings(config);
  return {std::move(s), parsed ? std::string() : parsed.error().message()};
}

settings usable(std::string_view text) {
  auto [s, message] = parse(config(text));
  // A failed check does not stop the test, so the settings come back in any case, and the printed
  // text tells which config was refused.
  EXPECT_EQ(message, "") << text;
  return s;
}

// The problems between the fixed opening and closing, or "" when usable.
std::string problems(std::string_view text) {
  const std::string message = parse(config(text)).second;
  if (message.empty()) return message;
  EXPECT_TRUE(message.starts_with(opening) && message.ends_with(closing)) << message;
  // What stays is the sentences alone, such as "`mode` must be dryRun or send".
  return message.substr(opening.size(), message.size() - opening.size() - closing.size());
}

// A JSON list of distinct valid numbers, or texts made from a pattern.
std::string jsonList(int count, std::string_view pattern) {
  // The pattern is known only at run time, hence fmt::runtime, and receives the index: a count of
  // 2 with "h{}.example.com" gives ["h0.example.com","h1.example.com"]. Entries are not escaped,
  // so a pattern must not bring quotes or backslashes. A count of 0 would give a list holding one
  // empty text.
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) entries.push_back(fmt::format(fmt::runtime(pattern), i));
  return fmt::format("[\"{}\"]", fmt::join(entries, "\",\""));
}
// The index is padded to four digits, so the first entry is +18445550000. Entries have eleven
// digits and stay distinct for counts up to 10000.
std::string numbers(int count) { return jsonList(count, "+1844555{:04}"); }

// "k0, k1, ..." with count keywords.
std::string words(int count) {
  std::vector<std::string> pieces;
  for (int i = 0; i < count; ++i) pieces.push_back(fmt::format("k{}", i));
  return fmt::format("{}", fmt::join(pieces, ", "));
}

// Takes whole pieces, so "é" repeated 40 times is 40 characters but 80 bytes, which tells the two
// ways of counting apart.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Every key with the value that the settings' documentation gives as its default.
constexpr std::string_view documentedDefaults =
    R"({"mode":"dryRun","fromNumber":"","messagingServiceSid":"","sendAllowlist":[],)"
    R"("allowConsentedRecipients":false,"maxConsentedRecipients":25,"dailySendCap":500,"perRecipientDailyCap":50,)"
    R"("messagePrefix":"","optOutFooter":"every","privacyUrl":"","termsUrl":"","mediaUrlHosts":[],)"
    R"("allowedCountries":["US"],"autoReply":false,"autoReplyText":"","autoReplyOncePerHours":24,)"
    R"("ownerCommands":false,"ownerNumbers":[],"ownerKeywords":"summary, status, updates"})";

// Every field of the settings, as one text that two settings can be compared by.
std::string described(const settings& s) {
  // The values are labelled, so a mismatch shows which setting differs. A field added to the
  // settings has to be added here too, or the tests of the defaults cannot see it.
  return fmt::format(
      "mode={} fromNumber={} messagingServiceSid={} sendAllowlist=[{}] allowConsentedRecipients={} "
      "maxConsentedRecipients={} dailySendCap={} perRecipientDailyCap={} messagePrefix={} optOutFooter={} "
      "privacyUrl={} termsUrl={} mediaUrlHosts=[{}] allowedCountries=[{}] autoReply={} autoReplyText={} "
      "autoReplyOncePerHours={} ownerCommands={} ownerNumbers=[{}] ownerKeywordsText={} ownerKeywords=[{}]",
      name(s.mode), s.fromNumber, s.messagingServiceSid, fmt::join(s.sendAllowlist, ","), s.allowConsentedRecipients,
      s.maxConsentedRecipients, s.dailySendCap, s.perRecipientDailyCap, s.messagePrefix, name(s.optOutFooter),
      s.privacyUrl, s.termsUrl, fmt::join(s.mediaUrlHosts, ","), fmt::join(s.allowedCountries, ","), s.autoReply,
      s.autoReplyText, s.autoReplyOncePerHours, s.ownerCommands, fmt::join(s.ownerNumbers, ","), s.ownerKeywordsText,
      fmt::join(s.ownerKeywords, ","));
}

TEST(SettingsDefaults, NoConfigGivesTheDocumentedDefaults) {
  // An empty map stands for no config at all.
  const auto [fromNothing, message] = parse({});
  EXPECT_EQ(message, "");
  EXPECT_EQ(described(fromNothing), described(usable(documentedDefaults)));
  // The comparison above proves only that the two readings agree; these lines pin the values of
  // two lists themselves.
  EXPECT_THAT(fromNothing.allowedCountries, ElementsAre("US"));
  EXPECT_THAT(fromNothing.ownerKeywords, ElementsAre("summary", "status", "updates"));
}

TEST(SettingsDefaults, NullForEveryKeyGivesTheDocumentedDefaults) {
  std::string allNull = "{";
  // Serves to prove that the names listed below are documented keys. A misspelt name would be
  // ignored by the reader, and the test would then pass without covering the real key.
  json::rawMap keys = config(documentedDefaults);
  for (std::string_view key : {"mode",
                               "fromNumber",
                               "messagingServiceSid",
                               "sendAllowlist",
                               "allowConsentedRecipients",
                               "maxConsentedRecipients",
                               "dailySendCap",
                               "perRecipientDailyCap",
                               "messagePrefix",
                               "optOutFooter",
                               "privacyUrl",
                               "termsUrl",
                               "mediaUrlHosts",
                               "allowedCountries",
                               "autoReply",
                               "autoReplyText",
                               "autoReplyOncePerHours",
                               "ownerCommands",
                               "ownerNumbers",
                               "ownerKeywords"}) {
    ASSERT_FALSE(keys.find(key).absent()) << key;
    // The text starts as "{" alone, so a size over 1 means that a key came before and a comma is
    // needed.
    allNull += fmt::format("{}\"{}\":null", allNull.size() > 1 ? "," : "", key);
  }
  allNull += "}";
  EXPECT_EQ(described(usable(allNull)), described(usable(documentedDefaults)));
}

TEST(SettingsDefaults, NullAndOtherCaseKeysKeepTheDefault) {
  // Keys must match in case: `Mode` and `DailySendCap` are not read as settings, and the nulls
  // beside them leave the defaults, so the cap is 500 and not 7.
  const settings s =
      usable(R"({"Mode":"send","DailySendCap":7,"mode":null,"dailySendCap":null,"allowedCountries":null,)"
             R"("autoReply":null,"ownerKeywords":null})");
  EXPECT_EQ(name(s.mode), "dryRun");
  EXPECT_EQ(s.dailySendCap, 500);
  EXPECT_THAT(s.allowedCountries, ElementsAre("US"));
  EXPECT_FALSE(s.autoReply);
  EXPECT_THAT(s.ownerKeywords, ElementsAre("summary", "status", "updates"));
}

TEST(SettingsDefaults, RefusedValueKeepsTheDefaultForLaterChecks) {
  // Four wrong types at once give four sentences in one message. The fields stay at their
  // defaults, so the later checks find nothing more to report about them.
  const auto [s, message] =
      parse(config(R"({"mode":1,"optOutFooter":["off"],"allowedCountries":"CA","ownerKeywords":5})"));
  EXPECT_EQ(message, fmt::format("{}`mode` must be text; `optOutFooter` must be text; `allowedCountries` must be a "
                                 "list; `ownerKeywords` must be text{}",
                                 opening, closing));
  EXPECT_EQ(name(s.mode), "dryRun");
  EXPECT_EQ(s.optOutFooter, footerRule::every);
  EXPECT_THAT(s.allowedCountries, ElementsAre("US"));
  EXPECT_THAT(s.ownerKeywords, ElementsAre("summary", "status", "updates"));
}

struct problemCase {
  // A string rather than a view, because some rows are put together from generated lists and
  // repeats.
  std::string config;
  std::string want;
};

TEST(SettingsProblems, EachSentence) {
  // One key is wrong per row, and the whole list of problems is compared, so an extra complaint
  // fails as well. Numbers are tried one step outside their range, such as 2001 and 721. Entries
  // are quoted after trimming, with a tab shown escaped: " 555-1234 " appears as "555-1234". The
  // country sentence comes once per wrong entry, hence twice for MX and GB, while a list that is
  // too long is reported once.
  const problemCase cases[] = {
      {R"({"fromNumber":18445551234})", "`fromNumber` must be text"},
      {R"({"messagePrefix":true})", "`messagePrefix` must be text"},
      {R"({"sendAllowlist":"+18445551234"})", "`sendAllowlist` must be a list"},
      {R"({"mediaUrlHosts":["a.example.com",1]})", "`mediaUrlHosts` must be a list"},
      {R"({"allowConsentedRecipients":"on"})", "`allowConsentedRecipients` must be on or off"},
      {R"({"ownerCommands":1})", "`ownerCommands` must be on or off"},
      {R"({"dailySendCap":2001})", "`dailySendCap` must be a whole number from 1 to 2000"},
      {R"({"perRecipientDailyCap":0})", "`perRecipientDailyCap` must be a whole number from 1 to 200"},
      {R"({"autoReplyOncePerHours":721})", "`autoReplyOncePerHours` must be a whole number from 1 to 720"},
      {R"({"ownerKeywords":"ok, a-b"})",
       "`ownerKeywords` holds \"a-b\"; each keyword is 1 to 32 letters, digits and spaces, separated by commas"},
      {R"({"ownerKeywords":")" + words(21) + R"("})", "`ownerKeywords` holds more than 20 keywords"},
      {R"({"messagePrefix":")" + repeat("x", 41) + R"("})",
       "`messagePrefix` must be one line of at most 40 characters"},
      {R"({"autoReplyText":")" + repeat("é", 301) + R"("})", "`autoReplyText` must be at most 300 characters"},
      {R"({"optOutFooter":"never"})", "`optOutFooter` must be every, first or off"},
      {R"({"optOutFooter":"Every"})", "`optOutFooter` must be every, first or off"},
      {R"({"privacyUrl":"http://example.com/privacy"})",
       "`privacyUrl` must be an https address, such as https://example.com/privacy"},
      {R"({"termsUrl":"example.com/terms"})", "`termsUrl` must be an https address, such as https://example.com/terms"},
      {R"({"mode":"Send"})", "`mode` must be dryRun or send"},
      {R"({"mode":"DryRun"})", "`mode` must be dryRun or send"},
      {R"({"fromNumber":"call me"})",
       "`fromNumber` must be one number in +country format (E.164), such as +18445551234"},
      {R"({"messagingServiceSid":"MG0123456789abcdef0123456789abcde"})",
       "`messagingServiceSid` must be MG followed by 32 hex characters"},
      {R"({"sendAllowlist":["+18445551234"," 555-1234 "]})",
       "`sendAllowlist` holds \"555-1234\", which is not a phone number in +country format (E.164)"},
      {R"({"sendAllowlist":)" + numbers(21) + "}", "`sendAllowlist` holds more than 20 numbers"},
      {R"({"ownerNumbers":["owner\tcell"]})",
       "`ownerNumbers` holds \"owner\\tcell\", which is not a phone number in +country format (E.164)"},
      {R"({"ownerNumbers":)" + numbers(21) + "}", "`ownerNumbers` holds more than 20 numbers"},
      {R"({"mediaUrlHosts":)" + jsonList(21, "h{}.example.com") + "}", "`mediaUrlHosts` holds more than 20 hosts"},
      {R"({"allowedCountries":["US","MX","GB"]})",
       "`allowedCountries` takes only US and CA; `allowedCountries` takes only US and CA"},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(c.config), c.want) << c.config;
}

TEST(SettingsProblems, ListedAtTheLimitAreAccepted) {
  // Twenty entries are accepted in three lists at once; the table above refuses 21 for the same
  // keys.
  const settings s = usable(R"({"sendAllowlist":)" + numbers(20) + R"(,"ownerNumbers":)" + numbers(20) +
                            R"(,"mediaUrlHosts":)" + jsonList(20, "h{}.example.com") + "}");
  EXPECT_EQ(s.sendAllowlist.size(), 20u);
  EXPECT_EQ(s.ownerNumbers.size(), 20u);
  EXPECT_EQ(s.mediaUrlHosts.size(), 20u);
}

// Three stages show in the message. Wrong types are found while reading, `fromNumber` before
// `autoReply`; then the keywords are split; then values that had the right type are checked, from
// `messagePrefix` to `allowedCountries`. Reordering the stages, or the keys within one, changes
// what a person reads and fails here.
TEST(SettingsProblems, ReadingOrderThenKeywordsThenChecks) {
  // Keys are given in an order unlike the reading order; the map's own order
  // (by name) would put autoReply first.
  const std::string message = parse(config(R"({"allowedCountries":["MX"],"mode":"live","ownerKeywords":"a-b",)"
                                           R"("autoReply":"yes","fromNumber":5,"messagePrefix":"two\nlines",)"
                                           R"("sendAllowlist":["nope"],"termsUrl":"http://x","privacyUrl":"ftp://x"})"))
                                  .second;
  // Written out in full instead of built from opening and closing, which pins the wording
  // independently of those constants.
  EXPECT_EQ(message,
            "This member's settings cannot be used: `fromNumber` must be text; `autoReply` must be on or off; "
            "`ownerKeywords` holds \"a-b\"; each keyword is 1 to 32 letters, digits and spaces, separated by commas; "
            "`messagePrefix` must be one line of at most 40 characters; "
            "`privacyUrl` must be an https address, such as https://example.com/privacy; "
            "`termsUrl` must be an https address, such as https://example.com/terms; "
            "`mode` must be dryRun or send; "
            "`sendAllowlist` holds \"nope\", which is not a phone number in +country format (E.164); "
            "`allowedCountries` takes only US and CA. "
            "A person corrects them in this member's settings; nothing was sent.");
}

struct wholeCase {
  // Goes into the JSON as it stands, so a row can be a number, a list, or a text that brings its
  // own quotes.
  std::string_view literal;
  std::optional<int> want;  // nothing: refused with the sentence
};

TEST(SettingsWholeNumbers, IntegralNumbersWithinBounds) {
  // The value counts, not its spelling: 250E-1 and 0.25e2 are both 25. Nothing is rounded or
  // clamped, so 500.0001 is refused although it lies right beside the upper bound. 1e400 is too
  // large for a double and 1e-400 too small; both get the ordinary sentence rather than a failure
  // to read the JSON.
  const wholeCase cases[] = {
      {"25", 25},     {"25.0", 25},    {"2.5e1", 25},   {"250E-1", 25}, {"1", 1},         {"500", 500},
      {"null", 25},   {"25.5", {}},    {"0", {}},       {"501", {}},    {"-1", {}},       {"\"25\"", {}},
      {"true", {}},   {"[25]", {}},    {"1e300", {}},   {"0.5", {}},    {"500.0001", {}}, {"1e400", {}},
      {"1e-400", {}}, {"-1e-400", {}}, {"2500e-2", 25}, {"0.25e2", 25},
  };
  for (const auto& c : cases) {
    // Doubled braces are fmt's escape for single ones: the literal 25 gives
    // {"maxConsentedRecipients":25}.
    const auto [s, message] = parse(config(fmt::format(R"({{"maxConsentedRecipients":{}}})", c.literal)));
    if (c.want) {
      // A row that wants 25 would also match the default, so the empty message is what shows that
      // the literal was accepted.
      EXPECT_EQ(message, "") << c.literal;
      EXPECT_EQ(s.maxConsentedRecipients, *c.want) << c.literal;
    } else {
      EXPECT_EQ(message,
                fmt::format("{}`maxConsentedRecipients` must be a whole number from 1 to 500{}", opening, closing))
          << c.literal;
      // 25 is the default: a refused number such as 501 is neither kept nor cut down to 500.
      EXPECT_EQ(s.maxConsentedRecipients, 25) << c.literal;
    }
  }
}

TEST(SettingsNormalise, TextsAreTrimmed) {
  // Inside a raw string, \t and \n reach the reader as JSON escapes and are decoded before the
  // trimming.
  const settings s =
      usable(R"({"mode":"  send\t","optOutFooter":" off ","autoReplyText":"\n Thanks! \n","ownerKeywords":"  Hi  ",)"
             R"("messagingServiceSid":" MG0123456789ABCDEF0123456789ABCDEF "})");
  EXPECT_EQ(name(s.mode), "send");
  EXPECT_EQ(s.optOutFooter, footerRule::off);
  EXPECT_EQ(s.autoReplyText, "Thanks!");
  // The text is trimmed but keeps its capitals; the keywords parsed from it are lower-cased.
  EXPECT_EQ(s.ownerKeywordsText, "Hi");
  EXPECT_THAT(s.ownerKeywords, ElementsAre("hi"));
  // Unlike a keyword, this identifier keeps the case it was given in.
  EXPECT_EQ(s.messagingServiceSid, "MG0123456789ABCDEF0123456789ABCDEF");
}

TEST(SettingsNormalise, NumbersBecomeE164) {
  // Ten digits without a country code are taken as +1 numbers, so "8445550002" becomes
  // +18445550002, while +44 is kept. Blank list entries are dropped without a complaint.
  const settings s =
      usable(R"({"fromNumber":" (844) 555-1234 ","sendAllowlist":["  ","+1 844 555 0001","","8445550002"],)"
             R"("ownerNumbers":["+44 20 7946 0958"]})");
  EXPECT_EQ(s.fromNumber, "+18445551234");
  EXPECT_THAT(s.sendAllowlist, ElementsAre("+18445550001", "+18445550002"));
  EXPECT_THAT(s.ownerNumbers, ElementsAre("+442079460958"));
}

TEST(SettingsNormalise, RefusedFromNumberKeepsItsTrimmedText) {
  // The value has the right type and fails a later check, so the default does not come back as it
  // does for a wrong type.
  const auto [s, message] = parse(config(R"({"fromNumber":" call me "})"));
  EXPECT_NE(message, "");
  EXPECT_EQ(s.fromNumber, "call me");
}

TEST(SettingsNormalise, ListsAreTrimmedAndKeepOrderAndDuplicates) {
  // Countries are upper-cased and hosts lower-cased. A host loses one trailing dot, not all of
  // them: "cdn.example.com.." keeps one and stays distinct from "cdn.example.com". Since
  // duplicates remain, the size of a list counts entries, not distinct values.
  const settings s =
      usable(R"({"allowedCountries":[" us","ca","US"],"mediaUrlHosts":["Media.Example.COM.","","cdn.example.com..",)"
             R"(" cdn.example.com "]})");
  EXPECT_THAT(s.allowedCountries, ElementsAre("US", "CA", "US"));
  EXPECT_THAT(s.mediaUrlHosts, ElementsAre("media.example.com", "cdn.example.com.", "cdn.example.com"));
}

TEST(SettingsNormalise, ExplicitEmptyListAllowsNoCountry) {
  // An empty list is a choice in its own right, unlike null or a missing key, which both give US.
  const settings s = usable(R"({"allowedCountries":[]})");
  EXPECT_THAT(s.allowedCountries, IsEmpty());
  EXPECT_FALSE(s.countryAllowed("US"));
}

struct prefixCase {
  std::string json;                 // the JSON string, quotes included
  std::optional<std::string> want;  // nothing: refused
};

TEST(SettingsMessagePrefix, LeadingBlanksGoTrailingStay) {
  // Blanks leave the front before the length is counted, so two blanks and 40 characters still
  // fit. A prefix of whitespace alone becomes empty even though it holds a newline, but a newline
  // after text is refused rather than trimmed, and so is a carriage return in the middle.
  const prefixCase cases[] = {
      {R"("  Acme: ")", "Acme: "},
      {R"(" \t\n ")", ""},
      {R"("\tAcme")", "\tAcme"},  // only blanks are removed from the front
      {'"' + repeat("x", 40) + '"', repeat("x", 40)},
      {"\"  " + repeat("é", 40) + "\"", repeat("é", 40)},  // characters, not bytes
      {'"' + repeat("x", 41) + '"', {}},
      {R"("Acme\n")", {}},
      {R"("Ac\rme")", {}},
  };
  for (const auto& c : cases) {
    // The row is spliced in unchanged with its own quotes, so its escapes are read as JSON.
    const auto [s, message] = parse(config(R"({"messagePrefix":)" + c.json + "}"));
    if (c.want) {
      EXPECT_EQ(message, "") << c.json;
      EXPECT_EQ(s.messagePrefix, *c.want) << c.json;
    } else {
      EXPECT_EQ(message, fmt::format("{}`messagePrefix` must be one line of at most 40 characters{}", opening, closing))
          << c.json;
    }
  }
}

TEST(SettingsAutoReplyText, AtMost300Characters) {
  // The limit counts characters, as these 300 take 600 bytes. The table of sentences covers the
  // refusal of 301.
  EXPECT_EQ(usable(R"({"autoReplyText":")" + repeat("é", 300) + R"("})").autoReplyText, repeat("é", 300));
}

struct keywordCase {
  std::string text;
  std::vector<std::string> want;
  // Just the problems that this text adds, in the order of its pieces.
  std::vector<std::string> problems;
};

TEST(SettingsKeywords, ParsesCommaSeparatedKeywords) {
  // Takes the keyword already quoted, as the message shows it, so a row can spell out the escapes
  // it expects.
  const auto sentence = [](std::string_view quoted) {
    return fmt::format(
        "`ownerKeywords` holds {}; each keyword is 1 to 32 letters, digits and spaces, separated by commas", quoted);
  };
  // A bad piece is reported and skipped while good ones around it are kept: "a,,b" gives a and b
  // plus a complaint about "". A text that is blank as a whole raises nothing, yet a trailing
  // comma leaves an empty piece that does. Letters and digits of other scripts count, and
  // lower-casing reaches beyond ASCII, as ÉTÉ shows. "tab\there" holds a real tab, which does not
  // pass as a space and is quoted in escaped form.
  const keywordCase cases[] = {
      {"Summary, STATUS", {"summary", "status"}, {}},
      {"", {}, {}},
      {" \t ", {}, {}},
      {"good morning", {"good morning"}, {}},
      {"Ärger, ÉTÉ, 日本, room ٣", {"ärger", "été", "日本", "room ٣"}, {}},
      {"a,,b", {"a", "b"}, {sentence(R"("")")}},
      {"a,", {"a"}, {sentence(R"("")")}},
      {" Bad-Word , ok", {"ok"}, {sentence(R"("Bad-Word")")}},
      {"tab\there", {}, {sentence(R"("tab\there")")}},
      {"x!, y?", {}, {sentence(R"("x!")"), sentence(R"("y?")")}},
      {repeat("k", 32), {repeat("k", 32)}, {}},
      {repeat("É", 32), {repeat("é", 32)}, {}},  // characters, not bytes
      {repeat("k", 33), {}, {sentence('"' + repeat("k", 33) + '"')}},
  };
  for (const auto& c : cases) {
    // Problems found before are kept, and the new ones follow them.
    std::vector<std::string> problems{"earlier"};
    std::vector<std::string> wantProblems{"earlier"};
    wantProblems.insert(wantProblems.end(), c.problems.begin(), c.problems.end());
    // This call must come first, since it appends to the list that the next line compares.
    EXPECT_EQ(parseKeywords(c.text, problems), c.want) << c.text;
    EXPECT_EQ(problems, wantProblems) << c.text;
  }
}

TEST(SettingsKeywords, MoreThan20Keywords) {
  std::vector<std::string> problems;
  // The surplus keyword is reported but not cut off: all 21 come back.
  EXPECT_EQ(parseKeywords(words(21), problems).size(), 21u);
  EXPECT_THAT(problems, ElementsAre("`ownerKeywords` holds more than 20 keywords"));
  // parseKeywords appends, so the earlier problem would otherwise still be in the list.
  problems.clear();
  EXPECT_EQ(parseKeywords(words(20), problems).size(), 20u);
  EXPECT_THAT(problems, IsEmpty());
}

struct addressCase {
  // Holds the service identifier in a later test as well, not just web addresses.
  std::string_view address;
  bool accepted;
};

TEST(SettingsAddresses, HttpsWithAHost) {
  // The scheme may be in any case and needs both slashes and a host after it. User information, a
  // port, a query, a fragment and an IPv6 host in brackets are accepted. A blank inside the host,
  // a port that is not a number and a percent sign without two hex digits are refused, and so is a
  // percent escape in the host, even though %41 is well formed.
  const addressCase cases[] = {
      {"https://example.com/privacy", true},
      {"HTTPS://Example.com/privacy", true},
      {"  https://example.com  ", true},
      {"http://example.com/privacy", false},
      {"ftp://example.com/privacy", false},
      {"example.com/privacy", false},
      {"HTTPS://example.com/x", true},
      {"https://ann@example.com:8443/privacy?x=1#top", true},
      {"https://[2001:db8::1]/privacy", true},
      {"https://", false},
      {"https:example.com", false},
      {"https:///path", false},
      {"https:/example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com:port/privacy", false},
      {"https://example.com/%zz", false},
      {"https://ex%41mple.com", false},
  };
  for (const auto& c : cases) {
    // Both keys get the same address, so a rule applied to one of them alone shows up as a missing
    // or extra sentence.
    const std::string json = fmt::format(R"({{"privacyUrl":"{}","termsUrl":"{}"}})", c.address, c.address);
    EXPECT_EQ(problems(json), c.accepted
                                  ? ""
                                  : "`privacyUrl` must be an https address, such as https://example.com/privacy; "
                                    "`termsUrl` must be an https address, such as https://example.com/terms")
        << c.address;
  }
}

TEST(SettingsServiceSid, MGAnd32HexDigits) {
  // The hex digits may be in either case, but the letters MG may not be small. Both 31 and 33
  // digits are refused, so the text is matched to its end and not just at its start; the row
  // ending in g fails because g is no hex digit.
  const addressCase cases[] = {
      {"MG0123456789abcdef0123456789abcdef", true},  {"MG0123456789ABCDEF0123456789ABCDEF", true},
      {"MG0123456789abcdef0123456789abcde", false},  {"MG0123456789abcdef0123456789abcdef0", false},
      {"MG0123456789abcdef0123456789abcdeg", false}, {"mg0123456789abcdef0123456789abcdef", false},
      {"MS0123456789abcdef0123456789abcdef", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(problems(fmt::format(R"({{"messagingServiceSid":"{}"}})", c.address)),
              c.accepted ? "" : "`messagingServiceSid` must be MG followed by 32 hex characters")
        << c.address;
}

TEST(SettingsQueries, OwnersAreTheOwnerNumbersOrElseTheAllowlist) {
  // Without owner numbers, the allowlist stands in for them, in its own order.
  const settings allowlistOnly = usable(R"({"sendAllowlist":["+18445550001","+18445550002"]})");
  EXPECT_THAT(allowlistOnly.owners(), ElementsAre("+18445550001", "+18445550002"));
  EXPECT_TRUE(allowlistOnly.isOwner("+18445550002"));
  EXPECT_FALSE(allowlistOnly.isOwner("8445550002"));  // callers normalise first

  // Owner numbers replace the allowlist as the source of owners instead of adding to it:
  // +18445550001 stays on the allowlist but is no owner now, and +18445550009 does not join the
  // allowlist by being an owner.
  const settings withOwners = usable(R"({"sendAllowlist":["+18445550001"],"ownerNumbers":["+18445550009"]})");
  EXPECT_THAT(withOwners.owners(), ElementsAre("+18445550009"));
  EXPECT_TRUE(withOwners.isOwner("+18445550009"));
  EXPECT_FALSE(withOwners.isOwner("+18445550001"));
  EXPECT_TRUE(withOwners.onAllowlist("+18445550001"));
  EXPECT_FALSE(withOwners.onAllowlist("+18445550009"));
}

TEST(SettingsQueries, CountriesAndMediaHosts) {
  // Reading turned the values into CA and media.example.com, but the arguments of the queries are
  // treated differently: a country must be given in capitals, a host may be in any case yet must
  // come without a trailing dot. Hosts are matched whole, so the parent example.com is not
  // covered.
  const settings s = usable(R"({"allowedCountries":["ca"],"mediaUrlHosts":["Media.Example.com."]})");
  EXPECT_TRUE(s.countryAllowed("CA"));
  EXPECT_FALSE(s.countryAllowed("ca"));
  EXPECT_FALSE(s.countryAllowed("US"));
  EXPECT_TRUE(s.mediaHostAllowed("MEDIA.example.COM"));
  EXPECT_FALSE(s.mediaHostAllowed("media.example.com."));
  EXPECT_FALSE(s.mediaHostAllowed("example.com"));
}

}  // namespace

}  // namespace twilio
