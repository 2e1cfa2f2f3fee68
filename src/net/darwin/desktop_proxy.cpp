// The desktop's proxy settings on macOS, through CFNetwork: the system's
// settings (CFNetworkCopySystemProxySettings), the ordered list for one URL
// (CFNetworkCopyProxiesForURL), a PAC file or script run by CFNetwork on the
// worker's own run loop, and the proxy's password from the user's keychain
// (an internet password item for the proxy's host, port and protocol) when
// the settings carry none.
//
// CFNetwork and Security are opened at the first lookup, never linked: a
// process whose environment names a proxy, and the reaper, never load them
// (CoreFoundation is part of every process of the program already). They are
// never unloaded once opened. A symbol's type is taken from the SDK's own
// declaration (decltype), so that the compiler checks every call.
//
// Every lookup runs on a thread of its own, held to the exchange's limit and
// cancellable: a PAC file on a slow server, or a keychain that asks the user,
// never holds the exchange past its connect limit. Lookups side by side
// share two gates (net/lookup_gates.h): one PAC run in the process at a time,
// and one keychain question per item, its answer kept for the process's life.
#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <dlfcn.h>

#include <chrono>
#include <initializer_list>
#include <thread>

#include "base/mutex.h"
#include "net/lookup_gates.h"
#include "net/proxy.h"

