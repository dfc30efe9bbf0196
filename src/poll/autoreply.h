// Two hooks of the poll cycle for new inbound texts: the automatic reply and
// the owners' keyword commands.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "client/records.h"
#include "context/context.h"

// Answers the texts through the delivery pipeline, at most once per sender
// in the window; the SIDs answered. Never fails.
std::set<std::string> autoReply(plugin& p, const std::vector<message>& texts, timePoint now);
// The owner keyword the text consists of, or empty.
std::string ownerCommand(const plugin& p, const message& m);
