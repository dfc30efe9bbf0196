#include "send/deliver.h"

#include <fmt/format.h>

#include <algorithm>

#include "account/failure.h"
#include "account/questions.h"
#include "account/registration.h"
#include "account/terms.h"
#include "client/client.h"
#include "json/writer.h"
#include "phone/phone.h"
#include "segments/segments.h"
#include "send/media.h"
#include "send/parse.h"
#include "settings/settings.h"
#include "store/snippets.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

constexpr std::size_t maxCharacters = 1600;
constexpr std::string_view validityPeriod = "14400";  // four hours, in seconds

// What the guards found out about one text on its way.
struct passage {
  sender from;
  std::string to;             // E.164
  bool viaAllowlist = false;  // passed the allowlist, not the consented list
  compliantText shaped;
  segmentCount parts;
};

// A recipient who is not on the allowlist may be an honoured consented
// one, which only counts for real sends.
outcome consented(plugin& p, passage& t) {
  const std::string notListed =
      fmt::format("Refused: {} is not on sendAllowlist or the active consented list; nothing was sent.", t.to);
  const std::string notListedWhy = "not on sendAllowlist or the active consented list";
  if (!p.settings.allowConsentedRecipients || !p.settings.sends()) return Error::skip(notListed, notListedWhy);
  // A key that may not read the account is no refusal: Twilio itself
  // refuses a Trial account's text to an unverified number (21608).
  auto acct = accountRecord(p);
  if (!acct) return acct.error();
  if (isTrial(*acct))
    return Error::refusal(
        "Refused: allowConsentedRecipients is on but the account is a Trial account; only sendAllowlist numbers can "
        "be sent to.");
  auto reg = registered(p, t.from);
  if (!reg) return reg.error();
  if (!reg->approved)
    return Error::refusal(fmt::format(
        "Refused: allowConsentedRecipients is on but {}'s sender is not registered ({}); only sendAllowlist numbers "
        "can be sent to.",
        t.to, reg->status));
  for (const recipient& r : p.store.activeConsented(p.settings.maxConsentedRecipients))
    if (r.Number == t.to) return {};
  return Error::skip(notListed, notListedWhy);
}

// The date of an opt-out time as written (RFC 3339 begins with it), else the text.
std::string optOutDate(const std::string& at) { return parseRfc3339(at) ? at.substr(0, 10) : at; }

// The guards about the setup and the recipient: site, credentials, sender,
// number, country, allowlist or consent, opt-out.
outcome guardRecipient(plugin& p, std::string_view recipient, passage& t) {
  if (auto ready = needSite(p); !ready) return ready;
  if (auto ready = needSecrets(p); !ready) return ready;
  // The create goes out on a connection of its own: when the sender is
  // listed first, that connection's TCP handshake crosses meanwhile.
  if (p.settings.sends() && p.settings.fromNumber.empty() && p.settings.messagingServiceSid.empty() && !p.cachedNumbers)
    p.client.openAhead(client::base::rest, http::verb::post);
  auto from = resolveSender(p);
  if (!from) return from.error().error;
  t.from = std::move(*from);
  auto e164 = normalise(recipient);
  if (!e164) return notAPhoneNumber(recipient);
  t.to = std::move(*e164);
  const std::string where = country(t.to);
  if (!p.settings.countryAllowed(where))
    return Error::skip(
        fmt::format("Refused: {} is in {}, which is not on allowedCountries; nothing was sent.", t.to, where),
        "country not on allowedCountries");
  t.viaAllowlist = p.settings.onAllowlist(t.to);
  if (!t.viaAllowlist)
    if (auto listed = consented(p, t); !listed) return listed;
  p.store.liftSuperseded(t.to);
  if (const auto out = p.store.optedOut(t.to); out.optedOut)
    return Error::skip(
        fmt::format("Refused: {} opted out ({} on {}); nothing was sent.", t.to, out.keyword, optOutDate(out.at)),
        "opted out");
  return {};
}

// The day's caps, counting real sends only.
outcome guardCaps(plugin& p, const passage& t) {
  p.store.rollDay(p.now());
  const pollState& day = p.store.poll();
  if (day.SentToday >= p.settings.dailySendCap)
    return Error::skip(
        fmt::format("Refused: today's sends reached dailySendCap ({}); nothing was sent.", p.settings.dailySendCap),
        "dailySendCap reached");
  const auto sent = day.SentTodayByNumber.find(t.to);
  if (sent != day.SentTodayByNumber.end() && sent->second >= p.settings.perRecipientDailyCap)
    return Error::skip(fmt::format("Refused: today's sends to {} reached perRecipientDailyCap ({}); nothing was sent.",
                                   t.to, p.settings.perRecipientDailyCap),
                       "perRecipientDailyCap reached");
  return {};
}

