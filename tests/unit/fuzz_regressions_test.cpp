// Inputs that the fuzz targets (fuzz/) found to break a promise, kept as
// cases so that the fault does not come back.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace twilio {

namespace {

// A value decodes as plain data only when every number in it fits a
// float64, also numbers of members that a later member of the same name
// hides; the writer and the check must agree on it.
TEST(FuzzRegressions, PlainDataAndItsWriterAgreeOnHiddenMembers) {
  const struct {
    std::string text;
    bool decodes;
    std::string plain;  // as written when it decodes
  } cases[] = {
      {R"({"a":[1E345],"a":3})", false, ""},
      {R"({"a":{"b":1e400},"a":3})", false, ""},
      {R"([{"a":-1e999,"a":1}])", false, ""},
      {R"({"a":[1E30],"a":3})", true, R"({"a":3})"},
      {R"({"b":1,"a":"x","b":2})", true, R"({"a":"x","b":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::raw value;
    ASSERT_TRUE(json::decode(c.text, value));
    std::string plain;
    EXPECT_EQ(json::writePlain(plain, value), c.decodes);
    EXPECT_EQ(json::isPlainData(value), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(plain, c.plain);
    }
    EXPECT_EQ(json::encode(value), c.decodes ? c.plain : "null");
  }
}

}  // namespace

}  // namespace twilio
