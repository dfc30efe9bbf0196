// The one way the system says no. A command returns a value or an Error, and
// an operation that gives nothing returns an outcome; neither is ever thrown,
// and neither may be ignored.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace twilio {

// The error of a failed Twilio call, with the fields its sentence needs. The
// client builds it and hands its sentence in; the credentials are never part
// of it.
struct apiError {
  int Status = 0;         // HTTP status; 429 when tries ran out; 0 without an answer
  std::int64_t Code = 0;  // Twilio's error code, 0 when none
  std::string Message;    // Twilio's message, or "an answer that is not JSON"
  std::string Host;       // the API host called
  std::string Perm;       // the API-key permission the call needs
  int Tries = 0;          // set when 429 exhausted the tries
  bool Unreachable = false;
  // With Unreachable: the whole request went out before the exchange broke
  // or timed out, so Twilio may have acted on it.
  bool Unanswered = false;
  std::string Docs;  // error documentation address for Code
};

class Error {
 public:
  enum class Kind { refusal, skip, api };

  static Error refusal(std::string text) { return Error(Kind::refusal, std::move(text), {}, {}); }
  // A refusal about the recipient or the text, with a short reason that is
  // never shown.
  static Error skip(std::string text, std::string why) {
    return Error(Kind::skip, std::move(text), std::move(why), {});
  }
  // A failed call and the sentence the member reads for it.
  static Error api(apiError e, std::string sentence) { return Error(Kind::api, std::move(sentence), {}, std::move(e)); }

  Kind kind() const { return kind_; }
  bool isRefusal() const { return kind_ == Kind::refusal; }
  bool isSkip() const { return kind_ == Kind::skip; }
  // The whole text shown to the member.
  const std::string& message() const { return text_; }
  const std::string& why() const { return why_; }
  // The failed call, for errors of kind api; nullptr otherwise.
  const apiError* api() const { return kind_ == Kind::api ? &api_ : nullptr; }

 private:
  Error(Kind k, std::string text, std::string why, apiError api)
      : kind_(k), text_(std::move(text)), why_(std::move(why)), api_(std::move(api)) {}
  Kind kind_;
  std::string text_;
  std::string why_;
  apiError api_;
};

// A value or an error (an Error unless said otherwise). True when it holds
// the value.
template <class T, class E = Error>
class [[nodiscard]] expected {
 public:
  expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }
  E& error() { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Nothing, or an error: the outcome of an operation that gives no value.
template <class E>
class [[nodiscard]] expected<void, E> {
 public:
  expected() = default;
  expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return std::get<1>(v_); }
  E& error() { return std::get<1>(v_); }

 private:
  std::variant<std::monostate, E> v_;
};

using outcome = expected<void>;

}  // namespace twilio
