#include "app/window.h"

#include <atomic>
#include <thread>
#include <tuple>

#include "app/catalogue.h"
#include "app/ending.h"
#include "app/host.h"
#include "base/mutex.h"
#include "session/view.h"

namespace pravel {

namespace {

// The closed flag and the act of dispatching share one mutex, so that nothing
// is dispatched to a window once it is marked closed and about to be destroyed.
struct WindowState {
  explicit WindowState(WebView* w) : win(w) {}
  Mutex mu;
  bool closed GUARDED_BY(mu) = false;
  WebView* win GUARDED_BY(mu);  // null once closed
};

// Ends the session, then the process with `status`. endProcess would shut
// the controller down too; doing it here first keeps that order for any
// exitProcess, the tests' own included.
void shutDownAndExit(Controller& ctl, const std::function<void(int)>& exitProcess, int status) {
  ctl.Shutdown(ctl.wiring.timings.shutdownWait);
  exitProcess(status);
}

// Catches an unexpected fault in a page call or in a thread one started: the
// call answers null and, once per window, a new thread shuts the controller
// down and ends the process with 1.
class CallGuard {
 public:
  CallGuard(std::shared_ptr<Controller> ctl, std::function<void(int)> exitProcess)
      : ctl_(std::move(ctl)), exit_(std::move(exitProcess)), fired_(std::make_shared<std::atomic<bool>>(false)) {}

  template <class F>
  BindReply operator()(F&& f) const {
    try {
      return f();
    } catch (...) {
      fail();
      return BindReply{};
    }
  }

 private:
  void fail() const {
    if (fired_->exchange(true)) return;
    auto end = [ctl = ctl_, exit = exit_] { shutDownAndExit(*ctl, exit, 1); };
    try {
      std::thread(end).detach();
    } catch (...) {
      end();  // no thread to be had: end from here
    }
  }

