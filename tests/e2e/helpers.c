/* Small X clients for the end-to-end tests.
 *   helpers entry FILE        a GTK window with one text entry; its text is written to FILE on change
 *   helpers own TEXT [HINT]   owns CLIPBOARD with TEXT (and x-kde-passwordManagerHint=HINT) until replaced
 *   helpers grab              holds the shortcut Ctrl+Shift+Z, as another application would
 *   helpers keylog FILE       like entry, and every key press it gets is appended to FILE.keys
 *                             as "KEYNAME" with "+ctrl", "+shift" for the modifiers held
 *   helpers grabcode N        holds Ctrl+Shift on keycode N, whatever key the layout puts there
 *   helpers group [N]         locks the keyboard's group N (0 is the first layout); without N
 *                             prints the group in force
 *   helpers drip SIZE         owns CLIPBOARD with a text of SIZE bytes sent in pieces of one
 *                             byte every 1.5 s, still after losing it ("requestor gone" when
 *                             a reader gives up)
 *   helpers big SIZE          owns CLIPBOARD with SIZE bytes of 'q' in pieces of 64 KB;
 *                             "sent N" tells how much a reader took before it went away
 *   helpers keeper [silent]   the session's clipboard keeper (CLIPBOARD_MANAGER): on
 *                             SAVE_TARGETS fetches the text, owns CLIPBOARD with it, answers;
 *                             silent never answers
 *   helpers frames WINDOW MS  prints "ready", waits for WINDOW to map, then reads the screen
 *                             for MS ms and prints a line per picture that differs from the
 *                             one before: "T LEFT RIGHT CARD" (ms since the map; orange
 *                             pixels left and right of the header's centre, where the active
 *                             tab is; pixels of the PIN card's surface in a column just
 *                             inside the card's left edge); WINDOW 0 reads one picture now
 *   helpers light DX DY H     light pixels (every channel above 150) in the column DX right
 *                             of the screen's centre, from DY below its middle, H high
 *   helpers removals DIR      prints "ready", then "removed NAME" for each file removed from
 *                             DIR (a rename away is no removal)
 */
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Set by entry() before any signal can fire, since on_changed gets NULL as its user data. It
   borrows the argv string, which lasts for the whole process. */
static const char* out_path;

static void on_changed(GtkEditable* e, gpointer unused) {
  (void)unused;
  /* Mode "w" truncates first, so the file holds the entry's whole current text, not a log of
     edits; clearing the entry leaves an empty file. */
  FILE* f = fopen(out_path, "w");
  if (!f) return;
  fputs(gtk_entry_get_text(GTK_ENTRY(e)), f);
  fclose(f);
}

/* A window with one text entry whose text goes to argv[2]; on_key, if any, sees its keys. */
static int entry_window(int argc, char** argv, const char* title, int y, GCallback on_key) {
  out_path = argv[2];
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_default_size(GTK_WINDOW(w), 400, 80);
  gtk_window_move(GTK_WINDOW(w), 100, y);
  GtkWidget* e = gtk_entry_new();
  g_signal_connect(e, "changed", G_CALLBACK(on_changed), NULL);
  if (on_key) g_signal_connect(e, "key-press-event", on_key, NULL);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(w), e);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}

static int entry(int argc, char** argv) {
  return entry_window(argc, argv, "qb-e2e-target", 300, NULL);
}

/* Owns selection with a window of its own; false when another client won it. */
static int claim(Display* d, const char* selection, Window* w) {
  *w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom atom = XInternAtom(d, selection, False);
  XSetSelectionOwner(d, atom, *w, CurrentTime);
  if (XGetSelectionOwner(d, atom) != *w) return 0;
  XFlush(d);
  return 1;
}

/* The answer to r, with the value in the property asked for. */
static XSelectionEvent reply_to(const XSelectionRequestEvent* r) {
  XSelectionEvent reply = {.type = SelectionNotify,
                           .requestor = r->requestor,
                           .selection = r->selection,
                           .target = r->target,
                           .property = r->property,
                           .time = r->time};
  return reply;
}

static void send_reply(Display* d, XSelectionEvent* reply) {
  XSendEvent(d, reply->requestor, False, 0, (XEvent*)reply);
  XFlush(d);
}

/* "asked TARGET": what a reader asked of an owner. */
static void tell_asked(Display* d, Atom target) {
  char* name = XGetAtomName(d, target);
  printf("asked %s\n", name ? name : "?");
  fflush(stdout);
  if (name) XFree(name);
}

