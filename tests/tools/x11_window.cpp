// Test tool for the top-level windows of a process whose title matches:
//   x11_window close <pid> <title>            asks them to close the way a window manager's close
//                                             button does (WM_DELETE_WINDOW)
//   x11_window resize <pid> <title> <w> <h>   resizes them as a user dragging their border would
//   x11_window geometry <pid> <title>         prints, per shown window, its frame (the window a
//                                             window manager put around it, else the window
//                                             itself) as "x y width height" on the screen, then
//                                             the screen's "width height"
// Close and resize print how many windows they reached; each verb fails when none matched.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

XErrorHandler default_handler = nullptr;

/// Windows come and go while the tree is walked (menus, tooltips, a window closing): a request about
/// one that is gone fails, and the walk goes on without it.
int skip_vanished(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) return 0;
  return default_handler ? default_handler(d, e) : 0;
}

long window_pid(Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

enum class Verb { close, resize, geometry };

struct Request {
  long pid;
  std::string title;
  Verb verb;
  unsigned int width, height;
};

/// The child of the root window that holds `w`: its frame under a window manager, else `w`.
Window frame_of(Display* d, Window w) {
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return w;
    if (children) XFree(children);
    if (parent == root || parent == None) return w;
    w = parent;
  }
}

/// Prints the frame of `w` when `w` is shown; gives whether it printed.
bool print_geometry(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XWindowAttributes f;
  if (!XGetWindowAttributes(d, frame_of(d, w), &f)) return false;
  int border = 2 * f.border_width;
  std::printf("%d %d %d %d\n", f.x, f.y, f.width + border, f.height + border);
  return true;
}

void close_window(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
}

int apply_matching(Display* d, Window w, const Request& r) {
  int sent = 0;
  if (window_pid(d, w) == r.pid && window_title(d, w) == r.title) {
    if (r.verb == Verb::resize) {
      XResizeWindow(d, w, r.width, r.height);
      ++sent;
    } else if (r.verb == Verb::close) {
      close_window(d, w);
      ++sent;
    } else if (print_geometry(d, w)) {
      ++sent;
    }
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) sent += apply_matching(d, children[i], r);
    if (children) XFree(children);
  }
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  const bool resize = verb == "resize";
  if (!(((verb == "close" || verb == "geometry") && argc == 4) || (resize && argc == 6))) {
    std::fprintf(stderr, "usage: x11_window close|geometry <pid> <title> | x11_window resize <pid> <title> <w> <h>\n");
    return 2;
  }
  Request r{std::atol(argv[2]), argv[3], resize ? Verb::resize : verb == "close" ? Verb::close : Verb::geometry, 0, 0};
  if (resize) {
    r.width = static_cast<unsigned int>(std::atoi(argv[4]));
    r.height = static_cast<unsigned int>(std::atoi(argv[5]));
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_window: no display\n");
    return 1;
  }
  default_handler = XSetErrorHandler(skip_vanished);
  int sent = apply_matching(d, DefaultRootWindow(d), r);
  if (r.verb == Verb::geometry)
    std::printf("%d %d\n", DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
  else
    std::printf("%d\n", sent);
  XFlush(d);
  XCloseDisplay(d);
  return sent > 0 ? 0 : 1;
}
