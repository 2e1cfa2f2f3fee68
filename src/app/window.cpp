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

// Runs `fn` on a detached thread of its own; false when no thread could be
// had (then `fn` has not run).
bool onOwnThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

// Catches an unexpected fault in a page call or in a thread one started: the
// call answers null and, once per window, a new thread ends the process with
// 1 (exitProcess shuts the controller down first).
class CallGuard {
 public:
  explicit CallGuard(std::function<void(int)> exitProcess)
      : exit_(std::move(exitProcess)), fired_(std::make_shared<std::atomic<bool>>(false)) {}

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
    auto end = [exit = exit_] { exit(1); };
    if (!onOwnThread(end)) end();  // no thread to be had: end from here
  }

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
  CallGuard guard(exitProcess);
  WebView* w = win.get();
  // The user's close, set once the ending is known below; the reopen ends
  // the same way.
  auto closeAsUser = std::make_shared<std::function<void()>>([] {});
  Permissions perms = parts.perms;
  auto ok = [nonce = nonce](const std::string& given) { return nonceMatches(nonce, given); };
  // What may wait never runs on the UI thread: Cancel and Stop wait for the
  // run's thread to end the run, Retry may wait for the front guard, and the
  // permission query waits for a child. Each runs on a thread the controller
  // tracks, under the guard.
  auto offThread = [ctl, guard](std::function<void()> op) {
    ctl->go([guard, op = std::move(op)] {
      guard([&] {
        op();
        return BindReply{};
      });
    });
  };
  auto background = [ctl, offThread, ok](const std::string& given, void (Controller::*op)()) {
    if (ok(given)) offThread([ctl, op] { ((*ctl).*op)(); });
    return BindReply{};
  };
  auto permWatch = std::make_shared<PermWatch>(perms, offThread);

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
                                        [permWatch, ok](const std::string& n) {
                                          return BindReply{true, ok(n) ? permJSON(permWatch->answer()) : "null"};
                                        })},
      {"pravelOpenPane", bound<std::string, std::string>(guard,
                                                         [perms, ok](const std::string& n, const std::string& which) {
                                                           if (ok(n)) perms.openPane(which);
                                                           return BindReply{};
                                                         })},
      // The new instance waits for this one's lock: end as the user's close
      // does (set below), with the loop serving events until the process ends.
      {"pravelReopen", bound<std::string>(guard,
                                          [perms, closeAsUser, ok](const std::string& n) {
                                            if (ok(n) && perms.reopen && perms.reopen()) (*closeAsUser)();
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

  // A logout or restart (on the window's own thread for it): the session
  // ends, then the program, with 0, through exitProcess alone, which shuts
  // the controller down once. A fault on the way leaves the ending to the
  // guard, with 1.
  auto endWith0 = [guard, exitProcess] {
    guard([&] {
      exitProcess(0);
      return BindReply{};
    });
  };
  win->OnQuit(endWith0);
  // The user closes the window: it is hidden, and the same ending runs on a
  // thread of its own while the loop goes on serving events (the Dock and a
  // logout's Quit event get their answers). Should the ending return (a
  // test's exitProcess), the loop ends. Without a thread the loop ends at
  // once and the start-up ends the process after runUI returns.
  *closeAsUser = [st, endWith0] {
    auto endLoop = [st] {
      MutexLock l(st->mu);
      if (st->closed) return;
      WebView* w = st->win;
      w->Dispatch([w] { w->Terminate(); });
    };
    if (!onOwnThread([endWith0, endLoop] {
          endWith0();
          endLoop();
        }))
      endLoop();
  };
  win->OnClose([closeAsUser] { (*closeAsUser)(); });
  win->SetHtml(fillNonce(parts.page, nonce));
  win->Run();
  close();
}

}  // namespace pravel
