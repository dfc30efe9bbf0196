// The sandbox's stored copy of the site collections, which chains runs the
// way the host does: the site lines of one run are carried out on the copy,
// and the copy is the next run's `sites`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/documents.h"
#include "time/times.h"

namespace twilio {

namespace sandbox {

class sites {
 public:
  // A JSON list of site reads, as in a request's `sites`; nullopt when the
  // text is no such list.
  static std::optional<sites> read(std::string_view list);
  // The `sites` of a request, or an empty copy when it has none or does
  // not read.
  static sites ofRequest(std::string_view request);

  // The copy as a request's `sites` value.
  std::string encode() const;
  // Carries out one output line of the plug-in when it is a "site.put" or
  // a "site.delete"; the document is stamped with at, as the host would.
  void apply(std::string_view line, timePoint at);
  // The entries of the message log of the site "twilio" that read.
  std::vector<messageDoc> messages() const;

 private:
  struct document {
    std::string id;
    std::string doc;  // the body's JSON text, as written
    std::string updatedAt;
    std::string updatedBy;
  };
  struct collection {
    std::string site;
    std::string name;
    std::optional<std::string> missing;
    std::vector<document> documents;
  };
  collection& find(std::string_view site, std::string_view name);

  std::vector<collection> reads_;
};

// The request with its `sites` member (in any letter case, every time it
// occurs) replaced by the list; nullopt when the request is no JSON object.
std::optional<std::string> withSites(std::string_view request, std::string_view list);

}  // namespace sandbox

}  // namespace twilio
