// The request as it is read: instruction texts, the connection in the slot
// `twilio`, and raw members that stay slices of the bytes read.
#include "protocol/request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/run.h"
#include "protocol/stdio.h"
#include "settings/settings.h"

namespace twilio {

namespace {

// Whether a view lies inside the text it was read from.
bool within(std::string_view part, std::string_view whole) {
  // Compares addresses, not characters, so equal text that was copied elsewhere fails. An empty
  // part fails as well, which keeps an empty view from passing as a slice of anything.
  return !part.empty() && part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The item's own instruction wins whenever it is present, even as empty text; the payload is
// consulted for nullopt alone. A payload that is not an object, or whose `instruction` is not
// text, yields empty text and no error.
TEST(InstructionText, Sources) {
  struct testCase {
    std::optional<std::string> instruction;
    const char* payload;
    std::string want;
  };
  const testCase cases[] = {
      {"poll", R"({"instruction":"list"})", "poll"},
      {"", R"({"instruction":"list"})", ""},
      {std::nullopt, R"({"instruction":"list"})", "list"},
      {std::nullopt, R"({"INSTRUCTION":"list","instruction":"poll"})", "poll"},
      {std::nullopt, R"({"other":1})", ""},
      {std::nullopt, R"({"instruction":null})", ""},
      {std::nullopt, R"({"instruction":["list"]})", ""},
      {std::nullopt, R"("list")", ""},
      {std::nullopt, "null", ""},
  };
  for (const auto& c : cases) {
    json::raw payload;
    ASSERT_TRUE(json::decode(c.payload, payload)) << c.payload;
    EXPECT_EQ(instructionText(c.instruction, payload), c.want) << c.payload;
  }
  // A default raw was never decoded, unlike the payload `null` above, and must give empty text
  // too.
  EXPECT_EQ(instructionText(std::nullopt, json::raw{}), "");
}

TEST(ReadConnection, Slots) {
  struct testCase {
    const char* connections;
    bool bound;
    const char* accountSid;
    const char* apiKeySid;
    const char* apiKeySecret;
  };
  const testCase cases[] = {
      {R"({})", false, "", "", ""},
      {R"({"twilio":{"kind":"k","preset":"p","fields":{"accountSid":" AC1\n","apiKeySid":"SK","apiKeySecret":"\u00a0s "}}})",
       true, "AC1", "SK", "s"},
      {R"({"twilio":{}})", true, "", "", ""},
      {R"({"twilio":{"fields":null}})", true, "", "", ""},
      {R"({"twilio":{"Fields":{"accountSid":"AC1"}}})", true, "AC1", "", ""},
      {R"({"twilio":{"fields":{"AccountSid":"AC1"}}})", true, "", "", ""},
      {R"({"twilio":{"fields":{"accountSid":1}}})", false, "", "", ""},
      {R"({"twilio":{"kind":5}})", false, "", "", ""},
      {R"({"twilio":[]})", false, "", "", ""},
      {R"({"twilio":null})", true, "", "", ""},
      {R"({"other":{"fields":{"accountSid":"AC1"}}})", false, "", "", ""},
      {R"({"Twilio":{"fields":{"accountSid":"AC1"}}})", false, "", "", ""},
      // A slot named twice holds its later value alone.
      {R"({"twilio":{"fields":{"accountSid":"AC1"}},"twilio":{"kind":"k"}})", true, "", "", ""},
      // A record member named twice merges; so does a map member.
      {R"({"twilio":{"fields":{"accountSid":"AC1"},"fields":{"apiKeySid":"SK","accountSid":"AC2"}}})", true, "AC2",
       "SK", ""},
  };
  for (const auto& c : cases) {
    json::rawMap connections;
    ASSERT_TRUE(json::decode(c.connections, connections)) << c.connections;
    const credentials got = readConnection(connections);
    EXPECT_EQ(got.bound, c.bound) << c.connections;
    EXPECT_EQ(got.accountSid, c.accountSid) << c.connections;
    EXPECT_EQ(got.apiKeySid, c.apiKeySid) << c.connections;
    EXPECT_EQ(got.apiKeySecret, c.apiKeySecret) << c.connections;
  }
}

// The second `connections` object adds its slots to those of the first, so `twilio` survives; it
// would be lost if the later object replaced the earlier one.
TEST(ReadConnection, ConnectionsNamedTwiceMerge) {
  const std::string input =
      R"({"connections":{"twilio":{"fields":{"accountSid":"AC1"}}},"connections":{"other":{}},"config":null})";
  request req;
  ASSERT_TRUE(json::decode(input, req));
  const credentials got = readConnection(req.connections);
  EXPECT_TRUE(got.bound);
  EXPECT_EQ(got.accountSid, "AC1");

  // req still holds the first input's slots here, so this shows that null empties the map instead
  // of leaving it as it was.
  ASSERT_TRUE(json::decode(R"({"connections":null})", req));
  EXPECT_FALSE(readConnection(req.connections).bound);
}

TEST(RequestReading, RawMembersStaySlicesOfTheInput) {
  // A named string, since req keeps views into it and must not be used after it is gone. The key
  // `Work` is matched without regard to case, and `unknown` is skipped.
  const std::string input =
      R"({"Work":[{"instruction":null,"payload":{"instruction":"poll"}},{"instruction":"list"}],)"
      R"("config":{"mode":"send","sendAllowlist":["+18445550001"]},)"
      R"("sites":[{"site":"twilio","collection":"recipients","documents":[{"id":"1","doc":{"status":"active"}}]}],)"
      R"("connections":{"twilio":{"fields":{"accountSid":"AC1"}}},"unknown":[1,{"x":2}]})";
  request req;
  const auto read = json::decode(input, req);
  ASSERT_TRUE(read) << read.error().message();

  std::vector<std::string> texts;
  EXPECT_EQ(req.work.size(), 2u);
  EXPECT_TRUE(within(req.work.text, input));
  // The items are handed over one at a time; with true returned, the walk goes on to the next one.
  req.work.forEach([&](const workItem& item) {
    // The second item has no payload, so there is no slice to check.
    if (!item.payload.absent()) {
      EXPECT_TRUE(within(item.payload.text(), input));
    }
    texts.push_back(instructionText(item.instruction, item.payload));
    return true;
  });
  // The first item has a null instruction and falls back to its payload's "poll"; the second names
  // "list" itself.
  EXPECT_EQ(texts, (std::vector<std::string>{"poll", "list"}));

  // One `config` in the input makes one slice in objects; find searches it and returns the value
  // as written, quotes included.
  ASSERT_EQ(req.config.objects.size(), 1u);
  EXPECT_TRUE(within(req.config.objects[0], input));
  const json::raw mode = req.config.find("mode");
  EXPECT_EQ(mode.text(), R"("send")");
  EXPECT_TRUE(within(mode.text(), input));
  // Asserted first, as the next line dereferences the result.
  ASSERT_TRUE(parseSettings(req.config));
  EXPECT_EQ(name(parseSettings(req.config)->mode), "send");

  ASSERT_EQ(req.sites.size(), 1u);
  EXPECT_EQ(req.sites[0].documents.size(), 1u);
  req.sites[0].documents.forEach([&](const siteDoc& d) {
    EXPECT_EQ(d.doc.text(), R"({"status":"active"})");
    EXPECT_TRUE(within(d.doc.text(), input));
    EXPECT_TRUE(within(d.id.token, input));
    return true;
  });
  EXPECT_TRUE(within(req.connections.find("twilio").text(), input));
}

// Lists kept raw are still checked by decode, so a bad item deep inside fails the whole request up
// front. The message starts with a path of keys and zero-based positions: the second work item is
// `work.1`, and its bad `instruction` gives `work.1.instruction`.
TEST(RequestReading, WrongTypesInsideRawListsAreFoundWhenRead) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"work":[{"instruction":"a"},{"instruction":5}]})", "work.1.instruction: cannot read a number as text"},
      {R"({"sites":[{"documents":[{"id":"x"},{"id":[]}]}]})", "sites.0.documents.1.id: cannot read a list as text"},
      {R"({"sites":[{"total":1.5}]})", "sites.0.total: cannot read a number as a whole number"},
      {R"({"config":[]})", "config: cannot read a list as an object"},
      {R"({"work":{}})", "work: cannot read an object as a list"},
  };
  for (const auto& c : cases) {
    request req;
    const auto read = json::decode(c.input, req);
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error().message(), c.message) << c.input;
  }
}

