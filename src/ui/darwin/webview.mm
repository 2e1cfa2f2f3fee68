// The window on macOS: an NSWindow holding one WKWebView. The page's calls
// arrive on one script message channel (ui/bridge_script.h). Built with ARC.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "ui/bridge_script.h"
#include "ui/webview.h"

namespace pravel {
class MacWebView;
}

// Receives the page's messages, navigation decisions and the window's close
// button on behalf of one MacWebView.
@interface PravelBridge : NSObject <WKScriptMessageHandler, WKNavigationDelegate, WKUIDelegate, NSWindowDelegate,
                                    NSApplicationDelegate>
@property(nonatomic, assign) pravel::MacWebView* owner;
@end

// Undo and redo travel the responder chain to the key window's undo manager,
// which the web view's fields use; AppKit declares no method by these names,
// so they are declared here for the Edit menu's selectors.
@protocol PravelUndoActions
- (void)undo:(id)sender;
- (void)redo:(id)sender;
@end

// A web view without a context menu: it would offer reload.
@interface PravelWKWebView : WKWebView
@end

@implementation PravelWKWebView
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  [menu removeAllItems];
}
@end

namespace pravel {

// Shared with the blocks queued on the main queue, which may outlive the window.
struct DispatchGate {
  Mutex mu;
  bool destroyed GUARDED_BY(mu) = false;
};

class MacWebView final : public WebView {
 public:
  MacWebView(const char* title, int width, int height) : gate_(std::make_shared<DispatchGate>()) {
    bridge_ = [PravelBridge new];
    bridge_.owner = this;

    NSRect frame = NSMakeRect(0, 0, width, height);
    window_ = [[NSWindow alloc]
        initWithContentRect:frame
                  styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable
                    backing:NSBackingStoreBuffered
                      defer:NO];
    window_.releasedWhenClosed = NO;
    window_.title = [NSString stringWithUTF8String:title];
    window_.contentMinSize = frame.size;
    window_.contentMaxSize = frame.size;
    window_.delegate = bridge_;
    [window_ center];

    WKWebViewConfiguration* cfg = [WKWebViewConfiguration new];
    [cfg.userContentController addScriptMessageHandler:bridge_ name:@(uibridge::kChannel)];
    addScript(cfg.userContentController, uibridge::kScript);
    view_ = [[PravelWKWebView alloc] initWithFrame:frame configuration:cfg];
    view_.navigationDelegate = bridge_;
    view_.UIDelegate = bridge_;
    view_.allowsBackForwardNavigationGestures = NO;
    window_.contentView = view_;
  }

  ~MacWebView() override { Destroy(); }

  std::string Bind(const std::string& name, Handler fn) override {
    if (!view_) return "finestra chiusa";
    if (!uibridge::bindableName(name)) return "nome non valido: " + name;
    if (handlers_.count(name)) return "nome già legato: " + name;
    handlers_[name] = std::move(fn);
    addScript(view_.configuration.userContentController, uibridge::defineScript(name).c_str());
    return "";
  }

  void Destroy() override {
    {
      MutexLock l(gate_->mu);
      if (gate_->destroyed) return;
      gate_->destroyed = true;
    }
    if (running_) Terminate();
    [view_.configuration.userContentController removeScriptMessageHandlerForName:@(uibridge::kChannel)];
    view_.navigationDelegate = nil;
    view_.UIDelegate = nil;
    window_.delegate = nil;
    [window_ orderOut:nil];
    [window_ close];
    view_ = nil;
    window_ = nil;
    bridge_.owner = nullptr;
    bridge_ = nil;
    handlers_.clear();
  }

  void Dispatch(std::function<void()> fn) override {
    std::shared_ptr<DispatchGate> gate = gate_;
    {
      MutexLock l(gate->mu);
      if (gate->destroyed) return;
    }
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    dispatch_async(dispatch_get_main_queue(), ^{
      {
        MutexLock l(gate->mu);
        if (gate->destroyed) return;
      }
      try {
        (*task)();
      } catch (...) {
        // A fault must not unwind into the run loop.
      }
    });
  }

  void Eval(const std::string& js) override {
    if (!view_) return;
    [view_ evaluateJavaScript:[NSString stringWithUTF8String:js.c_str()] completionHandler:nil];
  }

