#include "client/curl_lib.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace twilio {

namespace {

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  return slot != nullptr;
}

const curlLib* load() {
  // libcurl would write every TLS secret of the run to the file this names,
  // and those secrets decrypt the traffic that carries the API key. It reads
  // the variable when it starts TLS, so it goes before libcurl is loaded.
  ::unsetenv("SSLKEYLOGFILE");
  // The soname of the libcurl the core is built against. Bound lazily: only
  // the functions a run calls, not every symbol of libcurl's library tree.
  void* handle = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return nullptr;
  static curlLib lib;
  const bool ok =
      resolve(handle, "curl_global_init", lib.global_init) && resolve(handle, "curl_easy_init", lib.easy_init) &&
      resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) && resolve(handle, "curl_easy_reset", lib.easy_reset) &&
      resolve(handle, "curl_easy_setopt", lib.easy_setopt) && resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
      resolve(handle, "curl_easy_perform", lib.easy_perform) &&
      resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
      resolve(handle, "curl_slist_append", lib.slist_append) &&
      resolve(handle, "curl_slist_free_all", lib.slist_free_all) &&
      resolve(handle, "curl_multi_init", lib.multi_init) && resolve(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
      resolve(handle, "curl_multi_setopt", lib.multi_setopt) &&
      resolve(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
      resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
      resolve(handle, "curl_multi_perform", lib.multi_perform) && resolve(handle, "curl_multi_poll", lib.multi_poll) &&
      resolve(handle, "curl_multi_info_read", lib.multi_info_read) &&
      resolve(handle, "curl_share_init", lib.share_init) && resolve(handle, "curl_share_setopt", lib.share_setopt) &&
      resolve(handle, "curl_share_cleanup", lib.share_cleanup);
  return ok ? &lib : nullptr;
}

}  // namespace

const curlLib* curlLibrary() {
  static const curlLib* lib = load();
  return lib;
}

}  // namespace twilio