TEST(RequestReading, NestingUpToTenThousandLevels) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The request and its config take two levels; a work item's payload three.
  const std::string deepConfig =
      R"({"config":{"x":)" + nested(9990) + R"(},"work":[{"payload":)" + nested(9997) + "}]}";
  // config reaches 2 + 9990 = 9992 levels and the payload 3 + 9997 = 10000, which is exactly the
  // limit and is accepted.
  request req;
  auto read = json::decode(deepConfig, req);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(parseSettings(req.config));

  json::raw value;
  EXPECT_TRUE(json::decode(nested(10000), value));
  // The offset in the message is zero-based: the 10001st bracket stands at byte 10000.
  read = json::decode(nested(10001), value);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "nesting deeper than 10000 levels (at byte 10000)");
  // 2 + 9999 = 10001 levels, one too many. Depth counts from the outermost object, although `x` is
  // kept raw, and the excess is reported as a syntax error, not as a wrong type.
  read = json::decode(R"({"config":{"x":)" + nested(9999) + "}}", req);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().syntax);
}

// ---- standard input ---------------------------------------------------------

std::string pattern(std::size_t size) {
  // The letters start again after z, so a lost or repeated block shifts what follows unless its
  // length is a multiple of 26; a block of 65536 bytes shifts it by 16 letters.
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(InputBuffer, ReadsAPipeToItsEnd) {
  // No bytes, one byte, the usual Linux pipe capacity of 65536, and a size that needs several
  // fills of such a pipe.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{300'001}}) {
    SCOPED_TRACE(size);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string sent = pattern(size);
    // A pipe holds a limited amount, so writing 300001 bytes on the reading thread could block for
    // good. The thread closes its end even after a failed write; without that the reader would
    // wait forever for the end of input. It borrows fds and sent, so it must be joined before they
    // go.
    std::thread writer([&] {
      for (std::size_t at = 0; at < sent.size();) {
        // write may take fewer bytes than it was offered, hence the loop from the position
        // reached.
        const ssize_t n = ::write(fds[1], sent.data() + at, sent.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    // Reading comes before the join: a writer stopped on a full pipe can finish only once its
    // bytes are drained.
    const auto got = inputBuffer::readAll(fds[0]);
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(got) << got.error().reason;
    EXPECT_EQ(got->bytes(), sent);
  }
}

TEST(InputBuffer, ReadsAFile) {
  // Closing a tmpfile also deletes it, and the pointer does so on every way out of the test.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(file);
  const std::string sent = pattern(200'000);
  ASSERT_EQ(std::fwrite(sent.data(), 1, sent.size(), file.get()), sent.size());
  // readAll works on the descriptor, below stdio's buffer, so unflushed bytes would be missing
  // from what it reads.
  ASSERT_EQ(std::fflush(file.get()), 0);
  // Writing left the file offset at the end, where a read would find nothing.
  ASSERT_EQ(::lseek(::fileno(file.get()), 0, SEEK_SET), 0);
  const auto got = inputBuffer::readAll(::fileno(file.get()));
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_EQ(got->bytes(), sent);
}

TEST(InputBuffer, AnUnreadableInputEndsTheRun) {
  // -1 is no valid descriptor, so the read fails and the system's text for that error becomes the
  // reason.
  const auto got = inputBuffer::readAll(-1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason, "Bad file descriptor");

  std::vector<std::string> lines;
  // run also takes the read error in place of an input. It then emits a single result line,
  // newline included, through the callback and returns 1; the fixed clock keeps the outcome from
  // depending on the time.
  const int status = run(
      got.error(),
      [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      },
      [] { return timePoint{}; });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"{\"error\":\"The request on stdin could not be read: Bad file "
                                            "descriptor\",\"ok\":false,\"t\":\"result\"}\n"});
}

}  // namespace

}  // namespace twilio
