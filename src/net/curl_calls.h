// The libcurl calls of an exchange that tests need to see: every option set
// on a handle, the handle's making and resets, and each transfer's start.
// Module-only: included by the module's sources and its tests.
//
// Why a seam: what libcurl reports of a handle (CURLINFO_CAINFO,
// curl_version_info's cainfo) is its built-in default, not what the handle
// holds, so whether an option was cleared after a reset can only be seen by
// watching the calls that set it.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <type_traits>

namespace pravel::netmod {

struct CurlCall {
  enum class Kind {
    made,    // curl_easy_init gave `easy`: libcurl's defaults
    reset,   // curl_easy_reset(easy): libcurl's defaults again
    option,  // curl_easy_setopt(easy, option, value)
    start,   // the transfer on `easy` is handed to its multi handle
  };
  Kind kind;
  const void* easy;
  CURLoption option{};  // for `option`
  bool null = false;    // for `option`: the value was a null pointer
};
using CurlWatcher = std::function<void(const CurlCall&)>;

// Test seam: from now on every call above is handed to `w`, on the thread
// that makes it, before it is made; an empty `w` stops the watching. The
// product never sets one.
void watchCurlCalls(CurlWatcher w);
// Hands `c` to the watcher, if any.
void noteCurlCall(const CurlCall& c);

// curl_easy_setopt, watched. Every option the transport sets goes through it.
template <class V>
CURLcode setOption(CURL* e, CURLoption o, V v) {
  CurlCall c{CurlCall::Kind::option, e, o};
  if constexpr (std::is_null_pointer_v<V>) {
    c.null = true;
  } else if constexpr (std::is_pointer_v<V>) {
    c.null = v == nullptr;
  }
  noteCurlCall(c);
  return curl_easy_setopt(e, o, v);
}

}  // namespace pravel::netmod
