#include "dispatch/dispatch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "commands/account.h"
#include "commands/lists.h"
#include "commands/messages.h"
#include "poll/cycle.h"
#include "poll/setup.h"
#include "send/deliver.h"
#include "text/text.h"

namespace twilio {

namespace {

constexpr std::string_view commandList =
    "sms, mms, status <sid>, list [out|in|all] [with:<number>] [since:<YYYY-MM-DD|Nd>] [max:<n>], check, account, "
    "number, registration, allowlist, recipients [active|opted-out|pending|all], poll, optout <number>";

using command = expected<reply> (*)(plugin&, const invocation&);

// Most commands answer a text and are never quiet.
expected<reply> loud(expected<std::string> answer) {
  if (!answer) return answer.error();
  return reply{std::move(*answer), false};
}

struct entry {
  std::string_view word;
  command run;
};

// Commands that take no arguments ignore any further words; only send sees
// the lines after the first.
constexpr std::array<entry, 12> commands{{
    {"sms", [](plugin& p, const invocation& in) { return loud(send(p, in.word, in.text)); }},
    {"mms", [](plugin& p, const invocation& in) { return loud(send(p, in.word, in.text)); }},
    {"status", [](plugin& p, const invocation& in) { return loud(statusCommand(p, in.args)); }},
    {"list", [](plugin& p, const invocation& in) { return loud(list(p, in.args)); }},
    {"check", [](plugin& p, const invocation&) { return loud(check(p)); }},
    {"account", [](plugin& p, const invocation&) { return loud(accountCommand(p)); }},
    {"number", [](plugin& p, const invocation&) { return loud(numberCommand(p)); }},
    {"registration", [](plugin& p, const invocation&) { return loud(registration(p)); }},
    {"allowlist", [](plugin& p, const invocation&) { return loud(allowlist(p)); }},
    {"recipients", [](plugin& p, const invocation& in) { return loud(recipients(p, in.args)); }},
    {"optout", [](plugin& p, const invocation& in) { return loud(optout(p, in.args)); }},
    {"poll", [](plugin& p, const invocation&) { return poll(p); }},
}};

}  // namespace

const std::string& noCommandSentence() {
  static const std::string sentence = fmt::format("No command was given. The twilio commands are: {}.", commandList);
  return sentence;
}

Error unknownCommand(std::string_view word) {
  if (word.empty()) return Error::refusal(noCommandSentence());
  return Error::refusal(fmt::format("Unknown command {}. The twilio commands are: {}.", text::quote(word), commandList));
}

expected<reply> dispatch(plugin& p, std::string instruction) {
  // Line ends as the send parser reads them, made here in place: the
  // instruction is never copied whole, however long its body.
  if (std::size_t kept = instruction.find("\r\n"); kept != std::string::npos) {
    for (std::size_t k = kept; k < instruction.size(); ++k)
      if (instruction[k] != '\r' || k + 1 == instruction.size() || instruction[k + 1] != '\n')
        instruction[kept++] = instruction[k];
    instruction.resize(kept);
  }

  const std::string_view trimmed = text::trim(instruction);
  const auto lineEnd = trimmed.find('\n');
  const std::string_view firstLine = trimmed.substr(0, lineEnd);

  std::vector<std::string_view> words = text::fields(firstLine);
  const bool respelled = !words.empty() && text::equalFold(words.front(), "twilio");
  if (respelled) words.erase(words.begin());
  if (words.empty()) return unknownCommand({});

  invocation in{text::lower(words.front()), {words.begin() + 1, words.end()}, trimmed};
  const auto e = std::find_if(commands.begin(), commands.end(), [&in](const entry& c) { return c.word == in.word; });
  if (e == commands.end()) return unknownCommand(words.front());
  if (respelled) {
    // The words of the first line without "twilio", then the other lines:
    // the first line is rewritten in place, which only ever shortens it.
    const std::size_t start = static_cast<std::size_t>(trimmed.data() - instruction.data());
    const std::size_t rest = lineEnd == std::string_view::npos ? trimmed.size() : lineEnd + 1;
    std::string head = fmt::format("{}\n", fmt::join(words, " "));
    instruction.resize(start + trimmed.size());
    instruction.replace(0, start + rest, head);
    in.text = instruction;
  }
  return e->run(p, in);
}

}  // namespace twilio
