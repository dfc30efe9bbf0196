// The dispatcher that turns one instruction into one command call, and the
// query and administration commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct plugin;
struct number;
struct sender;

// What one work item gave: an output text or an error, and whether the host
// may stay quiet about it (only "poll" can say so).
struct answer {
  std::string output;
  std::optional<Error> error;
  bool quiet = false;
};

answer dispatch(plugin& p, std::string_view instruction);

// "No command was given. ..." for an empty word, else "Unknown command ...".
Error unknownCommand(std::string_view word);

// The sentence that answers a request or an instruction without a command.
const std::string& noCommandSentence();

// One line of the sender's carrier registration.
struct regLine {
  std::string state;  // "Done", "Next" or "Waiting"
  std::string text;   // begins "registration — "
  bool approved = false;
  std::string status;
};

struct registrationState {
  bool approved = false;
  std::string status;
};

// "Number ...: kind, capabilities ..., inbound webhook ...".
std::string describeNumber(const number& n);
Expected<std::vector<regLine>> registrationLines(plugin& p, sender& s);
// Approved with the first approved line's status, or not with every status.
Expected<registrationState> registered(plugin& p, sender& s);

Expected<std::string> accountCommand(plugin& p);
Expected<std::string> numberCommand(plugin& p);
Expected<std::string> registration(plugin& p);
