#include "support/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace pravel::test {

namespace {

// The few libX11 functions used, resolved once.
struct X11 {
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XQueryTree) queryTree = nullptr;
  decltype(&XFetchName) fetchName = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XInternAtom) internAtom = nullptr;
  decltype(&XSendEvent) sendEvent = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XGetWindowAttributes) attributes = nullptr;
  bool ok = false;

  X11() {
    void* h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    auto get = [h](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name)); };
    get(openDisplay, "XOpenDisplay");
    get(closeDisplay, "XCloseDisplay");
    get(queryTree, "XQueryTree");
    get(fetchName, "XFetchName");
    get(free, "XFree");
    get(internAtom, "XInternAtom");
    get(sendEvent, "XSendEvent");
    get(flush, "XFlush");
    get(attributes, "XGetWindowAttributes");
    ok = openDisplay && closeDisplay && queryTree && fetchName && free && internAtom && sendEvent && flush && attributes;
  }
};

const X11& x11() {
  static const X11 x;
  return x;
}

std::vector<Window> titled(const X11& x, Display* d, const std::string& title) {
  std::vector<Window> out;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!x.queryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    if (x.fetchName(d, children[i], &name) && name) {
      if (title == name) out.push_back(children[i]);
      x.free(name);
    }
  }
  if (children) x.free(children);
  return out;
}

}  // namespace

int closeWindowTitled(const std::string& title) {
  const X11& x = x11();
  if (!x.ok) return 0;
  Display* d = x.openDisplay(nullptr);
  if (!d) return 0;
  Atom protocols = x.internAtom(d, "WM_PROTOCOLS", False);
  Atom del = x.internAtom(d, "WM_DELETE_WINDOW", False);
  int sent = 0;
  for (Window w : titled(x, d, title)) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(del);
    e.xclient.data.l[1] = CurrentTime;
    if (x.sendEvent(d, w, False, NoEventMask, &e)) ++sent;
  }
  x.flush(d);
  x.closeDisplay(d);
  return sent;
}

int shownWindowsTitled(const std::string& title) {
  const X11& x = x11();
  if (!x.ok) return 0;
  Display* d = x.openDisplay(nullptr);
  if (!d) return 0;
  int shown = 0;
  for (Window w : titled(x, d, title)) {
    XWindowAttributes a;
    if (x.attributes(d, w, &a) && a.map_state == IsViewable) ++shown;
  }
  x.closeDisplay(d);
  return shown;
}

}  // namespace pravel::test
