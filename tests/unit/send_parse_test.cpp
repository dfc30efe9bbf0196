/*
 * Checks how the text of an sms or mms command is split into recipient, media addresses and body,
 * or refused with a sentence. parseSend gets the command word and the whole text, reads labelled
 * lines after the first line up to a blank one, and takes the rest as the body. One table holds
 * texts that parse, the other holds texts that are refused, with the exact wording expected.
 */
#include <gtest/gtest.h>

#include "send/parse.h"

namespace twilio {

namespace {

struct parsed {
  std::string kind, recipient;
  std::vector<std::string> media;
  std::string body;
};

TEST(ParseSend, Accepts) {
  struct testCase {
    const char* word;
    std::string text;
    parsed want;
  };
  // Labels match in any case and with blanks around them, and a line of blanks and tabs also ends
  // the labelled part. Just that first blank line is dropped: "To: 5\n\n\n\nlate body" keeps two
  // newlines in front of its body. The end of a body is trimmed, its start is not, and CRLF
  // becomes LF. The recipient is not checked as a number here: an empty `To:` passes, while a
  // missing one is refused.
  const testCase cases[] = {
      {"sms", "sms\nTo: +12125550100\n\nHello", {"SMS", "+12125550100", {}, "Hello"}},
      {"sms",
       "SMS extra words\n  TO :  +1 212 555 0100  \n\n  Hi\n\n there \t\n \n\t",
       {"SMS", "+1 212 555 0100", {}, "  Hi\n\n there"}},
      {"sms", "sms\r\nTo: 1\r\n\r\nline one\r\nline two\r\n", {"SMS", "1", {}, "line one\nline two"}},
      {"sms", "sms\nTo:\n\nbody", {"SMS", "", {}, "body"}},
      {"mms",
       "mms\nMedia: https://a.example/1.png\nto: 5\nMEDIA:https://a.example/2.png\n",
       {"MMS", "5", {"https://a.example/1.png", "https://a.example/2.png"}, ""}},
      {"mms", "mms\nTo: 5\nMedia: x\n \t\nbody: with colon", {"MMS", "5", {"x"}, "body: with colon"}},
      {"sms", "sms\nTo: 5\n\n\n\nlate body", {"SMS", "5", {}, "\n\nlate body"}},
  };
  for (const auto& c : cases) {
    auto got = parseSend(c.word, c.text);
    // Asserted, because the lines below dereference got.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(name(got->kind), c.want.kind) << c.text;
    EXPECT_EQ(got->recipient, c.want.recipient) << c.text;
    EXPECT_EQ(got->media, c.want.media) << c.text;
    EXPECT_EQ(got->body, c.want.body) << c.text;
  }
}

TEST(ParseSend, Refusals) {
  struct testCase {
    const char* word;
    std::string text;
    std::string want;
  };
  std::string elevenMedia = "mms\nTo: 5\n";
  // Eleven lines, one more than mms may carry.
  for (int i = 0; i < 11; ++i) elevenMedia += "Media: m\n";
  // Where a text has several faults, one is reported: the row with `Subject:` and two `To:` lines
  // names the subject, and a bare "sms" lacks both recipient and body but is told of the
  // recipient. A comma or semicolon within one `To:` counts as several recipients. A body of
  // whitespace alone counts as none.
  const testCase cases[] = {
      {"mms", "mms\nTo: 5\nSubject: hi\n\nbody",
       R"(Refused: mms takes only To: lines and Media: lines, then a blank line and the body; "Subject: hi" is neither. Nothing was sent.)"},
      {"sms", "sms\nTo: 5\n  Subject: hi  \nTo: 6\n\nbody",
       R"(Refused: sms takes only To: lines, then a blank line and the body; "Subject: hi" is neither. Nothing was sent.)"},
      {"sms", "sms\nTo: 5\nHello there",
       R"(Refused: "Hello there" is not a To: or Media: line; put a blank line before the body. Nothing was sent.)"},
      {"sms", "sms\n\nbody", "Refused: sms needs a To: line with one phone number; nothing was sent."},
      {"sms", "sms", "Refused: sms needs a To: line with one phone number; nothing was sent."},
      {"mms", "mms\nMedia: x\n\n", "Refused: mms needs a To: line with one phone number; nothing was sent."},
      {"sms", "sms\nTo: 5\nTo: 6\n\nhi",
       "Refused: one recipient per command; send to each number with its own command. Nothing was sent."},
      {"sms", "sms\nTo: 5, 6\n\nhi",
       "Refused: one recipient per command; send to each number with its own command. Nothing was sent."},
      {"sms", "sms\nTo: 5;6\n\nhi",
       "Refused: one recipient per command; send to each number with its own command. Nothing was sent."},
      {"sms", "sms\nTo: 5\nMedia: x\n\nhi", "Refused: sms takes no Media: lines; use mms for media. Nothing was sent."},
      {"sms", "sms\nTo: 5", "Refused: sms needs a body after a blank line; nothing was sent."},
      {"sms", "sms\nTo: 5\n\n \t\n", "Refused: sms needs a body after a blank line; nothing was sent."},
      {"mms", "mms\nTo: 5\n\nbody", "Refused: mms takes 1 to 10 Media: lines, and this has 0; nothing was sent."},
      {"mms", elevenMedia, "Refused: mms takes 1 to 10 Media: lines, and this has 11; nothing was sent."},
  };
  for (const auto& c : cases) {
    auto got = parseSend(c.word, c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_TRUE(got.error().isRefusal());
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

}  // namespace

}  // namespace twilio