namespace pravel::netmod {
namespace {

#define PRAVEL_SYM(name) decltype(&::name) name = nullptr

struct Api {
  // CFNetwork
  PRAVEL_SYM(CFNetworkCopySystemProxySettings);
  PRAVEL_SYM(CFNetworkCopyProxiesForURL);
  PRAVEL_SYM(CFNetworkExecuteProxyAutoConfigurationURL);
  PRAVEL_SYM(CFNetworkExecuteProxyAutoConfigurationScript);
  PRAVEL_SYM(kCFProxyTypeKey);
  PRAVEL_SYM(kCFProxyHostNameKey);
  PRAVEL_SYM(kCFProxyPortNumberKey);
  PRAVEL_SYM(kCFProxyAutoConfigurationURLKey);
  PRAVEL_SYM(kCFProxyAutoConfigurationJavaScriptKey);
  PRAVEL_SYM(kCFProxyUsernameKey);
  PRAVEL_SYM(kCFProxyPasswordKey);
  PRAVEL_SYM(kCFProxyTypeNone);
  PRAVEL_SYM(kCFProxyTypeHTTP);
  PRAVEL_SYM(kCFProxyTypeHTTPS);
  PRAVEL_SYM(kCFProxyTypeSOCKS);
  PRAVEL_SYM(kCFProxyTypeAutoConfigurationURL);
  PRAVEL_SYM(kCFProxyTypeAutoConfigurationJavaScript);
  // Security
  PRAVEL_SYM(SecItemCopyMatching);
  PRAVEL_SYM(kSecClass);
  PRAVEL_SYM(kSecClassInternetPassword);
  PRAVEL_SYM(kSecAttrServer);
  PRAVEL_SYM(kSecAttrPort);
  PRAVEL_SYM(kSecAttrProtocol);
  PRAVEL_SYM(kSecAttrProtocolHTTPProxy);
  PRAVEL_SYM(kSecAttrProtocolHTTPSProxy);
  PRAVEL_SYM(kSecAttrProtocolSOCKS);
  PRAVEL_SYM(kSecAttrAccount);
  PRAVEL_SYM(kSecMatchLimit);
  PRAVEL_SYM(kSecMatchLimitOne);
  PRAVEL_SYM(kSecReturnAttributes);
  PRAVEL_SYM(kSecReturnData);
  PRAVEL_SYM(kSecValueData);
  bool network = false;   // every CFNetwork name found
  bool keychain = false;  // every Security name found
  CFRunLoopMode mode = nullptr;  // the private run-loop mode of PAC runs
};

#undef PRAVEL_SYM

template <class T>
bool bind(void* h, T& dst, const char* name) {
  dst = h ? reinterpret_cast<T>(dlsym(h, name)) : nullptr;
  return dst != nullptr;
}

const Api& api() {
  static const Api* a = [] {
    auto* out = new Api;
    // Since macOS 11 the system's frameworks live in the dyld shared cache,
    // not as files; dlopen of their path still finds them.
    void* net = dlopen("/System/Library/Frameworks/CFNetwork.framework/CFNetwork", RTLD_NOW | RTLD_LOCAL);
    void* sec = dlopen("/System/Library/Frameworks/Security.framework/Security", RTLD_NOW | RTLD_LOCAL);
#define PRAVEL_BIND(h, name) bind(h, out->name, #name)
    out->network = PRAVEL_BIND(net, CFNetworkCopySystemProxySettings) && PRAVEL_BIND(net, CFNetworkCopyProxiesForURL) &&
                   PRAVEL_BIND(net, CFNetworkExecuteProxyAutoConfigurationURL) &&
                   PRAVEL_BIND(net, CFNetworkExecuteProxyAutoConfigurationScript) &&
                   PRAVEL_BIND(net, kCFProxyTypeKey) && PRAVEL_BIND(net, kCFProxyHostNameKey) &&
                   PRAVEL_BIND(net, kCFProxyPortNumberKey) && PRAVEL_BIND(net, kCFProxyAutoConfigurationURLKey) &&
                   PRAVEL_BIND(net, kCFProxyAutoConfigurationJavaScriptKey) && PRAVEL_BIND(net, kCFProxyUsernameKey) &&
                   PRAVEL_BIND(net, kCFProxyPasswordKey) && PRAVEL_BIND(net, kCFProxyTypeNone) &&
                   PRAVEL_BIND(net, kCFProxyTypeHTTP) && PRAVEL_BIND(net, kCFProxyTypeHTTPS) &&
                   PRAVEL_BIND(net, kCFProxyTypeSOCKS) && PRAVEL_BIND(net, kCFProxyTypeAutoConfigurationURL) &&
                   PRAVEL_BIND(net, kCFProxyTypeAutoConfigurationJavaScript);
    out->keychain = PRAVEL_BIND(sec, SecItemCopyMatching) && PRAVEL_BIND(sec, kSecClass) &&
                    PRAVEL_BIND(sec, kSecClassInternetPassword) && PRAVEL_BIND(sec, kSecAttrServer) &&
                    PRAVEL_BIND(sec, kSecAttrPort) && PRAVEL_BIND(sec, kSecAttrProtocol) &&
                    PRAVEL_BIND(sec, kSecAttrProtocolHTTPProxy) && PRAVEL_BIND(sec, kSecAttrProtocolHTTPSProxy) &&
                    PRAVEL_BIND(sec, kSecAttrProtocolSOCKS) &&
                    PRAVEL_BIND(sec, kSecAttrAccount) && PRAVEL_BIND(sec, kSecMatchLimit) &&
                    PRAVEL_BIND(sec, kSecMatchLimitOne) && PRAVEL_BIND(sec, kSecReturnAttributes) &&
                    PRAVEL_BIND(sec, kSecReturnData) && PRAVEL_BIND(sec, kSecValueData);
#undef PRAVEL_BIND
    out->mode = CFStringCreateWithCString(kCFAllocatorDefault, "cloud.morvik.pravel.proxy", kCFStringEncodingUTF8);
    out->network = out->network && out->mode;
    return out;
  }();
  return *a;
}

// Releases a CF object it owns (one from a Create or Copy call).
template <class T>
struct Owned {
  T ref = nullptr;
  Owned() = default;
  explicit Owned(T r) : ref(r) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ref) CFRelease(ref);
  }
  explicit operator bool() const { return ref != nullptr; }
};

template <class T>
T typed(CFTypeRef v, CFTypeID id) {
  return v && CFGetTypeID(v) == id ? static_cast<T>(v) : nullptr;
}

std::string text(CFTypeRef v) {
  auto s = typed<CFStringRef>(v, CFStringGetTypeID());
  if (!s) return "";
  CFIndex cap = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<size_t>(cap), '\0');
  if (!CFStringGetCString(s, out.data(), cap, kCFStringEncodingUTF8)) return "";
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

int number(CFTypeRef v) {
  auto n = typed<CFNumberRef>(v, CFNumberGetTypeID());
  int out = 0;
  if (!n || !CFNumberGetValue(n, kCFNumberIntType, &out)) return 0;
  return out;
}

bool same(CFTypeRef a, CFStringRef b) { return a && b && CFEqual(a, b); }

