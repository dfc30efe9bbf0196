/*
 * Turns a failed text into one sentence that a person can act on. Both `of` overloads and
 * sendFailure fill a failedText, and failureSentence picks the wording: a fixed sentence for four
 * codes, else the table's meaning, else Twilio's own message, else a statement that no reason
 * came. sendFailure also records an opt-out in the store before it builds the sentence.
 */
#include "account/failure.h"

#include <fmt/format.h>

#include "client/client.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

struct explained {
  std::int64_t code;
  std::string_view meaning;  // what the code means and what a person can do
};

// Twilio's own message for these is often null, and is not written for a
// person when it is there: the failures a member meets most are explained
// in the plug-in's words, from Twilio's error catalogue.
constexpr explained explainedCodes[] = {
    {21408,
     "texts to this country are not enabled for the account; a person enables the country in the Twilio Console "
     "under Messaging, Settings, Geo permissions"},
    {21612, "Twilio has no route from this sender to this number; check the number, or send from another number"},
    {21614, "the number is not a mobile number and cannot receive texts; ask the recipient for a mobile number"},
    {30003,
     "the recipient's phone could not be reached (switched off, out of coverage or unable to receive texts); try "
     "again later"},
    {30004,
     "the recipient's number blocks texts from this sender; only the recipient can lift the block, by texting START "
     "or through their carrier"},
    {30005, "the number is unknown to its carrier or no longer in service; check it with the recipient"},
    {30006,
     "the number cannot receive texts (a landline, or a carrier Twilio cannot reach); ask the recipient for a mobile "
     "number"},
    {30007,
     "the carrier filtered the text as spam; check its content (links, wording) and that the sender's registration "
     "covers such texts"},
    {30008, "the carrier gave no reason; try again, and if it keeps failing, give Twilio Support the message SID"},
};

std::string_view meaningOf(std::int64_t code) {
  for (const auto& e : explainedCodes)
    if (e.code == code) return e.meaning;
  // An empty view sends failureSentence on to Twilio's own message.
  return {};
}

}  // namespace

// The result holds views into m, so m must outlive it. A null ErrorMessage becomes an empty text
// and a null ErrorCode becomes 0.
failedText failedText::of(const struct message& m) {
  return {m.Sid, m.To, m.From, m.Status, m.code(), m.ErrorMessage ? std::string_view(*m.ErrorMessage) : ""};
}

failedText failedText::of(const messageDoc& m) { return {m.Sid, m.To, m.From, m.Status, m.ErrorCode, m.ErrorMessage}; }

std::string failureSentence(const plugin& p, const failedText& t) {
  // Binds by position: the names must keep the order in which failedText declares its fields.
  const auto [subject, recipient, sender, status, code, message] = t;
  switch (code) {
    case trialUnverifiedCode:
      return fmt::format(
          "Twilio answered 21608: this Trial account can only text verified numbers. Verify {} in the Twilio "
          "Console, or upgrade the account.",
          recipient);
    case optedOutCode:
      return fmt::format(
          "Message {} failed with 21610: {} has opted out (sent STOP). They must text START to receive messages "
          "again.",
          subject, recipient);
    case tollFreeUnverifiedCode:
      return fmt::format("Message {} failed with 30032: the toll-free number {} is not verified yet.", subject, sender);
    case unregistered10dlcCode:
      return fmt::format(
          "Message {} failed with 30034: {} is not registered for A2P 10DLC, so US carriers block it. Finish "
          "registration (ask Ambrel \"what's next for registration\").",
          subject, sender);
    default:
      break;
  }
  std::string_view said = meaningOf(code);
  if (said.empty()) {
    said = text::trim(message);
    // The sentence adds its own full stop, so one is dropped here: "Queue full." goes in as "Queue
    // full".
    if (said.ends_with('.')) said.remove_suffix(1);
  }
  // Twilio documents the message as nullable: an empty one is said, never shown.
  if (said.empty())
    return fmt::format("Message {} was {} with {}; Twilio gave no reason. {}", subject, status, code,
                       p.client.errorDocs(code));
  return fmt::format("Message {} was {} with {}: {}. {}", subject, status, code, said, p.client.errorDocs(code));
}

Error sendFailure(plugin& p, const Error& failed, std::string_view recipient, const sender& from) {
  const apiError* api = failed.api();
  // Without an API error or a Twilio code there is nothing to explain, so the error goes back as
  // it came.
  if (!api || api->Code == 0) return failed;
  // These statuses concern the key or the request rate, not this text, so the error goes back
  // unchanged and before an opt-out could be recorded.
  if (api->Status == 401 || api->Status == 403 || api->Status == 429) return failed;
  if (api->Code == optedOutCode) p.store.markOptedOut(p.out, recipient, "STOP", p.now());
  // failedText merely views this string, so it stays in a local until failureSentence has
  // returned. It takes the place of the SID, which a refused send lacks.
  const std::string subject = fmt::format("to {}", recipient);
  return Error::refusal(failureSentence(p, {subject, recipient, from.label(), "failed", api->Code, api->Message}));
}

}  // namespace twilio
