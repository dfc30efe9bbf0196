// The emitters: one JSON object per line, members in byte order, one write
// per line, and nothing more once a write failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output.h"

namespace twilio {

namespace {

// Keeps every write; fails (and keeps nothing) from write number failFrom on.
struct recordingSink {
  std::vector<std::string> writes;
  int calls = 0;
  int failFrom = -1;

  output::sink sink() {
    return [this](std::string_view bytes) {
      const int call = calls++;
      if (failFrom >= 0 && call >= failFrom) return false;
      writes.emplace_back(bytes);
      return true;
    };
  }
};

TEST(Emitters, LinesHaveTheirMembersInByteOrder) {
  recordingSink s;
  output out(s.sink());
  out.progress("a <b>");
  out.fail("no & more");
  out.succeed("done\n", true);
  out.publish("sent", json::object().set("to", "+1").set("dryRun", true));
  out.sitePut("messages", "SM1", "{}");
  out.siteDelete("messages", "SM1");
  EXPECT_EQ(s.writes,
            (std::vector<std::string>{
                "{\"status\":\"a \\u003cb\\u003e\",\"t\":\"progress\"}\n",
                "{\"error\":\"no \\u0026 more\",\"ok\":false,\"t\":\"result\"}\n",
                "{\"ok\":true,\"output\":\"done\\n\",\"quiet\":true,\"t\":\"result\"}\n",
                "{\"payload\":{\"dryRun\":false,\"to\":\"+1\"},\"t\":\"publish\",\"type\":\"sent\"}\n",
                "{\"collection\":\"messages\",\"doc\":{},\"id\":\"SM1\",\"site\":\"twilio\",\"t\":\"site.put\"}\n",
                "{\"collection\":\"messages\",\"id\":\"SM1\",\"site\":\"twilio\",\"t\":\"site.delete\"}\n",
            }));
  EXPECT_FALSE(out.broken());
}

TEST(Emitters, EachLineIsOneWrite) {
  recordingSink s;
  output out(s.sink());
  out.progress("x");
  out.publish("received", json::object());
  out.sitePut("recipients", "14155550100", R"({"status":"opted-out"})");
  ASSERT_EQ(s.writes.size(), 3u);
  EXPECT_EQ(s.writes[1], "{\"payload\":{\"dryRun\":false},\"t\":\"publish\",\"type\":\"received\"}\n");
  EXPECT_EQ(s.writes[2],
            "{\"collection\":\"recipients\",\"doc\":{\"status\":\"opted-out\"},\"id\":\"14155550100\","
            "\"site\":\"twilio\",\"t\":\"site.put\"}\n");
}

TEST(Emitters, PublishAlwaysSaysItIsNoDryRun) {
  recordingSink s;
  output out(s.sink());
  out.publish("optout", json::object().set("dryRun", true).set("from", "+1").set("dryRun", "yes"));
  ASSERT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.writes[0], "{\"payload\":{\"dryRun\":false,\"from\":\"+1\"},\"t\":\"publish\",\"type\":\"optout\"}\n");
}

// A result line built piece by piece is the line of the whole text: the
// pieces are escaped a part at a time, cut where a character begins, so a
// character or an invalid byte at a cut comes out as it would whole.
TEST(Emitters, AResultLineBuiltInPiecesIsTheLineOfTheWholeText) {
  std::string big;
  while (big.size() < 300'000) big += "é<\xff\xe2\x82 \xf0\x9f\x98\x80\n";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"one"},
      {"1. done", "\n\n", "2. ", big, "\n\n", std::string(70'000, '\x80') + "tail"},
  };
  for (const auto& pieces : cases) {
    std::string whole;
    for (const auto& piece : pieces) whole += piece;
    for (const bool ok : {true, false}) {
      SCOPED_TRACE(testing::Message() << pieces.size() << " pieces, ok " << ok);
      recordingSink built, expected;
      output byPieces(built.sink()), atOnce(expected.sink());
      resultLine line;
      for (const auto& piece : pieces) line.append(piece);
      if (ok) {
        byPieces.succeed(std::move(line), true);
        atOnce.succeed(std::string_view(whole), true);
      } else {
        byPieces.fail(std::move(line));
        atOnce.fail(std::string_view(whole));
      }
      ASSERT_EQ(built.writes.size(), 1u);
      EXPECT_TRUE(built.writes == expected.writes);
    }
  }
}

TEST(Emitters, AFailedWriteStopsEveryLaterLine) {
  for (int failFrom : {0, 1, 2}) {
    SCOPED_TRACE(failFrom);
    recordingSink s;
    s.failFrom = failFrom;
    output out(s.sink());
    out.progress("one");
    out.sitePut("state", "poll", "{}");
    out.succeed("three", false);
    out.fail("four");
    EXPECT_TRUE(out.broken());
    EXPECT_EQ(s.writes.size(), static_cast<std::size_t>(failFrom));
    // The sink is not asked again once a write failed.
    EXPECT_EQ(s.calls, failFrom + 1);
  }
}

}  // namespace

}  // namespace twilio
