// Whole runs against a Twilio or media host that misbehaves: a stall past
// the time-out, a reset in the middle of a body, an answer over 8 MiB, one
// that is not JSON, 429 without end, redirects. Each fault gives its
// sentence; the lines written before it stay, the store is still flushed,
// and the result line comes last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake/records.h"
#include "run_harness.h"
#include "test_context.h"

namespace twilio {

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const std::string kOwn = "+18445551234";   // the member's number
const std::string kCell = "+14155550100";  // on the allowlist
const std::string kUnreachable = "Could not reach 127.0.0.1; try again later. Nothing was sent.";
const std::string kNotJson = "Twilio answered 200; nothing was changed.";
const std::string kMediaTail =
    "; Twilio accepts jpeg, png, gif, mp4, mp3, pdf and the other types listed in plugin-velmora. Nothing was sent.";

std::string fetchPath(const std::string& sid) { return kAccountRoot + "/Messages/" + sid + ".json"; }

// Twilio's record of an outbound message, its body padded to a length.
std::string fetched(const std::string& sid, const std::string& status, std::size_t bodyLength = 2) {
  return fake::messageRecord{.sid = sid,
                             .from = kOwn,
                             .to = kCell,
                             .body = std::string(bodyLength, 'x'),
                             .status = status,
                             .dateCreated = "Fri, 18 Dec 2026 22:00:00 +0000"}
      .json();
}

std::string config() { return R"("fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"("])"; }

// A local port that listens but never answers: whether anyone connected
// shows whether an address on it was followed.
class silentPort {
 public:
  silentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~silentPort() { ::close(fd_); }
  silentPort(const silentPort&) = delete;
  silentPort& operator=(const silentPort&) = delete;

