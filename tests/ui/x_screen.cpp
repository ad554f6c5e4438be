#include "tests/ui/x_screen.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

DisplayProbe::DisplayProbe() : display_(XOpenDisplay(nullptr)) {}

DisplayProbe::~DisplayProbe() {
  if (display_) XCloseDisplay(AsDisplay(display_));
}

XWindowId DisplayProbe::WaitForWindow(const char* title, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (XWindowId window = FindMapped(DefaultRootWindow(AsDisplay(display_)), title)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool DisplayProbe::Geometry(XWindowId window, int* x, int* y, int* width, int* height) {
  Display* display = AsDisplay(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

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

XWindowId DisplayProbe::FindMapped(XWindowId parent, const char* title) {
  Display* display = AsDisplay(display_);
  Window root;
  Window up;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  XWindowId found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name && std::strcmp(name, title) == 0 &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (name) XFree(name);
    if (!found) found = FindMapped(children[i], title);
  }
  if (children) XFree(children);
  return found;
}