// An MMS's media, and whether its number can send one (a Messaging Service
// has no number to ask).
outcome guardMedia(plugin& p, const std::vector<std::string>& media, passage& t) {
  if (auto checked = checkMedia(p, media); !checked) return checked;
  if (t.from.viaService()) return {};
  auto record = numberRecord(p, t.from);
  if (!record) return record.error();
  if (!record->Capabilities.MMS)
    return Error::refusal(
        fmt::format("Refused: {} cannot send MMS (its capabilities say mms=false); nothing was sent.", t.from.from));
  return {};
}

params creation(const plugin& p, const passage& t, const std::vector<std::string>& media) {
  params out{{"To", {t.to}}, {"ValidityPeriod", {std::string(validityPeriod)}}};
  // A member with both settings sends through the service.
  if (!t.from.from.empty() && p.settings.messagingServiceSid.empty())
    out["From"] = {t.from.from};
  else
    out["MessagingServiceSid"] = {p.settings.messagingServiceSid};
  if (!t.shaped.text.empty()) out["Body"] = {t.shaped.text};
  if (!media.empty()) out["MediaUrl"] = media;
  return out;
}

// A 2xx answer that does not read, or names no message: Twilio took the text.
bool unreadableAcceptance(const expected<message>& sent) {
  if (sent) return sent->Sid.empty();
  const apiError* api = sent.error().api();
  return api && !api->Unreachable && api->Status >= 200 && api->Status <= 299;
}

// The create went out whole and then no answer came: Twilio may have sent it.
bool maybeSent(const Error& e) {
  const apiError* api = e.api();
  return api && api->Unreachable && api->Unanswered;
}

constexpr std::string_view hostGone = "Refused: the host stopped reading this run's lines; nothing was sent.";

expected<std::string> sendForReal(plugin& p, const outgoing& o, const passage& t) {
  // The host holds the text's count (and an auto-reply's answered time)
  // before the create leaves: a run cut short after it must neither send the
  // text again nor count fewer texts than Twilio may have taken.
  const auto held = p.store.reserveSend(t.to, t.shaped.footerAdded, rfc3339(p.now()), o.answering);
  p.store.savePoll(p.out);
  if (p.out.broken()) {
    p.store.release(held);
    return Error::refusal(std::string(hostGone));
  }
  auto sent = p.client.sendMessage(creation(p, t, o.media));
  if (unreadableAcceptance(sent)) {
    // Twilio took the text; only its answer is lost. The member must not
    // send it a second time.
    return fmt::format(
        "Twilio accepted the text to {} but its answer could not be read, so it is not in the message log; it was "
        "sent, so do not send it again.",
        t.to);
  }
  if (!sent && maybeSent(sent.error())) {
    // Telling the member that nothing was sent could have the text sent twice.
    return Error::api(*sent.error().api(),
                      fmt::format("Twilio may have sent the text to {}: the request went out whole, but no answer came "
                                  "back, so it is not in the message log; it counts against today's caps. Before "
                                  "sending it again, check whether it arrived: \"list out with:{}\" lists the texts "
                                  "to that number.",
                                  t.to, t.to));
  }
  if (!sent) {
    // Twilio answered that it made nothing, or the request never left: the
    // host gets the counts back.
    p.store.release(held);
    Error refused = sendFailure(p, sent.error(), t.to, t.from);
    p.store.savePoll(p.out);
    return refused;
  }

  const std::string at = rfc3339(p.now());
  const message& m = *sent;
  // A Messaging Service picks the sender after the create ("from": null);
  // the service stands in until a status read brings the number.
  const std::string from = m.From.empty() ? t.from.label() : m.From;
  const bool autoReply = !o.inReplyTo.empty();
  p.store.logText(p.out, newEntry{.sid = m.Sid,
                                  .to = t.to,
                                  .from = from,
                                  .status = m.Status,
                                  .segments = t.parts.count,
                                  .text = t.shaped.text,
                                  .media = static_cast<std::int64_t>(o.media.size()),
                                  .created = at,
                                  .tag = autoReply ? autoReplyTag : std::string_view(),
                                  .test = t.viaAllowlist && !autoReply && !p.store.hasFirstDelivery()});

  p.out.publish("sent",
                json::object().set("number", from).set("to", t.to).set("sid", m.Sid).set("autoReply", autoReply));
  return fmt::format("Sent {} to {}, status {}, {} segment(s), {}.{}", m.Sid, t.to,
                     m.Status.empty() ? "queued" : m.Status, t.parts.count, name(t.parts.encoding),
                     asSent(o.body, t.shaped.text));
}

std::string describeDryRun(plugin& p, const outgoing& o, const passage& t) {
  if (!o.inReplyTo.empty())
    p.store.logText(p.out, newEntry{.sid = fmt::format("dryrun-{}", o.inReplyTo),
                                    .to = t.to,
                                    .from = t.from.label(),
                                    .status = "dry run",
                                    .segments = t.parts.count,
                                    .text = t.shaped.text,
                                    .created = rfc3339(p.now()),
                                    .tag = autoReplyTag,
                                    .dryRun = true});
  const std::string what =
      o.kind == textKind::mms ? fmt::format("MMS with {} media", o.media.size()) : std::string(name(o.kind));
  return fmt::format("Dry run: would send {} to {} from {}, {} segment(s), {}; nothing was sent.{}", what, t.to,
                     t.from.label(), t.parts.count, name(t.parts.encoding), asSent(o.body, t.shaped.text));
}

}  // namespace

