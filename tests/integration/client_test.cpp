// The Twilio client against the local fake: retries, failure sentences,
// reading answers, paging, paths, and the transport's promises.
#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_twilio.h"
#include "fake/records.h"

namespace twilio {

namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* accountSid = "AC0123";
constexpr const char* keySid = "SKkey0123";
constexpr const char* keySecret = "s3cretValue";
const std::string accountRoot = "/2010-04-01/Accounts/AC0123";
const std::string messagesPath = accountRoot + "/Messages.json";
const std::string accountPathJson = accountRoot + ".json";
const std::string balancePath = accountRoot + "/Balance.json";

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    c.sleep = [this](seconds s) { waits.push_back(s); };
  }

  // A client with other endpoints or account, sharing the recorded waits.
  client other(std::string account, endpoints where) {
    client made(std::move(account), keySid, keySecret, std::move(where));
    made.sleep = [this](seconds s) { waits.push_back(s); };
    return made;
  }

  fake::twilio tw;
  client c{accountSid, keySid, keySecret, tw.where()};
  std::vector<seconds> waits;
};

// A page of the messages SM<from> to SM<from + count - 1>; no next page when
// next is empty.
std::string messagesJson(int from, int count, const std::string& next) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i)
    records.push_back(fake::messageRecord{.sid = "SM" + std::to_string(from + i), .accountSid = accountSid}.json());
  return fake::listPage("messages", messagesPath, records,
                        next.empty() ? std::nullopt : std::optional<std::string>(next));
}

std::vector<std::string> sids(const std::vector<message>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.Sid);
  return out;
}

// The failed call behind an error, or nullptr when the call succeeded or
// failed in another way.
template <class T>
const apiError* failure(const expected<T>& got) {
  return got ? nullptr : got.error().api();
}

// Only whether the call failed, and how.
template <class T>
outcome outcomeOf(const expected<T>& got) {
  if (got) return {};
  return got.error();
}

// ---- sentences --------------------------------------------------------------------

TEST(ApiErrorSentence, EveryCase) {
  auto made = [](auto fill) {
    apiError e;
    fill(e);
    return e;
  };
  const std::string docs = "https://www.twilio.com/docs/api/errors/";
  const struct {
    apiError error;
    std::string sentence;
  } cases[] = {
      {made([](apiError& e) { e.Unreachable = true, e.Host = "api.twilio.com", e.Status = 401; }),
       "Could not reach api.twilio.com; try again later. Nothing was sent."},
      {made([](apiError& e) { e.Status = 401, e.Code = 20003, e.Message = "Authenticate", e.Perm = "/p"; }),
       "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` slot "
       "(401). A person replaces them in that connection in Team settings -> Connections, or makes a new key."},
      {made([](apiError& e) { e.Status = 403, e.Code = 20003, e.Perm = "/twilio/iam/accounts/read"; }),
       "Twilio refused the request (403): the API key lacks the permission /twilio/iam/accounts/read. A person adds "
       "it to the restricted key in the Twilio Console."},
      {made([&](apiError& e) {
         e.Status = 403, e.Code = 20003, e.Message = "Permission Denied", e.Docs = docs + "20003";
       }),
       "Twilio answered 403 with 20003: Permission Denied. https://www.twilio.com/docs/api/errors/20003"},
      {made([](apiError& e) { e.Status = 403; }), "Twilio answered 403; nothing was changed."},
      {made([](apiError& e) { e.Status = 429, e.Tries = 3; }),
       "Twilio answered 429 Too Many Requests; tried 3 times, nothing was sent. Try again later."},
      {made([&](apiError& e) {
         e.Status = 400, e.Code = 21211, e.Message = "Invalid 'To' Phone Number.", e.Docs = docs + "21211";
       }),
       "Twilio answered 400 with 21211: Invalid 'To' Phone Number. https://www.twilio.com/docs/api/errors/21211"},
      {made([&](apiError& e) { e.Status = 400, e.Code = 1, e.Message = "Twice..", e.Docs = docs + "1"; }),
       "Twilio answered 400 with 1: Twice.. https://www.twilio.com/docs/api/errors/1"},
      {made([](apiError& e) { e.Status = 400, e.Code = 21610, e.Message = "Unsubscribed"; }),
       "Twilio answered 400 with 21610: Unsubscribed. https://www.twilio.com/docs/api/errors/21610"},
      {made([](apiError& e) { e.Status = 500; }), "Twilio answered 500; nothing was changed."},
      {made([](apiError& e) { e.Status = 200, e.Message = "an answer that is not JSON"; }),
       "Twilio answered 200; nothing was changed."},
  };
  for (const auto& t : cases) EXPECT_EQ(sentence(t.error), t.sentence);
}

// ---- retries on 429 -----------------------------------------------------------------

TEST_F(ClientTest, A429ThenSuccessWaitsOneSecond) {
  tw.on("GET", accountPathJson, fake::twilioError(429, 20429, "Too Many Requests"));
  tw.on("GET", accountPathJson, fake::json(200, fake::accountRecord{.sid = accountSid}.json()));
  const auto got = c.fetchAccount();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Status, "active");
  EXPECT_THAT(waits, ElementsAre(seconds(1)));
  EXPECT_EQ(tw.requests().size(), 2u);
}

