/*
 * Keeps a copy of the request's site collections that the plug-in's output lines can change.
 * read() and ofRequest() decode the collections, apply() carries out one line on them, and
 * encode() writes them back in the form that read() takes, while withSites() puts such a list into
 * a request. Document bodies stay raw JSON text, so fields unknown here survive the round trip.
 */
#include "sites.h"

#include <algorithm>

#include "json/reader.h"
#include "json/writer.h"

namespace twilio {

namespace {

// Who the host records as the writer of the plug-in's documents: a program,
// so that a recipient it rewrites is no longer honoured as a person's.
constexpr std::string_view pluginWriter = "plugin/twilio";

// One output line, as far as the copy needs it.
struct siteLine {
  std::string t;
  std::string site;
  std::string collection;
  std::string id;
  json::raw doc;
};

// Names only the one member of the request that ofRequest() needs.
struct sitesOnly {
  json::raw sites;
};

}  // namespace

template <>
struct json::Record<siteLine> {
  static constexpr auto fields =
      std::tuple{field("t", &siteLine::t), field("site", &siteLine::site), field("collection", &siteLine::collection),
                 field("id", &siteLine::id), field("doc", &siteLine::doc)};
};
template <>
struct json::Record<sitesOnly> {
  static constexpr auto fields = std::tuple{field("sites", &sitesOnly::sites)};
};

namespace sandbox {

// One list that cannot be decoded fails as a whole. A document without a body is stored as "null",
// so encode() can still write valid JSON.
std::optional<sites> sites::read(std::string_view list) {
  std::vector<siteRead> reads;
  if (!json::decode(list, reads)) return std::nullopt;
  sites out;
  for (const siteRead& r : reads) {
    collection c{r.site, r.collection, r.missing, {}};
    r.documents.forEach([&c](const siteDoc& d) {
      c.documents.push_back({d.id.decoded(), d.doc.absent() ? "null" : std::string(d.doc.text()), d.updatedAt.decoded(),
                             d.updatedBy.decoded()});
      return true;
    });
    out.reads_.push_back(std::move(c));
  }
  return out;
}

// Never reports an error: a request that cannot be decoded, or whose sites are no list, gives an
// empty copy.
sites sites::ofRequest(std::string_view request) {
  sitesOnly r;
  if (!json::decode(request, r, true) || !r.sites.text().starts_with('[')) return {};
  return read(r.sites.text()).value_or(sites{});
}

std::string sites::encode() const {
  std::string out = "[";
  for (const auto& c : reads_) {
    std::string docs = "[";
    for (const auto& d : c.documents) {
      // docs already holds the opening bracket, so a size above 1 means that a document precedes
      // this one.
      if (docs.size() > 1) docs += ",";
      json::object o;
      o.set("id", d.id).setEncoded("doc", d.doc).set("updatedAt", d.updatedAt).set("updatedBy", d.updatedBy);
      o.writeTo(docs);
    }
    json::object read;
    read.set("site", c.site).set("collection", c.name).setEncoded("documents", docs + "]");
    // Counted afresh from the documents held, so the total stays right after puts and deletes.
    read.set("total", static_cast<std::int64_t>(c.documents.size()));
    if (c.missing) read.set("missing", *c.missing);
    if (out.size() > 1) out += ",\n";
    read.writeTo(out);
  }
  return out + "]\n";
}

// Adds an empty collection when none matches. The reference holds only until reads_ grows again.
sites::collection& sites::find(std::string_view site, std::string_view name) {
  for (auto& c : reads_)
    if (c.site == site && c.name == name && !c.missing) return c;
  reads_.push_back({std::string(site), std::string(name), std::nullopt, {}});
  return reads_.back();
}

// Lines of other kinds, or ones that do not decode, change nothing. A put replaces a document with
// the same id in its place, and otherwise appends it.
void sites::apply(std::string_view line, timePoint at) {
  siteLine l;
  if (!json::decode(line, l) || (l.t != "site.put" && l.t != "site.delete")) return;
  auto& docs = find(l.site, l.collection).documents;
  const auto same = std::ranges::find_if(docs, [&](const document& d) { return d.id == l.id; });
  if (l.t == "site.delete") {
    if (same != docs.end()) docs.erase(same);
    return;
  }
  document d{l.id, std::string(l.doc.absent() ? "null" : l.doc.text()), rfc3339(at), std::string(pluginWriter)};
  if (same != docs.end())
    *same = std::move(d);
  else
    docs.push_back(std::move(d));
}

std::vector<messageDoc> sites::messages() const {
  std::vector<messageDoc> out;
  for (const auto& c : reads_) {
    if (c.site != "twilio" || c.name != "messages" || c.missing) continue;
    for (const auto& d : c.documents) {
      messageDoc m;
      if (!json::decode(d.doc, m)) continue;
      // The document id stands in for an absent SID, as the account compares SIDs to drop
      // duplicates.
      if (m.Sid.empty()) m.Sid = d.id;
      out.push_back(std::move(m));
    }
  }
  return out;
}

// Copies each member but the old sites with a comma after it, then appends the new list, so no
// comma is left over: {"a":1,"sites":[]} with [2] gives {"a":1,"sites":[2]}. Returns nullopt
// unless the request is one complete object.
std::optional<std::string> withSites(std::string_view request, std::string_view list) {
  json::cursor c(request);
  if (c.peek() != json::cursor::kind::object || !c.beginObject()) return std::nullopt;
  std::string out = "{";
  bool first = true;
  std::string_view key;
  while (c.member(first, key)) {
    const std::string name(key);
    json::raw value;
    if (!c.skip(&value)) return std::nullopt;
    if (json::detail::nameMatches(name, "sites")) continue;
    json::writeString(out, name);
    out += ":";
    out += value.text();
    out += ",";
  }
  if (c.failed() || !c.end()) return std::nullopt;
  return out + "\"sites\":" + std::string(list) + "}";
}

}  // namespace sandbox

}  // namespace twilio
