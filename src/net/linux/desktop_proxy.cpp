// The desktop's proxy settings on Linux, through GIO's proxy resolver
// (glib-networking: GNOME's settings, PAC files through its PAC runner on the
// session bus, libproxy elsewhere). GIO is opened at the first lookup, never
// linked: a process whose environment names a proxy, and the reaper, never
// load it. GLib is never unloaded once opened.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

#include "base/mutex.h"
#include "net/proxy.h"

namespace pravel::netmod {
namespace {

// Only pointers to these cross the boundary; their layout stays GLib's.
struct GProxyResolver;
struct GCancellable;
struct GError;

struct Gio {
  GProxyResolver* (*getDefault)() = nullptr;
  char** (*lookup)(GProxyResolver*, const char*, GCancellable*, GError**) = nullptr;
  GCancellable* (*newCancellable)() = nullptr;
  void (*cancel)(GCancellable*) = nullptr;
  void (*unref)(void*) = nullptr;
  void (*strfreev)(char**) = nullptr;
  void (*freeError)(GError*) = nullptr;
  bool ok = false;
};

const Gio& gio() {
  static const Gio* g = [] {
    auto* out = new Gio;
    void* h = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return out;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      return fn != nullptr;
    };
    out->ok = sym(out->getDefault, "g_proxy_resolver_get_default") && sym(out->lookup, "g_proxy_resolver_lookup") &&
              sym(out->newCancellable, "g_cancellable_new") && sym(out->cancel, "g_cancellable_cancel") &&
              sym(out->unref, "g_object_unref") && sym(out->strfreev, "g_strfreev") &&
              sym(out->freeError, "g_error_free");
    return out;
  }();
  return *g;
}

// What a worker and the lookups waiting for it share; the worker may outlive
// every wait (a resolver that ignores the cancel), so all hold it.
struct Shared {
  Mutex mu;
  CondVar cv;
  bool done GUARDED_BY(mu) = false;
  std::optional<std::vector<std::string>> answers GUARDED_BY(mu);
  GCancellable* cancellable GUARDED_BY(mu) = nullptr;
};

// The workers by server (desktopPlanKey). glib-networking's libproxy back end
// (desktops other than GNOME) ignores the cancellable, so a lookup that hangs
// keeps its thread until it answers: a later lookup for the same server waits
// for that worker's answer instead of adding one more stuck thread.
struct Workers {
  Mutex mu;
  std::map<std::string, std::weak_ptr<Shared>> byServer GUARDED_BY(mu);
};
Workers& workers() {
  static auto* w = new Workers;  // workers may finish while the process exits
  return *w;
}

// The running worker for `url`'s server, or a new one started for it.
std::shared_ptr<Shared> workerFor(const Gio& g, const std::string& url) {
  Workers& w = workers();
  MutexLock l(w.mu);
  std::weak_ptr<Shared>& slot = w.byServer[desktopPlanKey(url)];
  if (std::shared_ptr<Shared> s = slot.lock()) {
    MutexLock sl(s->mu);
    if (!s->done) return s;
  }
  for (auto it = w.byServer.begin(); it != w.byServer.end();) it = it->second.expired() ? w.byServer.erase(it) : ++it;
  auto s = std::make_shared<Shared>();
  w.byServer[desktopPlanKey(url)] = s;
  GCancellable* c = g.newCancellable();
  {
    MutexLock sl(s->mu);
    s->cancellable = c;
  }
  // The worker holds its own reference to the cancellable; the shared one
  // is dropped when it finishes.
  std::thread([s, url, &g, c] {
    GError* err = nullptr;
    char** list = g.lookup(g.getDefault(), url.c_str(), c, &err);
    std::optional<std::vector<std::string>> got;
    if (list) {
      got.emplace();
      for (char** p = list; *p; ++p) got->emplace_back(*p);
      g.strfreev(list);
    }
    if (err) g.freeError(err);
    MutexLock l(s->mu);
    s->answers = std::move(got);
    s->done = true;
    s->cancellable = nullptr;
    g.unref(c);
    s->cv.notifyAll();
  }).detach();
  return s;
}

class GioLookup final : public DesktopLookup {
 public:
  explicit GioLookup(std::string url) : url_(std::move(url)) {}
  ~GioLookup() override { cancel(); }

  std::optional<std::vector<std::string>> run(Dur limit) override {
    const Gio& g = gio();
    if (!g.ok || cancelled_.load()) return std::nullopt;
    std::shared_ptr<Shared> s = workerFor(g, url_);
    {
      MutexLock l(mu_);
      s_ = s;
    }
    auto until = std::chrono::steady_clock::now() + limit;
    MutexLock l(s->mu);
    while (!s->done && !cancelled_.load())
      if (!s->cv.waitUntil(s->mu, until)) break;
    if (!s->done) {
      if (s->cancellable) g.cancel(s->cancellable);
      return std::nullopt;
    }
    return s->answers;
  }

  void cancel() override {
    cancelled_.store(true);
    std::shared_ptr<Shared> s;
    {
      MutexLock l(mu_);
      s = s_;
    }
    if (!s) return;
    MutexLock l(s->mu);
    if (s->cancellable) gio().cancel(s->cancellable);
    s->cv.notifyAll();
  }

 private:
  std::string url_;
  std::atomic<bool> cancelled_{false};
  Mutex mu_;
  std::shared_ptr<Shared> s_ GUARDED_BY(mu_);
};

}  // namespace

std::unique_ptr<DesktopLookup> newDesktopLookup(const std::string& url) { return std::make_unique<GioLookup>(url); }

}  // namespace pravel::netmod