TEST_F(ClientTest, Three429sGiveUpAfterWaitingOneAndTwoSeconds) {
  tw.otherwise("GET", accountPathJson, fake::twilioError(429, 20429, "Too Many Requests"));
  const auto got = c.fetchAccount();
  ASSERT_NE(failure(got), nullptr);
  EXPECT_EQ(failure(got)->Status, 429);
  EXPECT_EQ(failure(got)->Tries, 3);
  EXPECT_EQ(failure(got)->Perm, "");
  EXPECT_EQ(sentence(*failure(got)),
            "Twilio answered 429 Too Many Requests; tried 3 times, nothing was sent. Try again later.");
  EXPECT_THAT(waits, ElementsAre(seconds(1), seconds(2)));
  EXPECT_EQ(tw.requests().size(), 3u);
}

TEST_F(ClientTest, A429ThenNoAnswerStopsUnreachable) {
  // Closing after the 429 makes the second try open a new connection, on
  // which the drop is a plain failure rather than a stale connection.
  fake::answer busy = fake::twilioError(429, 20429, "Too Many Requests");
  busy.headers = {{"Connection", "close"}};
  tw.on("GET", accountPathJson, busy);
  tw.otherwise("GET", accountPathJson, fake::dropped());
  const auto got = c.fetchAccount();
  ASSERT_NE(failure(got), nullptr);
  EXPECT_TRUE(failure(got)->Unreachable);
  EXPECT_EQ(failure(got)->Status, 0);
  EXPECT_EQ(failure(got)->Perm, "");
  EXPECT_EQ(failure(got)->Host, "127.0.0.1");
  EXPECT_EQ(sentence(*failure(got)), "Could not reach 127.0.0.1; try again later. Nothing was sent.");
  EXPECT_THAT(waits, ElementsAre(seconds(1)));
  EXPECT_EQ(tw.requests().size(), 2u);
}

// ---- failed answers -------------------------------------------------------------------