  std::shared_ptr<Controller> ctl_;
  std::function<void(int)> exit_;
  std::shared_ptr<std::atomic<bool>> fired_;
};

// A bound function: decodes the arguments into Ts and calls f with them, all
// under the guard. A call that does not decode is rejected and calls nothing.
template <class... Ts, class F>
WebView::Handler bound(const CallGuard& guard, F f) {
  return [guard, f = std::move(f)](const std::string& args) -> BindReply {
    return guard([&]() -> BindReply {
      auto decoded = decodeArgs<Ts...>(args);
      if (!decoded) return BindReply{false, std::string(texts::kBadArguments)};
      return std::apply(f, std::move(*decoded));
    });
  };
}

std::string entry(const Form& form, const char* key) {
  auto it = form.find(key);
  return it == form.end() ? "" : it->second;
}

std::function<void(const View&)> viewPusher(std::shared_ptr<WindowState> st) {
  return [st](const View& v) {
    try {
      std::string js = renderScript(v);
      MutexLock l(st->mu);
      if (st->closed) return;
      WebView* w = st->win;
      w->Dispatch([w, js = std::move(js)] { w->Eval(js); });
    } catch (...) {
      // A view that cannot be encoded or queued is dropped; the page asks for
      // the current one whenever it starts.
    }
  };
}

}  // namespace

std::string renderScript(const View& v) { return "window.pravelRender(" + scriptJSON(viewJSON(v)) + ")"; }

WindowMaker makerFrom(WebViewFactory factory) {
  return [factory](const char* title, int width, int height) {
    return std::unique_ptr<WebView>(factory(kWebViewABI, title, width, height));
  };
}

std::unique_ptr<WebView> newWindow(const WindowMaker& make) {
  std::unique_ptr<WebView> w = make ? make(kWindowTitle, kWindowWidth, kWindowHeight) : nullptr;
  if (!w) fatalShown(std::string(texts::kWindowNotOpened));
  return w;
}

void runUI(const std::shared_ptr<Controller>& ctl, const WindowParts& parts) {
  std::unique_ptr<WebView> win = newWindow(parts.make);
  if (!win) return;

  auto st = std::make_shared<WindowState>(win.get());
  ctl->bindRender(viewPusher(st));
  auto close = [&] {
    {
      MutexLock l(st->mu);
      st->closed = true;
      st->win = nullptr;
    }
    win->Destroy();
  };

  auto [nonce, nonceErr] = makeNonce(parts.entropy);
  if (nonceErr) {
    fatalShown(std::string(texts::kWindowNotReady));
    close();
    return;
  }

  const std::function<void(int)> exitProcess =
      parts.exitProcess ? parts.exitProcess : [](int status) { endProcess(status); };
  CallGuard guard(ctl, exitProcess);
  WebView* w = win.get();
  Permissions perms = parts.perms;
  auto ok = [nonce = nonce](const std::string& given) { return nonceMatches(nonce, given); };
  // Cancel and Stop wait for the run's thread to end the run, Retry may wait for
  // the front guard: never on the UI thread.
  auto background = [ctl, guard, ok](const std::string& given, void (Controller::*op)()) {
    if (ok(given))
      ctl->go([ctl, guard, op] {
        guard([&] {
          ((*ctl).*op)();
          return BindReply{};
        });
      });
    return BindReply{};
  };

  const std::pair<const char*, WebView::Handler> functions[] = {
      {"pravelReady", bound<std::string>(guard,
                                         [ctl, ok](const std::string& n) {
                                           View v = ok(n) ? ctl->Current() : View{};
                                           return BindReply{true, scriptJSON(viewJSON(v))};
                                         })},
      {"pravelSubmit", bound<std::string, Form>(guard,
                                                [ctl, ok](const std::string& n, const Form& form) {
                                                  if (ok(n)) {
                                                    Request req;
                                                    req.name = entry(form, "name");
                                                    req.company = entry(form, "company");
                                                    req.contact = entry(form, "contact");
                                                    req.problem = entry(form, "problem");
                                                    ctl->Submit(std::move(req));
                                                  }
                                                  return BindReply{};
                                                })},
      {"pravelCancel",
       bound<std::string>(guard, [background](const std::string& n) { return background(n, &Controller::Cancel); })},
      {"pravelStop",
       bound<std::string>(guard, [background](const std::string& n) { return background(n, &Controller::Stop); })},
      {"pravelRetry",
       bound<std::string>(guard, [background](const std::string& n) { return background(n, &Controller::Retry); })},
      {"pravelClose", bound<std::string>(guard,
                                         [w, ok](const std::string& n) {
                                           if (ok(n)) w->Terminate();
                                           return BindReply{};
                                         })},
      {"pravelPerm", bound<std::string>(guard,
                                        [perms, ok](const std::string& n) {
                                          return BindReply{true, ok(n) ? permJSON(perms.status()) : "null"};
                                        })},
      {"pravelOpenPane", bound<std::string, std::string>(guard,
                                                         [perms, ok](const std::string& n, const std::string& which) {
                                                           if (ok(n)) perms.openPane(which);
                                                           return BindReply{};
                                                         })},
      // The new instance waits for this one's lock: quit as the close does.
      {"pravelReopen", bound<std::string>(guard,
                                          [perms, w, ok](const std::string& n) {
                                            if (ok(n) && perms.reopen && perms.reopen()) w->Terminate();
                                            return BindReply{};
                                          })},
  };
  for (const auto& [name, fn] : functions) {
    if (!win->Bind(name, fn).empty()) {
      fatalShown(std::string(texts::kWindowNotReady));
      close();
      return;
    }
  }

  // A logout or restart: the session ends as the window's close would end
  // it, then the program ends with 0 (it does not return to the window). A
  // fault on the way leaves the ending to the guard, with 1.
  win->OnQuit([ctl, guard, exitProcess] {
    guard([&] {
      shutDownAndExit(*ctl, exitProcess, 0);
      return BindReply{};
    });
  });
  win->SetHtml(fillNonce(parts.page, nonce));
  win->Run();
  close();
}

}  // namespace pravel
