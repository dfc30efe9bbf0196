#include "json/plain.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "json/scalars.h"

namespace twilio {

namespace json {

namespace {

// Calls f(i) for each byte of a checked text that stands outside its
// strings; f answers the last byte it has read. The text is one the reader
// checked (raw), so every string and container ends.
template <class F>
void outsideStrings(std::string_view text, F&& f) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else {
      i = f(i);
    }
  }
}

// Only a number beyond a float64 keeps a checked value from decoding.
bool numbersFitDouble(std::string_view text) {
  bool plain = true;
  outsideStrings(text, [&](std::size_t i) {
    const char c = text[i];
    if (c != '-' && (c < '0' || c > '9')) return i;
    std::size_t end = i;
    while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
    double d = 0;
    if (!detail::doubleText(text.substr(i, end - i), d)) {
      plain = false;
      return text.size();
    }
    return end - 1;
  });
  return plain;
}

// Where each container of a checked text closes, found in one pass, so that
// passing over a value never reads it again however deep it is.
class layout {
 public:
  explicit layout(std::string_view text) : text_(text) {
    std::vector<std::size_t> open;
    outsideStrings(text, [&](std::size_t i) {
      const char c = text[i];
      if (c == '{' || c == '[') {
        open.push_back(ends_.size());
        ends_.push_back({i, 0});
      } else if ((c == '}' || c == ']') && !open.empty()) {
        ends_[open.back()].second = i + 1;
        open.pop_back();
      }
      return i;
    });
  }

  std::string_view text() const { return text_; }

  std::size_t space(std::size_t i) const {
    while (i < text_.size() && isBlank(text_[i])) ++i;
    return i;
  }

  // The end of the value that begins at i.
  std::size_t end(std::size_t i) const {
    const char c = text_[i];
    if (c == '{' || c == '[') {
      const auto it = std::lower_bound(ends_.begin(), ends_.end(), std::pair<std::size_t, std::size_t>{i, 0});
      return it->second;
    }
    if (c == '"') {
      for (++i; text_[i] != '"'; ++i)
        if (text_[i] == '\\') ++i;
      return i + 1;
    }
    while (i < text_.size() && !isBlank(text_[i]) && text_[i] != ',' && text_[i] != ']' && text_[i] != '}') ++i;
    return i;
  }

 private:
  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> ends_;  // container start, just past its close
};

std::string decodedName(std::string_view quoted) {
  cursor c(quoted);
  std::string_view name;
  c.string(name);
  return std::string(name);
}

struct plainMember {
  std::string name;
  std::size_t at;  // where the value begins
};

// One open object or array of a walk.
struct frame {
  bool isObject = false;
  std::vector<plainMember> members;  // objects: sorted, one per name
  std::size_t next = 0;              // objects: the member; arrays: where the next item begins, or npos
};

// The members of the object at i in byte order of their names, the last of
// each name. A member hidden by a later one of its name must still decode,
// as in Go: hiddenDecode turns false when one does not.
std::vector<plainMember> sortedMembers(const layout& l, std::size_t i, bool& hiddenDecode) {
  std::vector<plainMember> members;
  const std::string_view t = l.text();
  for (i = l.space(i + 1); t[i] != '}';) {
    const std::size_t nameEnd = l.end(i);
    plainMember m{decodedName(t.substr(i, nameEnd - i)), 0};
    m.at = l.space(l.space(nameEnd) + 1);
    i = l.space(l.end(m.at));
    members.push_back(std::move(m));
    if (t[i] == ',') i = l.space(i + 1);
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const plainMember& a, const plainMember& b) { return a.name < b.name; });
  // Of equal names, stable order keeps the last one read last.
  std::vector<plainMember> kept;
  kept.reserve(members.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k + 1 == members.size() || members[k + 1].name != members[k].name)
      kept.push_back(std::move(members[k]));
    else if (!numbersFitDouble(t.substr(members[k].at, l.end(members[k].at) - members[k].at)))
      hiddenDecode = false;
  }
  return kept;
}

