// The host's view: a request on stdin, JSON lines on stdout, an exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dispatch/dispatch.h"
#include "harness.h"
#include "json/writer.h"

namespace twilio {

namespace {

// The command table's list of commands as it stands inside a JSON string on
// the wire.
const std::string kCommands = [] {
  // encode returns the text with its surrounding quotes. Dropping the first and last character
  // leaves the escaped inside, ready to paste into an expected line. Taking the list from
  // commandList() keeps these tests in step when a command is added.
  const std::string quoted = json::encode(commandList());
  return quoted.substr(1, quoted.size() - 2);
}();
// Must stay below kCommands: objects at namespace scope in one file are initialised in the order
// they are defined.
const std::string kNoCommand = "No command was given. The twilio commands are: " + kCommands + ".";
// Complete but empty reads of the three collections, which is what a request needs to pass the
// site check. It is a member without a trailing comma, so callers add the commas around it.
const std::string kSites = R"("sites":[{"site":"twilio","collection":"state","documents":[]},)"
                           R"({"site":"twilio","collection":"messages","documents":[]},)"
                           R"({"site":"twilio","collection":"recipients","documents":[]}])";

// The error goes in unescaped, so callers pass it as it looks inside a JSON string. Lines are
// compared byte for byte, which fixes the member order and the closing line feed too.
std::string failLine(const std::string& error) {
  return "{\"error\":\"" + error + "\",\"ok\":false,\"t\":\"result\"}\n";
}
// The word is passed with its escaped quotes, as in \"foo\", because some cases expect further
// escapes inside them.
std::string unknown(const std::string& quotedWord) {
  return failLine("Unknown command " + quotedWord + ". The twilio commands are: " + kCommands + ".");
}
// The count is of work items, not of usable commands: an item with an empty instruction counts as
// well. The mode is dryRun when the request sets none.
const std::string kProgress1 = "{\"status\":\"twilio: 1 command(s), mode dryRun\",\"t\":\"progress\"}\n";

// Comparing the whole list also rules out extra lines, so a stray site write fails any test that
// uses this.
void expectOnly(const processRun& r, const std::vector<std::string>& lines, int status) {
  EXPECT_EQ(r.lines, lines);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");
}

// A request fails as a whole when one part has the wrong type, such as a numeric instruction, or
// when text follows the closing brace. No progress line is expected, only the result.
TEST(ProcessRequest, UnreadableRequests) {
  const char* inputs[] = {"",
                          "not json",
                          R"({"work":[{"instruction":5}]})",
                          R"({"work":{}})",
                          R"({"sites":[{"site":"twilio","total":1.5}]})",
                          R"([1])",
                          R"({"work":[]} x)"};
  for (const char* input : inputs) {
    const auto r = runPlugin(input);
    // Stops the test before lines[0] is used on an empty list.
    ASSERT_EQ(r.lines.size(), 1u) << input;
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // reason that follows differs per input and is left unchecked.
    EXPECT_EQ(r.lines[0].rfind("{\"error\":\"The request on stdin could not be read: ", 0), 0u) << r.lines[0];
    EXPECT_NE(r.lines[0].find("\",\"ok\":false,\"t\":\"result\"}\n"), std::string::npos) << r.lines[0];
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProcessRequest, EarlyRefusalsWriteNoProgress) {
  const std::string sendRefusal =
      "Refused: mode is send but sendAllowlist is empty; a person adds at least their own cell to sendAllowlist in "
      "this member's settings. Nothing was sent.";
  struct testCase {
    std::string input;
    std::string line;
  };
  // None of these requests has site reads, so the refusals come before the site check. Settings
  // also come before the work: mode send with an empty work list gets the allowlist refusal, not
  // the one about a missing command. " send " is trimmed and accepted, but "Send" is refused
  // because case counts.
  const testCase cases[] = {
      {R"({"work":[]})", failLine(kNoCommand)},
      {"{}", failLine(kNoCommand)},
      {R"({"config":{"mode":"send"},"work":[]})", failLine(sendRefusal)},
      {R"({"config":{"mode":" send ","sendAllowlist":[]},"work":[{"instruction":"poll"}]})", failLine(sendRefusal)},
      {R"({"config":{"mode":"Send"},"work":[{"instruction":"poll"}]})",
       failLine("This member's settings cannot be used: `mode` must be dryRun or send. A person corrects them in "
                "this member's settings; nothing was sent.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    expectOnly(runPlugin(c.input), {c.line}, 1);
  }
}

// The payload is consulted when the item's own instruction is null or absent, but not when it is
// an empty string. Member names match in any case. A number inside the payload merely means no
// command, whereas a number as the item's own instruction makes the whole request unreadable.
TEST(ProcessRequest, InstructionText) {
  struct testCase {
    std::string item;
    std::string line;
  };
  const testCase cases[] = {
      {R"({"instruction":null,"payload":{"instruction":"foo"}})", unknown(R"(\"foo\")")},
      {R"({"payload":{"Instruction":"bar"}})", unknown(R"(\"bar\")")},
      {R"({"instruction":"","payload":{"instruction":"foo"}})", failLine(kNoCommand)},
      {R"({"payload":"foo"})", failLine(kNoCommand)},
      {R"({"payload":["foo"]})", failLine(kNoCommand)},
      {R"({"payload":{"other":"foo"}})", failLine(kNoCommand)},
      {R"({"payload":{"instruction":7}})", failLine(kNoCommand)},
      {R"({"Instruction":"foo","unknown":[1,2]})", unknown(R"(\"foo\")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    expectOnly(runPlugin("{\"work\":[" + c.item + "]," + kSites + "}"), {kProgress1, c.line}, 1);
  }
}

// One leading "twilio" is dropped in any case, and the next word is the command, so in "twilio
// twilio poll" the second "twilio" is the unknown one. The refusal repeats the word in the case it
// was typed.
TEST(ProcessDispatch, CommandWords) {
  struct testCase {
    std::string instruction;  // JSON string body
    std::string line;
  };
  const testCase cases[] = {
      {"twilio", failLine(kNoCommand)},
      {"  TWILIO  ", failLine(kNoCommand)},
      {"\\n\\n  \\n", failLine(kNoCommand)},
      {"twilio twilio poll", unknown(R"(\"twilio\")")},
      {"Foo bar", unknown(R"(\"Foo\")")},
      {"twilio Foo", unknown(R"(\"Foo\")")},
      {"<b>&", unknown(R"(\"\u003cb\u003e\u0026\")")},
      {"caf\\u00e9\\t", unknown("\\\"café\\\"")},
      {"\\u00a0twilio\\u2003\\u2003ßms", unknown("\\\"ßms\\\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    // The instruction is pasted in without encoding, since its JSON escapes are part of what is
    // tested.
    expectOnly(runPlugin("{\"work\":[{\"instruction\":\"" + c.instruction + "\"}]," + kSites + "}"),
               {kProgress1, c.line}, 1);
  }
}

// A failing item doesn't stop the next one. Both answers share a single result line, numbered and
// separated by an empty line, and the status is still 1.
TEST(ProcessRequest, SeveralItemsAreNumbered) {
  const auto r = runPlugin(R"({"work":[{"instruction":"foo"},{"instruction":""}],)" + kSites + "}");
  expectOnly(
      r,
      {"{\"status\":\"twilio: 2 command(s), mode dryRun\",\"t\":\"progress\"}\n",
       failLine("1. Unknown command \\\"foo\\\". The twilio commands are: " + kCommands + ".\\n\\n2. " + kNoCommand)},
      1);
}

TEST(ProcessRequest, DuplicateMembersAndInvalidUtf8) {
  // The later work list replaces the earlier one; a bad byte reads as U+FFFD.
  const auto r =
      runPlugin("{\"work\":[{\"instruction\":\"a\"}],\"work\":[{\"instruction\":\"b\xff\"}]," + kSites + "}");
  // EF BF BD is U+FFFD in UTF-8. The bad byte is replaced instead of making the request
  // unreadable.
  expectOnly(r, {kProgress1, unknown("\\\"b\xEF\xBF\xBD\\\"")}, 1);
}

}  // namespace

namespace {

TEST(ProcessDispatch, SendGetsTheRebuiltText) {
  struct testCase {
    std::string instruction;
    std::string error;
  };
  // The refusals show the order of checks. In the mms case the Subject line is reported although
  // "To: 1" is no usable number, so the kinds of lines are checked first. In the last case the
  // missing To: line is reported before the missing body.
  const testCase cases[] = {
      // "twilio" dropped, the command word lower-cased for the sentence
      {"TWILIO SMS\\nTo: +12125550100", "Refused: sms needs a body after a blank line; nothing was sent."},
      {"twilio   MMS   x\\nTo: 1\\nMedia: a\\nSubject: b",
       "Refused: mms takes only To: lines and Media: lines, then a blank line and the body; \\\"Subject: b\\\" is "
       "neither. Nothing was sent."},
      {"  twilio sms", "Refused: sms needs a To: line with one phone number; nothing was sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    expectOnly(runPlugin("{\"work\":[{\"instruction\":\"" + c.instruction + "\"}]," + kSites + "}"),
               {kProgress1, failLine(c.error)}, 1);
  }
}

}  // namespace

namespace {

TEST(ProcessRequest, DeepAndLargeValuesAreHandled) {
  // 9990 levels leave room under the limit of 10000 for the levels around them: the recipient
  // document below adds six, which makes 9996.
  const std::string deep = std::string(9990, '[') + std::string(9990, ']');
  const std::string sites =
      R"("sites":[{"site":"twilio","collection":"state","documents":[]},)"
      R"({"site":"twilio","collection":"messages","documents":[]},)"
      R"({"site":"twilio","collection":"recipients","documents":[{"id":"12125550100","doc":{"x":)" +
      deep + "}}]}]";
  // The number 1e999 is too large for a double, but it sits in an unknown member and does no harm
  // there.
  expectOnly(runPlugin(R"({"work":[{"instruction":"foo","payload":)" + deep + R"(}],"extra":1e999,)" + sites + "}"),
             {kProgress1, unknown(R"(\"foo\")")}, 1);
  expectOnly(
      runPlugin(R"({"config":{"mode":"dryRun","x":)" + deep + R"(},"work":[{"instruction":"foo"}],)" + sites + "}"),
      {kProgress1, unknown(R"(\"foo\")")}, 1);
  // The limit is passed by bracket 10001, which is at byte 10000 counted from zero.
  const auto tooDeep = runPlugin(std::string(10001, '[') + std::string(10001, ']'));
  expectOnly(tooDeep,
             {failLine("The request on stdin could not be read: nesting deeper than 10000 levels (at byte 10000)")}, 1);
  // The text before the brackets is 15 bytes long and opens two levels. So 9998 more brackets are
  // allowed and the next one, at byte 15 + 9998 = 10013, is refused.
  const auto deepConfig = runPlugin(R"({"config":{"x":)" + std::string(9999, '[') + std::string(9999, ']') + "}}");
  expectOnly(deepConfig,
             {failLine("The request on stdin could not be read: nesting deeper than 10000 levels (at byte 10013)")}, 1);
  // Here the oversized number is a setting, so the answer names the setting and its range instead
  // of calling the request unreadable.
  expectOnly(runPlugin(R"({"config":{"dailySendCap":1e400},"work":[]})"),
             {failLine("This member's settings cannot be used: `dailySendCap` must be a whole number from 1 to 2000. "
                       "A person corrects them in this member's settings; nothing was sent.")},
             1);
}

}  // namespace

namespace {

// The quotes are escaped because these tests compare raw output lines, not decoded text.
const std::string kSiteSentence =
    R"(Twilio keeps its state on the site \"twilio\", collections \"state\", \"messages\" and \"recipients\", )"
    R"(and this team's site could not be read. A person reinstalls the Twilio solution or restores the site.)";
// In a raw literal \n stays as two characters, which JSON then decodes to a line feed. The message
// is well formed, with a To: line, a blank line and a body, so it gets past the checks on its
// text.
const std::string kSms = R"({"instruction":"sms\nTo: +12125550100\n\nHello"})";

TEST(ProcessStore, AMissingSiteRefusesAndWritesNothing) {
  // The old dayKey makes the state due for a new day, so a write made before the site check would
  // show up as an extra line.
  const std::string read =
      R"({"site":"twilio","collection":"state","documents":[{"id":"poll","doc":{"dayKey":"2020-01-01"}}]})";
  const std::string messages = R"({"site":"twilio","collection":"messages","documents":[]})";
  const std::string recipients = R"({"site":"twilio","collection":"recipients","documents":[]})";
  const std::string missing = R"({"site":"twilio","collection":"messages","missing":"timeout"})";
  const std::string otherCase = R"({"site":"Twilio","collection":"recipients","documents":[]})";
  // In order: no recipients read at all, messages marked missing, a site name in the wrong case,
  // messages read twice with one of them missing, and no reads. The fourth shows that a complete
  // read doesn't make up for a missing one of the same collection.
  const std::string cases[] = {
      "[" + read + "," + messages + "]",
      "[" + read + "," + missing + "," + recipients + "]",
      "[" + read + "," + messages + "," + otherCase + "]",
      "[" + read + "," + messages + "," + recipients + "," + missing + "]",
      "null",
  };
  for (const auto& sites : cases) {
    SCOPED_TRACE(sites);
    expectOnly(runPlugin(R"({"work":[)" + kSms + R"(],"sites":)" + sites + "}"), {kProgress1, failLine(kSiteSentence)},
               1);
  }
}

TEST(ProcessStore, AReadableSiteIsNotRewrittenWhenNothingChanged) {
  // Past the site guard, the send stops at the credentials; no state line follows.
  expectOnly(runPlugin(R"({"work":[)" + kSms + "]," + kSites + "}"),
             {kProgress1,
              failLine("Twilio is not set up: accountSid has no value on this platform; no connection is bound to "
                       "this member's `twilio` slot; a person adds an API-key connection with the Twilio preset "
                       "(Account SID, API key SID, API key secret) in Team settings -\\u003e Connections and binds "
                       "it to the `twilio` slot; nothing was sent.")},
             1);
}

}  // namespace

namespace {

// Binary mode keeps the bytes as they are in the file. A file that can't be opened gives an empty
// string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ProcessExample, TheReadmeRequest) {
  const std::string request = readFile(EXAMPLES_DIR "/request.json");
  // Catches a file that is missing or empty, which would otherwise show up as a confusing mismatch
  // in the expected lines.
  ASSERT_FALSE(request.empty());
  expectOnly(runPlugin(request),
             {"{\"status\":\"twilio: 2 command(s), mode dryRun\",\"t\":\"progress\"}\n",
              failLine("1. Twilio is not set up: accountSid has no value on this platform; no connection is bound to "
                       "this member's `twilio` slot; a person adds an API-key connection with the Twilio preset "
                       "(Account SID, API key SID, API key secret) in Team settings -\\u003e Connections and binds "
                       "it to the `twilio` slot; nothing was sent.\\n\\n2. Unknown command \\\"hello\\\". The twilio "
                       "commands are: " +
                       kCommands + ".")},
             1);
}

// The harness starts the plug-in with SIGPIPE at its default and closes the reading end before
// sending any input. A process ended by that signal would be reported as 128 plus the signal's
// number, so a status of 1 means that it handled the failed write itself. Nothing can be read from
// stdout here, which leaves the status and stderr to check.
TEST(ProcessOutput, AHostThatStopsReadingGetsStatus1) {
  // Not killed by SIGPIPE, and nothing said on stderr.
  for (const std::string& input : {std::string(), std::string(R"({"work":[{"instruction":"foo"}],)" + kSites + "}"),
                                   readFile(EXAMPLES_DIR "/request.json")}) {
    SCOPED_TRACE(input);
    const auto r = runPlugin(input, stdoutReader::gone);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

}  // namespace twilio