std::string asSent(std::string_view body, std::string_view sent) {
  if (body == sent) return {};
  return fmt::format("\nAs sent: {}", sent);
}

bool startsWithName(std::string_view body, std::string_view prefix) {
  // The business name is the prefix without the separator it carries.
  constexpr std::string_view separators[] = {" ", ":", ";", ",", ".", "-", "–", "—", "|"};
  for (bool trimmed = true; trimmed && !prefix.empty();) {
    trimmed = false;
    for (std::string_view s : separators)
      if (prefix.ends_with(s)) {
        prefix.remove_suffix(s.size());
        trimmed = true;
      }
  }
  if (prefix.empty()) return false;
  while (body.starts_with(' ')) body.remove_prefix(1);
  // Case maps one code point to one, so the body's first as many code points
  // as the name has decide, and a long body is not lower-cased whole.
  const std::string name = text::lower(prefix);
  return text::lower(body.substr(0, text::prefixBytes(body, text::length(name)))) == name;
}

namespace {

// The text to send as pieces of the body and the settings: a body far over
// the length limit is measured and refused without being copied.
struct shaping {
  std::string_view prefix, body, joint, footer;

  std::size_t length() const {
    return text::length(prefix) + text::length(body) + text::length(joint) + text::length(footer);
  }
  std::string text() const {
    std::string out;
    out.reserve(prefix.size() + body.size() + joint.size() + footer.size());
    return out.append(prefix).append(body).append(joint).append(footer);
  }
};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasReplyStop(std::string_view s) {
  constexpr std::string_view phrase = "reply stop";
  const auto found =
      std::search(s.begin(), s.end(), phrase.begin(), phrase.end(), [](char a, char b) { return asciiLower(a) == b; });
  return found != s.end();
}

shaping shape(const plugin& p, std::string_view body, std::string_view recipient) {
  const settings& s = p.settings;
  shaping out{{}, body, {}, {}};
  if (!s.messagePrefix.empty() && !startsWithName(body, s.messagePrefix)) out.prefix = s.messagePrefix;

  bool wanted = s.optOutFooter == footerRule::every;
  if (s.optOutFooter == footerRule::first) {
    const auto it = p.store.poll().FirstMessageSent.find(std::string(recipient));
    wanted = it == p.store.poll().FirstMessageSent.end() || it->second.empty();
  }
  // Only "reply stop" letters in ASCII fold to it, so the phrase is found
  // across the prefix and the body without lower-casing a copy of them.
  const std::string_view seam = out.prefix.substr(out.prefix.size() - std::min<std::size_t>(out.prefix.size(), 9));
  if (!wanted || hasReplyStop(out.prefix) || hasReplyStop(body) ||
      hasReplyStop(std::string(seam) + std::string(body.substr(0, 9))))
    return out;

  // Blanks and line breaks at the end give way to the footer.
  const auto trimmed = [](std::string_view t) { return t.substr(0, t.find_last_not_of(" \n") + 1); };
  out.body = trimmed(body);
  if (out.body.empty()) out.prefix = trimmed(out.prefix);
  const std::string_view last = out.body.empty() ? out.prefix : out.body;
  if (!last.empty()) out.joint = last.ends_with('.') || last.ends_with('!') || last.ends_with('?') ? " " : ". ";
  out.footer = optOutFooter;
  return out;
}

}  // namespace

compliantText compliant(const plugin& p, std::string_view body, std::string_view recipient) {
  const shaping shaped = shape(p, body, recipient);
  return {shaped.text(), !shaped.footer.empty()};
}

expected<std::string> deliver(plugin& p, const outgoing& o) {
  passage t;
  if (auto passed = guardRecipient(p, o.recipient, t); !passed) return passed.error();
  if (auto passed = guardCaps(p, t); !passed) return passed.error();
  if (o.kind == textKind::mms)
    if (auto passed = guardMedia(p, o.media, t); !passed) return passed.error();
  const shaping shaped = shape(p, o.body, t.to);
  if (const std::size_t n = shaped.length(); n > maxCharacters)
    return Error::skip(fmt::format("Refused: the body is {} characters, over 1600; nothing was sent.", n),
                       "over 1600 characters");
  t.shaped = {shaped.text(), !shaped.footer.empty()};
  t.parts = segments(t.shaped.text, isTollFree(t.from.from));
  if (p.settings.sends()) return sendForReal(p, o, t);
  return describeDryRun(p, o, t);
}

expected<std::string> send(plugin& p, std::string_view word, std::string_view text) {
  auto parts = parseSend(word, text);
  if (!parts) return parts.error();
  return deliver(
      p, outgoing{{}, parts->kind, std::move(parts->recipient), std::move(parts->media), parts->body, std::nullopt});
}

}  // namespace twilio