// Walks a checked value as plain data, depth first, without recursion:
// v.scalar(text) for each scalar (false stops the walk), v.open(isObject)
// and v.close(isObject) around containers, v.name(name, first) before each
// member's value and v.item(first) before each item.
template <class Visitor>
bool walkPlain(std::string_view text, Visitor& v) {
  const layout l(text);
  std::vector<frame> open;
  const auto begin = [&](std::size_t at) {
    const char c = text[at];
    if (c != '{' && c != '[') return v.scalar(text.substr(at, l.end(at) - at));
    frame f;
    f.isObject = c == '{';
    if (f.isObject) {
      bool hiddenDecode = true;
      f.members = sortedMembers(l, at, hiddenDecode);
      if (!hiddenDecode) return false;
    } else {
      const std::size_t first = l.space(at + 1);
      f.next = text[first] == ']' ? std::string_view::npos : first;
    }
    v.open(f.isObject);
    open.push_back(std::move(f));
    return true;
  };
  if (!begin(l.space(0))) return false;
  while (!open.empty()) {
    frame& top = open.back();
    std::size_t at = 0;
    if (top.isObject) {
      if (top.next == top.members.size()) {
        v.close(true);
        open.pop_back();
        continue;
      }
      const plainMember& m = top.members[top.next++];
      v.name(m.name, top.next == 1);
      at = m.at;
    } else {
      if (top.next == std::string_view::npos) {
        v.close(false);
        open.pop_back();
        continue;
      }
      at = top.next;
      const std::size_t after = l.space(l.end(at));
      top.next = text[after] == ',' ? l.space(after + 1) : std::string_view::npos;
      v.item(at);
    }
    if (!begin(at)) return false;
  }
  return true;
}

// A float64 as Go's %v prints it: the shortest digits, with an exponent
// below 1e-4 and from 1e6 on.
std::string formatFloat(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  int exp = 0;
  const auto e = sci.find('e');
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (d != 0 && (exp < -4 || exp >= 6)) return std::string(sci);
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Prints plain data as JSON, or as Go's %v prints it.
struct plainPrinter {
  std::string& out;
  bool asGo;
  bool verbatimNumbers = false;
  std::vector<bool> firstItem = {};

  bool scalar(std::string_view value) {
    switch (value.front()) {
      case '"': {
        cursor c(value);
        std::string_view s;
        c.string(s);
        if (asGo)
          out += s;
        else
          writeString(out, s);
        return true;
      }
      case 'n':
        out += asGo ? "<nil>" : "null";
        return true;
      case 't':
      case 'f':
        out += value;
        return true;
      default: {
        double d = 0;
        if (!detail::doubleText(value, d)) return false;
        if (verbatimNumbers) {
          out += value;
          return true;
        }
        if (asGo)
          out += formatFloat(d);
        else
          writeDouble(out, d);
        return true;
      }
    }
  }
  void open(bool isObject) {
    out += isObject ? (asGo ? "map[" : "{") : "[";
    firstItem.push_back(true);
  }
  void close(bool isObject) {
    out += isObject && !asGo ? '}' : ']';
    firstItem.pop_back();
  }
  void separate() {
    if (!firstItem.back()) out += asGo ? ' ' : ',';
    firstItem.back() = false;
  }
  void name(std::string_view n, bool) {
    separate();
    if (asGo)
      out += n;
    else
      writeString(out, n);
    out += ':';
  }
  void item(std::size_t) { separate(); }
};

}  // namespace

bool writePlain(std::string& out, raw value) {
  std::string written;
  plainPrinter json{written, false};
  if (!walkPlain(value.text(), json)) return false;
  out += written;
  return true;
}

bool writeData(std::string& out, raw value) {
  std::string written;
  plainPrinter json{written, false, true};
  if (!walkPlain(value.text(), json)) return false;
  out += written;
  return true;
}

bool isPlainData(raw value) { return numbersFitDouble(value.text()); }

std::string formatPlain(raw value) {
  const std::string_view text = value.text();
  if (text.empty()) return "<nil>";
  std::string out;
  plainPrinter go{out, true};
  walkPlain(text, go);
  return out;
}

}  // namespace json

}  // namespace twilio
