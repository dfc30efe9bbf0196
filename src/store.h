// The plug-in's state on the team site "twilio": the poll state, the setup
// document, the message log and the recipients' consent records. Changes
// leave the process only as site.put and site.delete lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "text.h"

struct plugin;
struct siteRead;

struct optOutMark {
  std::string Keyword;
  std::string At;
};

struct pollState {
  std::string LastPollAt;
  std::map<std::string, std::string> InboundSeen;
  std::string DayKey;
  std::int64_t SentToday = 0;
  std::map<std::string, std::int64_t> SentTodayByNumber;
  std::map<std::string, optOutMark> OptedOut;
  std::map<std::string, std::string> FirstMessageSent;
  std::map<std::string, std::string> AutoRepliedAt;
};

struct messageDoc {
  std::string Sid;
  std::string Direction;
  std::string To;
  std::string From;
  std::string Status;
  std::int64_t ErrorCode = 0;
  std::string ErrorMessage;
  std::int64_t Segments = 0;
  std::string Price;
  std::string PriceUnit;
  std::string Snippet;
  std::string Body;
  std::int64_t Media = 0;
  bool Test = false;
  std::string Tag;
  bool DryRun = false;
  std::string Created;
  std::string Updated;
};

template <> struct json::Record<optOutMark> {
  static constexpr auto fields = std::tuple{field("keyword", &optOutMark::Keyword), field("at", &optOutMark::At)};
};
template <> struct json::Record<pollState> {
  static constexpr auto fields = std::tuple{
      field("lastPollAt", &pollState::LastPollAt, true), field("inboundSeen", &pollState::InboundSeen),
      field("dayKey", &pollState::DayKey), field("sentToday", &pollState::SentToday),
      field("sentTodayByNumber", &pollState::SentTodayByNumber), field("optedOut", &pollState::OptedOut),
      field("firstMessageSent", &pollState::FirstMessageSent),
      field("autoRepliedAt", &pollState::AutoRepliedAt, true)};
};
template <> struct json::Record<messageDoc> {
  static constexpr auto fields = std::tuple{
      field("sid", &messageDoc::Sid), field("direction", &messageDoc::Direction), field("to", &messageDoc::To),
      field("from", &messageDoc::From), field("status", &messageDoc::Status),
      field("errorCode", &messageDoc::ErrorCode, true), field("errorMessage", &messageDoc::ErrorMessage, true),
      field("segments", &messageDoc::Segments), field("price", &messageDoc::Price, true),
      field("priceUnit", &messageDoc::PriceUnit, true), field("snippet", &messageDoc::Snippet),
      field("body", &messageDoc::Body, true), field("media", &messageDoc::Media),
      field("test", &messageDoc::Test, true), field("tag", &messageDoc::Tag, true),
      field("dryRun", &messageDoc::DryRun, true), field("created", &messageDoc::Created),
      field("updated", &messageDoc::Updated)};
};

// One consent record of the collection "recipients".
struct recipient {
  std::string ID;
  json::Map Raw;
  std::string UpdatedAt;
  std::string UpdatedBy;

  std::string str(std::string_view key) const;
  std::string Status() const;
  std::string consent(std::string_view key) const;
  std::string activatedAt() const;
  std::string Number() const;
  bool byPerson() const;
};

struct optOutAnswer {
  std::string keyword;
  std::string at;
  bool optedOut = false;
};

class store {
 public:
  bool missing = false;
  pollState poll;
  bool pollDirty = false;
  std::optional<json::Map> setup;
  bool setupDirty = false;
  std::map<std::string, messageDoc> messages;
  std::map<std::string, recipient> recipients;

  void rollDay(timePoint now);
  void putMessage(plugin& p, messageDoc entry);
  void prune(plugin& p, timePoint now);
  void flush(plugin& p);

  const recipient* findRecipient(std::string_view number) const;
  std::vector<const recipient*> activeConsented(int max) const;
  optOutAnswer optedOut(std::string_view number) const;
  bool markOptedOut(plugin& p, std::string_view number, std::string_view keyword, timePoint at);
};

// Consumes the reads: their documents move into the store.
store loadStore(std::vector<siteRead> reads);

// The text with white space runs made single blanks, cut to limit characters
// with "…" at the end when longer.
std::string snippet(std::string_view s, std::size_t limit);

// The text between the untrusted markers, with the markers inside defused.
std::string untrusted(std::string_view s);
