// The window on macOS: an NSWindow holding one WKWebView. The page's calls
// arrive on one script message channel (ui/bridge_script.h). Built with ARC.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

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
    [window_ makeKeyAndOrderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
    running_ = true;
    [NSApp run];
    running_ = false;
  }

  void SetHtml(const std::string& html) override {
    if (!view_) return;
    loading_ = true;
    [view_ loadHTMLString:[NSString stringWithUTF8String:html.c_str()] baseURL:nil];
  }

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

  void closedByUser() {
    [window_ orderOut:nil];
    Terminate();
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

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  // Quitting from the Dock or the menu closes the window the ordinary way, so
  // that the program ends the session and exits by itself.
  if (self.owner) self.owner->closedByUser();
  return NSTerminateCancel;
}

@end

namespace {

// The application menu with its Quit item, so that Command-Q works.
void installMenu() {
  if (NSApp.mainMenu) return;
  NSMenu* bar = [NSMenu new];
  NSMenuItem* appItem = [NSMenuItem new];
  [bar addItem:appItem];
  NSMenu* appMenu = [NSMenu new];
  [appMenu addItemWithTitle:@"Esci da Morvik Pravel" action:@selector(terminate:) keyEquivalent:@"q"];
  appItem.submenu = appMenu;
  NSApp.mainMenu = bar;
}

}  // namespace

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
