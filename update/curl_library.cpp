// libcurl, loaded on the first transfer instead of at process start: linked
// directly it brings a dozen libraries (TLS, LDAP, SSH and theirs) that the
// loader maps and relocates before every start, while most runs of the
// client never check for an update. The client's code calls the functions
// below as it would call libcurl's own.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  void (*easy_cleanup)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  bool loaded = false;
};

template <typename F>
bool bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

Curl load() {
  Curl c{};
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return c;
  c.loaded = bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
             bind(library, "curl_easy_setopt", c.easy_setopt) && bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
             bind(library, "curl_easy_perform", c.easy_perform) &&
             bind(library, "curl_easy_strerror", c.easy_strerror) &&
             bind(library, "curl_easy_cleanup", c.easy_cleanup) && bind(library, "curl_slist_append", c.slist_append) &&
             bind(library, "curl_slist_free_all", c.slist_free_all);
  return c;  // the library stays loaded for the life of the process
}

const Curl& curl() {
  static const Curl loaded = load();
  return loaded;
}

}  // namespace

// Without the library no handle is ever made, so the calls on a handle and
// on a list below are reached only when it loaded.
// The variadic calls keep libcurl's own prototypes, whose last named argument
// is an enumeration; Clang warns of its promotion, which on every ABI here
// leaves it an int.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  // The option's number says the type of its one value, as libcurl reads it.
  va_list values;
  va_start(values, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().easy_setopt(handle, option, va_arg(values, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easy_setopt(handle, option, va_arg(values, curl_off_t));
  } else {
    rc = curl().easy_setopt(handle, option, va_arg(values, void*));
  }
  va_end(values);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  // Every kind of information is written through one pointer.
  va_list values;
  va_start(values, info);
  void* out = va_arg(values, void*);
  va_end(values);
  return curl().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}

}  // extern "C"
