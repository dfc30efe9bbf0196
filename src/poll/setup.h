// The setup check: every step of making the plug-in work, in order, each
// done, next for a person, or waiting; stored as the state document "setup".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "json/record.h"
#include "result/expected.h"

struct step {
  std::string Step;
  std::string State;  // "Done", "Next" or "Waiting"
  std::string Text;

  std::string line() const { return State + ": " + Text; }
};

template <> struct json::Record<step> {
  static constexpr auto fields =
      std::tuple{field("step", &step::Step), field("state", &step::State), field("text", &step::Text)};
};

// Walks every step and stores the result as the setup document. Never fails.
std::vector<step> setupSteps(plugin& p);
// The "check" command.
expected<std::string> check(plugin& p);

// A state and a text each.
std::pair<std::string, std::string> complianceStep(const plugin& p);
std::pair<std::string, std::string> firstMessageStep(const plugin& p);