  int port() const { return port_; }
  bool reached() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class FaultTest : public ::testing::Test {
 protected:
  // A whole run at the fake with a short time-out; waits on 429 are
  // recorded instead of slept.
  runResult go(const std::string& input, std::chrono::milliseconds timeout = 300ms) {
    endpoints where = tw.where();
    where.timeout = timeout;
    where.sleep = [this](std::chrono::seconds s) { waits.push_back(s); };
    runResult r;
    r.status = run(
        std::string_view(input),
        [&r](std::string_view line) {
          r.lines.emplace_back(line);
          return true;
        },
        [] { return kRunTime; }, where);
    return r;
  }

  fake::twilio tw;
  std::vector<std::chrono::seconds> waits;
};

// The shape every faulty run keeps: each fragment in its own line, in this
// order, and exactly one result line, the last.
void expectLines(const runResult& r, const std::vector<std::string>& fragments) {
  ASSERT_EQ(r.lines.size(), fragments.size() + 1) << ::testing::PrintToString(r.lines);
  for (std::size_t k = 0; k < fragments.size(); ++k) {
    EXPECT_THAT(r.lines[k], HasSubstr(fragments[k])) << "line " << k;
    EXPECT_THAT(r.lines[k], ::testing::Not(HasSubstr(R"("t":"result")"))) << "line " << k;
  }
  EXPECT_THAT(r.lines.back(), HasSubstr(R"("t":"result")"));
}

// Before the faulty item, a status that works and writes its log line; after
// it, "allowlist", which starts the day's counters so the poll state changes.
const std::vector<std::string> kAroundFault = {R"("t":"progress")", R"("collection":"messages","doc":{"sid":"SM1")",
                                               R"("collection":"state","doc":{)"};

std::string aroundFault(const std::string& faulty, const std::string& moreConfig = "") {
  return requestWith({"status SM1", faulty, "allowlist"}, config() + (moreConfig.empty() ? "" : "," + moreConfig));
}

// ---- Twilio's host ---------------------------------------------------------------------

TEST_F(FaultTest, EachTwilioFaultGivesItsSentenceAndTheRunStillEnds) {
  fake::answer stall = fake::json(200, fetched("SM2", "sent"));
  stall.delay = 1000ms;
  fake::answer reset = fake::json(200, fetched("SM2", "sent", 20000));
  reset.resetAfter = 100;
  const struct {
    const char* name;
    fake::answer answer;
    std::string sentence;
    std::vector<std::chrono::seconds> waits;
    std::size_t tries;
    std::chrono::milliseconds timeout;  // long where the time-out must not be what ends the call
  } cases[] = {
      {"stall past the time-out", stall, kUnreachable, {}, 1, 300ms},
      {"reset in the middle of the body", reset, kNotJson, {}, 1, 20s},
      {"not JSON", fake::json(200, "<html><body>Service Unavailable</body></html>"), kNotJson, {}, 1, 20s},
      {"429 forever",
       fake::twilioError(429, 20429, "Too Many Requests"),
       "Twilio answered 429 Too Many Requests; tried 3 times, nothing was sent. Try again later.",
       {1s, 2s},
       3,
       20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw.otherwise("GET", fetchPath("SM1"), fake::json(200, fetched("SM1", "delivered")));
    tw.otherwise("GET", fetchPath("SM2"), c.answer);
    waits.clear();
    const auto before = tw.requests("GET", fetchPath("SM2")).size();

    const auto started = std::chrono::steady_clock::now();
    const auto r = go(aroundFault("status SM2"), c.timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    EXPECT_EQ(r.status, 1);
    expectLines(r, kAroundFault);
    EXPECT_THAT(resultText(r), HasSubstr("\n\n2. " + c.sentence + "\n\n3. mode: dryRun\n"));
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(tw.requests("GET", fetchPath("SM2")).size() - before, c.tries);
  }
}

TEST_F(FaultTest, AnAnswerOverEightMebibytesIsCutAndDoesNotRead) {
  // Time enough to read 8 MiB, so that only the limit can end the read.
  constexpr std::size_t limit = 8 * 1024 * 1024;
  const std::size_t recordAroundBody = fetched("SM2", "sent", 0).size();
  tw.on("GET", fetchPath("SM2"), fake::json(200, fetched("SM2", "sent", limit - recordAroundBody)));
  const auto fits = go(requestWith({"status SM2"}, config()), 20s);
  EXPECT_EQ(fits.status, 0) << resultText(fits);
  EXPECT_THAT(resultText(fits), HasSubstr("SM2 | out | "));

  tw.otherwise("GET", fetchPath("SM1"), fake::json(200, fetched("SM1", "delivered")));
  tw.on("GET", fetchPath("SM2"), fake::json(200, fetched("SM2", "sent", limit)));
  const auto r = go(aroundFault("status SM2"), 20s);
  EXPECT_EQ(r.status, 1);
  expectLines(r, kAroundFault);
  EXPECT_THAT(resultText(r), HasSubstr("\n\n2. " + kNotJson + "\n\n3. mode: dryRun\n"));
}

// ---- media hosts ------------------------------------------------------------------------

class MediaFaultTest : public FaultTest {
 protected:
  MediaFaultTest() {
    tw.otherwise("GET", fetchPath("SM1"), fake::json(200, fetched("SM1", "delivered")));
    tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kOwn, true, true)})));
    fake::answer png = fake::json(200, std::string(1000, 'x'));
    png.contentType = "image/png";
    tw.otherwise("HEAD", "/a.png", png);
  }

  runResult mms(const std::string& address) {
    return go(aroundFault("mms\\nTo: " + kCell + "\\nMedia: " + address + "\\n\\nLook"));
  }
  std::string at(const std::string& path) const { return tw.base() + path; }
  std::string unreachable(const std::string& address) const {
    return "Refused: " + address + " answered nothing (it could not be reached)" + kMediaTail;
  }
  static fake::answer redirect(const std::string& to) {
    fake::answer a = fake::json(302, "");
    a.headers = {{"Location", to}};
    return a;
  }
};

TEST_F(MediaFaultTest, AStallOrAResetIsAHostThatCouldNotBeReached) {
  fake::answer stall = fake::json(200, "");
  stall.contentType = "image/png";
  stall.delay = 1000ms;
  tw.on("HEAD", "/slow.png", stall);
  // libcurl tries a request again when a reused connection closes unread.
  tw.otherwise("HEAD", "/reset.png", fake::dropped());
  for (const std::string path : {"/slow.png", "/reset.png"}) {
    SCOPED_TRACE(path);
    const auto r = mms(at(path));
    EXPECT_EQ(r.status, 1);
    expectLines(r, kAroundFault);
    EXPECT_THAT(resultText(r), HasSubstr("\n\n2. " + unreachable(at(path)) + "\n\n3. mode: dryRun\n"));
  }
}

TEST_F(MediaFaultTest, ARedirectToAnotherPathIsFollowed) {
  tw.on("HEAD", "/moved.png", redirect("https://localhost:" + std::to_string(tw.port()) + "/a.png"));
  const auto r = mms(at("/moved.png"));
  EXPECT_EQ(r.status, 0) << resultText(r);
  expectLines(r, kAroundFault);
  EXPECT_THAT(resultText(r), HasSubstr("\n\n2. Dry run: would send MMS"));
  EXPECT_EQ(tw.requests("HEAD", "/a.png").size(), 1u);
}

