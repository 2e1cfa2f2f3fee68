#include "net/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <map>
#include <memory>
#include <vector>

#include "base/fs.h"
#include "base/mutex.h"
#include "net/module_abi.h"
#include "platform/os.h"

namespace pravel {

const Error ErrUnsafeInstall = Error::sentinel("unsafe_install");

namespace {

// Turns the module's exchanges into the core's contract: the context's end
// cancels the exchange, outcomes become error values.
class ModuleTransport final : public HttpTransport {
 public:
  ModuleTransport(const netabi::Module* m, std::shared_ptr<netabi::Transport> t) : m_(m), t_(std::move(t)) {}

  std::pair<HttpResponse, Error> perform(const Context& ctx, const HttpRequest& req,
                                         const BodySink& sink) override {
    if (ctx.ended()) return {HttpResponse{}, ctx.err()};
    std::vector<std::string> proxies = req.proxy ? std::vector<std::string>{*req.proxy} : lookup(ctx, req);
    if (ctx.ended()) return {HttpResponse{}, ctx.err()};
    std::pair<HttpResponse, Error> last;
    for (size_t i = 0; i < proxies.size(); ++i) {
      HttpRequest one = req;
      one.proxy = proxies[i];
      bool unconnected = false;
      last = attempt(ctx, one, sink, unconnected);
      last.first.proxy = proxies[i];
      // The next proxy only when this one could not even be reached, and
      // while the exchange has time left.
      bool timeLeft = req.deadline == TimePoint{} || Clock::now() < req.deadline;
      if (!last.second || !unconnected || ctx.ended() || !timeLeft) break;
    }
    return last;
  }

 private:
  // The proxies for the request, the desktop's lookup held to the connect
  // limit and to half of the exchange's remaining time, so that a lookup
  // that never answers leaves the exchange itself the other half (and to the
  // context).
  std::vector<std::string> lookup(const Context& ctx, const HttpRequest& req) {
    std::unique_ptr<netabi::ProxyLookup> l = m_->lookupProxies(req.url);
    if (!l) return {""};
    const Timings defaults;
    Dur limit = req.connectTimeout > Dur::zero() ? req.connectTimeout : defaults.consoleConnect;
    // The exchange ends at its own deadline or at the context's, whichever
    // comes first (a final report's context is shorter than the exchange).
    std::optional<TimePoint> end = ctx.deadline();
    if (req.deadline != TimePoint{} && (!end || req.deadline < *end)) end = req.deadline;
    if (end) limit = std::min<Dur>(limit, (*end - Clock::now()) / 2);
    const Dur life = req.proxyPlanLife > Dur::zero() ? req.proxyPlanLife : defaults.desktopPlanLife;
    const Dur keep = req.proxyPlanKeep > Dur::zero() ? req.proxyPlanKeep : defaults.desktopPlanKeep;
    netabi::ProxyLookup* raw = l.get();
    Signal done = ctx.done();
    uint64_t sub = done.subscribe([raw] { raw->cancel(); });
    std::vector<std::string> out = l->run(std::max<Dur>(limit, Dur::zero()), life, keep);
    done.unsubscribe(sub);
    if (out.empty()) out.push_back("");
    return out;
  }

  std::pair<HttpResponse, Error> attempt(const Context& ctx, const HttpRequest& req, const BodySink& sink,
                                         bool& unconnected) {
    std::unique_ptr<netabi::Exchange> ex = t_->start(req);
    if (!ex) return {HttpResponse{}, Error::make("scambio HTTP non avviato")};
    netabi::Exchange* raw = ex.get();
    Signal done = ctx.done();
    // cancel() only flags and wakes the exchange, so it may run on whatever
    // thread ends the context. Unsubscribing waits for a running callback, so
    // the exchange outlives every call to cancel().
    uint64_t sub = done.subscribe([raw] { raw->cancel(); });
    netabi::Result r = ex->run(sink);
    done.unsubscribe(sub);
    switch (r.outcome) {
      case netabi::Outcome::ok:
        return {r.response, Error()};
      case netabi::Outcome::aborted:
        return {r.response, ErrAborted};
      case netabi::Outcome::cancelled:
        break;
      case netabi::Outcome::failed:
        if (ctx.ended()) break;
        unconnected = r.unconnected;
        switch (r.fault) {
          case netabi::Fault::proxyAuth:
            return {r.response, wrap(ErrProxyAuth, r.message)};
          case netabi::Fault::untrusted:
            return {r.response, wrap(ErrUntrusted, r.message)};
          case netabi::Fault::none:
            break;
        }
        return {r.response, Error::make(r.message)};
    }
    Error why = ctx.err();
    return {r.response, why ? why : ErrCanceled};
  }

