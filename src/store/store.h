// The plug-in's state on the team site "twilio": the poll state, the setup
// document, the message log and the recipients' consent records. The store
// owns them: commands read them and change them through the operations
// below, and changes leave the process only as site.put and site.delete
// lines, written through the output the caller hands in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/output.h"
#include "records/records.h"
#include "store/collection.h"
#include "store/documents.h"
#include "store/recipients.h"
#include "time/times.h"

namespace twilio {

// A text as the log first keeps it: one the plug-in sent (or a dry-run
// auto-reply), or one Twilio holds that the log did not know.
struct newEntry {
  std::string sid{};
  direction way = direction::out;
  std::string to{};
  std::string from{};
  std::string status{};
  std::int64_t segments = 0;
  std::string_view text{};  // the body; kept whole for an outbound text only
  std::int64_t media = 0;
  std::string created{};  // RFC 3339
  std::string_view tag{};
  bool test = false;
  bool dryRun = false;
};

// What recordStatus left in the log.
struct recorded {
  messageDoc entry;
  bool changed = false;  // the status or the error code differs from before
};

class store {
 public:
  // An empty store, as for a site read in full that held nothing.
  store();
  store(store&&) noexcept;
  store& operator=(store&&) noexcept;
  store(const store&) = delete;
  store& operator=(const store&) = delete;
  ~store();

  // The site could not be read as a whole: nothing that needs it runs, and
  // nothing is written.
  bool missing() const { return missing_; }
  const pollState& poll() const { return poll_; }
  // The poll state changed and is written by flush.
  bool pollChanged() const { return pollDirty_; }
  const std::optional<setupDoc>& setup() const { return setup_; }
  const collection<messageDoc>& messages() const { return messages_; }
  const collection<recipient>& recipients() const { return recipients_; }

  // ---- the poll state ----
  // Starts a new UTC day's counters when the date changed.
  void rollDay(timePoint now);
  // A text about to leave, counted against the day's caps before its create
  // (at is when, for the opt-out footer's first send), with the answered
  // time of the number an auto-reply answers. What it replaced, so that a
  // create that Twilio refused can be released.
  struct answeredMark {
    std::string number;  // as Twilio gave the sender
    std::string at;
  };
  struct reservation {
    std::int64_t sentToday = 0;
    std::optional<std::int64_t> sentToNumber{};
    std::optional<std::string> firstMessageSent{};
    std::optional<std::string> answeredAt{};
    std::string to{};
    bool footerAdded = false;
    std::string answered{};  // the number whose answered time it set; empty for a command
  };
  reservation reserveSend(std::string_view to, bool footerAdded, std::string_view at,
                          const std::optional<answeredMark>& answered);
  void release(const reservation& r);
  // An inbound text handled, with its date.
  void markSeen(std::string_view sid, std::string_view date);
  // A number the auto-reply answered, and when.
  void markAnswered(std::string_view number, std::string_view at);
  // Forgets the seen texts and the answered numbers whose time is before
  // oldest or does not read.
  void forgetSeenBefore(timePoint oldest);
  void forgetAnsweredBefore(timePoint oldest);
  // Lifts a number's opt-out mark; false when it had none.
  bool forgetOptOut(std::string_view number);
  void setLastPoll(timePoint at);

  // ---- the setup document ----
  // The setup document records a first delivered test text.
  bool hasFirstDelivery() const;
  void recordFirstDelivery(std::string_view sid, std::string_view to, timePoint at);
  // A new walk of the setup check; the first delivery stays.
  void saveSetup(timePoint checkedAt, std::vector<step> steps);

  // ---- the message log ----
  // Keeps the entry and writes it at once.
  void putMessage(output& out, messageDoc entry);
  // Logs a new text, updated when it was created, and writes it at once.
  void logText(output& out, const newEntry& text);
  // Deletes entries beyond the newest 2000 and those older than 30 days.
  void prune(output& out, timePoint now);
  // Writes a Twilio message's status into the log, and records the opt-out
  // that error 21610 on an outbound message reveals; the poll state leaves
  // with that opt-out before the entry that shows the failure. With writeNow
  // false the entry is kept but not written: the caller writes it with
  // putMessage after the event that announces the change.
  recorded recordStatus(output& out, const message& m, const clockFn& now, bool writeNow = true);

  // ---- recipients and opt-outs ----
  // The recipient of a number, found by its digits without the "+".
  const recipient* findRecipient(std::string_view number) const;
  // The honoured consented recipients, earliest activated first, at most max.
  const std::vector<recipient>& activeConsented(int max) const;
  // Whether the number opted out, and how. A mark in the poll state that a
  // person's re-activation of the recipient is newer than does not count.
  optOutAnswer optedOut(std::string_view number) const;
  // Removes such a superseded mark, so that it never blocks again.
  void liftSuperseded(std::string_view number);
  // Records an opt-out; true when it is news.
  bool markOptedOut(output& out, std::string_view number, std::string_view keyword, timePoint at);

  // ---- writing ----
  // Writes the changed state documents; nothing when the site was missing.
  void flush(output& out);
  // Writes the poll state at once, so that a run cut short hands the host
  // counts that match the texts that may have left. While inbound texts are
  // held, their seen marks and the opt-out marks show as they were when the
  // hold began.
  void savePoll(output& out);
  // Holds back the seen marks of the inbound texts handled from now on, and
  // the opt-out marks that their keywords change (holdOptOut, before the
  // change), until the hold ends after their events: a run cut short before
  // them leaves the texts new for the next poll.
  void holdInbound();
  void holdOptOut(std::string_view number);
  void endHold();

 private:
  friend store loadStore(std::vector<siteRead> reads);

  struct heldInbound {
    std::map<std::string, std::string> seen;
    // A keyword's number and its mark before the keyword; none when it had none.
    std::map<std::string, std::optional<optOutMark>> optOuts;
  };

  std::vector<siteRead> reads_;  // what the collections' documents are slices of
  bool missing_ = false;
  pollState poll_;
  bool pollDirty_ = false;
  std::optional<setupDoc> setup_;
  bool setupDirty_ = false;
  collection<messageDoc> messages_;
  collection<recipient> recipients_;
  std::optional<heldInbound> held_;
  mutable std::optional<std::vector<recipient>> honoured_;
  mutable int honouredMax_ = 0;
};

// The store built from the request's site reads, in one pass over their
// documents. The request's text must outlive the store.
store loadStore(std::vector<siteRead> reads);

}  // namespace twilio