// A redirect that is not followed is the answer: the address answered 3xx.
TEST_F(MediaFaultTest, ARedirectIsFollowedOnlyWhereMediaMayComeFrom) {
  const silentPort plain;
  const std::string port = std::to_string(tw.port());
  const struct {
    const char* name;
    std::string to;
    std::string config;  // empty: the dry run of the other tests
  } cases[] = {
      {"http", "http://127.0.0.1:" + std::to_string(plain.port()) + "/a.png", ""},
      // A dry run allows any https host, but none inside this machine's networks.
      {"loopback address in a dry run", "https://127.0.0.1:" + port + "/a.png", ""},
      {"private address in a dry run", "https://10.0.0.7/a.png", ""},
      {"link-local address in a dry run", "https://[fe80::1%25lo]/a.png", ""},
      {"a host not on mediaUrlHosts in send mode", "https://127.0.0.1:" + port + "/a.png",
       R"("mode":"send","mediaUrlHosts":["localhost"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = c.config.empty() ? at("/moved.png") : "https://localhost:" + port + "/moved.png";
    tw.on("HEAD", "/moved.png", redirect(c.to));
    const auto r = c.config.empty()
                       ? mms(from)
                       : go(aroundFault("mms\\nTo: " + kCell + "\\nMedia: " + from + "\\n\\nLook", c.config));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(resultText(r), HasSubstr("\n\n2. Refused: " + from + " answered 302" + kMediaTail));
  }
  EXPECT_TRUE(tw.requests("HEAD", "/a.png").empty());
  EXPECT_FALSE(plain.reached());
}

// A name is no way around the address rules of a dry run: the address it
// resolves to is checked before any connection opens. The fake itself is
// the one local address its endpoints let through.
TEST_F(MediaFaultTest, ANameThatResolvesToThisMachineIsNeverConnectedTo) {
  const silentPort local;
  const std::string named = "https://localhost:" + std::to_string(local.port()) + "/a.png";
  const struct {
    const char* name;
    std::string address;
  } cases[] = {
      {"written in the text", named},
      {"a redirect's target", at("/moved.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw.on("HEAD", "/moved.png", redirect(named));
    const auto r = mms(c.address);
    EXPECT_EQ(r.status, 1);
    expectLines(r, kAroundFault);
    EXPECT_THAT(resultText(r), HasSubstr("\n\n2. " + unreachable(c.address) + "\n\n3. mode: dryRun\n"));
  }
  EXPECT_FALSE(local.reached());
  EXPECT_EQ(tw.requests("HEAD", "/moved.png").size(), 1u);
}

TEST_F(MediaFaultTest, TheFragmentStaysOutOfTheRequest) {
  const auto r = mms(at("/a.png#part\\u0001two"));
  EXPECT_EQ(r.status, 0) << resultText(r);
  const auto asked = tw.requests("HEAD", "/a.png");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "");
}

// ---- a poll whose two stages fail -------------------------------------------------------

TEST_F(FaultTest, APollWhoseDeliveryStageAndListingFailKeepsWhatItReadAndItsState) {
  const auto logged = [](const std::string& sid, const std::string& created) {
    return R"({"id":")" + sid + R"(","doc":{"sid":")" + sid + R"(","direction":"out","to":")" + kCell +
           R"(","from":")" + kOwn + R"(","status":"sent","created":")" + created + R"("}})";
  };
  const std::string sites = siteReads(
      R"({"id":"poll","doc":{"lastPollAt":"2026-12-18T23:00:00Z"}},{"id":"setup","doc":{"checkedAt":"2026-12-18T23:59:00Z"}})",
      logged("SMa", "2026-12-18T20:00:00Z") + "," + logged("SMb", "2026-12-18T21:00:00Z"), "");
  tw.on("GET", fetchPath("SMa"), fake::json(200, fetched("SMa", "delivered")));
  fake::answer stall = fake::json(200, fetched("SMb", "delivered"));
  stall.delay = 1000ms;
  tw.on("GET", fetchPath("SMb"), stall);
  tw.otherwise("GET", kNumbersPath, fake::json(200, R"({"incoming_phone_numbers":[)"));

  const auto r = go(requestWithSites({"poll"}, R"("sendAllowlist":[")" + kCell + R"("])", sites));

  EXPECT_EQ(r.status, 1);
  expectLines(
      r, {R"("t":"progress")", R"("collection":"messages","doc":{"sid":"SMa")",
          "poll: reading delivery status failed: " + kUnreachable, "poll: listing inbound texts failed: " + kNotJson});
  // Nothing was listed, so the last poll stays the last one that listed
  // everything: the poll state did not change and is not written.
  EXPECT_EQ(resultText(r),
            "Poll failed: reading delivery status: " + kUnreachable + " listing inbound texts: " + kNotJson);
  EXPECT_THAT(tw.requests("GET", kAccountRoot + "/Messages.json"), IsEmpty());
}

}  // namespace

}  // namespace twilio
