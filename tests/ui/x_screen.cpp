// Looks at the display through Xlib and starts openbox for the window tests.
#include "tests/ui/x_screen.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Gives the window tests a view of the screen from outside the program, over an X connection of
// its own. The probe finds a window by title, and the id it returns is what the geometry, close,
// ping and frame calls work on. Close requests and pings are sent as client messages, the way a
// window manager sends them. Starting openbox and running xdotool supply the surroundings and the
// real input for such tests.
Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// The window's title in UTF-8: _NET_WM_NAME, else WM_NAME (which carries
// only Latin-1).
std::string TitleOf(Display* display, Window window) {
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  std::string title;
  // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read. A property of
  // another type still returns Success, hence the check of the type.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  if (data) XFree(data);
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

}  // namespace

// A null name takes the display from DISPLAY. If it cannot be opened, display_ stays null and the
// destructor has nothing to close.
DisplayProbe::DisplayProbe() : display_(XOpenDisplay(nullptr)) {}

DisplayProbe::~DisplayProbe() {
  if (display_) XCloseDisplay(AsDisplay(display_));
}

// Looks about 20 times a second and returns 0 when time is up. With 10 seconds it sleeps 200 times
// and looks 201 times; with 0 it still looks once.
XWindowId DisplayProbe::WaitForWindow(const char* title, int seconds) {
  for (int i = 0;; ++i) {
    if (XWindowId window = FindMapped(DefaultRootWindow(AsDisplay(display_)), title)) return window;
    if (i >= seconds * 20) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool DisplayProbe::Geometry(XWindowId window, int* x, int* y, int* width, int* height) {
  Display* display = AsDisplay(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  Window child;
  // The position in the attributes is relative to the parent, which is a frame once a window
  // manager has reparented the window; translating the origin gives screen coordinates.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

// Asks the window to close instead of destroying it, so the program can still put a question or
// refuse. The flush is needed because nothing here waits for a reply that would push the event
// out.
void DisplayProbe::RequestClose(XWindowId window) {
  Display* display = AsDisplay(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

bool DisplayProbe::Ping(XWindowId window, int milliseconds) {
  Display* display = AsDisplay(display_);
  Window root = DefaultRootWindow(display);
  // The answer goes to the root window for the window manager; a client
  // listening there for structure changes is told as well.
  XSelectInput(display, root, SubstructureNotifyMask);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // Each ping carries a new number, the first 1001, so a late answer to an earlier ping is not
  // taken for this one.
  static long stamp = 1000;
  long this_stamp = ++stamp;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = this_stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  // XPending keeps XNextEvent from blocking when no answer comes. A limit of 1000 gives 200 rounds
  // of 5 ms; other events from the root window are read and dropped.
  for (int waited = 0; waited < milliseconds; waited += 5) {
    while (XPending(display)) {
      XEvent answer;
      XNextEvent(display, &answer);
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
          answer.xclient.data.l[1] == this_stamp) {
        XSelectInput(display, root, NoEventMask);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XSelectInput(display, root, NoEventMask);
  return false;
}

bool DisplayProbe::FrameExtents(XWindowId window, int* left, int* right, int* top) {
  Display* display = AsDisplay(display_);
  Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  // A window without the property yields no data, and the outputs are then left untouched. The
  // four values are left, right, top and bottom; the last is not passed on.
  if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success ||
      !data || count != 4) {
    if (data) XFree(data);
    return false;
  }
  // Xlib hands out 32-bit property items as longs, even where a long has 64 bits.
  const long* values = reinterpret_cast<const long*>(data);
  *left = static_cast<int>(values[0]);
  *right = static_cast<int>(values[1]);
  *top = static_cast<int>(values[2]);
  XFree(data);
  return true;
}

unsigned long DisplayProbe::PixelAt(int x, int y) {
  Display* display = AsDisplay(display_);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  // Keeps the low 24 bits, so callers can compare with a 0xRRGGBB value on a display with that
  // layout.
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// Searches depth first, because a window manager puts the program's window inside its own frame,
// below the root's direct children. A window with the right title that is not viewable is passed
// over, but its children are still searched.
XWindowId DisplayProbe::FindMapped(XWindowId parent, const char* title) {
  Display* display = AsDisplay(display_);
  Window root;
  Window up;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  XWindowId found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (TitleOf(display, children[i]) == title &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (!found) found = FindMapped(children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// Starts openbox and waits until it has announced itself. Whenever running_ stays false, reason_
// says why, which the tests print when they skip.
WindowManager::WindowManager() {
  std::string openbox = "/usr/bin/openbox";
  if (access(openbox.c_str(), X_OK) != 0) {
    reason_ = "openbox is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  // The tests that run a window manager drive the program with xdotool.
  if (access("/usr/bin/xdotool", X_OK) != 0) {
    reason_ = "xdotool is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(openbox.c_str(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
    // Reached only if openbox could not be started; _exit leaves the forked copy without running
    // the test program's exit handlers or flushing its buffers.
    _exit(127);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    reason_ = "no display";
    return;
  }
  // A window manager announces itself on the root window.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // 200 rounds of 25 ms make the 5 s named in the message below.
  for (int i = 0; i < 200 && !running_; ++i) {
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
      running_ = true;
    }
    if (data) XFree(data);
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  XCloseDisplay(display);
  if (!running_) reason_ = "openbox did not come up within 5 s";
}

WindowManager::~WindowManager() {
  // A failed fork leaves -1 here, and kill would take that as every process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// Returns once xdotool has exited, true for status 0. The shell splits the arguments, so one call
// can chain several xdotool commands.
bool Xdotool(const std::string& arguments) {
  std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
