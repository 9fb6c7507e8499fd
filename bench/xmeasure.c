/* Times the board from outside, as a user sees it, to the millisecond.
 *   xmeasure key-window COMBO WINDOW      send COMBO, wait until WINDOW is mapped and active
 *   xmeasure key-file COMBO FILE TEXT     send COMBO, wait until FILE holds exactly TEXT
 *   xmeasure wait-name NAME START_NS      wait until the active window's title holds NAME
 * Prints the milliseconds from the key press (or START_NS, CLOCK_REALTIME) to the event;
 * gives up after 10 s with exit code 1. COMBO is like "ctrl+shift+z" or "Return".
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static Window active_window(Display* d) {
  Atom prop = XInternAtom(d, "_NET_ACTIVE_WINDOW", False), type;
  int format;
  unsigned long n, left;
  unsigned char* data = NULL;
  Window w = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1, False, XA_WINDOW, &type, &format,
                         &n, &left, &data) == Success && data && n == 1)
    w = *(Window*)data;
  if (data) XFree(data);
  return w;
}

static int mapped(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

static void send_combo(Display* d, const char* combo) {
  char buf[256];
  KeyCode keys[8];
  int n = 0;
  snprintf(buf, sizeof buf, "%s", combo);
  for (char* part = strtok(buf, "+"); part && n < 8; part = strtok(NULL, "+")) {
    const char* name = !strcmp(part, "ctrl") ? "Control_L"
                       : !strcmp(part, "shift") ? "Shift_L"
                       : !strcmp(part, "alt") ? "Alt_L"
                                               : part;
    keys[n++] = XKeysymToKeycode(d, XStringToKeysym(name));
  }
  for (int i = 0; i < n; ++i) XTestFakeKeyEvent(d, keys[i], True, CurrentTime);
  for (int i = n - 1; i >= 0; --i) XTestFakeKeyEvent(d, keys[i], False, CurrentTime);
  XFlush(d);
}

static int file_is(const char* path, const char* text) {
  char buf[4096];
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  return !strcmp(buf, text);
}

static int title_holds(Display* d, Window w, const char* name) {
  if (!w) return 0;
  /* Qt sets only the UTF-8 title (_NET_WM_NAME); GTK sets both. */
  Atom prop = XInternAtom(d, "_NET_WM_NAME", False), type;
  int format, ok = 0;
  unsigned long n, left;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, XInternAtom(d, "UTF8_STRING", False), &type,
                         &format, &n, &left, &data) == Success && data)
    ok = strstr((const char*)data, name) != NULL;
  if (data) XFree(data);
  char* title = NULL;
  if (!ok && XFetchName(d, w, &title) && title) ok = strstr(title, name) != NULL;
  if (title) XFree(title);
  return ok;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d || argc < 3) return 2;
  double start;
  if (!strcmp(argv[1], "wait-name") && argc == 4) {
    start = atof(argv[3]) / 1e6;
  } else {
    start = now_ms();
    send_combo(d, argv[2]);
  }
  for (;;) {
    int done = 0;
    if (!strcmp(argv[1], "key-window") && argc == 4) {
      Window w = strtoul(argv[3], NULL, 0);
      done = mapped(d, w) && active_window(d) == w;
    } else if (!strcmp(argv[1], "key-file") && argc == 5) {
      done = file_is(argv[3], argv[4]);
    } else if (!strcmp(argv[1], "wait-name") && argc == 4) {
      done = title_holds(d, active_window(d), argv[2]);
    } else {
      return 2;
    }
    if (done) break;
    if (now_ms() - start > 10000) return 1;
    usleep(500);
  }
  printf("%.1f\n", now_ms() - start);
  return 0;
}
