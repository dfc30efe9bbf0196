/*
 * Turns one JSON request on a stream into a series of JSON lines on a sink. `run` reads and
 * decodes the input, parses settings, takes the credentials and builds the `plugin` that is passed
 * to each command. It then dispatches the work items in order, flushes the store and writes one
 * result line. The emitters assemble their lines by hand around `json::writeString` and
 * `json::writeValue`, and all of them end in `writeLine`. Failures come back as values, and a
 * failure before dispatch ends the run with status 1.
 */
#include "protocol.h"

#include <fmt/format.h>

#include <array>

#include "commands.h"

namespace {

constexpr std::string_view kUnreadable = "The request on stdin could not be read: ";
constexpr std::string_view kSendWithoutAllowlist =
    "Refused: mode is send but sendAllowlist is empty; a person adds at least their own cell to sendAllowlist in "
    "this member's settings. Nothing was sent.";

// Takes the line by value so that the line feed joins the same string and the sink is called once
// per line.
void writeLine(const byteSink& out, std::string line) {
  line += '\n';
  out(line);
}

// Takes the bare sink because `run` must report unreadable input and bad settings before a
// `plugin` exists.
void failLine(const byteSink& out, std::string_view error) {
  std::string line = "{\"error\":";
  json::writeString(line, error);
  line += ",\"ok\":false,\"t\":\"result\"}";
  writeLine(out, std::move(line));
}

void successLine(const byteSink& out, std::string_view output, bool quiet) {
  std::string line = "{\"ok\":true,\"output\":";
  json::writeString(line, output);
  line += quiet ? ",\"quiet\":true" : ",\"quiet\":false";
  line += ",\"t\":\"result\"}";
  writeLine(out, std::move(line));
}

// Returns the reason on failure and nullopt on success, the reverse of a success flag. The last
// block is usually short, which makes `read` fail with `gcount` above zero; testing both keeps
// that tail. Empty input leaves `bytes` empty and is no error here.
std::optional<std::string> readAll(std::istream& in, std::string& bytes) {
  std::array<char, 1 << 16> buf;
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) bytes.append(buf.data(), static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::string("standard input failed");
  return std::nullopt;
}

struct instructionOnly {
  std::string instruction;
};

}  // namespace

template <> struct json::Record<instructionOnly> {
  static constexpr auto fields = std::tuple{field("instruction", &instructionOnly::instruction)};
};

// ---- emitters ---------------------------------------------------------------

void plugin::emit(std::string encodedObject) { writeLine(out, std::move(encodedObject)); }

void plugin::progress(std::string_view status) {
  std::string line = "{\"status\":";
  json::writeString(line, status);
  line += ",\"t\":\"progress\"}";
  emit(std::move(line));
}

void plugin::fail(std::string_view error) { failLine(out, error); }

// A payload that is not an object is replaced by an empty one, since `dryRun` has to be set as a
// member. An existing `dryRun` does not survive as the caller gave it.
void plugin::publish(std::string_view type, json::Value payload) {
  if (!payload.isObject()) payload = json::Value::object();
  payload.set("dryRun", json::Value::boolean(false));
  std::string line = "{\"payload\":";
  json::writeValue(line, payload);
  line += ",\"t\":\"publish\",\"type\":";
  json::writeString(line, type);
  line += '}';
  emit(std::move(line));
}

void plugin::sitePut(std::string_view collection, std::string_view id, const json::Value& doc) {
  std::string encoded;
  json::writeValue(encoded, doc);
  // The explicit view selects the overload that splices ready JSON.
  sitePut(collection, id, std::string_view(encoded));
}

// `encodedDoc` goes into the line unescaped, so it must be one complete JSON value without raw
// line feeds; anything else breaks the line for its reader.
void plugin::sitePut(std::string_view collection, std::string_view id, std::string_view encodedDoc) {
  std::string line = "{\"collection\":";
  json::writeString(line, collection);
  line += ",\"doc\":";
  line += encodedDoc;
  line += ",\"id\":";
  json::writeString(line, id);
  line += ",\"site\":\"twilio\",\"t\":\"site.put\"}";
  emit(std::move(line));
}

