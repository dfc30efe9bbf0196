/*
 * Carries one request from its bytes to the exit status. Decoding, settings and the send check
 * come first, and each can end the run with a failure line before any command is dispatched. The
 * work items then run in order against one shared `plugin`, their texts gathering in a single
 * result line. The store is flushed before that line is closed as a failure or a success.
 */
#include "protocol/run.h"

#include <fmt/format.h>

#include "context/context.h"
#include "dispatch/dispatch.h"
#include "protocol/request.h"
#include "settings/settings.h"
#include "store/store.h"

namespace twilio {

namespace {

constexpr std::string_view unreadable = "The request on stdin could not be read: ";
constexpr std::string_view sendWithoutAllowlist =
    "Refused: mode is send but sendAllowlist is empty; a person adds at least their own cell to sendAllowlist in "
    "this member's settings. Nothing was sent.";

}  // namespace

// `input` is a view, and the request keeps slices of it, so the bytes must stay alive and
// unchanged until this returns.
int run(inputBytes input, const output::sink& sink, const clockFn& now, const endpoints& where) {
  output out(sink);
  if (!input) {
    out.fail(fmt::format("{}{}", unreadable, input.error().reason));
    return 1;
  }
  request req;
  if (auto read = json::decode(*input, req); !read) {
    out.fail(fmt::format("{}{}", unreadable, read.error().message()));
    return 1;
  }

  auto parsed = parseSettings(req.config);
  if (!parsed) {
    out.fail(parsed.error().message());
    return 1;
  }
  const settings& config = *parsed;
  const credentials creds = readConnection(req.connections);
  client api(creds.accountSid, creds.apiKeySid, creds.apiKeySecret, where);
  store state = loadStore(std::move(req.sites));
  plugin p{.out = out, .settings = config, .creds = creds, .store = state, .client = api, .now = now};

  // Sits ahead of the loop so that no command runs in send mode without an allowlist.
  if (config.sends() && config.sendAllowlist.empty()) {
    out.fail(sendWithoutAllowlist);
    return 1;
  }
  const std::size_t items = req.work.size();
  if (items == 0) {
    out.fail(noCommandSentence());
    return 1;
  }
  out.progress(fmt::format("twilio: {} command(s), mode {}", items, name(config.mode)));

  // The items are decoded one at a time and their texts go straight into
  // the result line: a run holds one instruction and one answer at a time.
  const bool numbered = items > 1;
  // Filled before the outcome is known; the same texts end up in either the failure or the success
  // line.
  resultLine texts;
  bool failed = false;
  bool allQuiet = true;
  std::size_t number = 0;
  req.work.forEach([&](workItem& item) {
    // Once the host stops reading, no further work is done for it.
    if (out.broken()) return false;
    // The separator goes before each item but the first, so two items read "1. A", a blank line,
    // "2. B", with nothing trailing.
    if (number > 0) texts.append("\n\n");
    ++number;
    if (numbered) texts.append(fmt::format("{}. ", number));
    auto answer = dispatch(p, instructionText(std::move(item.instruction), item.payload));
    if (!answer) {
      texts.append(answer.error().message());
      // Recorded without stopping the loop: later items still run, and one failure decides the
      // whole run's status.
      failed = true;
      allQuiet = false;
    } else {
      texts.append(answer->text);
      allQuiet = allQuiet && answer->quiet;
    }
    return true;
  });

  // Reached also after failed items or an early stop, and placed before the result line.
  state.flush(out);
  if (failed)
    out.fail(std::move(texts));
  else
    out.succeed(std::move(texts), allQuiet);
  return failed || out.broken() ? 1 : 0;
}

}  // namespace twilio
