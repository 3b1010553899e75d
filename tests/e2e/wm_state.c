/* Answers windows' state requests (_NET_WM_STATE: maximise, full screen, ...)
 * the way a window manager records them, since the test display runs none and
 * such requests would otherwise never take effect. Records the state only; it
 * moves and resizes nothing. Prints "ready" once listening; runs until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>

enum { kMaxStates = 32 };

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "wm_state: cannot open display\n");
    return 1;
  }
  Atom net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  /* Requests are sent to the root window for its substructure's listeners. */
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != net_wm_state) continue;
    Window window = event.xclient.window;
    Atom states[kMaxStates];
    int count = 0;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, window, net_wm_state, 0, kMaxStates, False, XA_ATOM, &type, &format, &n, &after,
                           &data) == Success && data) {
      for (unsigned long i = 0; i < n && count < kMaxStates; ++i) states[count++] = ((Atom*)data)[i];
      XFree(data);
    }
    long action = event.xclient.data.l[0]; /* 0 remove, 1 add, 2 toggle */
    for (int k = 1; k <= 2; ++k) {
      Atom state = (Atom)event.xclient.data.l[k];
      if (state == None) continue;
      int at = -1;
      for (int i = 0; i < count; ++i) {
        if (states[i] == state) at = i;
      }
      int wanted = action == 1 || (action == 2 && at < 0);
      if (wanted && at < 0 && count < kMaxStates) states[count++] = state;
      if (!wanted && at >= 0) states[at] = states[--count];
    }
    XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PropModeReplace, (unsigned char*)states, count);
    XFlush(display);
  }
}
