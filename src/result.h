// The one way commands say no: a refusal, a skip, or a failed Twilio call,
// returned as values and never thrown.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

// The error of a failed Twilio call. `sentence()` (client.cpp) is the text
// the member reads; it never contains the credentials.
struct apiError {
  int Status = 0;
  int Code = 0;
  std::string Message;
  std::string Host;
  std::string Perm;
  int Tries = 0;
  bool Unreachable = false;
  std::string Docs;  // errorDocs of Code, filled by the client when Code is set

  std::string sentence() const;
};

class Error {
 public:
  enum class Kind { refusal, skip, api };

  static Error refusal(std::string text) { return Error(Kind::refusal, std::move(text), {}, {}); }
  static Error skip(std::string text, std::string why) {
    return Error(Kind::skip, std::move(text), std::move(why), {});
  }
  static Error api(apiError e) {
    std::string text = e.sentence();
    return Error(Kind::api, std::move(text), {}, std::move(e));
  }

  Kind kind() const { return kind_; }
  bool isRefusal() const { return kind_ == Kind::refusal; }
  bool isSkip() const { return kind_ == Kind::skip; }
  // The whole text shown to the member; a skip's reason is not part of it.
  const std::string& message() const { return text_; }
  const std::string& why() const { return why_; }
  // The failed call, for errors of kind api.
  const apiError* api() const { return kind_ == Kind::api ? &api_ : nullptr; }

 private:
  Error(Kind k, std::string text, std::string why, apiError api)
      : kind_(k), text_(std::move(text)), why_(std::move(why)), api_(std::move(api)) {}
  Kind kind_;
  std::string text_;
  std::string why_;
  apiError api_;
};

// No error, or one.
using Status = std::optional<Error>;

// A value or an error.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};