  void Run() override {
    if (!view_ || quit_) return;
    NSApp.delegate = bridge_;
    // Typing reaches the form's fields without a first click.
    [window_ makeFirstResponder:view_];
    [window_ makeKeyAndOrderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
    running_ = true;
    [NSApp run];
    running_ = false;
  }

  void SetHtml(const std::string& html) override {
    if (!view_) return;
    html_ = html;
    loading_ = true;
    [view_ loadHTMLString:[NSString stringWithUTF8String:html.c_str()] baseURL:nil];
  }

  void OnQuit(std::function<void()> quit) override { onQuit_ = std::move(quit); }

  void OnClose(std::function<void()> close) override { onClose_ = std::move(close); }

  void Terminate() override {
    quit_ = true;
    if (!running_) return;
    [NSApp stop:nil];
    // stop: takes effect after the next event; post one so that Run returns now.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:YES];
  }

  // From the bridge object, on the main thread.
  void onMessage(const std::string& text) {
    std::string settle = uibridge::handleMessage(text, [this](const std::string& name) {
      auto it = handlers_.find(name);
      return it == handlers_.end() ? Handler() : it->second;
    });
    if (!settle.empty()) Eval(settle);
  }

  // Only the page given to SetHtml (address about:blank) is ever loaded.
  bool allowNavigation(NSURL* url) {
    if (loading_ && [url.absoluteString isEqualToString:@"about:blank"]) {
      loading_ = false;
      return true;
    }
    return false;
  }

  // The close action starts the ending elsewhere and returns: the run loop
  // goes on serving events (the Dock, a logout's Quit event) meanwhile.
  void closedByUser() {
    [window_ orderOut:nil];
    if (!onClose_) {
      Terminate();
      return;
    }
    try {
      onClose_();
    } catch (...) {
      Terminate();  // no fault into the run loop
    }
  }

  // WebKit's content process ended (it crashed, or the system reclaimed its
  // memory): the view is blank until the page is loaded again. The page then
  // asks for the current view itself (pravelReady) and draws it.
  void contentProcessEnded() {
    if (!view_ || html_.empty()) return;
    SetHtml(html_);
  }

  // The system asks the program to quit (logout, restart, Quit): answered
  // later, so that the logout is neither cancelled nor let through before
  // the clean-up. The quit action ends the session off the main thread and
  // then the process itself, with status 0, before any reply: the logout
  // sees the program gone. Returns false when there is nothing to run (the
  // close path answers instead).
  bool quitLater() {
    if (!onQuit_) return false;
    if (quitting_) return true;  // asked again while the first runs
    quitting_ = true;
    [window_ orderOut:nil];
    std::function<void()> quit = onQuit_;
    try {
      std::thread([quit] {
        quit();
        // Reached only when the quit action could not end the process: the
        // system's terminate goes on. The reply belongs on the main thread,
        // whose run loop is in the modal mode NSTerminateLater puts it in;
        // the main queue is served in that mode too.
        dispatch_async(dispatch_get_main_queue(), ^{
          [NSApp replyToApplicationShouldTerminate:YES];
        });
      }).detach();
    } catch (...) {
      quitting_ = false;
      return false;
    }
    return true;
  }

 private:
  static void addScript(WKUserContentController* ucc, const char* source) {
    WKUserScript* s = [[WKUserScript alloc] initWithSource:@(source)
                                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                          forMainFrameOnly:YES];
    [ucc addUserScript:s];
  }

  NSWindow* window_ = nil;
  PravelWKWebView* view_ = nil;
  PravelBridge* bridge_ = nil;
  std::map<std::string, Handler> handlers_;  // main thread only
  bool running_ = false;
  bool quit_ = false;
  bool loading_ = false;
  bool quitting_ = false;         // main thread only
  std::string html_;              // the page, for a reload; main thread only
  std::function<void()> onQuit_;   // the quit action; set before Run
  std::function<void()> onClose_;  // the close action; set before Run
  std::shared_ptr<DispatchGate> gate_;
};

}  // namespace pravel

@implementation PravelBridge

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  if (!self.owner || ![message.body isKindOfClass:[NSString class]]) return;
  self.owner->onMessage(std::string([(NSString*)message.body UTF8String]));
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  bool ok = self.owner && action.targetFrame.isMainFrame && self.owner->allowNavigation(action.request.URL);
  decisionHandler(ok ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  return nil;  // no new windows
}

- (BOOL)windowShouldClose:(NSWindow*)sender {
  // Hidden at once; destroyed by Destroy, after the program has marked the
  // window closed.
  if (self.owner) self.owner->closedByUser();
  return NO;
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  if (self.owner) self.owner->contentProcessEnded();
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  // A cancelled answer would make macOS tell the user that this program
  // stopped the logout. The session ends first, then the program goes.
  if (self.owner && self.owner->quitLater()) return NSTerminateLater;
  // Nothing to run the ending with: closing the window ends the session and
  // the program exits by itself.
  if (self.owner) self.owner->closedByUser();
  return NSTerminateCancel;
}

@end

namespace {

// One menu of the menu bar, titled `title`, whose items follow.
NSMenu* addMenu(NSMenu* bar, NSString* title) {
  NSMenuItem* item = [NSMenuItem new];
  [bar addItem:item];
  NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
  item.submenu = menu;
  return menu;
}

NSMenuItem* addItem(NSMenu* menu, NSString* title, SEL action, NSString* key) {
  return [menu addItemWithTitle:title action:action keyEquivalent:key];
}

// The menu bar a Mac user expects: the application menu (About, Hide, Quit),
// Edit with the standard actions, which the web view's fields answer through
// the responder chain (without them Command-C, V and A do nothing there), and
// Window (Minimize, and Close, which ends as the close button does).
void installMenu() {
  if (NSApp.mainMenu) return;
  NSMenu* bar = [NSMenu new];

  NSMenu* app = addMenu(bar, @"Morvik Pravel");
  addItem(app, @"Informazioni su Morvik Pravel", @selector(orderFrontStandardAboutPanel:), @"");
  [app addItem:[NSMenuItem separatorItem]];
  addItem(app, @"Nascondi Morvik Pravel", @selector(hide:), @"h");
  NSMenuItem* others = addItem(app, @"Nascondi altre", @selector(hideOtherApplications:), @"h");
  others.keyEquivalentModifierMask = NSEventModifierFlagCommand | NSEventModifierFlagOption;
  addItem(app, @"Mostra tutte", @selector(unhideAllApplications:), @"");
  [app addItem:[NSMenuItem separatorItem]];
  addItem(app, @"Esci da Morvik Pravel", @selector(terminate:), @"q");

  NSMenu* edit = addMenu(bar, @"Modifica");
  addItem(edit, @"Annulla", @selector(undo:), @"z");
  NSMenuItem* redo = addItem(edit, @"Ripeti", @selector(redo:), @"z");
  redo.keyEquivalentModifierMask = NSEventModifierFlagCommand | NSEventModifierFlagShift;
  [edit addItem:[NSMenuItem separatorItem]];
  addItem(edit, @"Taglia", @selector(cut:), @"x");
  addItem(edit, @"Copia", @selector(copy:), @"c");
  addItem(edit, @"Incolla", @selector(paste:), @"v");
  addItem(edit, @"Seleziona tutto", @selector(selectAll:), @"a");

  NSMenu* window = addMenu(bar, @"Finestra");
  addItem(window, @"Contrai", @selector(performMiniaturize:), @"m");
  addItem(window, @"Chiudi", @selector(performClose:), @"w");
  NSApp.windowsMenu = window;

  NSApp.mainMenu = bar;
}

}  // namespace

namespace {

// Whether `app` is the active application within `seconds`. Its `active`
// property changes only as the main run loop turns in a common mode
// (NSRunningApplication), so the loop turns while it is asked.
bool cameForward(NSRunningApplication* app, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.05) {
    if (app.active) return true;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  return app.active;
}

}  // namespace

// Brings another running instance of this application forward (the second
// start of a program whose window is already open): found by the bundle's
// identifier, so a program run outside its bundle finds none. Activation is
// only a request, and its YES does not mean that the other instance came
// forward: 1 only once it is the active application, within half a second.
extern "C" __attribute__((visibility("default"))) int pravel_ui_activate_running(void) {
  @autoreleasepool {
    NSString* bundle = [NSBundle mainBundle].bundleIdentifier;
    if (bundle == nil) return 0;
    const pid_t me = getpid();
    for (NSRunningApplication* app in [NSRunningApplication runningApplicationsWithBundleIdentifier:bundle]) {
      if (app.processIdentifier == me) continue;
      if ([app activateWithOptions:NSApplicationActivateAllWindows] && cameForward(app, 0.5)) return 1;
    }
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) pravel::WebView* pravel_ui_new_window(int abi, const char* title,
                                                                                       int width, int height) {
  if (abi != pravel::kWebViewABI) return nullptr;
  if (![NSThread isMainThread]) return nullptr;
  try {
    @autoreleasepool {
      [NSApplication sharedApplication];
      [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
      installMenu();
      return new pravel::MacWebView(title ? title : "", width, height);
    }
  } catch (...) {
    return nullptr;
  }
}