  const netabi::Module* m_;
  std::shared_ptr<netabi::Transport> t_;
};

// The claimed libcurl version, and the modules it has been handed to: a new
// claim reaches each of them at once.
struct Claim {
  Mutex mu;
  std::string version GUARDED_BY(mu);
  std::vector<const netabi::Module*> told GUARDED_BY(mu);
};
Claim& claim() {
  static auto* c = new Claim;
  return *c;
}

// The checks a found module passes before it is used.
Error vet(const netabi::Module* m, const std::string& where) {
  if (!m) return Error::make("modulo di rete non valido: " + where);
  if (m->version != netabi::kVersion || !m->newTransport || !m->newSha256 || !m->claimLibcurl ||
      !m->libcurlRefusal || !m->lookupProxies)
    return Error::make("modulo di rete non compatibile: " + where);
  // Before any request: a libcurl below the floor lacks functions the module
  // calls, or behaves otherwise than the module relies on.
  std::string refusal;
  {
    Claim& c = claim();
    MutexLock l(c.mu);
    m->claimLibcurl(c.version.empty() ? nullptr : c.version.c_str());
    if (std::find(c.told.begin(), c.told.end(), m) == c.told.end()) c.told.push_back(m);
    refusal = m->libcurlRefusal();
  }
  if (!refusal.empty()) return wrap(ErrLibcurlTooOld, refusal);
  return Error();
}

std::pair<const NetModule*, Error> adapt(const netabi::Module* m, const std::string& where) {
  if (Error err = vet(m, where)) return {nullptr, err};
  auto* mod = new NetModule{
      [m]() -> std::shared_ptr<HttpTransport> {
        auto t = m->newTransport();
        if (!t) return nullptr;
        return std::make_shared<ModuleTransport>(m, std::move(t));
      },
      [m]() { return m->newSha256(); },
  };
  return {mod, Error()};
}

using Entry = const netabi::Module* (*)();

std::pair<const NetModule*, Error> loadFile(const std::string& path) {
  if (auto e = checkModulePlace(path))
    return {nullptr, Error::withText("modulo di rete non disponibile: " + e.text(), e)};
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    return {nullptr, Error::make(std::string("modulo di rete non disponibile: ") + (why ? why : path))};
  }
  auto entry = reinterpret_cast<Entry>(dlsym(h, netabi::kSymbol));
  if (!entry) return {nullptr, Error::make("modulo di rete non valido: " + path)};
  return adapt(entry(), path);
}

std::pair<const NetModule*, Error> findModule() {
  // A test binary links the module's objects and exports the entry point.
  if (auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, netabi::kSymbol)))
    return adapt(entry(), "(eseguibile)");
  auto [dir, err] = executableDir();
  if (err) return {nullptr, Error::withText("modulo di rete non disponibile: " + err.text(), err)};
  return loadNetModuleFile(dir + "/" + kNetModuleFile);
}

}  // namespace

Error checkModulePlace(const std::string& path) {
  // Whoever owns the executable can replace the executable itself: trusting
  // the same owner for the modules beside it adds nothing an attacker lacks.
  // An installation copied by an administrator's account is owned by it.
  uid_t installer = ::geteuid();
  struct stat exe {};
  const std::string self = platform::executablePath();
  if (!self.empty() && ::stat(self.c_str(), &exe) == 0) installer = exe.st_uid;
  const std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  for (const std::string& p : {path, dir.empty() ? std::string("/") : dir}) {
    struct stat st {};
    // A missing module is the loader's to report, in its own words.
    if (::stat(p.c_str(), &st) != 0) return errno == ENOENT && p == path ? Error() : posixError("stat", p, errno);
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && st.st_uid != installer)
      return wrap(ErrUnsafeInstall, posixError("owner of", p, EPERM).text());
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return wrap(ErrUnsafeInstall, posixError("mode of", p, EACCES).text());
  }
  return Error();
}

// The modules and the outcome of the first lookup live for the whole process
// (threads may still use them while it exits), so they are never destroyed.
std::pair<const NetModule*, Error> netModule() {
  static const auto* found = new std::pair<const NetModule*, Error>([] {
    auto r = findModule();
    if (r.second) {
      std::string line = "morvik-pravel: " + r.second.text() + "\n";
      ssize_t w = ::write(2, line.data(), line.size());
      (void)w;
    }
    return r;
  }());
  return *found;
}

std::pair<const NetModule*, Error> loadNetModuleFile(const std::string& path) {
  struct Loaded {
    Mutex mu;
    std::map<std::string, const NetModule*> byPath GUARDED_BY(mu);
  };
  static auto* loaded = new Loaded;
  MutexLock l(loaded->mu);
  auto it = loaded->byPath.find(path);
  if (it != loaded->byPath.end()) return {it->second, Error()};
  auto r = loadFile(path);
  if (r.first) loaded->byPath[path] = r.first;
  return r;
}

void setClaimedLibcurlVersion(const std::string& version) {
  Claim& c = claim();
  MutexLock l(c.mu);
  c.version = version;
  for (const netabi::Module* m : c.told) m->claimLibcurl(version.empty() ? nullptr : version.c_str());
}

std::string claimedLibcurlVersion() {
  Claim& c = claim();
  MutexLock l(c.mu);
  return c.version;
}

Error checkNetModule(const netabi::Module* m) { return vet(m, "(verifica)"); }

std::pair<std::string, Error> executableDir() {
  std::string path = platform::executablePath();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", Error::make("percorso dell'eseguibile sconosciuto")};
  return {slash == 0 ? "/" : path.substr(0, slash), Error()};
}

}  // namespace pravel
