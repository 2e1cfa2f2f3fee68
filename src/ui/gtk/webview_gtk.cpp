// The window on Linux: a GTK 3 window holding one WebKitGTK web view. The
// page's calls arrive on one script message channel (ui/bridge_script.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/mutex.h"
#include "ui/bridge_script.h"
#include "ui/webview.h"

namespace pravel {
namespace {

class GtkWebView;

// One dispatched function, alive until its idle source is removed.
struct Task {
  GtkWebView* owner;
  std::function<void()> fn;
  guint source = 0;
};

class GtkWebView final : public WebView {
 public:
  GtkWebView(const char* title, int width, int height) {
    ucm_ = webkit_user_content_manager_new();
    std::string signal = std::string("script-message-received::") + uibridge::kChannel;
    g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(ucm_, uibridge::kChannel);
    addScript(uibridge::kScript);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm_, nullptr));
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecide), this);
    // No context menu: it would offer reload, back and the inspector.
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    GdkGeometry g{};
    g.min_width = g.max_width = width;
    g.min_height = g.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  }

  ~GtkWebView() override { Destroy(); }

  std::string Bind(const std::string& name, Handler fn) override {
    if (destroyed()) return "finestra chiusa";
    if (!uibridge::bindableName(name)) return "nome non valido: " + name;
    if (handlers_.count(name)) return "nome già legato: " + name;
    handlers_[name] = std::move(fn);
    addScript(uibridge::defineScript(name).c_str());
    return "";
  }

  void Destroy() override {
    std::set<Task*> drop;
    {
      MutexLock l(mu_);
      if (destroyed_) return;
      destroyed_ = true;
      drop.swap(pending_);
    }
    for (Task* t : drop) g_source_remove(t->source);  // frees the task
    if (running_) gtk_main_quit();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    g_object_unref(ucm_);
    ucm_ = nullptr;
    handlers_.clear();
    // Take the window off the screen now, not at the next event loop, which
    // may be many seconds away while the program shuts down.
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
  }

  void Dispatch(std::function<void()> fn) override {
    MutexLock l(mu_);
    if (destroyed_) return;
    auto* t = new Task{this, std::move(fn)};
    // The lock is held until the task is listed, so that the UI thread, which
    // takes the lock before running it, never sees an unlisted task.
    t->source = g_idle_add_full(G_PRIORITY_DEFAULT, runTask, t, freeTask);
    pending_.insert(t);
  }

  void Eval(const std::string& js) override {
    if (destroyed()) return;
    webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void Run() override {
    if (destroyed() || quit_) return;
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    running_ = true;
    gtk_main();
    running_ = false;
  }

  void SetHtml(const std::string& html) override {
    if (destroyed()) return;
    loading_ = true;
    webkit_web_view_load_html(view_, html.c_str(), nullptr);
  }

  void Terminate() override {
    quit_ = true;
    if (running_) gtk_main_quit();
  }

  // GTK has no request to quit the whole program: a desktop session that ends
  // sends SIGTERM, which the signal thread answers.
  void OnQuit(std::function<void()>) override {}

  void OnClose(std::function<void()> close) override { onClose_ = std::move(close); }

 private:
  bool destroyed() EXCLUDES(mu_) {
    MutexLock l(mu_);
    return destroyed_;
  }

  void addScript(const char* source) {
    WebKitUserScript* s = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, s);
    webkit_user_script_unref(s);
  }

  static gboolean runTask(gpointer p) {
    auto* t = static_cast<Task*>(p);
    {
      MutexLock l(t->owner->mu_);
      t->owner->pending_.erase(t);
    }
    try {
      t->fn();
    } catch (...) {
      // A fault must not unwind through GLib's C frames.
    }
    return G_SOURCE_REMOVE;
  }

  static void freeTask(gpointer p) { delete static_cast<Task*>(p); }

  static gboolean onDelete(GtkWidget* w, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWebView*>(p);
    // Hidden at once; destroyed by Destroy, after the program has marked the
    // window closed.
    gtk_widget_hide(w);
    if (!self->onClose_) {
      self->Terminate();
      return TRUE;
    }
    try {
      self->onClose_();
    } catch (...) {
      self->Terminate();  // no fault through GLib's C frames
    }
    return TRUE;
  }

  // Only the page given to SetHtml is ever loaded (its address is
  // about:blank); everything else that would leave it is refused.
  static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
    auto* self = static_cast<GtkWebView*>(p);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
        if (self->loading_ && uri && std::strcmp(uri, "about:blank") == 0) {
          self->loading_ = false;
          webkit_policy_decision_use(d);
        } else {
          webkit_policy_decision_ignore(d);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(d);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
    auto* self = static_cast<GtkWebView*>(p);
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    char* raw = jsc_value_to_string(v);
    std::string text = raw ? raw : "";
    g_free(raw);
    // The handler may end the loop; the window itself stays until Destroy.
    std::string settle = uibridge::handleMessage(text, [self](const std::string& name) {
      auto it = self->handlers_.find(name);
      return it == self->handlers_.end() ? Handler() : it->second;
    });
    if (!settle.empty()) self->Eval(settle);
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  std::map<std::string, Handler> handlers_;  // UI thread only
  bool running_ = false;                     // UI thread only
  bool quit_ = false;                        // UI thread only
  bool loading_ = false;                     // UI thread only
  std::function<void()> onClose_;            // set before Run

  Mutex mu_;
  bool destroyed_ GUARDED_BY(mu_) = false;  // written on the UI thread
  std::set<Task*> pending_ GUARDED_BY(mu_);
};

}  // namespace
}  // namespace pravel

extern "C" __attribute__((visibility("default"))) pravel::WebView* pravel_ui_new_window(int abi, const char* title,
                                                                                       int width, int height) {
  if (abi != pravel::kWebViewABI) return nullptr;
  try {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return new pravel::GtkWebView(title ? title : "", width, height);
  } catch (...) {
    return nullptr;
  }
}