static int own(const char* text, const char* hint) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window w;
  Atom targets = XInternAtom(d, "TARGETS", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom hint_atom = XInternAtom(d, "x-kde-passwordManagerHint", False);
  if (!claim(d, "CLIPBOARD", &w)) return 3;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionClear) return 0;
    if (ev.type != SelectionRequest) continue;
    XSelectionRequestEvent* r = &ev.xselectionrequest;
    tell_asked(d, r->target);
    XSelectionEvent reply = reply_to(r);
    if (reply.property == None) reply.property = r->target;
    if (r->target == targets) {
      Atom list[4] = {targets, utf8, XA_STRING, hint_atom};
      XChangeProperty(d, r->requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      (unsigned char*)list, hint ? 4 : 3);
    } else if (r->target == utf8 || r->target == XA_STRING) {
      XChangeProperty(d, r->requestor, reply.property, r->target, 8, PropModeReplace,
                      (const unsigned char*)text, (int)strlen(text));
    } else if (hint && r->target == hint_atom) {
      XChangeProperty(d, r->requestor, reply.property, utf8, 8, PropModeReplace,
                      (const unsigned char*)hint, (int)strlen(hint));
    } else {
      reply.property = None;
    }
    send_reply(d, &reply);
  }
}

static int grab_failed;
static int on_grab_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  grab_failed = 1;
  return 0;
}

/* Holds Ctrl+Shift on code with every Lock/NumLock variant, tried up to tries times (a
 * client that just ended may still hold it for a moment); says "grabbed" and never returns. */
static int hold_grab(Display* d, int code, int tries) {
  XSetErrorHandler(on_grab_error);
  unsigned int mods = ControlMask | ShiftMask;
  unsigned int extra[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (int attempt = 1;; ++attempt) {
    grab_failed = 0;
    for (int i = 0; i < 4; ++i)
      XGrabKey(d, code, mods | extra[i], DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (!grab_failed) break;
    for (int i = 0; i < 4; ++i) XUngrabKey(d, code, mods | extra[i], DefaultRootWindow(d));
    if (attempt >= tries) return 3;
    usleep(50000);
  }
  puts("grabbed");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}

static int grab(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  return hold_grab(d, XKeysymToKeycode(d, XStringToKeysym("z")), 101);
}

static char keys_path[4096];

static gboolean on_key(GtkWidget* w, GdkEventKey* ev, gpointer unused) {
  (void)w;
  (void)unused;
  FILE* f = fopen(keys_path, "a");
  if (!f) return FALSE;
  const char* name = gdk_keyval_name(ev->keyval);
  fprintf(f, "%s%s%s\n", name ? name : "?", (ev->state & GDK_CONTROL_MASK) ? "+ctrl" : "",
          (ev->state & GDK_SHIFT_MASK) ? "+shift" : "");
  fclose(f);
  return FALSE;
}

static int keylog(int argc, char** argv) {
  snprintf(keys_path, sizeof keys_path, "%s.keys", argv[2]);
  return entry_window(argc, argv, "qb-e2e-keylog", 500, G_CALLBACK(on_key));
}

static int group(const char* lock) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XkbStateRec st;
  if (lock && !XkbLockGroup(d, XkbUseCoreKbd, (unsigned)atoi(lock))) return 3;
  XSync(d, False);
  if (XkbGetState(d, XkbUseCoreKbd, &st) != Success) return 3;
  XCloseDisplay(d);
  if (!lock) printf("%d\n", st.group);
  return lock && st.group != atoi(lock) ? 1 : 0;
}

static int grab_code(int code) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  return hold_grab(d, code, 1);
}

/* ---- slow and large owners: INCR transfers, one per requestor -------------------------- */

static int ignore_x_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0; /* a requestor that went away makes our writes fail: that is expected */
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct transfer {
  Window requestor;
  Atom property;
  long size, sent;
  double due; /* drip: when the next piece may go; 0 = waiting for a deletion */
};

