// The two permissions a remote session needs on macOS (screen recording and
// Accessibility), as the window's permission screen sees them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/timings.h"
#include "base/tools.h"

namespace pravel {

// What `pravelPerm` answers. `supported` says whether the permission screen
// applies on this platform at all.
struct PermRecord {
  bool supported = false;
  bool screen = false;  // screen recording is allowed for this process
  bool ax = false;      // this process is trusted for Accessibility
  bool reopen = false;  // the program can start a new instance of itself (app/reopen.h)
};

// {"supported":...,"screen":...,"ax":...}, then "reopen":true when it is.
std::string permJSON(const PermRecord& p);

// The System Settings addresses of the two panes.
inline constexpr const char* kPaneAx = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kPaneScreen =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// `permStatus` and `openPane`.
struct Permissions {
  // The current record. May wait for a child process (up to its limit): never
  // called on the UI thread, which asks a PermWatch instead.
  std::function<PermRecord()> status;
  // The record this process can give at once, without a child: what the
  // window answers until `status` has answered once.
  std::function<PermRecord()> quick;
  // Called on the UI thread; returns promptly: it starts the opener and never
  // waits for it.
  std::function<void(const std::string& which)> openPane;
  // Starts a new instance of the program and answers whether it did; empty
  // where the program cannot (withReopen, app/reopen.h). UI thread, prompt.
  std::function<bool()> reopen;
};

// The system queries: whether the process may record the screen and is
// trusted for Accessibility (never prompting), and the two requests that may
// make the system prompt. screenOK may ask a child; screenHere is this
// process's own answer, given at once (absent: not granted).
struct PermQueries {
  std::function<bool()> axOK;
  std::function<void()> axAsk;
  std::function<bool()> screenOK;
  std::function<bool()> screenHere;
  std::function<void()> screenAsk;
};

// The permission record as the window's thread asks for it, never waiting.
// `answer` gives the last record `perms.status` returned (before the first,
// `perms.quick()`) and, unless a query is under way, starts a fresh one
// through `offThread`, which runs it on a thread that may wait (the
// controller's `go`, which also runs the busy check's request thread off the
// window's thread). One query at a time: a child that hangs to its limit
// never piles up others. A fault in `status` propagates on that thread;
// `offThread` failing to start one propagates from `answer`. Thread-safe; a
// query under way may outlive the watch.
class PermWatch {
 public:
  using OffThread = std::function<void(std::function<void()>)>;
  PermWatch(Permissions perms, OffThread offThread);
  PermRecord answer();

 private:
  struct State;
  std::shared_ptr<State> st_;
  OffThread off_;
};

// The macOS behaviour over `q`: status is supported with q's answers, asked
// afresh at every call; quick is supported with screenHere and axOK. openPane "ax" calls axAsk the first time (the system's
// prompt, which adds the program to the Accessibility list and offers to open
// System Settings itself) and from then on starts `openTool` with kPaneAx as
// its only argument: the prompt and the pane never come up together. "screen"
// calls screenAsk and then starts `openTool` with kPaneScreen; anything else
// does nothing. A tool that cannot be started is ignored.
Permissions askingPermissions(PermQueries q, std::string openTool);

// A screen-recording query answered by a fresh child: `exe` (this program's
// own executable) started with "-screenperm", true exactly when it prints "1"
// and a line feed and exits 0 within `limit`; it is killed at the limit. A
// process keeps its first answer for its whole life on macOS, a new process
// gets the system's current one, and macOS charges a child's permissions to
// the application that started it.
std::function<bool()> screenAccessFromChild(std::string exe, Dur limit);

// Platforms without the permission screen: nothing supported, nothing granted,
// openPane does nothing.
Permissions noPermissions();

// The build's platform: on macOS askingPermissions over the system's C
// functions with tools.open, screen recording through screenAccessFromChild on
// this executable (timings.permQuery), the system's answer in this process when
// the executable's path is unknown and as screenHere, and a reopen through
// tools.open when the executable is a bundle's (withReopen); noPermissions
// elsewhere.
Permissions platformPermissions(const Tools& tools, const Timings& timings);

}  // namespace pravel
