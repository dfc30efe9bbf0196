// The command words: the only place that knows every command. Turns the
// instruction text of one work item into one command call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "result/expected.h"

namespace twilio {

// What a command is handed: the lower-cased command word, the words after it
// on the first line, and (for "sms" and "mms") the whole instruction.
struct invocation {
  std::string word;
  std::vector<std::string> args;
  std::string_view text;  // valid while the command runs
};

// The instruction is the command's to rewrite in place.
expected<reply> dispatch(plugin& p, std::string instruction);

// "No command was given. ..." for an empty word, else "Unknown command ...".
Error unknownCommand(std::string_view word);
// The sentence that answers a request or an instruction without a command.
const std::string& noCommandSentence();
// Every command with its arguments, as those sentences show them.
const std::string& commandList();

}  // namespace twilio