// Percent-encodes everything but the unreserved characters, as the user
// information of a proxy URL must be.
std::string escaped(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Credentials {
  std::string user;
  std::string password;
};

enum class ProxyKind { http, https, socks };

// What the keychain answered for one item.
struct KeychainAnswer {
  enum Kind { Found, Missing, Refused } kind = Refused;  // Refused: denied, or no usable item
  Credentials cred;
};

// One question to the keychain: the internet password item that `query`
// names. The system may show its dialog and block here until the user answers.
KeychainAnswer askKeychain(const Api& a, CFDictionaryRef query) {
  CFTypeRef found = nullptr;
  OSStatus status = a.SecItemCopyMatching(query, &found);
  Owned<CFTypeRef> item(status == errSecSuccess ? found : nullptr);
  if (status == errSecItemNotFound) return {KeychainAnswer::Missing, {}};
  auto attrs = typed<CFDictionaryRef>(item.ref, CFDictionaryGetTypeID());
  if (!attrs) return {};
  KeychainAnswer out;
  out.cred.user = text(CFDictionaryGetValue(attrs, *a.kSecAttrAccount));
  if (auto data = typed<CFDataRef>(CFDictionaryGetValue(attrs, *a.kSecValueData), CFDataGetTypeID()))
    out.cred.password.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                             static_cast<size_t>(CFDataGetLength(data)));
  if (out.cred.user.empty()) return {};
  out.kind = KeychainAnswer::Found;
  return out;
}

// Never destroyed: a worker may outlive everything else.
AskOnce<KeychainAnswer>& keychainAnswers() {
  static auto* k = new AskOnce<KeychainAnswer>;
  return *k;
}
Turn& pacTurn() {
  static auto* t = new Turn;
  return *t;
}

// The user's keychain item for a proxy: an internet password whose server,
// port and protocol are the proxy's. Nothing when there is none, when the
// keychain refuses, when the item has no account, or when `until` passed
// while another lookup was still waiting for the same item's answer.
std::optional<Credentials> keychainCredentials(const Api& a, const std::string& host, int port, ProxyKind kind,
                                               Deadline until) {
  const bool https = kind == ProxyKind::https;
  if (!a.keychain) return std::nullopt;
  Owned<CFStringRef> server(CFStringCreateWithCString(kCFAllocatorDefault, host.c_str(), kCFStringEncodingUTF8));
  Owned<CFNumberRef> portNumber(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &port));
  if (!server || !portNumber) return std::nullopt;
  // An HTTPS entry is an HTTP proxy used for https URLs: its item may have
  // been saved under either protocol.
  CFStringRef first = kind == ProxyKind::socks ? *a.kSecAttrProtocolSOCKS
                     : https                   ? *a.kSecAttrProtocolHTTPSProxy
                                               : *a.kSecAttrProtocolHTTPProxy;
  for (CFStringRef protocol : {first, https ? *a.kSecAttrProtocolHTTPProxy : nullptr}) {
    if (!protocol) break;
    const void* keys[] = {*a.kSecClass,      *a.kSecAttrServer, *a.kSecAttrPort,         *a.kSecAttrProtocol,
                          *a.kSecMatchLimit, *a.kSecReturnData, *a.kSecReturnAttributes};
    const void* values[] = {*a.kSecClassInternetPassword, server.ref,     portNumber.ref, protocol,
                            *a.kSecMatchLimitOne,         kCFBooleanTrue, kCFBooleanTrue};
    Owned<CFDictionaryRef> query(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 7,
                                                    &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!query) return std::nullopt;
    const std::string key = host + "\n" + std::to_string(port) + "\n" + text(protocol);
    std::optional<KeychainAnswer> got =
        keychainAnswers().get(key, until, [&] { return askKeychain(a, query.ref); });
    if (!got) return std::nullopt;
    if (got->kind == KeychainAnswer::Missing) continue;
    if (got->kind == KeychainAnswer::Refused) return std::nullopt;
    return got->cred;
  }
  return std::nullopt;
}