TEST_F(ClientTest, FailedAnswersGiveTheirSentences) {
  fake::answer html = fake::json(500, "<html><body>Internal error</body></html>");
  html.contentType = "text/html";
  fake::answer bare403 = fake::json(403, "");
  const struct {
    const char* name;
    fake::answer answer;
    bool namesPermission;
    std::int64_t code;
    std::string message;
    std::string sentence;
  } cases[] = {
      {"404 with code", fake::twilioError(404, 20404, "The requested resource /x was not found."), true, 20404,
       "The requested resource /x was not found.",
       "Twilio answered 404 with 20404: The requested resource /x was not found. "
       "https://www.twilio.com/docs/api/errors/20404"},
      {"500 html", html, true, 0, "", "Twilio answered 500; nothing was changed."},
      {"403 with permission", fake::twilioError(403, 20003, "Permission Denied"), true, 20003, "Permission Denied",
       "Twilio refused the request (403): the API key lacks the permission /twilio/iam/accounts/read. A person adds "
       "it to the restricted key in the Twilio Console."},
      {"403 without permission", fake::twilioError(403, 20003, "Permission Denied"), false, 20003, "Permission Denied",
       "Twilio answered 403 with 20003: Permission Denied. https://www.twilio.com/docs/api/errors/20003"},
      {"403 bare", bare403, false, 0, "", "Twilio answered 403; nothing was changed."},
      {"401 with code", fake::twilioError(401, 20003, "Authenticate"), true, 20003, "Authenticate",
       "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` slot "
       "(401). A person replaces them in that connection in Team settings -> Connections, or makes a new key."},
      {"401 html", fake::json(401, "<html>no</html>"), false, 0, "",
       "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` slot "
       "(401). A person replaces them in that connection in Team settings -> Connections, or makes a new key."},
      {"code as text", fake::json(400, R"({"code":"21211","message":"Invalid"})"), true, 0, "",
       "Twilio answered 400; nothing was changed."},
      {"code beyond 32 bits", fake::twilioError(400, 3000000000, "Big code."), true, 3000000000, "Big code.",
       "Twilio answered 400 with 3000000000: Big code. https://www.twilio.com/docs/api/errors/3000000000"},
      {"message naming the key", fake::twilioError(400, 21211, "Key SKkey0123 (secret s3cretValue) is wrong"), true,
       21211, "Key [redacted] (secret [redacted]) is wrong",
       "Twilio answered 400 with 21211: Key [redacted] (secret [redacted]) is wrong. "
       "https://www.twilio.com/docs/api/errors/21211"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string& path = t.namesPermission ? accountPathJson : balancePath;
    tw.on("GET", path, t.answer);
    // fetchAccount names a permission, fetchBalance none.
    const outcome got = t.namesPermission ? outcomeOf(c.fetchAccount()) : outcomeOf(c.fetchBalance());
    ASSERT_FALSE(got);
    const apiError* error = got.error().api();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(got.error().message(), t.sentence);
    EXPECT_EQ(error->Status, t.answer.status);
    EXPECT_EQ(error->Code, t.code);
    EXPECT_EQ(error->Message, t.message);
    EXPECT_EQ(error->Perm, t.namesPermission ? "/twilio/iam/accounts/read" : "");
    EXPECT_EQ(error->Host, "127.0.0.1");
    EXPECT_EQ(sentence(*error), t.sentence);
    EXPECT_THAT(sentence(*error), Not(HasSubstr(keySid)));
    EXPECT_THAT(sentence(*error), Not(HasSubstr(keySecret)));
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(ClientTest, SuccessfulAnswersThatDoNotReadAreNotJson) {
  const std::string path = accountRoot + "/Messages/SM1.json";
  for (const char* body :
       {"not json", "<html></html>", "", R"({"sid":"SM1","num_segments":1})", R"({"sid":"SM1","error_code":"30003"})",
        R"({"sid":"SM1","error_code":1.5})", R"(["sid"])"}) {
    SCOPED_TRACE(body);
    tw.on("GET", path, fake::json(200, body));
    const auto got = c.fetchMessage("SM1");
    ASSERT_NE(failure(got), nullptr);
    EXPECT_EQ(failure(got)->Status, 200);
    EXPECT_EQ(failure(got)->Message, "an answer that is not JSON");
    EXPECT_EQ(failure(got)->Perm, "");
    EXPECT_EQ(sentence(*failure(got)), "Twilio answered 200; nothing was changed.");
  }
}

TEST_F(ClientTest, ReadsAMessageByTheReadingRules) {
  tw.on("POST", messagesPath, fake::json(201, R"({"SID":"SM9","Direction":"outbound-api","from":"+15550001111",
      "to":"+15550002222","body":"hi","status":"queued","num_segments":"1","num_media":"0","price":null,
      "price_unit":"USD","error_code":null,"error_message":null,"date_created":"Tue, 02 Jan 2024 15:04:05 +0000",
      "date_updated":"Tue, 02 Jan 2024 15:04:05 +0000","date_sent":null,"unknown":{"x":[1,2]}})"));
  const auto got = c.sendMessage({{"To", {"+15550002222"}}, {"Body", {"hi"}}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Sid, "SM9");
  EXPECT_EQ(got->Direction, "outbound-api");
  EXPECT_EQ(got->NumSegments, "1");
  EXPECT_FALSE(got->Price);
  EXPECT_FALSE(got->ErrorCode);
  EXPECT_FALSE(got->DateSent);
  EXPECT_EQ(got->date(), "2024-01-02T15:04:05Z");
}

TEST_F(ClientTest, TwilioTextsNeverCarryTheKey) {
  tw.on("GET", accountRoot + "/Messages/SM1.json",
        fake::json(200, R"({"sid":"SM1","body":"s3cretValue and SKkey0123","error_message":"SKkey0123s3cretValue",)"
                        R"("price":"s3cretValue","to":"s3cret"})"));
  const auto got = c.fetchMessage("SM1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Body, "[redacted] and [redacted]");
  EXPECT_EQ(got->ErrorMessage, "[redacted][redacted]");
  EXPECT_EQ(got->Price, "[redacted]");
  EXPECT_EQ(got->To, "s3cret");
}

// Twilio's words may echo the request: its Authorization header (the
// base64 of the key SID, ":" and the secret), or an address or a form that
// holds the key and the secret percent-escaped. No form of them stays.
TEST_F(ClientTest, EchoedCredentialsAreRedactedInEveryForm) {
  const std::string secret = "s3cret/Value+=&x y";
  client echoing(accountSid, keySid, secret, tw.where());
  // {h} is the Authorization header as the fake received it, {b} its
  // base64 alone without the padding.
  std::string echo;
  tw.fallback([&echo](const fake::request& r) -> std::optional<fake::answer> {
    const std::string header = r.header("Authorization");
    std::string base = header.substr(header.find(' ') + 1);
    base.erase(base.find_last_not_of('=') + 1);
    std::string said = echo;
    for (const auto& [mark, with] : {std::pair{std::string("{h}"), header}, std::pair{std::string("{b}"), base}})
      if (const auto at = said.find(mark); at != std::string::npos) said.replace(at, mark.size(), with);
    if (r.path == balancePath) return fake::twilioError(400, 20001, said);
    return fake::json(200, R"({"sid":"SM1","body":")" + said + R"("})");
  });
  const struct {
    std::string echo;
    std::string redacted;
  } cases[] = {
      {"Authorization: {h} is not valid", "Authorization: Basic [redacted] is not valid"},
      {"credentials {b} rejected", "credentials [redacted] rejected"},
      {"see https://SKkey0123:s3cret%2FValue%2B%3D%26x%20y@api.example/x",
       "see https://[redacted]:[redacted]@api.example/x"},
      {"form user=SKkey0123&pass=s3cret%2fValue%2b%3d%26x+y", "form user=[redacted]&pass=[redacted]"},
      {"pair SKkey0123%3As3cret%2FValue%2B%3D%26x%20y", "pair [redacted]%3A[redacted]"},
      {"plain s3cret/Value+=&x y", "plain [redacted]"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.echo);
    echo = t.echo;
    const auto failed = echoing.fetchBalance();
    ASSERT_NE(failure(failed), nullptr);
    EXPECT_EQ(failure(failed)->Message, t.redacted);
    EXPECT_EQ(failed.error().message(),
              "Twilio answered 400 with 20001: " + t.redacted + ". https://www.twilio.com/docs/api/errors/20001");
    const auto read = echoing.fetchMessage("SM1");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->Body, t.redacted);
  }
}

// ---- what goes out ----------------------------------------------------------------------

TEST_F(ClientTest, APostCarriesTheFormAndTheHeaders) {
  tw.on("POST", messagesPath, fake::json(201, R"({"sid":"SM1"})"));
  ASSERT_TRUE(c.sendMessage({{"To", {"+1 555"}}, {"Body", {"héllo & bye~*"}}, {"MediaUrl", {"a", "b"}}}));
  const auto sent = tw.requests("POST", messagesPath);
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  EXPECT_EQ(r.body, "Body=h%C3%A9llo+%26+bye~%2A&MediaUrl=a&MediaUrl=b&To=%2B1+555");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_THAT(r.header("User-Agent"), ::testing::StartsWith("twilio-plugin/"));
  EXPECT_EQ(r.header("Cookie"), "");
  EXPECT_EQ(r.user, keySid);
  EXPECT_EQ(r.password, keySecret);
}

TEST_F(ClientTest, ALongBodyGoesOutWithoutWaitingToContinue) {
  tw.on("POST", messagesPath, fake::json(201, R"({"sid":"SM1"})"));
  std::string body;
  for (int i = 0; i < 1600; ++i) body += "\U0001F600";  // the longest text, about 19 KB once encoded
  const auto got = c.sendMessage({{"Body", {body}}});
  ASSERT_TRUE(got) << got.error().message() << " / " << c.diagnosis();
  const auto sent = tw.requests("POST", messagesPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Expect"), "");
  EXPECT_EQ(sent[0].form.at(0).second, body);
}

TEST_F(ClientTest, AGetCarriesItsParametersInTheQuery) {
  tw.otherwise("GET", "/plain", fake::json(200, "{}"));
  tw.otherwise("GET", "/queried", fake::json(200, "{}"));
  const params p{{"b", {"2 3"}}, {"a", {"1"}}};
  const struct {
    std::string path;
    const params* p;
    std::string query;
  } cases[] = {
      {"/plain", &p, "a=1&b=2+3"},
      {"/plain", nullptr, ""},
      {"/queried?Page=1&PageToken=PA1", &p, "Page=1&PageToken=PA1&a=1&b=2+3"},
      {"/queried?Page=1&PageToken=PA1", nullptr, "Page=1&PageToken=PA1"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.path);
    ASSERT_TRUE(c.call(http::verb::get, client::base::rest, t.path, t.p, "", {}));
    const auto r = tw.requests().back();
    EXPECT_EQ(r.query, t.query);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Type"), "");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.user, keySid);
    EXPECT_EQ(r.password, keySecret);
  }
}

TEST_F(ClientTest, PathsEscapeTheirSegments) {
  client odd = other("AC 1/2?", tw.where());
  // Only the paths asked for matter here, not the fake's 404s.
  (void)odd.fetchAccount();
  (void)odd.fetchMessage("SM/1");
  (void)c.campaigns("MG/1;x");
  (void)c.tollFreeVerifications("PN 1");
  const auto seen = tw.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/2010-04-01/Accounts/AC%201%2F2%3F.json");
  EXPECT_EQ(seen[1].path, "/2010-04-01/Accounts/AC%201%2F2%3F/Messages/SM%2F1.json");
  EXPECT_EQ(seen[2].path, "/v1/Services/MG%2F1%3Bx/Compliance/Usa2p");
  EXPECT_EQ(seen[3].path, "/v1/Tollfree/Verifications");
  EXPECT_EQ(seen[3].query, "TollfreePhoneNumberSid=PN+1");
}

TEST_F(ClientTest, TheHostIsTheOneOfTheBaseCalled) {
  endpoints where = tw.where();
  where.messaging = "https://localhost:" + std::to_string(tw.port());
  client split = other(accountSid, where);
  const auto campaigns = split.campaigns("MG1");
  ASSERT_NE(failure(campaigns), nullptr);
  EXPECT_EQ(failure(campaigns)->Host, "localhost");
  const auto account = split.fetchAccount();
  ASSERT_NE(failure(account), nullptr);
  EXPECT_EQ(failure(account)->Host, "127.0.0.1");
}

// ---- resources ------------------------------------------------------------------------------

TEST_F(ClientTest, ListMessagesFollowsPagesAndCutsToTheMaximum) {
  const std::string next = messagesPath + "?PageSize=20&Page=1&PageToken=PA1";
  tw.on("GET", messagesPath, fake::json(200, messagesJson(1, 3, next)));
  tw.on("GET", messagesPath, fake::json(200, messagesJson(4, 4, messagesPath + "?Page=2")));
  const params asked{{"To", {"+15550002222"}}};
  const auto got = c.listMessages(asked, 5);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_THAT(sids(*got), ElementsAre("SM1", "SM2", "SM3", "SM4", "SM5"));
  EXPECT_EQ(asked.size(), 1u);
  const auto seen = tw.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query, "PageSize=20&To=%2B15550002222");
  EXPECT_EQ(seen[1].query, "PageSize=20&Page=1&PageToken=PA1");
}

TEST_F(ClientTest, ListMessagesStopsAtTheLastPage) {
  for (const std::string& next : {std::string("null"), std::string("\"\"")}) {
    SCOPED_TRACE(next);
    std::string page = messagesJson(1, 1, "");
    page.replace(page.find(R"("next_page_uri":null)"), 20, R"("next_page_uri":)" + next);
    tw.on("GET", messagesPath, fake::json(200, page));
    const auto got = c.listMessages({}, 50);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_THAT(sids(*got), ElementsAre("SM1"));
  }
  EXPECT_EQ(tw.requests().size(), 2u);
}

// A listing that Twilio (or anything in its place) never ends must not have
// the plug-in ask forever: it ends at an empty page and at a page it has
// already read, and keeps what it read.
TEST_F(ClientTest, ListMessagesEndsAtAnEmptyPageAndAtAPageAlreadyRead) {
  const std::string p1 = messagesPath + "?PageSize=50&Page=1", p2 = messagesPath + "?PageSize=50&Page=2";
  const struct {
    const char* name;
    std::vector<std::string> pages;  // the first page, then each next one
    std::vector<std::string> want;
  } cases[] = {
      {"an empty page that names itself next", {messagesJson(1, 2, p1), messagesJson(0, 0, p1)}, {"SM1", "SM2"}},
      {"an empty first page with a next page", {messagesJson(0, 0, p1)}, {}},
      {"a page that names itself next", {messagesJson(1, 1, p1), messagesJson(2, 1, p1)}, {"SM1", "SM2"}},
      {"two pages naming each other",
       {messagesJson(1, 1, p1), messagesJson(2, 1, p2), messagesJson(3, 1, p1)},
       {"SM1", "SM2", "SM3"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    fake::twilio fresh;
    client listing{accountSid, keySid, keySecret, fresh.where()};
    for (const auto& page : t.pages) fresh.on("GET", messagesPath, fake::json(200, page));
    // Anything asked beyond the scripted pages would repeat the last one.
    fresh.otherwise("GET", messagesPath, fake::json(200, t.pages.back()));
    const auto got = listing.listMessages({}, 1000);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(sids(*got), t.want);
    EXPECT_EQ(fresh.requests().size(), t.pages.size());
  }
}

TEST_F(ClientTest, ListMessagesFollowsOnlyPathsOnTheSameHost) {
  // Appended to the base, these would name another host and take the key there.
  for (const std::string& next :
       {"@localhost:" + std::to_string(tw.port()) + "/stolen", std::string(".evil.example/x")}) {
    SCOPED_TRACE(next);
    tw.on("GET", messagesPath, fake::json(200, messagesJson(1, 1, next)));
    const auto got = c.listMessages({}, 50);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_THAT(sids(*got), ElementsAre("SM1"));
  }
  EXPECT_EQ(tw.requests().size(), 2u);
}

TEST_F(ClientTest, ListMessagesFailsWithALaterPage) {
  tw.on("GET", messagesPath, fake::json(200, messagesJson(1, 2, messagesPath + "?Page=1")));
  tw.on("GET", messagesPath, fake::twilioError(500, 20500, "Internal Server Error"));
  const auto got = c.listMessages({}, 10);
  ASSERT_NE(failure(got), nullptr);
  EXPECT_EQ(failure(got)->Status, 500);
  EXPECT_EQ(failure(got)->Perm, "/twilio/messaging/messages/list");
  EXPECT_EQ(tw.requests().size(), 2u);
}

TEST_F(ClientTest, ListMessagesAsksForPageSizesWithinBounds) {
  const struct {
    int max;
    std::string pageSize;
  } cases[] = {{1, "20"}, {20, "20"}, {21, "21"}, {1000, "1000"}, {1001, "1000"}};
  for (const auto& t : cases) {
    tw.on("GET", messagesPath, fake::json(200, messagesJson(1, 1, "")));
    ASSERT_TRUE(c.listMessages({}, t.max));
    EXPECT_EQ(tw.requests().back().query, "PageSize=" + t.pageSize) << t.max;
  }
}

TEST_F(ClientTest, ListMessagesReadsUpToTheMaximumOverManyPages) {
  for (int page = 0; page < 3; ++page)
    tw.on("GET", messagesPath,
          fake::json(200, messagesJson(page * 1000, 1000, messagesPath + "?Page=" + std::to_string(page + 1))));
  const auto got = c.listMessages({}, 2500);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2500u);
  EXPECT_EQ(got->back().Sid, "SM2499");
  EXPECT_EQ(tw.requests().size(), 3u);
  EXPECT_EQ(tw.requests()[0].query, "PageSize=1000");
}

TEST_F(ClientTest, FetchMessagesReadsAtOnceAndHandsThemOverInOrder) {
  std::vector<std::string> sids;
  for (int k = 0; k < 12; ++k) {
    sids.push_back("SM" + std::to_string(k));
    const std::string path = accountRoot + "/Messages/" + sids.back() + ".json";
    fake::answer a = fake::json(200, fake::messageRecord{.sid = sids.back(), .accountSid = accountSid}.json());
    if (k == 3) tw.on("GET", path, fake::twilioError(429, 20429, "Too Many Requests"));
    if (k == 5) a.delay = std::chrono::milliseconds(150);  // later ones finish first
    tw.on("GET", path, a);
  }
  std::vector<std::string> handed;
  c.fetchMessages(sids, [&](std::size_t k, expected<message> m) {
    EXPECT_TRUE(m) << k;
    handed.push_back(m ? m->Sid : "?");
    return true;
  });
  EXPECT_EQ(handed, sids);
  EXPECT_THAT(waits, ElementsAre(seconds(1)));  // the 429 is tried again as one call would be

  // Stopping starts no further read; the ones in flight are dropped.
  handed.clear();
  const auto before = tw.requests().size();
  c.fetchMessages(sids, [&](std::size_t k, expected<message>) {
    handed.push_back(sids[k]);
    return k < 1;
  });
  EXPECT_THAT(handed, ElementsAre("SM0", "SM1"));
  EXPECT_LE(tw.requests().size() - before, 9u);  // the first eight, and at most one more
}

TEST_F(ClientTest, ListNumbersSendsThePhoneNumberOnlyWhenGiven) {
  const std::string path = accountRoot + "/IncomingPhoneNumbers.json";
  tw.otherwise(
      "GET", path,
      fake::json(200, fake::numberList({{.sid = "PN1", .accountSid = accountSid, .phoneNumber = "+15550001111"}},
                                       accountSid)));
  const auto all = c.listNumbers("");
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].PhoneNumber, "+15550001111");
  EXPECT_TRUE((*all)[0].Capabilities.SMS);
  EXPECT_FALSE((*all)[0].Capabilities.MMS);
  ASSERT_TRUE(c.listNumbers("+15550001111"));
  const auto seen = tw.requests();
  EXPECT_EQ(seen[0].query, "PageSize=100");
  EXPECT_EQ(seen[1].query, "PageSize=100&PhoneNumber=%2B15550001111");
}

TEST_F(ClientTest, ReadsTheOtherResources) {
  tw.on("GET", balancePath, fake::json(200, fake::balanceRecord("12.50", "USD", accountSid)));
  tw.on("GET", "/v1/Services/MG1/Compliance/Usa2p",
        fake::json(200, fake::campaignList({{.sid = "QE1", .serviceSid = "MG1", .status = "VERIFIED"}}, "MG1")));
  tw.on("GET", "/v1/Tollfree/Verifications",
        fake::json(200, fake::verificationList({{.sid = "HH1", .status = "TWILIO_REJECTED"}})));
  const auto bal = c.fetchBalance();
  const auto camps = c.campaigns("MG1");
  const auto verifications = c.tollFreeVerifications("PN1");
  ASSERT_TRUE(bal && camps && verifications);
  EXPECT_EQ(bal->Balance, "12.50");
  EXPECT_EQ(bal->Currency, "USD");
  ASSERT_EQ(camps->size(), 1u);
  EXPECT_EQ((*camps)[0].CampaignStatus, "VERIFIED");
  ASSERT_EQ(verifications->size(), 1u);
  EXPECT_EQ((*verifications)[0].Status, "TWILIO_REJECTED");
  EXPECT_FALSE((*verifications)[0].RejectionReason);
}

// ---- the transport ----------------------------------------------------------------------------

TEST_F(ClientTest, ReadsBodiesUpTo8MiBAndCutsLongerOnes) {
  const std::string path = accountRoot + "/Messages/SM1.json";
  auto bodyOf = [](std::size_t size) {
    const std::string head = R"({"sid":"SM1","body":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  tw.on("GET", path, fake::json(200, bodyOf(8'388'608)));
  tw.on("GET", path, fake::json(200, bodyOf(8'388'609)));
  const auto whole = c.fetchMessage("SM1");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->Body.size(), 8'388'608u - 23u);
  const auto cut = c.fetchMessage("SM1");
  ASSERT_NE(failure(cut), nullptr);
  EXPECT_EQ(failure(cut)->Status, 200);
  EXPECT_EQ(failure(cut)->Message, "an answer that is not JSON");
}

TEST_F(ClientTest, AFailureAfterTheStatusLineKeepsTheAnswerReadSoFar) {
  // A gzip transfer encoding of Twilio's error body, flushed whole, then a
  // block that does not inflate: libcurl delivers the body, then fails.
  const unsigned char gzipped[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xaa, 0x56, 0x4a, 0xce, 0x4f, 0x49, 0x55, 0xb2, 0x32,
      0x32, 0x34, 0x32, 0x34, 0xd4, 0x51, 0xca, 0x4d, 0x2d, 0x2e, 0x4e, 0x4c, 0x07, 0xf2, 0x95, 0x3c, 0xf3, 0xca, 0x12,
      0x73, 0x32, 0x53, 0x14, 0x42, 0xf2, 0xf5, 0x94, 0x6a, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0x07, 0x07, 0x07, 0x07};
  fake::answer readThenBroken = fake::json(400, std::string(reinterpret_cast<const char*>(gzipped), sizeof gzipped));
  readThenBroken.headers = {{"Transfer-Encoding", "gzip"}};
  fake::answer notDecodable = fake::twilioError(400, 21211, "Invalid To.");
  notDecodable.headers = {{"Transfer-Encoding", "gzip"}};
  fake::answer badLength = fake::twilioError(400, 21211, "Invalid To.");
  badLength.headers = {{"Content-Length", "abc"}};
  const struct {
    const char* name;
    fake::answer answer;
    std::string sentence;
  } cases[] = {
      {"body read, then a decoding error", readThenBroken,
       "Twilio answered 400 with 21211: Invalid To. https://www.twilio.com/docs/api/errors/21211"},
      {"decoding error at once", notDecodable, "Twilio answered 400; nothing was changed."},
      {"unreadable header", badLength, "Twilio answered 400; nothing was changed."},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    tw.on("GET", accountPathJson, t.answer);
    const auto got = c.fetchAccount();
    ASSERT_NE(failure(got), nullptr);
    EXPECT_FALSE(failure(got)->Unreachable);
    EXPECT_EQ(failure(got)->Status, 400);
    EXPECT_EQ(got.error().message(), t.sentence);
  }
}

TEST_F(ClientTest, ReusesOneConnectionAcrossCalls) {
  tw.otherwise("GET", accountPathJson, fake::json(200, fake::accountRecord{.sid = accountSid}.json()));
  tw.otherwise("GET", "/v1/Services/MG1/Compliance/Usa2p", fake::json(200, fake::campaignList({}, "MG1")));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(c.fetchAccount());
    ASSERT_TRUE(c.campaigns("MG1"));
  }
  EXPECT_EQ(tw.connections(), 1);
}

// A connection opened ahead for a create carries nothing before it, though
// reads to the same address go out meanwhile, and the create leaves once.
TEST_F(ClientTest, ACreateOnAConnectionOpenedAheadGoesOutOnceAndFirst) {
  struct createCase {
    const char* name;
    fake::answer answer;
    bool answered;
  };
  const createCase cases[] = {
      {"answered", fake::json(201, fake::messageRecord{.sid = "SM1"}.json()), true},
      {"dropped", fake::dropped(), false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    fake::twilio fresh;
    client made = other(accountSid, fresh.where());
    fresh.otherwise("GET", accountPathJson, fake::json(200, fake::accountRecord{.sid = accountSid}.json()));
    fresh.on("POST", messagesPath, t.answer);
    made.openAhead(client::base::rest, http::verb::post);
    ASSERT_TRUE(made.fetchAccount());
    ASSERT_TRUE(made.fetchAccount());
    const auto sent = made.sendMessage({{"To", {"+15550002222"}}, {"Body", {"once"}}});
    EXPECT_EQ(static_cast<bool>(sent), t.answered);
    const auto posts = fresh.requests("POST", messagesPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.front().earlier, 0);
    std::vector<int> reads;
    for (const auto& r : fresh.requests("GET", accountPathJson)) reads.push_back(r.earlier);
    EXPECT_EQ(reads, (std::vector<int>{0, 1}));
  }
}

TEST_F(ClientTest, APostIsNeverSentTwice) {
  // Had the POST gone out on the connection that served the GET, libcurl
  // would take the drop for a stale connection and send it again.
  tw.on("GET", accountPathJson, fake::json(200, fake::accountRecord{.sid = accountSid}.json()));
  tw.otherwise("POST", messagesPath, fake::dropped());
  ASSERT_TRUE(c.fetchAccount());
  const auto sent = c.sendMessage({{"To", {"+15550002222"}}, {"Body", {"once"}}});
  ASSERT_NE(failure(sent), nullptr);
  EXPECT_TRUE(failure(sent)->Unreachable);
  // The whole request had left: Twilio may have taken it.
  EXPECT_TRUE(failure(sent)->Unanswered);
  EXPECT_EQ(sentence(*failure(sent)), "Could not reach 127.0.0.1; try again later. Nothing was sent.");
  EXPECT_EQ(tw.requests("POST", messagesPath).size(), 1u);
  EXPECT_TRUE(waits.empty());
}

// The key goes with every Twilio call, and a create's body is a text: a
// redirect is followed on Twilio's own host only, and any other is the answer.
TEST_F(ClientTest, ACallFollowsRedirectsOnlyOnTwilioHost) {
  const auto movedTo = [](const std::string& to, int status) {
    fake::answer a = fake::json(status, "");
    a.headers = {{"Location", to}};
    return a;
  };
  const std::string elsewhere = "https://localhost:" + std::to_string(tw.port()) + "/elsewhere";
  tw.on("GET", accountPathJson, movedTo(elsewhere, 302));
  tw.on("POST", messagesPath, movedTo(elsewhere, 307));
  tw.otherwise("GET", "/elsewhere", fake::json(200, fake::accountRecord{.sid = accountSid}.json()));
  tw.otherwise("POST", "/elsewhere", fake::json(201, fake::messageRecord{.sid = "SMelsewhere"}.json()));
  const auto read = c.fetchAccount();
  ASSERT_NE(failure(read), nullptr);
  EXPECT_EQ(read.error().message(), "Twilio answered 302; nothing was changed.");
  const auto created = c.sendMessage({{"To", {"+15550002222"}}, {"Body", {"once"}}});
  ASSERT_NE(failure(created), nullptr);
  EXPECT_EQ(failure(created)->Status, 307);
  EXPECT_TRUE(tw.requests("GET", "/elsewhere").empty());
  EXPECT_TRUE(tw.requests("POST", "/elsewhere").empty());

  // On the same host (the port written out or not), the redirect is followed
  // with the key, and a 307 asks the same again.
  const std::string same = tw.base() + "/2010-04-01/Accounts/AC0123/Moved.json";
  tw.on("POST", messagesPath, movedTo(same, 307));
  tw.on("POST", "/2010-04-01/Accounts/AC0123/Moved.json", fake::json(201, fake::messageRecord{.sid = "SM1"}.json()));
  const auto followed = c.sendMessage({{"To", {"+15550002222"}}, {"Body", {"once"}}});
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->Sid, "SM1");
  const auto moved = tw.requests("POST", "/2010-04-01/Accounts/AC0123/Moved.json");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].authenticated);
  EXPECT_THAT(moved[0].values("Body"), ElementsAre("once"));
}

