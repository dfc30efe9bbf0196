// The credentials the tests sign in with, and the check that no line a test
// saw ever carries them: every run of the harnesses goes through it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "fake/records.h"

inline const std::string kTestKeySid = "SK00000000000000000000000000009f3e";
inline const std::string kTestSecret = "fixtureSecret-7d1c4b";

// Fails the running test when the text holds the API key secret, the full
// API key SID or the auth token that the fake's account record carries.
inline void expectNoSecret(std::string_view text, std::string_view where = "output") {
  const std::pair<std::string_view, const char*> secrets[] = {
      {kTestSecret, "the API key secret"}, {kTestKeySid, "the API key SID"}, {fake::authToken, "the auth token"}};
  for (const auto& [secret, name] : secrets)
    if (text.find(secret) != std::string_view::npos) ADD_FAILURE() << where << " holds a credential: " << name;
}
