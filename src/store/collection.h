// The documents of one site collection as the host read them, kept as
// slices of the request and decoded only when a command uses them, so that a
// site of any size costs little more than its bytes. A later document with
// an ID replaces an earlier one unless it does not decode; documents changed
// during the run are held whole.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

template <class T>
class collection {
 public:
  // Turns a document's text into its value; nothing when it does not decode.
  using decoder = std::optional<T> (*)(std::string_view id, json::raw text);

  explicit collection(decoder decode) : decode_(decode) {}

  // Adds a document as read; the text must outlive the collection.
  void load(const json::rawString& id, json::raw text) {
    const auto plain = id.plain();
    loaded_.push_back({plain ? *plain : std::string_view(ownedIds_.emplace_back(id.decoded())), text});
  }
  // Orders what was loaded; called once after the last load.
  void index() {
    std::stable_sort(loaded_.begin(), loaded_.end(), [](const entry& a, const entry& b) { return a.id < b.id; });
  }

  std::optional<T> find(std::string_view id) const {
    if (auto it = changed_.find(id); it != changed_.end()) return it->second;
    if (removed_.contains(id)) return std::nullopt;
    const auto [first, last] = std::equal_range(loaded_.begin(), loaded_.end(), entry{id, {}},
                                                [](const entry& a, const entry& b) { return a.id < b.id; });
    return resolve(static_cast<std::size_t>(first - loaded_.begin()), static_cast<std::size_t>(last - loaded_.begin()));
  }

  void put(std::string id, T value) {
    removed_.erase(id);
    changed_.insert_or_assign(std::move(id), std::move(value));
  }

  void remove(std::string_view id) {
    if (auto it = changed_.find(id); it != changed_.end()) changed_.erase(it);
    removed_.emplace(id);
  }

  // Calls f(id, value) for every document, in byte order of the IDs.
  template <class F>
  void forEach(F&& f) const {
    auto changed = changed_.begin();
    for (std::size_t first = 0; first < loaded_.size();) {
      std::size_t last = first + 1;
      while (last < loaded_.size() && loaded_[last].id == loaded_[first].id) ++last;
      const std::string_view id = loaded_[first].id;
      for (; changed != changed_.end() && changed->first < id; ++changed) f(std::string_view(changed->first), changed->second);
      const bool replaced = changed != changed_.end() && changed->first == id;
      if (!replaced && !removed_.contains(id))
        if (auto value = resolve(first, last)) f(id, *value);
      first = last;
    }
    for (; changed != changed_.end(); ++changed) f(std::string_view(changed->first), changed->second);
  }

 private:
  struct entry {
    std::string_view id;
    json::raw text;
  };

  std::optional<T> resolve(std::size_t first, std::size_t last) const {
    for (std::size_t k = last; k-- > first;)
      if (auto value = decode_(loaded_[k].id, loaded_[k].text)) return value;
    return std::nullopt;
  }

  decoder decode_;
  std::vector<entry> loaded_;
  std::deque<std::string> ownedIds_;  // IDs that had to be decoded
  std::map<std::string, T, std::less<>> changed_;
  std::set<std::string, std::less<>> removed_;
};