TEST_F(ClientTest, AHostThatDoesNotAnswerIsUnreachable) {
  endpoints closed = tw.where();
  closed.rest = "https://127.0.0.1:1";
  client nowhere = other(accountSid, closed);
  const auto got = nowhere.fetchAccount();
  ASSERT_NE(failure(got), nullptr);
  EXPECT_TRUE(failure(got)->Unreachable);
  EXPECT_FALSE(failure(got)->Unanswered);  // the request never left
  EXPECT_EQ(failure(got)->Perm, "");
  EXPECT_EQ(sentence(*failure(got)), "Could not reach 127.0.0.1; try again later. Nothing was sent.");
  EXPECT_FALSE(nowhere.diagnosis().empty());
  EXPECT_THAT(sentence(*failure(got)), Not(HasSubstr(nowhere.diagnosis())));
}

TEST_F(ClientTest, AnUntrustedCertificateIsUnreachable) {
  endpoints untrusted = tw.where();
  untrusted.caFile.clear();  // the system's store does not know the fake's CA
  client wary = other(accountSid, untrusted);
  const auto got = wary.fetchAccount();
  ASSERT_NE(failure(got), nullptr);
  EXPECT_TRUE(failure(got)->Unreachable);
  EXPECT_TRUE(tw.requests().empty());
}

