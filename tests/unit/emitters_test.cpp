#include <gtest/gtest.h>

#include "protocol.h"

namespace {

class Emitters : public ::testing::Test {
 protected:
  std::string out;
  plugin p{[this](std::string_view line) { out += line; },
           settings{},
           credentials{},
           store{},
           client("", "", "", endpoints{}),
           [] { return timePoint{}; },
           {},
           false,
           {}};
};

TEST_F(Emitters, LinesHaveTheirMembersInByteOrder) {
  p.progress("a <b>");
  p.fail("no & more");
  json::Value payload = json::Value::object();
  payload.set("to", json::Value::string("+1"));
  payload.set("dryRun", json::Value::boolean(true));
  p.publish("sent", payload);
  p.sitePut("messages", "SM1", json::Value::object());
  p.siteDelete("messages", "SM1");
  EXPECT_EQ(out,
            "{\"status\":\"a \\u003cb\\u003e\",\"t\":\"progress\"}\n"
            "{\"error\":\"no \\u0026 more\",\"ok\":false,\"t\":\"result\"}\n"
            "{\"payload\":{\"dryRun\":false,\"to\":\"+1\"},\"t\":\"publish\",\"type\":\"sent\"}\n"
            "{\"collection\":\"messages\",\"doc\":{},\"id\":\"SM1\",\"site\":\"twilio\",\"t\":\"site.put\"}\n"
            "{\"collection\":\"messages\",\"id\":\"SM1\",\"site\":\"twilio\",\"t\":\"site.delete\"}\n");
}

TEST_F(Emitters, EachLineIsOneWrite) {
  std::vector<std::string> writes;
  p.out = [&](std::string_view bytes) { writes.emplace_back(bytes); };
  p.progress("x");
  p.publish("received", json::Value::object());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], "{\"payload\":{\"dryRun\":false},\"t\":\"publish\",\"type\":\"received\"}\n");
}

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
    json::Value payload;
    ASSERT_FALSE(json::parse(c.payload, payload));
    EXPECT_EQ(instructionText(c.instruction, payload), c.want) << c.payload;
  }
  EXPECT_EQ(instructionText(std::nullopt, json::Value()), "");
}

TEST(ReadConnection, Slots) {
  struct testCase {
    const char* connections;
    bool bound;
    const char* accountSid;
    const char* apiKeySecret;
  };
  const testCase cases[] = {
      {R"({})", false, "", ""},
      {R"({"twilio":{"kind":"k","preset":"p","fields":{"accountSid":" AC1\n","apiKeySid":"SK","apiKeySecret":"\u00a0s "}}})",
       true, "AC1", "s"},
      {R"({"twilio":{}})", true, "", ""},
      {R"({"twilio":{"fields":null}})", true, "", ""},
      {R"({"twilio":{"Fields":{"accountSid":"AC1"}}})", true, "AC1", ""},
      {R"({"twilio":{"fields":{"accountSid":1}}})", false, "", ""},
      {R"({"twilio":{"kind":5}})", false, "", ""},
      {R"({"twilio":[]})", false, "", ""},
      {R"({"twilio":null})", true, "", ""},
      {R"({"other":{"fields":{"accountSid":"AC1"}}})", false, "", ""},
  };
  for (const auto& c : cases) {
    json::Map connections;
    ASSERT_FALSE(json::decode(c.connections, connections)) << c.connections;
    const credentials got = readConnection(connections);
    EXPECT_EQ(got.bound, c.bound) << c.connections;
    EXPECT_EQ(got.accountSid, c.accountSid) << c.connections;
    EXPECT_EQ(got.apiKeySecret, c.apiKeySecret) << c.connections;
  }
}

}  // namespace
