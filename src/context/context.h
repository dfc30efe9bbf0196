// The per-run context every command receives: the output, the member's
// settings, the credentials, the store, the Twilio client, the clock and the
// run's caches. It refers to what the run owns; it owns only the caches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "output/output.h"
#include "records/records.h"
#include "settings/settings.h"
#include "store/store.h"
#include "time/times.h"

namespace twilio {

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

// A command's answer, and whether the host may stay quiet about it (only
// "poll" can say so).
struct reply {
  std::string text;
  bool quiet = false;
};

// Built by `run` with designated initialisers; the members keep the names of
// the records they refer to, so the types are named as classes.
struct plugin {
  output& out;
  const struct settings& settings;
  const credentials& creds;
  class store& store;
  class client& client;
  clockFn now;

  // Filled once per run by the sender questions; a failed call leaves them empty.
  std::optional<std::vector<number>> cachedNumbers{};
  std::optional<accountView> cachedAccount{};
};

}  // namespace twilio
