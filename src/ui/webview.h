// The native window with its web view, as the window mode sees it: one window
// of fixed size hosting one page, with a bridge through which page script
// calls named native functions and native code evaluates script in the page.
//
// The implementation lives in the window module (WebKitGTK on Linux, WKWebView
// on macOS), loaded with dlopen by the window mode only. The boundary:
//
//   - The module exports the C symbol kWebViewFactory, of type
//     WebViewFactory, and the macOS module also kActivateRunning
//     (ui/loader.h), which takes and returns only a C int. It returns a new window, owned by the caller (delete it),
//     or null when `abi` is not the module's kWebViewABI or the platform
//     cannot create the window (no display, toolkit failed to start). It never
//     throws. Call it on the process's main thread, which becomes the UI
//     thread of every window.
//   - Only this class, std::string and std::function cross the boundary, never
//     a function of the core, so the module resolves no symbol of the
//     executable that loads it. The module and the executable must therefore
//     come from one build (same compiler and standard library); kWebViewABI is
//     raised whenever anything in this file changes.
//
// Threads: every operation runs on the UI thread, except Dispatch, which any
// thread may call.
#pragma once

#include <functional>
#include <string>

namespace pravel {

inline constexpr int kWebViewABI = 4;
inline constexpr const char* kWebViewFactory = "pravel_ui_new_window";

// How a bound function answers the page. `ok` resolves the page's promise with
// the value that `json` holds: JSON text that is also a plain script
// expression (the core escapes it for that). Otherwise the promise is rejected
// with an Error whose message is `json` taken as plain text.
struct BindReply {
  bool ok = true;
  std::string json = "null";
};

class WebView {
 public:
  // Receives the call's arguments as the text of one JSON array, on the UI
  // thread, and answers at once.
  using Handler = std::function<BindReply(const std::string& args)>;

  virtual ~WebView() = default;

  // Makes `fn` callable from page script as window.<name>(...args), which
  // returns a promise settled with fn's reply. Bind before SetHtml: a name
  // bound later reaches only pages loaded later. Returns an empty text on
  // success, else why it failed (a name that is not a plain identifier, a
  // name bound twice).
  virtual std::string Bind(const std::string& name, Handler fn) = 0;
  // Releases the window and its web view; functions dispatched but not yet
  // run are dropped, and later calls of any operation do nothing.
  virtual void Destroy() = 0;
  // Queues `fn` to run on the UI thread during Run and returns at once. Safe
  // from any thread. Dropped after Destroy.
  virtual void Dispatch(std::function<void()> fn) = 0;
  // Evaluates `js` in the page; its result and failures are discarded.
  virtual void Eval(const std::string& js) = 0;
  // Shows the window and runs its event loop until Terminate is called (also
  // before Run: then Run returns at once) or, while no close action is set
  // (OnClose), the user closes the window.
  virtual void Run() = 0;
  // Loads `html` as the page. The page may not navigate anywhere else: links,
  // form submissions and new windows are refused.
  virtual void SetHtml(const std::string& html) = 0;
  // Makes Run return.
  virtual void Terminate() = 0;
  // What to do when the system asks the whole program to quit (logout,
  // restart, shut down, Quit from the Dock): `quit` runs on a thread of its
  // own, as it may take a while; it ends the session and then the process
  // itself, through the program's one way out, so Run never returns and
  // `quit` does not either. Should it return, the window lets the system's
  // terminate go on (through the C library's exit). Until it is set such a
  // request is taken as the user closing the window. Only macOS asks so;
  // elsewhere the session's end arrives as a signal and this is kept unused.
  // Set before Run.
  virtual void OnQuit(std::function<void()> quit) = 0;
  // What to do when the user closes the window (its close button, the
  // menu's Close): the window is hidden at once and `close` runs on the UI
  // thread, where it must return promptly; the event loop goes on serving
  // events until Terminate. Until it is set the user's close is Terminate.
  // Set before Run.
  virtual void OnClose(std::function<void()> close) = 0;
};

// The module's one exported function: a window titled `title` whose page area
// is `width` by `height` pixels and that the user cannot resize, developer
// tools off, no parent window; not shown until Run.
using WebViewFactory = WebView* (*)(int abi, const char* title, int width, int height);

}  // namespace pravel
