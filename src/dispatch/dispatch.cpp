#include "dispatch/dispatch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "commands/account.h"
#include "commands/lists.h"
#include "commands/messages.h"
#include "poll/cycle.h"
#include "poll/setup.h"
#include "send/deliver.h"
#include "text/text.h"

namespace twilio {

namespace {

using command = expected<reply> (*)(plugin&, const invocation&);

// Most commands answer a text and are never quiet.
expected<reply> loud(expected<std::string> answer) {
  if (!answer) return answer.error();
  return reply{std::move(*answer), false};
}

struct entry {
  std::string_view word;
  std::string_view usage;  // as the list of commands shows it
  command run;
};

// Every command, in the order the list of commands shows them. Commands
// that take no arguments ignore any further words; only send sees the lines
// after the first.
constexpr entry commands[] = {
    {"sms", "sms", [](plugin& p, const invocation& in) { return loud(send(p, in.word, in.text)); }},
    {"mms", "mms", [](plugin& p, const invocation& in) { return loud(send(p, in.word, in.text)); }},
    {"status", "status <sid>", [](plugin& p, const invocation& in) { return loud(statusCommand(p, in.args)); }},
    {"list", "list [out|in|all] [with:<number>] [since:<YYYY-MM-DD|Nd>] [max:<n>]",
     [](plugin& p, const invocation& in) { return loud(list(p, in.args)); }},
    {"check", "check", [](plugin& p, const invocation&) { return loud(check(p)); }},
    {"account", "account", [](plugin& p, const invocation&) { return loud(accountCommand(p)); }},
    {"number", "number", [](plugin& p, const invocation&) { return loud(numberCommand(p)); }},
    {"registration", "registration", [](plugin& p, const invocation&) { return loud(registration(p)); }},
    {"allowlist", "allowlist", [](plugin& p, const invocation&) { return loud(allowlist(p)); }},
    {"recipients", "recipients [active|opted-out|pending|all]",
     [](plugin& p, const invocation& in) { return loud(recipients(p, in.args)); }},
    {"poll", "poll", [](plugin& p, const invocation&) { return poll(p); }},
    {"optout", "optout <number>", [](plugin& p, const invocation& in) { return loud(optout(p, in.args)); }},
};

}  // namespace

const std::string& commandList() {
  static const std::string list = [] {
    std::vector<std::string_view> usages;
    for (const auto& e : commands) usages.push_back(e.usage);
    return text::join(usages, ", ");
  }();
  return list;
}

const std::string& noCommandSentence() {
  static const std::string sentence = fmt::format("No command was given. The twilio commands are: {}.", commandList());
  return sentence;
}

Error unknownCommand(std::string_view word) {
  if (word.empty()) return Error::refusal(noCommandSentence());
  return Error::refusal(
      fmt::format("Unknown command {}. The twilio commands are: {}.", text::quote(word), commandList()));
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
  const auto e = std::ranges::find(commands, in.word, &entry::word);
  if (e == std::end(commands)) return unknownCommand(words.front());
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
