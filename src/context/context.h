// The per-run context every command receives: the output, the member's
// settings, the credentials, the store, the Twilio client, the clock and the
// run's caches. It refers to what the run owns; it owns only the caches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/records.h"
#include "time/times.h"

class output;
class store;
class client;
struct settings;

struct credentials {
  bool bound = false;  // a connection record was present in the slot `twilio`
  std::string accountSid;
  std::string apiKeySid;
  std::string apiKeySecret;
};

// The account as the connection's key sees it. A Standard key, and a
// Restricted key without /twilio/iam/accounts/read, signs in, lists numbers
// and sends, but Twilio refuses it the account record itself.
struct accountView {
  bool readable = false;
  account record;  // Twilio's record; empty when not readable
};

struct plugin {
  output& out;
  const ::settings& settings;
  const credentials& creds;
  ::store& store;
  ::client& client;
  clockFn now;

  // Filled once per run by the sender questions; a failed call leaves them empty.
  std::vector<number> cachedNumbers;
  bool numbersCached = false;
  std::optional<accountView> cachedAccount;
};