TEST_F(ClientTest, MediaHeadsCarryNoCredentials) {
  fake::answer png = fake::json(200, std::string(1234, 'p'));
  png.contentType = "image/png; charset=binary";
  fake::answer streamed = png;
  streamed.chunked = true;
  tw.on("HEAD", "/cat.png", png);
  tw.on("HEAD", "/stream.png", streamed);
  const auto sized = c.head(tw.base() + "/cat.png", {}, true);
  EXPECT_TRUE(sized.reached);
  EXPECT_EQ(sized.status, 200);
  EXPECT_EQ(sized.contentType, "image/png; charset=binary");
  EXPECT_EQ(sized.contentLength, 1234);
  const auto unsized = c.head(tw.base() + "/stream.png", {}, true);
  EXPECT_TRUE(unsized.reached);
  EXPECT_FALSE(unsized.contentLength);
  const auto missing = c.head(tw.base() + "/missing.png", {}, true);
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(c.head("https://127.0.0.1:1/x.png", {}, true).reached);
  for (const auto& r : tw.requests()) {
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_FALSE(r.authenticated);
  }
}

// The shipped policy for hosts nobody vetted: no connection to this machine,
// whether the address is written out or a name leads there; a vetted host
// is not held to it.
TEST_F(ClientTest, AnUnvettedHeadNeverConnectsToThisMachine) {
  fake::answer png = fake::json(200, "");
  png.contentType = "image/png";
  tw.otherwise("HEAD", "/a.png", png);
  endpoints shipped = tw.where();
  shipped.mayReach = twilioEndpoints().mayReach;
  client guarded = other(accountSid, shipped);
  const std::string port = std::to_string(tw.port());
  for (const std::string& address : {tw.base() + "/a.png", "https://localhost:" + port + "/a.png"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(guarded.head(address, {}, false).reached);
    EXPECT_TRUE(tw.requests().empty());
    EXPECT_EQ(tw.connections(), 0);
  }
  EXPECT_EQ(guarded.head(tw.base() + "/a.png", {}, true).status, 200);
  EXPECT_EQ(tw.requests("HEAD", "/a.png").size(), 1u);
}

}  // namespace

}  // namespace twilio
