// The one way to say no: refusals, skips and failed calls, returned as values.
#include "result/expected.h"

#include <gtest/gtest.h>

#include <string>

namespace twilio {

namespace {

TEST(ErrorKinds, EachKindIsOnlyItself) {
  const Error refusal = Error::refusal("Refused: no.");
  const Error skip = Error::skip("Refused: opted out. Nothing was sent.", "opted out");
  apiError failed;
  failed.Status = 500;
  const Error api = Error::api(failed, "Twilio answered 500; nothing was changed.");

  EXPECT_TRUE(refusal.isRefusal());
  EXPECT_FALSE(refusal.isSkip());
  EXPECT_EQ(refusal.api(), nullptr);
  EXPECT_EQ(refusal.message(), "Refused: no.");

  // A skip is no refusal, and its reason is never part of its message.
  EXPECT_TRUE(skip.isSkip());
  EXPECT_FALSE(skip.isRefusal());
  EXPECT_EQ(skip.message(), "Refused: opted out. Nothing was sent.");
  EXPECT_EQ(skip.why(), "opted out");

  EXPECT_EQ(api.kind(), Error::Kind::api);
  EXPECT_FALSE(api.isRefusal() || api.isSkip());
  ASSERT_NE(api.api(), nullptr);
  EXPECT_EQ(api.api()->Status, 500);
  EXPECT_EQ(api.message(), "Twilio answered 500; nothing was changed.");
}

TEST(Expected, HoldsAValueOrAnError) {
  expected<std::string> value(std::string("text"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value->size(), 4u);

  const expected<std::string> error(Error::refusal("no"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message(), "no");

  const outcome done;
  EXPECT_TRUE(done);
  const outcome refused = Error::refusal("no");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().isRefusal());
}

}  // namespace

}  // namespace twilio
