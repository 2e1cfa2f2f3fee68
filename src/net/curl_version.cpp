// The libcurl version the module behaves as: the running libcurl's, or the one
// a test claims. It decides the check against the floor when the module loads
// and every run-time branch on a newer option or behaviour.
#include <curl/curl.h>

#include <atomic>
#include <string>

#include "base/mutex.h"
#include "net/curl_floor.h"
#include "net/module_parts.h"

namespace pravel::netmod {

namespace {

struct Claim {
  Mutex mu;
  std::string text GUARDED_BY(mu);  // "" when none is claimed
  // The claimed version number, 0 for a text that is no version, -1 when none
  // is claimed: read on every exchange, so kept apart from the text.
  std::atomic<long> number{-1};
};
Claim& claim() {
  static auto* c = new Claim;
  return *c;
}

const curl_version_info_data* running() { return curl_version_info(CURLVERSION_NOW); }

}  // namespace

void claimLibcurl(const char* version) {
  Claim& c = claim();
  MutexLock l(c.mu);
  if (!version) {
    c.text.clear();
    c.number.store(-1);
    return;
  }
  c.text = version;
  auto num = curlfloor::parse(version);
  c.number.store(num ? static_cast<long>(*num) : 0);
}

std::string libcurlRefusal() {
  {
    Claim& c = claim();
    MutexLock l(c.mu);
    if (c.number.load() >= 0) return curlfloor::refusal(c.text, static_cast<unsigned>(c.number.load()));
  }
  const curl_version_info_data* v = running();
  if (!v) return curlfloor::refusal("", 0);
  return curlfloor::refusal(v->version ? v->version : "", v->version_num);
}

// A claim never goes above the running libcurl: a newer name is used only
// where the real libcurl has it.
bool curlAtLeast(unsigned version) {
  const curl_version_info_data* v = running();
  if (!v || v->version_num < version) return false;
  long claimed = claim().number.load();
  return claimed < 0 || static_cast<unsigned long>(claimed) >= version;
}

}  // namespace pravel::netmod