static int serve_incr(long size, long piece, double pause) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore_x_errors);
  Window w;
  Atom targets = XInternAtom(d, "TARGETS", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom incr = XInternAtom(d, "INCR", False);
  if (!claim(d, "CLIPBOARD", &w)) return 3;
  struct transfer t[16];
  int n = 0, owner = 1;
  char* buf = malloc(piece);
  memset(buf, 'q', piece);
  for (;;) {
    double wake = 0;
    for (int i = 0; i < n; ++i)
      if (t[i].due > 0 && (wake == 0 || t[i].due < wake)) wake = t[i].due;
    if (XPending(d) == 0) {
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      int ms = wake == 0 ? 1000 : (int)((wake - now_s()) * 1000) + 1;
      poll(&p, 1, ms < 0 ? 0 : ms);
    }
    for (int i = 0; i < n; ++i) {
      if (t[i].due == 0 || t[i].due > now_s()) continue;
      long k = t[i].sent + piece > t[i].size ? t[i].size - t[i].sent : piece;
      XChangeProperty(d, t[i].requestor, t[i].property, utf8, 8, PropModeReplace,
                      (unsigned char*)buf, (int)k);
      t[i].sent += k;
      t[i].due = 0;
      XFlush(d);
      if (k == 0) { /* the empty piece ends the transfer */
        printf("done\nsent %ld\n", t[i].sent);
        fflush(stdout);
        XSelectInput(d, t[i].requestor, NoEventMask);
        t[i--] = t[--n];
      }
    }
    if (!owner && n == 0) return 0;
    if (XPending(d) == 0) continue;
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionClear) {
      owner = 0; /* transfers in progress go on, as some owners' do */
    } else if (ev.type == SelectionRequest) {
      XSelectionRequestEvent* r = &ev.xselectionrequest;
      tell_asked(d, r->target);
      XSelectionEvent reply = reply_to(r);
      if (r->target == targets) {
        Atom list[2] = {targets, utf8};
        XChangeProperty(d, r->requestor, r->property, XA_ATOM, 32, PropModeReplace,
                        (unsigned char*)list, 2);
      } else if (r->target == utf8 && n < 16) {
        XSelectInput(d, r->requestor, PropertyChangeMask | StructureNotifyMask);
        XChangeProperty(d, r->requestor, r->property, incr, 32, PropModeReplace,
                        (unsigned char*)&size, 1);
        t[n++] = (struct transfer){r->requestor, r->property, size, 0, 0};
      } else {
        reply.property = None;
      }
      send_reply(d, &reply);
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      for (int i = 0; i < n; ++i)
        if (t[i].requestor == ev.xproperty.window && t[i].property == ev.xproperty.atom)
          t[i].due = now_s() + pause;
    } else if (ev.type == DestroyNotify) {
      for (int i = 0; i < n; ++i) {
        if (t[i].requestor != ev.xdestroywindow.window) continue;
        printf("requestor gone\nsent %ld\n", t[i].sent);
        fflush(stdout);
        t[i] = t[--n];
        break;
      }
    }
  }
}

/* ---- the session's clipboard keeper --------------------------------------------------- */

static int keeper(int silent) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window w;
  Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  Atom save = XInternAtom(d, "SAVE_TARGETS", False);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom targets = XInternAtom(d, "TARGETS", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom mine = XInternAtom(d, "QB_KEPT", False);
  if (!claim(d, "CLIPBOARD_MANAGER", &w)) return 3;
  puts("ready");
  fflush(stdout);
  unsigned char* kept = NULL;
  unsigned long kept_n = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != SelectionRequest) continue;
    XSelectionRequestEvent* r = &ev.xselectionrequest;
    XSelectionEvent reply = reply_to(r);
    if (r->selection == manager && r->target == save) {
      /* The targets the owner asks us to keep: UTF-8 text must be among them. */
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* list = NULL;
      int asked = 0;
      if (XGetWindowProperty(d, r->requestor, r->property, 0, 64, False, XA_ATOM, &type, &format,
                             &n, &after, &list) == Success && list) {
        for (unsigned long i = 0; i < n; ++i) asked |= ((Atom*)list)[i] == utf8;
        XFree(list);
      }
      printf("save asked%s\n", asked ? " with UTF8_STRING" : "");
      fflush(stdout);
      if (silent) continue;
      XConvertSelection(d, clipboard, utf8, mine, w, CurrentTime);
      XEvent got;
      do XNextEvent(d, &got);
      while (got.type != SelectionNotify);
      if (got.xselection.property == None ||
          XGetWindowProperty(d, w, mine, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                             &kept_n, &after, &kept) != Success) {
        reply.property = None;
      } else {
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        printf("kept %lu bytes\n", kept_n);
        fflush(stdout);
      }
    } else if (r->selection == clipboard && kept && r->target == targets) {
      Atom list[2] = {targets, utf8};
      XChangeProperty(d, r->requestor, r->property, XA_ATOM, 32, PropModeReplace,
                      (unsigned char*)list, 2);
    } else if (r->selection == clipboard && kept && r->target == utf8) {
      XChangeProperty(d, r->requestor, r->property, utf8, 8, PropModeReplace, kept, (int)kept_n);
    } else {
      reply.property = None;
    }
    send_reply(d, &reply);
  }
}

