/*
 * Opens libcurl at run time, fills a table with its functions, and parses addresses through that
 * table. curlLibrary runs load on its first call and hands out the same result from then on, a
 * failure included. parseUrl gives nothing when the library is not available, so its callers
 * cannot tell that from a bad address.
 */
#include "curl_lib.h"

#include <dlfcn.h>

#include <memory>

namespace {

// F is deduced from the slot, so each pointer gets the type that the curl header declares for that
// function.
template <class F>
bool resolve(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  return slot != nullptr;
}

const curlLib* load() {
  // The soname of the libcurl the core is built against.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  // The handle is not kept, since the library stays open for as long as the table's pointers may
  // be used.
  if (!handle) return nullptr;
  static curlLib lib;
  const bool ok = resolve(handle, "curl_global_init", lib.global_init) &&
                  resolve(handle, "curl_easy_init", lib.easy_init) &&
                  resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                  resolve(handle, "curl_easy_reset", lib.easy_reset) &&
                  resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
                  resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                  resolve(handle, "curl_easy_perform", lib.easy_perform) &&
                  resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
                  resolve(handle, "curl_slist_append", lib.slist_append) &&
                  resolve(handle, "curl_slist_free_all", lib.slist_free_all) &&
                  resolve(handle, "curl_url", lib.url) && resolve(handle, "curl_url_cleanup", lib.url_cleanup) &&
                  resolve(handle, "curl_url_set", lib.url_set) && resolve(handle, "curl_url_get", lib.url_get) &&
                  resolve(handle, "curl_free", lib.free) && resolve(handle, "curl_strequal", lib.strequal);
  // One missing function rejects the whole table, so callers need to check only the table pointer
  // and not its members.
  return ok ? &lib : nullptr;
}

}  // namespace

const curlLib* curlLibrary() {
  static const curlLib* lib = load();
  return lib;
}

std::optional<urlParts> parseUrl(std::string_view address) {
  const curlLib* curl = curlLibrary();
  if (!curl || address.find('\0') != std::string_view::npos) return std::nullopt;
  const auto cleanup = [curl](CURLU* u) { curl->url_cleanup(u); };
  // The deleter is not run for a null handle, so a failed curl->url() is simply caught by the test
  // below.
  std::unique_ptr<CURLU, decltype(cleanup)> url(curl->url(), cleanup);
  if (!url || curl->url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // A part that is not there (an empty host) reads as the empty text.
  const auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl->url_get(url.get(), which, &text, 0) == CURLUE_OK && text) out = text;
    // The text belongs to libcurl and must go back through its own free, after the copy into out.
    // When the part is missing, text is still null, which curl_free accepts.
    curl->free(text);
    return out;
  };
  return urlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}
