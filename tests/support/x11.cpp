#include "support/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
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
  decltype(&XGetImage) getImage = nullptr;
  decltype(&XSetInputFocus) setInputFocus = nullptr;
  decltype(&XKeysymToKeycode) keysymToKeycode = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  // From libXtst: XTestFakeKeyEvent(display, keycode, is_press, delay).
  int (*fakeKey)(Display*, unsigned int, Bool, unsigned long) = nullptr;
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
    get(getImage, "XGetImage");
    get(setInputFocus, "XSetInputFocus");
    get(keysymToKeycode, "XKeysymToKeycode");
    get(sync, "XSync");
    ok = openDisplay && closeDisplay && queryTree && fetchName && free && internAtom && sendEvent && flush &&
         attributes && getImage && setInputFocus && keysymToKeycode && sync;
    get(setErrorHandler, "XSetErrorHandler");
    ok = ok && setErrorHandler;
    if (void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL))
      fakeKey = reinterpret_cast<decltype(fakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
  }
};

const X11& x11() {
  static const X11 x;
  return x;
}

// Windows come and go between listing and asking about them; such a request
// fails, which must not end the test process as Xlib's default handler would.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// One connection to the display, with errors ignored while it is open. The
// handler is process-wide (a toolkit in the same process has its own), so
// the previous one is put back once the connection's errors are processed.
class Connection {
 public:
  explicit Connection(const X11& x) : x_(x) {
    if (!x_.ok) return;
    old_ = x_.setErrorHandler(ignoreErrors);
    d_ = x_.openDisplay(nullptr);
  }
  ~Connection() {
    if (d_) {
      x_.sync(d_, False);
      x_.closeDisplay(d_);
    }
    if (x_.ok) x_.setErrorHandler(old_);
  }
  Display* display() const { return d_; }

 private:
  const X11& x_;
  Display* d_ = nullptr;
  XErrorHandler old_ = nullptr;
};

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

// The first mapped window titled `title`, or 0.
Window shown(const X11& x, Display* d, const std::string& title) {
  for (Window w : titled(x, d, title)) {
    XWindowAttributes a;
    if (x.attributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  return 0;
}

}  // namespace

bool keepDisplayOpen() {
  static Display* kept = [] {
    const X11& x = x11();
    return x.ok ? x.openDisplay(nullptr) : nullptr;
  }();
  return kept != nullptr;
}

int closeWindowTitled(const std::string& title) {
  const X11& x = x11();
  if (!x.ok) return 0;
  Connection c(x);
  Display* d = c.display();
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
  return sent;
}

int shownWindowsTitled(const std::string& title) {
  const X11& x = x11();
  if (!x.ok) return 0;
  Connection c(x);
  Display* d = c.display();
  if (!d) return 0;
  int shown = 0;
  for (Window w : titled(x, d, title)) {
    XWindowAttributes a;
    if (x.attributes(d, w, &a) && a.map_state == IsViewable) ++shown;
  }
  return shown;
}

std::vector<long> pixelsOf(const std::string& title, int px, int py, int w, int h) {
  std::vector<long> out;
  const X11& x = x11();
  if (!x.ok || w <= 0 || h <= 0) return out;
  Connection c(x);
  Display* d = c.display();
  if (!d) return out;
  if (Window win = shown(x, d, title)) {
    if (XImage* img = x.getImage(d, win, px, py, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                                 ZPixmap)) {
      out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.push_back(static_cast<long>(img->f.get_pixel(img, i, j) & 0xFFFFFF));
      img->f.destroy_image(img);
    }
  }
  return out;
}

bool typeInto(const std::string& title, const std::string& text) {
  const X11& x = x11();
  if (!x.ok || !x.fakeKey) return false;
  Connection c(x);
  Display* d = c.display();
  if (!d) return false;
  bool ok = false;
  if (Window w = shown(x, d, title)) {
    x.setInputFocus(d, w, RevertToParent, CurrentTime);
    x.sync(d, False);
    KeyCode shift = x.keysymToKeycode(d, XK_Shift_L);
    ok = true;
    for (char c : text) {
      KeySym sym;
      bool shifted = false;
      if (c == '\t') {
        sym = XK_Tab;
      } else if (c == '\n') {
        sym = XK_Return;
      } else if (c >= 'A' && c <= 'Z') {
        sym = static_cast<KeySym>(c - 'A' + 'a');
        shifted = true;
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.') {
        sym = static_cast<KeySym>(static_cast<unsigned char>(c));
      } else {
        ok = false;
        break;
      }
      KeyCode code = x.keysymToKeycode(d, sym);
      if (!code || (shifted && !shift)) {
        ok = false;
        break;
      }
      if (shifted) x.fakeKey(d, shift, True, 0);
      x.fakeKey(d, code, True, 0);
      x.fakeKey(d, code, False, 0);
      if (shifted) x.fakeKey(d, shift, False, 0);
    }
    x.sync(d, False);
  }
  return ok;
}

}  // namespace pravel::test
