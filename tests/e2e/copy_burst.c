/* Another application that copies quickly, for the end-to-end cases and the benchmarks.
 *   copy_burst COUNT BYTES INTERVAL_MS [LINGER_S]
 * Takes CLIPBOARD COUNT times, INTERVAL_MS apart, each time with a new text of BYTES bytes
 * ("burst N " and filler), and serves it (TARGETS, UTF8_STRING, STRING, text/plain) until the
 * next one; the last stays on the clipboard for LINGER_S seconds (default 5). Prints
 * "done COUNT" once the last copy is made, and at the end "read K of COUNT": how many of the
 * copies some client read as text (the clipboard history, when nothing else reads).
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static Atom clipboard, targets, utf8, text_plain;
static int current, last_read, read_count;

static void serve(Display* d, XSelectionRequestEvent* r, const char* text, size_t size) {
  XSelectionEvent n = {0};
  n.type = SelectionNotify;
  n.requestor = r->requestor;
  n.selection = r->selection;
  n.target = r->target;
  n.time = r->time;
  n.property = r->property == None ? r->target : r->property;
  if (r->target == targets) {
    Atom offered[4] = {targets, utf8, XA_STRING, text_plain};
    XChangeProperty(d, r->requestor, n.property, XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)offered, 4);
  } else if (r->target == utf8 || r->target == XA_STRING || r->target == text_plain) {
    XChangeProperty(d, r->requestor, n.property, r->target, 8, PropModeReplace,
                    (const unsigned char*)text, (int)size);
    if (current != last_read) {
      last_read = current;
      ++read_count;
    }
  } else {
    n.property = None;
  }
  XSendEvent(d, r->requestor, False, 0, (XEvent*)&n);
  XFlush(d);
}

/* Serves requests for text until the deadline. */
static void serve_until(Display* d, long long deadline, const char* text, size_t size) {
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == SelectionRequest) serve(d, &ev.xselectionrequest, text, size);
    }
    long long left = deadline - now_ms();
    if (left <= 0) return;
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, (int)left);
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: copy_burst COUNT BYTES INTERVAL_MS [LINGER_S]\n");
    return 2;
  }
  int count = atoi(argv[1]);
  size_t bytes = (size_t)atol(argv[2]);
  int interval = atoi(argv[3]);
  int linger = argc > 4 ? atoi(argv[4]) : 5;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  clipboard = XInternAtom(d, "CLIPBOARD", False);
  targets = XInternAtom(d, "TARGETS", False);
  utf8 = XInternAtom(d, "UTF8_STRING", False);
  text_plain = XInternAtom(d, "text/plain;charset=utf-8", False);
  /* Two owners taking turns: every copy is a change of owner. */
  Window w[2];
  for (int i = 0; i < 2; ++i)
    w[i] = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  char* text = malloc(bytes + 32);
  if (!text) return 2;
  memset(text, 'b', bytes);
  text[bytes] = '\0';
  long long next = now_ms();
  for (int i = 1; i <= count; ++i) {
    char head[32];
    int n = snprintf(head, sizeof head, "burst %d ", i);
    memcpy(text, head, (size_t)n < bytes ? (size_t)n : bytes);
    current = i;
    XSetSelectionOwner(d, clipboard, w[i % 2], CurrentTime);
    XFlush(d);
    next += interval;
    if (i == count) {
      printf("done %d\n", count);
      fflush(stdout);
      next = now_ms() + 1000LL * linger;
    }
    serve_until(d, next, text, bytes);
  }
  printf("read %d of %d\n", read_count, count);
  XCloseDisplay(d);
  return 0;
}