// One entry of CFNetwork's list as a resolver answer ("direct://",
// "http://[user:password@]host:port", "socks://[user:password@]host:port"); "" for a kind the
// program does not use (FTP), which the plan drops.
std::string answerOf(const Api& a, CFDictionaryRef proxy, Deadline until) {
  CFTypeRef type = CFDictionaryGetValue(proxy, *a.kCFProxyTypeKey);
  if (same(type, *a.kCFProxyTypeNone)) return "direct://";
  bool http = same(type, *a.kCFProxyTypeHTTP), https = same(type, *a.kCFProxyTypeHTTPS);
  bool socks = same(type, *a.kCFProxyTypeSOCKS);
  if (!http && !https && !socks) return "";
  std::string host = text(CFDictionaryGetValue(proxy, *a.kCFProxyHostNameKey));
  if (host.empty()) return "";
  int port = number(CFDictionaryGetValue(proxy, *a.kCFProxyPortNumberKey));
  if (port <= 0 || port > 65535) port = socks ? 1080 : 80;
  std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::optional<Credentials> cred;
  std::string user = text(CFDictionaryGetValue(proxy, *a.kCFProxyUsernameKey));
  std::string password = text(CFDictionaryGetValue(proxy, *a.kCFProxyPasswordKey));
  if (!user.empty() && !password.empty()) {
    cred = Credentials{std::move(user), std::move(password)};
  } else {
    cred = keychainCredentials(a, host, port, socks ? ProxyKind::socks : https ? ProxyKind::https : ProxyKind::http,
                               until);
  }
  const std::string scheme = socks ? "socks://" : "http://";
  if (!cred) return scheme + authority;
  return scheme + escaped(cred->user) + ":" + escaped(cred->password) + "@" + authority;
}

// What the worker and the waiting exchange share; the worker may outlive the
// wait (a PAC server that never answers), so both hold it.
struct Shared {
  Mutex mu;
  CondVar cv;
  bool done GUARDED_BY(mu) = false;
  bool cancelled GUARDED_BY(mu) = false;
  std::optional<std::vector<std::string>> answers GUARDED_BY(mu);
  CFRunLoopRef loop GUARDED_BY(mu) = nullptr;  // the worker's, while a PAC run waits on it
  bool stopping() {
    MutexLock l(mu);
    return cancelled;
  }
};

// One PAC run: CFNetwork's answer arrives through the callback, on the
// worker's run loop in the private mode.
struct PacRun {
  const Api* a = nullptr;
  Deadline until;
  bool finished = false;
  bool failed = false;
  std::vector<std::string> answers;
};

void onPacResult(void* client, CFArrayRef proxies, CFErrorRef error) {
  auto* run = static_cast<PacRun*>(client);
  run->finished = true;
  if (error || !proxies) {
    run->failed = true;
    return;
  }
  // The list is CFNetwork's, valid during the call: read, not kept.
  for (CFIndex i = 0, n = CFArrayGetCount(proxies); i < n; ++i) {
    auto proxy = typed<CFDictionaryRef>(CFArrayGetValueAtIndex(proxies, i), CFDictionaryGetTypeID());
    if (proxy) run->answers.push_back(answerOf(*run->a, proxy, run->until));
  }
}

// Runs the PAC file (URL) or script of `proxy` for `target` until CFNetwork
// answers, the lookup is cancelled or `until` passes; nothing unless it
// answered. The process's PAC turn is held from before the run-loop source
// exists until it is removed and invalidated.
std::optional<std::vector<std::string>> runPac(const Api& a, Shared& s, CFDictionaryRef proxy, CFURLRef target,
                                               bool script, Deadline until) {
  TurnHeld turn(pacTurn(), until, [&s] { return s.stopping(); });
  if (!turn) return std::nullopt;
  PacRun run;
  run.a = &a;
  run.until = until;
  CFStreamClientContext ctx{0, &run, nullptr, nullptr, nullptr};
  Owned<CFRunLoopSourceRef> source;
  if (script) {
    auto js = typed<CFStringRef>(CFDictionaryGetValue(proxy, *a.kCFProxyAutoConfigurationJavaScriptKey),
                                 CFStringGetTypeID());
    if (!js) return std::nullopt;
    source.ref = a.CFNetworkExecuteProxyAutoConfigurationScript(js, target, &onPacResult, &ctx);
  } else {
    auto url = typed<CFURLRef>(CFDictionaryGetValue(proxy, *a.kCFProxyAutoConfigurationURLKey), CFURLGetTypeID());
    if (!url) return std::nullopt;
    source.ref = a.CFNetworkExecuteProxyAutoConfigurationURL(url, target, &onPacResult, &ctx);
  }
  if (!source) return std::nullopt;
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source.ref, a.mode);
  {
    MutexLock l(s.mu);
    s.loop = loop;
  }
  // A cancel stops the loop at once; the slices make sure that a stop which
  // came just before the loop began running is seen within one of them.
  while (!run.finished && !s.stopping()) {
    auto left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    CFRunLoopRunInMode(a.mode, left < 0.1 ? left : 0.1, true);
  }
  {
    MutexLock l(s.mu);
    s.loop = nullptr;
  }
  CFRunLoopRemoveSource(loop, source.ref, a.mode);
  CFRunLoopSourceInvalidate(source.ref);
  if (!run.finished || run.failed) return std::nullopt;
  return run.answers;
}

