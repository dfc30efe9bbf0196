// Times each step of a first call's start-up in this process, once, and
// prints one "step microseconds" line per step: loading libcurl (and its
// library tree) as the plug-in does or with every symbol bound at once,
// resolving the plug-in's functions, libcurl's global initialisation (TLS
// among it), the first handles, and one GET to the local fake. bench/steps.py
// runs it many times and takes the medians.
//
//   startup_steps lazy|now URL CAFILE
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;

void report(const char* step, clock_type::time_point& since) {
  const auto now = clock_type::now();
  std::printf("%s %lld\n", step,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now - since).count()));
  since = now;
}

size_t discard(char*, size_t, size_t n, void*) { return n; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s lazy|now URL CAFILE\n", argv[0]);
    return 2;
  }
  auto since = clock_type::now();
  void* lib = ::dlopen("libcurl.so.4", (std::strcmp(argv[1], "now") == 0 ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (!lib) return 1;
  report("dlopen", since);
  const char* names[] = {"curl_global_init",  "curl_easy_init",  "curl_easy_setopt",  "curl_easy_perform",
                         "curl_easy_cleanup", "curl_share_init", "curl_share_setopt", "curl_easy_getinfo"};
  void* found[8] = {};
  for (int k = 0; k < 8; ++k) found[k] = ::dlsym(lib, names[k]);
  report("dlsym", since);
  auto globalInit = reinterpret_cast<decltype(&curl_global_init)>(found[0]);
  auto easyInit = reinterpret_cast<decltype(&curl_easy_init)>(found[1]);
  auto setopt = reinterpret_cast<decltype(&curl_easy_setopt)>(found[2]);
  auto perform = reinterpret_cast<decltype(&curl_easy_perform)>(found[3]);
  auto cleanup = reinterpret_cast<decltype(&curl_easy_cleanup)>(found[4]);
  auto shareInit = reinterpret_cast<decltype(&curl_share_init)>(found[5]);
  auto shareSetopt = reinterpret_cast<decltype(&curl_share_setopt)>(found[6]);
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  report("global_init", since);
  CURL* h = easyInit();
  CURLSH* share = shareInit();
  for (const curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    (void)shareSetopt(share, CURLSHOPT_SHARE, d);
  report("handles", since);
  (void)setopt(h, CURLOPT_SHARE, share);
  (void)setopt(h, CURLOPT_URL, argv[2]);
  (void)setopt(h, CURLOPT_CAINFO, argv[3]);
  (void)setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  (void)setopt(h, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = perform(h);
  report("get", since);
  cleanup(h);
  return rc == CURLE_OK ? 0 : 1;
}
