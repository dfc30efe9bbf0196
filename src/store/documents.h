// The documents of the site "twilio" as records: the site reads handed in
// with the request, the poll state, the setup document and one message-log
// entry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "text/words.h"

namespace twilio {

// One document of a site read, as slices of the request: read once with the
// request and decoded only when a command uses it.
struct siteDoc {
  json::rawString id;
  json::raw doc;
  json::rawString updatedAt;
  json::rawString updatedBy;
};

// One collection of one site, as the host read it.
struct siteRead {
  std::string site;
  std::string collection;
  // Checked as the request is read; each is decoded again when the store
  // loads it, so that a site's documents cost a few words each.
  json::lazyList<siteDoc> documents;
  std::int64_t total = 0;
  std::optional<std::string> cut;
  std::optional<std::string> missing;
};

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

// Where a setup step or a registration line stands: done, a person's turn,
// or waiting on someone else.
enum class stepState { done, next, waiting };
inline constexpr std::array<word<stepState>, 3> stepStateWords{
    {{"Done", stepState::done}, {"Next", stepState::next}, {"Waiting", stepState::waiting}}};
constexpr std::string_view name(stepState s) { return textOf(stepStateWords, s); }

// One step of the setup walk.
struct step {
  std::string Step;
  stepState State = stepState::next;
  std::string Text;

  std::string line() const { return std::string(name(State)) + ": " + Text; }
};

// The setup document: when the walk ran, its steps, and the first delivered
// test text (any JSON value the site held under "firstDelivered"; null before
// the first delivery).
struct setupDoc {
  std::string CheckedAt;
  json::anyValue FirstDelivered{"null"};
  std::vector<step> Steps;
};

// Which way a logged text went.
enum class direction { out, in };
inline constexpr std::array<word<direction>, 2> directionWords{{{"out", direction::out}, {"in", direction::in}}};
constexpr std::string_view name(direction d) { return textOf(directionWords, d); }

struct messageDoc {
  std::string Sid;
  std::string Direction;  // a direction's word; another word as the site held it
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

  // The direction the entry names; nothing for a word that names none.
  std::optional<direction> way() const { return valueOf(directionWords, Direction); }
};

template <>
struct json::Record<siteDoc> {
  static constexpr auto fields =
      std::tuple{field("id", &siteDoc::id), field("doc", &siteDoc::doc), field("updatedAt", &siteDoc::updatedAt),
                 field("updatedBy", &siteDoc::updatedBy)};
};
template <>
struct json::Record<siteRead> {
  static constexpr auto fields = std::tuple{field("site", &siteRead::site),
                                            field("collection", &siteRead::collection),
                                            field("documents", &siteRead::documents),
                                            field("total", &siteRead::total),
                                            field("cut", &siteRead::cut),
                                            field("missing", &siteRead::missing)};
};
template <>
struct json::Record<optOutMark> {
  static constexpr auto fields = std::tuple{field("keyword", &optOutMark::Keyword), field("at", &optOutMark::At)};
};
template <>
struct json::Record<pollState> {
  static constexpr auto fields = std::tuple{field("lastPollAt", &pollState::LastPollAt, true),
                                            field("inboundSeen", &pollState::InboundSeen),
                                            field("dayKey", &pollState::DayKey),
                                            field("sentToday", &pollState::SentToday),
                                            field("sentTodayByNumber", &pollState::SentTodayByNumber),
                                            field("optedOut", &pollState::OptedOut),
                                            field("firstMessageSent", &pollState::FirstMessageSent),
                                            field("autoRepliedAt", &pollState::AutoRepliedAt, true)};
};
template <>
struct json::Record<step> {
  static constexpr auto fields =
      std::tuple{field("step", &step::Step), field("state", &step::State), field("text", &step::Text)};
};
// Written as the map it stands for, its members in byte order of their names.
template <>
struct json::Record<setupDoc> {
  static constexpr auto fields =
      std::tuple{field("checkedAt", &setupDoc::CheckedAt), field("firstDelivered", &setupDoc::FirstDelivered),
                 field("steps", &setupDoc::Steps)};
};
template <>
struct json::Record<messageDoc> {
  static constexpr auto fields = std::tuple{field("sid", &messageDoc::Sid),
                                            field("direction", &messageDoc::Direction),
                                            field("to", &messageDoc::To),
                                            field("from", &messageDoc::From),
                                            field("status", &messageDoc::Status),
                                            field("errorCode", &messageDoc::ErrorCode, true),
                                            field("errorMessage", &messageDoc::ErrorMessage, true),
                                            field("segments", &messageDoc::Segments),
                                            field("price", &messageDoc::Price, true),
                                            field("priceUnit", &messageDoc::PriceUnit, true),
                                            field("snippet", &messageDoc::Snippet),
                                            field("body", &messageDoc::Body, true),
                                            field("media", &messageDoc::Media),
                                            field("test", &messageDoc::Test, true),
                                            field("tag", &messageDoc::Tag, true),
                                            field("dryRun", &messageDoc::DryRun, true),
                                            field("created", &messageDoc::Created),
                                            field("updated", &messageDoc::Updated)};
};

}  // namespace twilio