void plugin::siteDelete(std::string_view collection, std::string_view id) {
  std::string line = "{\"collection\":";
  json::writeString(line, collection);
  line += ",\"id\":";
  json::writeString(line, id);
  line += ",\"site\":\"twilio\",\"t\":\"site.delete\"}";
  emit(std::move(line));
}

// ---- request ----------------------------------------------------------------

std::string instructionText(const std::optional<std::string>& instruction, const json::Value& payload) {
  // A present but empty instruction still wins over the payload.
  if (instruction) return *instruction;
  if (!payload.isObject()) return {};
  instructionOnly inner;
  // `json::read` yields an error when it fails, so a true result means the member could not be
  // read.
  if (json::read(payload, inner)) return {};
  return inner.instruction;
}

// `bound` tells a missing or unreadable slot (false) from a slot that lacks some keys (true, with
// empty strings). Values are trimmed, so stray spaces around a pasted key do not reach the client.
credentials readConnection(const json::Map& connections) {
  const auto slot = connections.find("twilio");
  if (slot == connections.end()) return {};
  // A null in the slot reads as a record with nothing in it: bound, empty.
  apiKeyConnection conn;
  if (json::read(slot->second, conn)) return {};
  credentials c;
  c.bound = true;
  if (conn.fields) {
    const auto field = [&](const char* key) {
      const auto it = conn.fields->find(key);
      return it == conn.fields->end() ? std::string() : std::string(text::trim(it->second));
    };
    c.accountSid = field("accountSid");
    c.apiKeySid = field("apiKeySid");
    c.apiKeySecret = field("apiKeySecret");
  }
  return c;
}

int run(std::istream& in, const byteSink& out, const clockFn& now, const endpoints& where) {
  std::string bytes;
  request req;
  auto err = readAll(in, bytes);
  if (!err) err = json::decode(bytes, req);
  if (err) {
    failLine(out, fmt::format("{}{}", kUnreadable, *err));
    return 1;
  }

  auto [config, problem] = parseSettings(req.config);
  if (!problem.empty()) {
    failLine(out, problem);
    return 1;
  }

  // The client is built from `creds` before the next statement moves them into the plugin;
  // swapping the two would hand it moved-from strings.
  credentials creds = readConnection(req.connections);
  ::client twilio(creds.accountSid, creds.apiKeySid, creds.apiKeySecret, where);
  plugin p{out, std::move(config), std::move(creds), loadStore(std::move(req.sites)), std::move(twilio), now, {}, false, {}};

  // Checked before any dispatch, so a refused run executes no command and flushes nothing.
  if (p.settings.mode == "send" && p.settings.sendAllowlist.empty()) {
    p.fail(kSendWithoutAllowlist);
    return 1;
  }
  if (req.work.empty()) {
    p.fail(noCommandSentence());
    return 1;
  }
  p.progress(fmt::format("twilio: {} command(s), mode {}", req.work.size(), p.settings.mode));

  const bool numbered = req.work.size() > 1;
  std::vector<std::string> texts;
  std::optional<std::string> lastError;
  bool allQuiet = true;
  // A failed item does not stop the ones after it.
  for (std::size_t k = 0; k < req.work.size(); ++k) {
    const workItem& item = req.work[k];
    answer a = dispatch(p, instructionText(item.instruction, item.payload));
    const std::string prefix = numbered ? fmt::format("{}. ", k + 1) : std::string();
    if (a.error) {
      texts.push_back(prefix + a.error->message());
      lastError = a.error->message();
      allQuiet = false;
    } else {
      texts.push_back(prefix + a.output);
      // One answer that is not quiet, or one error, makes the whole result not quiet.
      allQuiet = allQuiet && a.quiet;
    }
  }

  // Runs even when items failed, so what the successful ones stored is still written, ahead of the
  // result line.
  p.store.flush(p);

  if (lastError) {
    // With several items the error carries every text, successes included: a failing "A" and a
    // succeeding "B" give "1. A", a blank line, then "2. B". A single item's message stands
    // without a number.
    p.fail(numbered ? text::join(texts, "\n\n") : *lastError);
    return 1;
  }
  successLine(out, text::join(texts, "\n\n"), allQuiet);
  return 0;
}
