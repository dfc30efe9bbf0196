// libcurl, loaded on first use. Linking it would load its dozens of
// dependencies (TLS, Kerberos, LDAP, ...) into every run, several times the
// cost of a run that calls nobody; loaded on first use, only runs that call
// Twilio or read an address pay for it.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

struct curlLib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
  decltype(&::curl_strequal) strequal;
};

// The library with every function resolved, or nullptr when it cannot be
// loaded. Loaded once; never unloaded.
const curlLib* curlLibrary();

struct urlParts {
  std::string scheme;
  std::string host;    // without port; may be empty
};

// Parses an absolute address as libcurl does, any scheme allowed; nothing
// when it does not parse (or holds a NUL, which would hide what follows).
std::optional<urlParts> parseUrl(std::string_view address);
