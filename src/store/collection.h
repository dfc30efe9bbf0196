// The documents of one site collection as the host read them: slices of the
// request, each decoded the first time a command asks for it and kept from
// then on, so that a site of any size costs little more than its bytes and
// no document is decoded twice. A walk keeps what it decodes only while few
// are kept: beyond that it decodes each document again, since a large
// collection decoded whole costs several times its text. A later document
// with an ID replaces an earlier one unless it does not decode; documents
// changed during the run are held whole.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/documents.h"

namespace twilio {

template <class T>
class collection {
 public:
  // Turns a document into its value; nothing when it does not decode.
  using decoder = std::optional<T> (*)(std::string_view id, const siteDoc& d);

  explicit collection(decoder decode) : decode_(decode) {}

  void reserve(std::size_t documents) { loaded_.reserve(documents); }
  // Adds a document as read; text, its JSON, must outlive the collection.
  void load(const siteDoc& d, std::string_view text) {
    const auto plain = d.id.plain();
    loaded_.push_back({plain ? *plain : std::string_view(ownedIds_.emplace_back(d.id.decoded())), text});
  }
  // Orders what was loaded; called once after the last load.
  void index() {
    std::stable_sort(loaded_.begin(), loaded_.end(), [](const entry& a, const entry& b) { return a.id < b.id; });
  }

  // The value of an ID, or nullptr; valid until the ID is put or removed.
  const T* find(std::string_view id) const {
    if (auto it = values_.find(id); it != values_.end()) return &it->second;
    if (absent_.contains(id)) return nullptr;
    const auto [first, last] = std::equal_range(loaded_.begin(), loaded_.end(), entry{id, {}},
                                                [](const entry& a, const entry& b) { return a.id < b.id; });
    if (first == last) return nullptr;
    return resolve(static_cast<std::size_t>(first - loaded_.begin()), static_cast<std::size_t>(last - loaded_.begin()));
  }

  void put(std::string id, T value) {
    absent_.erase(id);
    values_.insert_or_assign(std::move(id), std::move(value));
  }

  void remove(std::string_view id) {
    if (auto it = values_.find(id); it != values_.end()) values_.erase(it);
    absent_.emplace(id);
  }

  // Calls f(id, value) for every document, in byte order of the IDs.
  template <class F>
  void forEach(F&& f) const {
    auto known = values_.begin();
    for (std::size_t first = 0; first < loaded_.size();) {
      std::size_t last = first + 1;
      while (last < loaded_.size() && loaded_[last].id == loaded_[first].id) ++last;
      const std::string_view id = loaded_[first].id;
      for (; known != values_.end() && known->first < id; ++known) f(std::string_view(known->first), known->second);
      if (known != values_.end() && known->first == id) {
        f(id, known->second);
        ++known;
      } else if (!absent_.contains(id)) {
        if (values_.size() < keptByWalks) {
          if (const T* value = resolve(first, last)) f(id, *value);
        } else if (const auto value = decoded(first, last)) {
          f(id, *value);
        }
      }
      first = last;
    }
    for (; known != values_.end(); ++known) f(std::string_view(known->first), known->second);
  }

 private:
  // How many decoded values a walk may leave behind: a few megabytes.
  static constexpr std::size_t keptByWalks = 4096;

  struct entry {
    std::string_view id;
    std::string_view text;  // the site document, checked as the request was read
  };

  // The last document of an ID's group that decodes.
  std::optional<T> decoded(std::size_t first, std::size_t last) const {
    for (std::size_t k = last; k-- > first;) {
      siteDoc d;
      if (!json::decode(loaded_[k].text, d)) continue;
      if (auto value = decode_(loaded_[first].id, d)) return value;
    }
    return std::nullopt;
  }

  // As decoded, once: what it gives, or that none does, is kept.
  const T* resolve(std::size_t first, std::size_t last) const {
    const std::string_view id = loaded_[first].id;
    if (auto value = decoded(first, last)) return &values_.emplace(std::string(id), std::move(*value)).first->second;
    absent_.emplace(id);
    return nullptr;
  }

  decoder decode_;
  std::vector<entry> loaded_;
  std::deque<std::string> ownedIds_;  // IDs that had to be decoded
  // Every value known: decoded from a loaded document, or put during the run.
  mutable std::map<std::string, T, std::less<>> values_;
  mutable std::set<std::string, std::less<>> absent_;  // removed, or no document decodes
};

}  // namespace twilio
