// The window mode: one native window of fixed size showing the page, the
// bridge of nine functions the page may call, and the path by which every
// view of the controller reaches the page.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/bridge.h"
#include "app/permissions.h"
#include "session/controller.h"
#include "ui/webview.h"

namespace pravel {

inline constexpr const char* kWindowTitle = "Morvik Pravel";
inline constexpr int kWindowWidth = 440;
inline constexpr int kWindowHeight = 660;

// Creates a platform window with the given title and fixed page size, or none.
using WindowMaker = std::function<std::unique_ptr<WebView>(const char* title, int width, int height)>;

// A maker over the window module's factory.
WindowMaker makerFrom(WebViewFactory factory);

// The window titled kWindowTitle, kWindowWidth by kWindowHeight, not
// resizable. When `make` gives none, writes the window failure line
// ("Impossibile aprire la finestra di Morvik Pravel.") and returns none.
std::unique_ptr<WebView> newWindow(const WindowMaker& make);

struct WindowParts {
  WindowMaker make;
  Permissions perms;
  // The page, with the nonce placeholder; must outlive runUI.
  std::string_view page;
  EntropySource entropy = osEntropy;
  // Shuts the controller down and ends the process: with 1 after an
  // internal failure in a page call, with 0 after the system's quit request
  // or the user's close. The default is endProcess (app/ending.h), which
  // runs the armed Shutdown once; tests catch it.
  std::function<void(int status)> exitProcess;
};

// Runs the window on the calling thread, which must be the UI (main) thread,
// and returns when the window could not be opened (its failure line
// written), after the page's pravelClose, or when an ending started by the
// user's close returned from exitProcess (only a test's does). Binds the controller's renderer to the view pusher (so a
// controller serves one window), which from then on may be called on any
// thread, also after runUI returned: views that arrive once the window is
// closed are dropped.
//
// Page calls: each of the nine functions takes the run's nonce first and does
// nothing on a mismatch. Submit, Current and the permission calls run on the
// UI thread and never wait: pravelPerm answers from a PermWatch, whose query
// (a child on macOS) runs on a thread the controller tracks, as do Cancel,
// Stop and Retry. An unexpected fault in any of them makes the call answer
// null and starts, once, a thread that calls exitProcess(1).
//
// The window's quit action (WebView::OnQuit, the system asking the program to
// quit) calls exitProcess(0); so does its close action (WebView::OnClose, the
// user closing the window), on a thread of its own while the event loop goes
// on serving events. exitProcess alone shuts the controller down: the whole
// exit is bound by one shutdownWait.
void runUI(const std::shared_ptr<Controller>& ctl, const WindowParts& parts);

// The script that renders `v` in the page: "window.pravelRender(<json>)",
// the view's JSON made safe with scriptJSON.
std::string renderScript(const View& v);

}  // namespace pravel
