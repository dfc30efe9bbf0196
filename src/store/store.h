// The plug-in's state on the team site "twilio": the poll state, the setup
// document, the message log and the recipients' consent records. Changes
// leave the process only as site.put and site.delete lines, written through
// the output the caller hands in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "json/document.h"
#include "output/output.h"
#include "store/documents.h"
#include "store/collection.h"
#include "store/recipients.h"
#include "time/times.h"

// What recordStatus left in the log.
struct recorded {
  messageDoc entry;
  bool changed = false;  // the status or the error code differs from before
};

// A message-log document as its entry; its ID is the Sid when it has none.
std::optional<messageDoc> decodeMessage(std::string_view id, json::raw body);
// A recipients document (the whole site document) as its recipient.
std::optional<recipient> decodeRecipient(std::string_view id, json::raw document);

class store {
 public:
  bool missing = false;
  pollState poll;
  bool pollDirty = false;
  std::optional<json::document> setup;
  bool setupDirty = false;
  collection<messageDoc> messages{decodeMessage};
  collection<recipient> recipients{decodeRecipient};

  // Starts a new UTC day's counters when the date changed.
  void rollDay(timePoint now);
  // Keeps the entry and writes it at once.
  void putMessage(output& out, messageDoc entry);
  // Deletes entries beyond the newest 2000 and those older than 30 days.
  void prune(output& out, timePoint now);
  // Drops the poll state's times (InboundSeen, AutoRepliedAt) before oldest
  // or unreadable.
  void dropOlder(std::map<std::string, std::string>& times, timePoint oldest);
  // Writes the changed state documents; nothing when the site was missing.
  void flush(output& out);

  // Counts a text that left (or may have left) against the day's caps; at
  // is when, for the opt-out footer's first send.
  void countSend(std::string_view to, bool footerAdded, std::string_view at);
  // How many texts this run counted, so that a caller can tell whether one left.
  int sendsCounted() const { return sendsCounted_; }
  // Writes the poll state at once, so that a run cut short after a text
  // left hands the host counts that match it. While inbound texts are held,
  // it writes them (and opt-out marks) as they were when the hold began,
  // with the texts released since.
  void savePoll(output& out);
  // Holds back the seen marks and opt-out marks of the inbound texts handled
  // from now on, until each is released or the hold ends: a text whose
  // events have not left yet must be handled again by the next poll.
  void holdInbound();
  void releaseInbound(std::string_view sid);
  void endHold();
  // The setup document records a first delivered test text.
  bool hasFirstDelivery() const;

  // The recipient of a number, found by its digits without the "+".
  std::optional<recipient> findRecipient(std::string_view number) const;
  // The honoured consented recipients, earliest activated first, at most max.
  const std::vector<recipient>& activeConsented(int max) const;
  optOutAnswer optedOut(std::string_view number) const;
  // Records an opt-out; true when it is news.
  bool markOptedOut(output& out, std::string_view number, std::string_view keyword, timePoint at);

  // Writes a Twilio message's status into the log, and records the opt-out
  // that error 21610 on an outbound message reveals.
  recorded recordStatus(output& out, const message& m, const clockFn& now);

 private:
  struct heldInbound {
    std::map<std::string, std::string> seen;
    std::map<std::string, optOutMark> optedOut;
    std::set<std::string, std::less<>> released;
  };
  std::optional<heldInbound> held_;
  int sendsCounted_ = 0;
  mutable std::optional<std::vector<recipient>> honoured_;
  mutable int honouredMax_ = 0;
};

// The store built from the request's site reads.
store loadStore(const json::rawList<siteRead>& reads);
