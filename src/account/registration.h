// How far a sender is registered with US carriers: the A2P 10DLC campaigns of
// the member's Messaging Service and the toll-free verification of a
// toll-free sending number, line by line.
#pragma once

#include <string>
#include <vector>

#include "account/questions.h"
#include "context/context.h"
#include "result/expected.h"
#include "store/documents.h"

namespace twilio {

struct regLine {
  stepState state = stepState::next;
  std::string text;  // begins "registration — "
  bool approved = false;
  std::string status;
};

struct registrationState {
  bool approved = false;
  std::string status;
};

expected<std::vector<regLine>> registrationLines(plugin& p, sender& s);
// Approved with the first approved line's status, or not with every status.
expected<registrationState> registered(plugin& p, sender& s);

}  // namespace twilio
