// The libcurl transport of the network module.
//
// Each exchange drives its own multi handle from the calling thread, so that
// cancel() can wake it at once (through the handles' own wake-up pipe, which
// the loop's curl_multi_wait watches beside libcurl's sockets) and the time limits that
// libcurl does not have in this form (TCP connect and TLS handshake apart, the
// answer's headers counted from the request being written) are checked by the
// loop itself. An exchange walks through the phases of curl_phases.h: libcurl's
// callbacks and the loop's observations advance it, its limit comes from the
// phase, and its result from the outcome table there. Multi handles are pooled:
// a multi keeps the connection cache, so a later exchange to the same server
// may reuse a kept-alive connection.
//
// Every libcurl function called here is as old as the floor (curl_floor.h):
// curl_multi_poll (7.66.0) and curl_multi_wakeup (7.68.0) are not used, as
// the pipe does their work on every libcurl. Newer options are set behind
// curlAtLeast, which answers for the version a test claims too.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "net/curl_calls.h"
#include "net/curl_phases.h"
#include "net/module_parts.h"

namespace pravel::netmod {
namespace {

using netabi::Outcome;
using netabi::Result;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr size_t kMaxIdle = 4;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Whether a proxy URL carries user information ("scheme://user[:pw]@host").
bool urlHasUser(std::string_view url) {
  auto sep = url.find("://");
  std::string_view rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.find('@') != std::string_view::npos;
}

// What a SOCKS proxy answered, from libcurl's own detail (CURLE_PROXY and
// CURLINFO_PROXY_ERROR, 7.73.0). Numbers, not names: the floor's headers
// lack them, and the running libcurl is asked before the detail is read.
// An older libcurl reports any SOCKS failure as CURLE_COULDNT_CONNECT, which
// reads as no answer at all.
enum class SocksAnswer { none, credentials, refused, elsewhere };
SocksAnswer socksAnswer(CURL* e, CURLcode code) {
  constexpr int kCurleProxy = 97;                  // CURLE_PROXY
  constexpr int kInfoProxyError = 0x200000 + 59;   // CURLINFO_LONG + 59: CURLINFO_PROXY_ERROR
  if (static_cast<int>(code) != kCurleProxy || !curlAtLeast(0x074900)) return SocksAnswer::none;
  long px = 0;
  if (curl_easy_getinfo(e, static_cast<CURLINFO>(kInfoProxyError), &px) != CURLE_OK) return SocksAnswer::none;
  switch (px) {
    case 12:  // CURLPX_NO_AUTH: none of the methods offered (without credentials, only "none")
    case 33:  // CURLPX_USER_REJECTED: the name and password
      return SocksAnswer::credentials;
    case 17:  // CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED
    case 18:  // CURLPX_REPLY_COMMAND_NOT_SUPPORTED
    case 20:  // CURLPX_REPLY_GENERAL_SERVER_FAILURE
    case 23:  // CURLPX_REPLY_NOT_ALLOWED: its rules
    case 25:  // CURLPX_REPLY_UNASSIGNED
    case 26:  // CURLPX_REQUEST_FAILED: a SOCKS4 refusal
      return SocksAnswer::refused;
    case 19:  // CURLPX_REPLY_CONNECTION_REFUSED
    case 21:  // CURLPX_REPLY_HOST_UNREACHABLE
    case 22:  // CURLPX_REPLY_NETWORK_UNREACHABLE
    case 24:  // CURLPX_REPLY_TTL_EXPIRED
      return SocksAnswer::elsewhere;  // the proxy tried; the target was not there
    default:
      return SocksAnswer::none;  // no usable answer from the proxy itself
  }
}

// Every socket libcurl opens is close-on-exec, so that no child process the
// program starts (RustDesk, system tools) inherits a Console connection.
curl_socket_t openSocket(void*, curlsocktype, struct curl_sockaddr* a) {
  int fd = cloexecSocket(a->family, a->socktype, a->protocol);
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

// Note: libcurl 7.88 makes each multi handle's wake-up socket pair (and the
// threaded resolver's pair during a name lookup) without close-on-exec, and
// offers no hook to change that; marking them afterwards would mean touching
// descriptors by number that other threads may be closing and reusing. The
// connection sockets, the ones that matter, are made close-on-exec above.
// The keychain-trust mode (module_parts.h): set once, before any exchange.
std::atomic<bool> gKeychainTrust{false};

// A pipe, both ends close-on-exec and non-blocking; -1s when it cannot be made.
void makeWakePipe(int (&fds)[2]) {
  if (::pipe(fds) != 0) {
    fds[0] = fds[1] = -1;
    return;
  }
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      fds[0] = fds[1] = -1;
      return;
    }
  }
}

struct Handles {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  // The exchange's wake-up: cancel() writes a byte, the loop's wait watches
  // the read end. (Between pipe() and fcntl() a child spawned by another
  // thread could inherit the two ends; closeInheritedOnSpawn closes them there.)
  int wake[2] = {-1, -1};
  Handles() {
    makeWakePipe(wake);
    if (easy) noteCurlCall({CurlCall::Kind::made, easy});
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
  bool ready() const { return multi && easy && wake[0] >= 0; }
  // Empties the wake-up pipe: a byte written after an earlier exchange ended
  // would only cost one early wake-up, but it is not left to pile up.
  void drainWake() const {
    char buf[64];
    while (::read(wake[0], buf, sizeof buf) > 0) {
    }
  }
};

class Pool {
 public:
  std::unique_ptr<Handles> take() {
    {
      MutexLock l(mu_);
      if (!idle_.empty()) {
        auto h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return std::make_unique<Handles>();
  }
  void give(std::unique_ptr<Handles> h) {
    noteCurlCall({CurlCall::Kind::reset, h->easy});
    curl_easy_reset(h->easy);
    MutexLock l(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
  }

 private:
  Mutex mu_;
  std::vector<std::unique_ptr<Handles>> idle_ GUARDED_BY(mu_);
};

class CurlExchange final : public netabi::Exchange {
 public:
  CurlExchange(std::shared_ptr<Pool> pool, HttpRequest req)
      : pool_(std::move(pool)),
        req_(std::move(req)),
        limits_{req_.connectTimeout, req_.tlsTimeout, req_.headersTimeout},
        h_(pool_->take()) {}
  ~CurlExchange() override {
    if (headerList_) curl_slist_free_all(headerList_);
    if (resolveList_) curl_slist_free_all(resolveList_);
    if (h_ && reusable_) pool_->give(std::move(h_));
  }

  void cancel() override {
    cancelled_.store(true);
    if (h_ && h_->wake[1] >= 0) {
      // A full pipe already holds a wake-up.
      char one = 1;
      ssize_t w = ::write(h_->wake[1], &one, 1);
      (void)w;
    }
  }

  Result run(const BodySink& sink) override;

 private:
  bool configure(std::string& why);
  // The one place the phase moves: forward only (the first call, from run(),
  // sets where it starts); `at` is when the new phase began. Called from
  // libcurl's callbacks and from the loop, both on the thread in run().
  void advance(Phase to, TimePoint at);
  // libcurl 7.88 reports neither the TCP connect nor the end of the upload:
  // the loop looks for them here (a connection socket with a peer, the bytes
  // sent) and advances the phase when it sees them. Below 7.80.0, which has
  // no pre-request hook, it also looks for the connection being ready (the
  // pre-transfer time libcurl records then).
  void observeConnectAndUpload(TimePoint now);
  bool anySocketConnected() const;
  // The text of a failed verdict.
  std::string message(Say say, CURLcode code, const std::string& multiFault) const;

  static size_t onHeader(char* p, size_t size, size_t n, void* self);
  static size_t onBody(char* p, size_t size, size_t n, void* self);
  static int onPrereq(void* self, char*, char*, int, int);
  static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, struct curl_sockaddr* a);

  std::shared_ptr<Pool> pool_;
  HttpRequest req_;
  PhaseLimits limits_;
  std::unique_ptr<Handles> h_;
  std::atomic<bool> cancelled_{false};
  bool reusable_ = false;
  // Whether onPrereq marks the request going out (libcurl 7.80.0 and later);
  // otherwise the loop reads CURLINFO_PRETRANSFER_TIME_T.
  bool prereqHook_ = false;

  curl_slist* headerList_ = nullptr;
  curl_slist* resolveList_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  const BodySink* sink_ = nullptr;

  // Progress, on the running thread only (libcurl's callbacks run there too).
  // Written only by advance(); `phaseSince_` is when the current phase began.
  Phase phase_ = Phase::connecting;
  TimePoint phaseSince_{};
  bool begun_ = false;
  // The sockets opened for this exchange's connection; connected once the
  // first of them has a peer. (libcurl reports the connect time only when
  // the TLS handshake is done too.)
  std::vector<curl_socket_t> sockets_;
  int lineStatus_ = 0;
  std::string lineLocation_;
  bool aborted_ = false;
  std::string callbackFault_;
  HttpResponse resp_;
};

size_t CurlExchange::onHeader(char* p, size_t size, size_t n, void* self) {
  auto* x = static_cast<CurlExchange*>(self);
  size_t len = size * n;
  std::string_view line = trimBlank(std::string_view(p, len));
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (an interim 1xx may come first): start over.
    x->lineStatus_ = 0;
    x->lineLocation_.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
      x->lineStatus_ = code;
    }
    return len;
  }
  if (line.empty()) {
    if (x->lineStatus_ >= 200 && x->phase_ < Phase::readingBody) {
      x->advance(Phase::readingBody, Clock::now());
      x->resp_.status = x->lineStatus_;
      x->resp_.location = x->lineLocation_;
      if (x->req_.onHeaders) {
        bool go = false;
        try {
          go = x->req_.onHeaders(x->resp_);
        } catch (...) {
          x->callbackFault_ = "eccezione nel controllo delle intestazioni";
        }
        if (!go) {
          x->aborted_ = true;
          return 0;
        }
      }
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && iequals(line.substr(0, colon), "location"))
    x->lineLocation_ = std::string(trimBlank(line.substr(colon + 1)));
  return len;
}

size_t CurlExchange::onBody(char* p, size_t size, size_t n, void* self) {
  auto* x = static_cast<CurlExchange*>(self);
  size_t len = size * n;
  if (!x->sink_ || !*x->sink_) return len;
  bool go = false;
  try {
    go = (*x->sink_)(p, len);
  } catch (...) {
    x->callbackFault_ = "eccezione nella lettura del corpo";
  }
  if (!go) {
    x->aborted_ = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  return len;
}

curl_socket_t CurlExchange::onOpenSocket(void* self, curlsocktype purpose, struct curl_sockaddr* a) {
  curl_socket_t fd = openSocket(nullptr, purpose, a);
  if (fd != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) static_cast<CurlExchange*>(self)->sockets_.push_back(fd);
  return fd;
}

// Called once the connection is ready (connected, TLS done), just before the
// request goes out.
int CurlExchange::onPrereq(void* self, char*, char*, int, int) {
  static_cast<CurlExchange*>(self)->advance(Phase::sending, Clock::now());
  return 0;  // CURL_PREREQFUNC_OK (7.79.0): go on
}

void CurlExchange::advance(Phase to, TimePoint at) {
  if (begun_ && to <= phase_) return;
  begun_ = true;
  phase_ = to;
  phaseSince_ = at;
}

bool CurlExchange::configure(std::string& why) {
  CURL* e = h_->easy;
  bool ok = true;
  auto set = [&](CURLcode c) {
    if (c != CURLE_OK && ok) {
      ok = false;
      why = curl_easy_strerror(c);
    }
  };
  set(setOption(e, CURLOPT_URL, req_.url.c_str()));
  set(setOption(e, CURLOPT_ERRORBUFFER, errbuf_));
  set(setOption(e, CURLOPT_NOSIGNAL, 1L));
  set(setOption(e, CURLOPT_NOPROGRESS, 1L));
  set(setOption(e, CURLOPT_FOLLOWLOCATION, 0L));
  // The path goes out exactly as built: a session id such as ".." must not be
  // turned into a different resource by dot-segment removal.
  set(setOption(e, CURLOPT_PATH_AS_IS, 1L));
  // The running libcurl decides, not the headers (the Mac SDK's are newer than
  // the oldest system libcurl): the text form from 7.85.0, which deprecates the
  // bit mask; the branch stays on the option's line for scripts/curl-names.sh.
  if (curlAtLeast(0x075500)) set(setOption(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    set(setOption(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#pragma GCC diagnostic pop
  }
  if (req_.http11Only) set(setOption(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // Only an open-socket hook: a close hook would outlive this exchange in
  // connections that the pool keeps.
  set(setOption(e, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket));
  set(setOption(e, CURLOPT_OPENSOCKETDATA, this));
  set(setOption(e, CURLOPT_HEADERFUNCTION, &onHeader));
  set(setOption(e, CURLOPT_HEADERDATA, this));
  set(setOption(e, CURLOPT_WRITEFUNCTION, &onBody));
  set(setOption(e, CURLOPT_WRITEDATA, this));
  // The moment the request goes out: the hook from 7.80.0, the loop's reading
  // of the pre-transfer time before it.
  // (The guard on each line is for scripts/curl-names.sh; a claim changes
  // only between exchanges.)
  prereqHook_ = curlAtLeast(0x075000);
  if (curlAtLeast(0x075000)) set(setOption(e, CURLOPT_PREREQDATA, this));
  if (curlAtLeast(0x075000)) set(setOption(e, CURLOPT_PREREQFUNCTION, &onPrereq));
  set(setOption(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));

  // libcurl's connect limit covers the whole connection phase, TLS included;
  // the two parts are held to their own limits by the loop.
  Dur connectPhase = req_.connectTimeout + req_.tlsTimeout;
  if (req_.connectTimeout > Dur::zero() && req_.tlsTimeout > Dur::zero())
    set(setOption(e, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(std::max<int64_t>(1, duration_cast<milliseconds>(connectPhase).count()))));

  // The proxy the core chose for this attempt (it reads the environment and
  // the desktop's settings); libcurl's own reading of the variables is
  // switched off by naming one, "" for none, and an empty exemption list.
  const std::string proxy = req_.proxy.value_or("");
  set(setOption(e, CURLOPT_PROXY, proxy.c_str()));
  set(setOption(e, CURLOPT_NOPROXY, ""));
  if (!proxy.empty()) {
    // Credentials come from the proxy's URL. Without any, an empty name and
    // password let libcurl answer a 407 with Negotiate (the user's Kerberos
    // ticket) when the proxy offers it; Basic alone sends nothing then.
    if (!urlHasUser(proxy) && !req_.proxyBasicOnly) set(setOption(e, CURLOPT_PROXYUSERPWD, ":"));
    set(setOption(e, CURLOPT_PROXYAUTH, req_.proxyBasicOnly ? CURLAUTH_BASIC : CURLAUTH_ANY));
  }
  if (req_.tunnelOnly) {
    set(setOption(e, CURLOPT_HTTPPROXYTUNNEL, 1L));
    set(setOption(e, CURLOPT_CONNECT_ONLY, 1L));
  }

  if (!req_.caFile.empty()) {
    set(setOption(e, CURLOPT_CAINFO, req_.caFile.c_str()));
    // A TLS library without certificate directories (SecureTransport, on
    // macOS) refuses the option altogether: there is then none to clear.
    CURLcode noPath = setOption(e, CURLOPT_CAPATH, nullptr);
    if (noPath != CURLE_NOT_BUILT_IN) set(noPath);
  } else if (gKeychainTrust.load()) {
    // libcurl gives every handle its built-in CA file (Apple's: /etc/ssl/cert.pem)
    // when it is made and at every reset, and SecureTransport below 8.6.0 then
    // trusts that file alone: cleared, the keychains decide.
    set(setOption(e, CURLOPT_CAINFO, nullptr));
  }
  if (gKeychainTrust.load()) set(setOption(e, CURLOPT_PROXY_CAINFO, nullptr));
  for (const auto& r : req_.resolve) resolveList_ = curl_slist_append(resolveList_, r.c_str());
  if (resolveList_) set(setOption(e, CURLOPT_RESOLVE, resolveList_));

  bool hasContentType = false;
  for (const auto& [k, v] : req_.headers) {
    if (iequals(k, "content-type")) hasContentType = true;
    std::string line = k + ": " + v;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  // No "Expect: 100-continue" pause before larger bodies, and no form
  // content type that libcurl would add to a POST by itself.
  headerList_ = curl_slist_append(headerList_, "Expect:");
  if (!hasContentType) headerList_ = curl_slist_append(headerList_, "Content-Type:");
  set(setOption(e, CURLOPT_HTTPHEADER, headerList_));

  bool withBody = !req_.body.empty() || req_.method == "POST";
  if (req_.method == "GET" && !withBody) {
    set(setOption(e, CURLOPT_HTTPGET, 1L));
  } else if (req_.method == "HEAD") {
    set(setOption(e, CURLOPT_NOBODY, 1L));
  } else {
    if (withBody) {
      set(setOption(e, CURLOPT_POST, 1L));
      set(setOption(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size())));
      set(setOption(e, CURLOPT_POSTFIELDS, req_.body.data()));
    }
    if (req_.method != "POST") set(setOption(e, CURLOPT_CUSTOMREQUEST, req_.method.c_str()));
  }
  if (!headerList_) {
    ok = false;
    why = "memoria esaurita";
  }
  return ok;
}

bool CurlExchange::anySocketConnected() const {
  for (curl_socket_t fd : sockets_) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
  }
  return false;
}

void CurlExchange::observeConnectAndUpload(TimePoint now) {
  switch (phase_) {
    case Phase::connecting:
    case Phase::handshaking:
      if (phase_ == Phase::connecting && anySocketConnected()) advance(Phase::handshaking, now);
      if (!prereqHook_) {
        // The pre-transfer time is in microseconds from the transfer's start,
        // so a kept-alive connection could read 0; the request's bytes
        // written say the same then.
        curl_off_t ready = 0;
        long written = 0;
        curl_easy_getinfo(h_->easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
        curl_easy_getinfo(h_->easy, CURLINFO_REQUEST_SIZE, &written);
        if (ready > 0 || written > 0) advance(Phase::sending, now);
      }
      if (phase_ != Phase::sending) break;
      [[fallthrough]];
    case Phase::sending: {
      curl_off_t up = 0;
      curl_easy_getinfo(h_->easy, CURLINFO_SIZE_UPLOAD_T, &up);
      // An empty body is written with the headers, as soon as the connection
      // is ready.
      if (static_cast<size_t>(up) >= req_.body.size())
        advance(Phase::awaitingHeaders, req_.body.empty() ? phaseSince_ : now);
      break;
    }
    case Phase::awaitingHeaders:
    case Phase::readingBody:
      break;
  }
}

std::string CurlExchange::message(Say say, CURLcode code, const std::string& multiFault) const {
  switch (say) {
    case Say::nothing:
      return "";
    case Say::libcurlError:
      return errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(code));
    case Say::callbackFault:
      return callbackFault_;
    case Say::multiFault:
      return multiFault;
    case Say::exchangeLimit:
    case Say::connectLimit:
    case Say::tlsLimit:
    case Say::headersLimit:
      return limitText(say);
  }
  return "";
}

Result CurlExchange::run(const BodySink& sink) {
  Result r;
  if (!h_ || !h_->ready()) {
    r.message = "libcurl non inizializzata";
    return r;
  }
  sink_ = &sink;
  std::string why;
  if (!configure(why)) {
    r.message = "configurazione della richiesta: " + why;
    return r;
  }
  if (req_.deadline != TimePoint{} && Clock::now() >= req_.deadline) {
    r.message = limitText(Say::exchangeLimit);
    return r;
  }
  CURLM* m = h_->multi;
  CURL* e = h_->easy;
  h_->drainWake();
  noteCurlCall({CurlCall::Kind::start, e});
  if (CURLMcode mc = curl_multi_add_handle(m, e); mc != CURLM_OK) {
    r.message = curl_multi_strerror(mc);
    reusable_ = false;
    return r;
  }
  advance(Phase::connecting, Clock::now());
  bool done = false;
  bool multiFailed = false;
  CURLcode code = CURLE_OK;
  Expiry expired = Expiry::none;
  std::string multiFault;
  for (;;) {
    if (cancelled_.load()) break;
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
      multiFailed = true;
      multiFault = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        code = msg->data.result;
      }
    }
    if (done) break;
    TimePoint now = Clock::now();
    observeConnectAndUpload(now);
    LimitCheck limits = checkLimits(now, req_.deadline, phaseDeadline(phase_, phaseSince_, limits_));
    if (limits.expired != Expiry::none) {
      expired = limits.expired;
      break;
    }
    long curlWait = -1;
    curl_multi_timeout(m, &curlWait);
    // Round up, so that a sub-millisecond remainder does not spin.
    auto ms = duration_cast<milliseconds>(limits.wait + milliseconds(1) - Duration(1)).count();
    if (curlWait >= 0 && curlWait < ms) ms = curlWait;
    if (cancelled_.load()) break;
    curl_waitfd wake{h_->wake[0], CURL_WAIT_POLLIN, 0};
    curl_multi_wait(m, &wake, 1, static_cast<int>(std::max<int64_t>(0, ms)), nullptr);
    if (wake.revents) h_->drainWake();
  }
  curl_multi_remove_handle(m, e);

  Transfer transfer = multiFailed              ? Transfer::multiFailed
                      : !done                  ? Transfer::unfinished
                      : !callbackFault_.empty() ? Transfer::threw
                      : code == CURLE_OK       ? Transfer::completed
                      : aborted_               ? Transfer::refused
                                               : Transfer::failed;
  Verdict v = verdict(phase_, transfer, expired, cancelled_.load());
  r.outcome = v.outcome;
  r.message = message(v.say, code, multiFault);
  // Status and Location only once the final answer's headers were all in.
  if (phase_ == Phase::readingBody) r.response = resp_;
  long connectCode = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  r.response.proxyStatus = static_cast<int>(connectCode);
  long offered = 0;
  curl_easy_getinfo(e, CURLINFO_PROXYAUTH_AVAIL, &offered);
  r.response.proxyOffersBasic = (offered & static_cast<long>(CURLAUTH_BASIC)) != 0;
  const SocksAnswer socks = transfer == Transfer::failed ? socksAnswer(e, code) : SocksAnswer::none;
  r.response.proxyRefused = socks == SocksAnswer::refused;
  if (v.outcome == Outcome::failed) {
    // The last CONNECT answer stays 407 while libcurl waits for the answer
    // to its credentials: only libcurl's own ending on it (not a time-out,
    // ours or its) is the proxy's refusal.
    if ((connectCode == 407 && transfer == Transfer::failed && code != CURLE_OPERATION_TIMEDOUT) ||
        socks == SocksAnswer::credentials) {
      r.fault = netabi::Fault::proxyAuth;
    } else if (transfer == Transfer::failed && code == CURLE_PEER_FAILED_VERIFICATION) {
      r.fault = netabi::Fault::untrusted;
    }
    // A SOCKS proxy that answered was reached: the next one is not tried.
    r.unconnected = phase_ == Phase::connecting && expired != Expiry::exchange && socks == SocksAnswer::none;
  }
  // A tunnel made only to be tested is not a connection to keep.
  reusable_ = v.outcome == Outcome::ok && !req_.tunnelOnly;
  return r;
}

class CurlTransport final : public netabi::Transport {
 public:
  std::unique_ptr<netabi::Exchange> start(const HttpRequest& req) override {
    return std::make_unique<CurlExchange>(pool_, req);
  }

 private:
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

}  // namespace

bool keychainTrust() { return gKeychainTrust.load(); }
void setKeychainTrust(bool on) { gKeychainTrust.store(on); }

std::shared_ptr<netabi::Transport> newCurlTransport() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlTransport>();
}

}  // namespace pravel::netmod