/* What one picture of the screen shows of the board's first frame. */
/* Pixels in the column x from y, h high, of the cards' surface colour, or (light) of
   any colour with every channel above 150. */
static int pixels_in_column(Display* d, int x, int y, int h, int light) {
  XImage* col = XGetImage(d, DefaultRootWindow(d), x, y, 1, h, AllPlanes, ZPixmap);
  if (!col) return 0;
  int n = 0;
  for (int i = 0; i < h; ++i) {
    unsigned long p = XGetPixel(col, 0, i);
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (light ? r > 150 && g > 150 && b > 150
              : abs(r - 0xf8) < 10 && abs(g - 0xf5) < 10 && abs(b - 0xf2) < 10)
      ++n;
  }
  XDestroyImage(col);
  return n;
}

static void frame_marks(Display* d, int* left, int* right, int* card) {
  Window root = DefaultRootWindow(d);
  int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  int cx = w / 2;
  *left = *right = *card = 0;
  XImage* head = XGetImage(d, root, cx - 130, 0, 260, 140, AllPlanes, ZPixmap);
  if (head) {
    for (int y = 0; y < 140; ++y)
      for (int x = 0; x < 260; ++x) {
        if (x > 124 && x < 136) continue;
        unsigned long p = XGetPixel(head, x, y);
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r > 225 && g > 90 && g < 175 && b < 100) ++*(x < 130 ? left : right);
      }
    XDestroyImage(head);
  }
  /* The card is 360 px wide and centred; 10 px in from its left edge is its padding. */
  *card = pixels_in_column(d, cx - 170, h / 2 - 100, 200, 0);
}

static int frames(Window w, int ms) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  int left, right, card;
  if (w == 0) {
    frame_marks(d, &left, &right, &card);
    printf("0 %d %d %d\n", left, right, card);
    return 0;
  }
  XSelectInput(d, w, StructureNotifyMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify && ev.xmap.window == w) break;
  }
  double start = now_s();
  int last[3] = {-1, -1, -1};
  while ((now_s() - start) * 1000 < ms) {
    frame_marks(d, &left, &right, &card);
    if (left != last[0] || right != last[1] || card != last[2]) {
      printf("%d %d %d %d\n", (int)((now_s() - start) * 1000), left, right, card);
      last[0] = left;
      last[1] = right;
      last[2] = card;
    }
  }
  fflush(stdout);
  XCloseDisplay(d);
  return 0;
}

static int removals(const char* dir) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, dir, IN_DELETE) < 0) return 2;
  puts("ready");
  fflush(stdout);
  char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return 3;
    for (char* p = buf; p < buf + n;) {
      const struct inotify_event* e = (const struct inotify_event*)p;
      if (e->len) printf("removed %s\n", e->name);
      p += sizeof *e + e->len;
    }
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "entry")) return entry(argc, argv);
  if (argc >= 3 && !strcmp(argv[1], "own")) return own(argv[2], argc >= 4 ? argv[3] : NULL);
  if (argc >= 2 && !strcmp(argv[1], "grab")) return grab();
  if (argc >= 3 && !strcmp(argv[1], "keylog")) return keylog(argc, argv);
  if (argc >= 3 && !strcmp(argv[1], "grabcode")) return grab_code(atoi(argv[2]));
  if (argc >= 2 && !strcmp(argv[1], "group")) return group(argc >= 3 ? argv[2] : NULL);
  if (argc >= 3 && !strcmp(argv[1], "drip")) return serve_incr(atol(argv[2]), 1, 1.5);
  if (argc >= 3 && !strcmp(argv[1], "big")) return serve_incr(atol(argv[2]), 65536, 0);
  if (argc >= 2 && !strcmp(argv[1], "keeper"))
    return keeper(argc >= 3 && !strcmp(argv[2], "silent"));
  if (argc >= 5 && !strcmp(argv[1], "light")) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    printf("%d\n", pixels_in_column(d, w / 2 + atoi(argv[2]), h / 2 + atoi(argv[3]), atoi(argv[4]), 1));
    return 0;
  }
  if (argc >= 3 && !strcmp(argv[1], "removals")) return removals(argv[2]);
  if (argc >= 4 && !strcmp(argv[1], "frames"))
    return frames((Window)strtoul(argv[2], NULL, 0), atoi(argv[3]));
  fprintf(stderr, "usage: helpers entry FILE | own TEXT [HINT] | grab | keylog FILE | grabcode N"
                  " | group [N] | drip SIZE | big SIZE | keeper [silent] | frames WINDOW MS"
                  " | light DX DY H | removals DIR\n");
  return 2;
}