// The whole lookup, on the worker: the system's settings, their list for the
// URL, each PAC entry replaced by its file's answers. Any failure (no
// settings, a PAC file that cannot be fetched or run, the time up) fails the
// lookup: it never turns into "direct".
std::optional<std::vector<std::string>> lookup(const Api& a, Shared& s, const std::string& url,
                                               std::chrono::steady_clock::time_point until) {
  Owned<CFURLRef> target(CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(url.data()),
                                              static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr));
  if (!target) return std::nullopt;
  Owned<CFDictionaryRef> settings(a.CFNetworkCopySystemProxySettings());
  if (!settings) return std::nullopt;
  Owned<CFArrayRef> list(a.CFNetworkCopyProxiesForURL(target.ref, settings.ref));
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (CFIndex i = 0, n = CFArrayGetCount(list.ref); i < n; ++i) {
    auto proxy = typed<CFDictionaryRef>(CFArrayGetValueAtIndex(list.ref, i), CFDictionaryGetTypeID());
    if (!proxy) continue;
    CFTypeRef type = CFDictionaryGetValue(proxy, *a.kCFProxyTypeKey);
    bool pacURL = same(type, *a.kCFProxyTypeAutoConfigurationURL);
    bool pacScript = same(type, *a.kCFProxyTypeAutoConfigurationJavaScript);
    if (!pacURL && !pacScript) {
      out.push_back(answerOf(a, proxy, until));
      continue;
    }
    std::optional<std::vector<std::string>> got = runPac(a, s, proxy, target.ref, pacScript, until);
    if (!got) return std::nullopt;
    out.insert(out.end(), got->begin(), got->end());
  }
  return out;
}

class CFNetworkLookup final : public DesktopLookup {
 public:
  explicit CFNetworkLookup(std::string url) : url_(std::move(url)), s_(std::make_shared<Shared>()) {}
  ~CFNetworkLookup() override { cancel(); }

  std::optional<std::vector<std::string>> run(Dur limit) override {
    const Api& a = api();
    if (!a.network) return std::nullopt;
    {
      MutexLock l(s_->mu);
      if (s_->cancelled) return std::nullopt;
    }
    auto until = std::chrono::steady_clock::now() + limit;
    std::thread([s = s_, url = url_, &a, until] {
      std::optional<std::vector<std::string>> got = lookup(a, *s, url, until);
      MutexLock l(s->mu);
      s->answers = std::move(got);
      s->done = true;
      s->cv.notifyAll();
    }).detach();
    MutexLock l(s_->mu);
    while (!s_->done && !s_->cancelled)
      if (!s_->cv.waitUntil(s_->mu, until)) break;
    if (!s_->done) {
      stopLocked();
      return std::nullopt;
    }
    return s_->answers;
  }

  void cancel() override {
    {
      MutexLock l(s_->mu);
      if (s_->cancelled || s_->done) return;
      stopLocked();
      s_->cv.notifyAll();
    }
    pacTurn().wake();  // a worker waiting for its PAC turn sees the stop
  }

 private:
  void stopLocked() REQUIRES(s_->mu) {
    s_->cancelled = true;
    if (s_->loop) CFRunLoopStop(s_->loop);
  }

  std::string url_;
  std::shared_ptr<Shared> s_;
};

}  // namespace

std::unique_ptr<DesktopLookup> newDesktopLookup(const std::string& url) {
  return std::make_unique<CFNetworkLookup>(url);
}

}  // namespace pravel::netmod
