// The credentials the tests sign in with, and the check that no line a test
// saw ever carries them: every run of the harnesses goes through it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <utility>

#include "fake/records.h"

namespace twilio {

inline const std::string kTestKeySid = "SK00000000000000000000000000009f3e";
inline const std::string kTestSecret = "fixtureSecret-7d1c4b";

// The Basic Authorization value of the test key: the base64 of "SID:secret".
inline const std::string kTestBasicAuth = [] {
  const std::string pair = kTestKeySid + ":" + kTestSecret;
  std::string out(4 * ((pair.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size()));
  out.resize(static_cast<std::size_t>(n));
  out.erase(out.find_last_not_of('=') + 1);
  return out;
}();

// Fails the running test when the text holds the API key secret, the full
// API key SID, the Basic Authorization value of the two, or the auth token
// that the fake's account record carries.
inline void expectNoSecret(std::string_view text, std::string_view where = "output") {
  const std::pair<std::string_view, const char*> secrets[] = {{kTestSecret, "the API key secret"},
                                                              {kTestKeySid, "the API key SID"},
                                                              {kTestBasicAuth, "the Basic Authorization value"},
                                                              {fake::authToken, "the auth token"}};
  for (const auto& [secret, name] : secrets)
    if (text.find(secret) != std::string_view::npos) ADD_FAILURE() << where << " holds a credential: " << name;
}

}  // namespace twilio
