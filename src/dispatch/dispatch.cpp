#include "dispatch/dispatch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "commands/account.h"
#include "commands/lists.h"
#include "commands/messages.h"
#include "poll/cycle.h"
#include "poll/setup.h"
#include "send/deliver.h"
#include "text/text.h"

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

expected<reply> polled(plugin& p, const invocation&) {
  auto answer = poll(p);
  if (!answer) return answer.error();
  return reply{std::move(answer->text), answer->quiet};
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
    {"poll", polled},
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

expected<reply> dispatch(plugin& p, std::string_view instruction) {
  const std::string_view trimmed = text::trim(instruction);
  const auto lineEnd = trimmed.find('\n');
  const std::string_view firstLine = trimmed.substr(0, lineEnd);
  const std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : trimmed.substr(lineEnd + 1);

  std::vector<std::string_view> words = text::fields(firstLine);
  std::string body(trimmed);
  if (!words.empty() && text::equalFold(words.front(), "twilio")) {
    words.erase(words.begin());
    body = fmt::format("{}\n{}", fmt::join(words, " "), rest);
  }
  if (words.empty()) return unknownCommand({});

  const invocation in{text::lower(words.front()), {words.begin() + 1, words.end()}, std::move(body)};
  for (const auto& e : commands)
    if (e.word == in.word) return e.run(p, in);
  return unknownCommand(words.front());
}
