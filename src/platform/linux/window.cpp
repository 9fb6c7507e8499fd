// The board window "main": a GTK window holding one WebKit web view that shows
// the embedded page over the quill: scheme, with the page bridge.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "board/json_write.h"
#include "platform/linux/embedded.h"
#include "platform/linux/lx.h"

namespace qb::lx {

namespace {

constexpr const char* SCHEME = "quill";
constexpr const char* ORIGIN = "quill://app";

// window.quill: invoke(cmd, args) -> Promise of the answer (rejected with the
// error text); listen(event, fn) -> Promise of the unlisten function. Injected
// as a user script so the page's policy (no inline script) does not apply to it.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const channel = window.webkit.messageHandlers.quill;
  const listeners = new Map();
  let nextId = 1;
  const waiting = new Map();
  let nextCall = 1;
  const answer = (call, text) => {
    const w = waiting.get(call);
    if (!w) return;
    waiting.delete(call);
    let a;
    try {
      a = JSON.parse(text);
    } catch (e) {
      w.reject(String(e));
      return;
    }
    if (a.ok) w.resolve(a.value);
    else w.reject(a.error);
  };
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    const call = nextCall++;
    return new Promise((resolve, reject) => {
      waiting.set(call, { resolve, reject });
      // A long answer comes through __quillAnswer, and this reply is null.
      channel.postMessage({ cmd: String(cmd), args: text, call }).then((reply) => {
        if (typeof reply === 'string') answer(call, reply);
      }, (e) => {
        waiting.delete(call);
        reject(e);
      });
    });
  };
  Object.defineProperty(window, '__quillAnswer', { value: answer });
  const listen = (event, fn) => {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, fn);
    return Promise.resolve(() => {
      const m = listeners.get(name);
      if (m) m.delete(id);
    });
  };
  const dispatch = (event, payload) => {
    const m = listeners.get(event);
    if (!m) return;
    for (const fn of Array.from(m.values())) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__quillDispatch', { value: dispatch });
  Object.defineProperty(window, 'quill', { value: Object.freeze({ invoke, listen }) });
})();)JS";

// Without a compositing manager nothing shows through a transparent window:
// the page then gets the screen picture behind the window as the background
// of its root element (the web view replaces the window's own pixels).
bool behind_set = false;
std::string behind_css;  // kept for a page that was still loading

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> body;
  if (uri.rfind(std::string(ORIGIN) + "/", 0) == 0) body = embedded_file(path);
  if (!body) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* copy = new std::string(std::move(*body));
  const gsize size = copy->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string mime = mime_type_for(path);
  if (mime.rfind("text/", 0) == 0) mime += "; charset=utf-8";
  // The headers replace the response's own: the type goes in both.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", host().config.csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A string for a script argument over the text's own buffer. GLib's strings
// must be UTF-8: bad bytes, which the program never builds, become U+FFFD.
GVariant* text_variant(std::string text) {
  if (!valid_utf8(text.data(), text.data() + text.size()))
    return g_variant_new_take_string(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  auto* kept = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, kept->c_str(), kept->size() + 1, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
}

std::string reply_text(bool ok, std::string payload) {
  // The answer is already JSON text, written around in its own buffer (the state's
  // builder leaves room); a rejection's text becomes a JSON string.
  if (ok) {
    payload.insert(0, "{\"ok\":true,\"value\":");
    payload += "}";
    return payload;
  }
  return "{\"ok\":false,\"error\":" +
         nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "}";
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// 0 when missing or not a number.
std::int32_t int_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return 0;
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::int32_t out = jsc_value_is_number(v) ? jsc_value_to_int32(v) : 0;
  g_object_unref(v);
  return out;
}

// Answers longer than this reach the page as the argument of a function call.
constexpr std::size_t LONG_ANSWER = 64 * 1024;

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  const std::int32_t call_id = int_property(value, "call");
  Reply::Sink sink = [reply, ctx, call_id](bool ok, std::string payload) {
    // The reply belongs to the main thread, like every WebKit object.
    auto text = std::make_shared<std::string>(reply_text(ok, std::move(payload)));
    host_platform().loop.post([reply, ctx, text, call_id] {
      JSCValue* v;
      if (text->size() > LONG_ANSWER && call_id > 0 && host().view) {
        // As a reply, a text of megabytes (the state at load) is copied several
        // times over in this process and held long after; as the argument of a
        // call it costs a fraction of that.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "call", g_variant_new_int32(call_id));
        g_variant_builder_add(&args, "{sv}", "text", text_variant(std::move(*text)));
        static constexpr char BODY[] = "window.__quillAnswer && window.__quillAnswer(call, text);";
        webkit_web_view_call_async_javascript_function(host().view, BODY, -1,
                                                       g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
        v = jsc_value_new_null(ctx);
      } else {
        v = jsc_value_new_string(ctx, text->c_str());
      }
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  };
  PageCall call;
  call.reply = Reply(std::move(sink));
  std::optional<std::string> cmd = string_property(value, "cmd");
  std::optional<std::string> args = string_property(value, "args");
  nlohmann::json parsed = args ? nlohmann::json::parse(*args, nullptr, false)
                               : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!cmd || parsed.is_discarded() || !parsed.is_object()) {
    call.reply.reject("invalid args: expected a command name and an argument object");
    return TRUE;
  }
  call.name = *cmd;
  call.args_json = std::move(*args);
  bool taken = host().command && host().command(call);
  if (!taken && !call.reply.answered()) call.reply.reject("command " + call.name + " not found");
  return TRUE;
}

// Everything the page might ask of the host besides the bridge is refused.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  // The page is loaded once and never leaves its origin; no new windows.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      uri.rfind(std::string(ORIGIN) + "/", 0) == 0) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;  // no native menu over the board
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                             gpointer) {
  // A crashed web process would leave an empty board forever: load the page again.
  // Its state in flight will never be answered.
  host().page_events.forget_in_flight();
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::string url = std::string(ORIGIN) + "/" + host().config.window.page;
    webkit_web_view_load_uri(view, url.c_str());
  }
  return FALSE;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (host().config.window.transparent) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  (void)widget;
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  bool prevent = self->events.close_requested && self->events.close_requested();
  // The window is never destroyed: the program's handles to it stay valid.
  if (!prevent) gtk_widget_hide(widget);
  return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  if (self->events.focus_changed) self->events.focus_changed(event->in != 0);
  return FALSE;
}

void on_composited_changed(GdkScreen* screen, gpointer) {
  host().composited = gdk_screen_is_composited(screen);
}

void set_page_background(const std::string& css_value) {
  if (!host().view) return;
  std::string script =
      "document.documentElement.style.background=" + nlohmann::json(css_value).dump() + ";";
  webkit_web_view_evaluate_javascript(host().view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Hands the page the picture of the screen where the window is about to appear.
void put_screen_behind(const Rect& r) {
  if (host().composited || !host().config.window.transparent) {
    if (behind_set) set_page_background("");
    behind_set = false;
    behind_css.clear();
    return;
  }
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
  if (!shot) return;
  gchar* jpeg = nullptr;
  gsize size = 0;
  bool ok =
      gdk_pixbuf_save_to_buffer(shot, &jpeg, &size, "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(shot);
  if (!ok) return;
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(jpeg), size);
  g_free(jpeg);
  behind_css = std::string("url(\"data:image/jpeg;base64,") + b64 + "\") 0 0 / 100% 100% no-repeat";
  g_free(b64);
  set_page_background(behind_css);
  behind_set = true;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && behind_set) set_page_background(behind_css);
}

// One context for the life of the process: a window built again after another
// client destroyed the old one gets a new view in the same context.
WebKitWebContext* web_context() {
  static WebKitWebContext* context = nullptr;
  if (context) return context;
  // The page keeps nothing in the web view's storage: an ephemeral data store
  // writes nothing to disk. Memory pressure settings let the web process give
  // memory back early (the board is hidden most of the time).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 256);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                            "memory-pressure-settings", pressure, nullptr));
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  // One page, shown and hidden: small caches, nothing kept for other pages.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, SCHEME, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  return context;
}

WebKitWebView* make_web_view() {
  WebKitWebContext* context = web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quill", G_CALLBACK(on_page_call),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quill", nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
  return view;
}

}  // namespace

HostState& host() {
  static HostState state;
  return state;
}

namespace {

void build_main_window(LinuxWindow& self);

// X errors caused by the board window's destruction from outside. Requests GDK
// made before it saw the destruction (drawing, pixmaps of the window, focus)
// fail on the server; GDK's own handler would end the program over them.
// The handler is process-wide: errors of the private connections come here too,
// on their threads; only GDK's (on the main thread) are looked at.
std::atomic<XErrorHandler> gdk_error_handler{nullptr};
std::atomic<Display*> gdk_xdisplay{nullptr};
::Window board_xid = 0;  // the board's X window as last built
// Requests up to this serial on GDK's connection were made for a window that
// is gone: their errors are expected.
unsigned long forgiven_through = 0;

bool about_a_vanished_resource(const XErrorEvent& e) {
  return e.error_code == BadWindow || e.error_code == BadDrawable || e.error_code == BadPixmap ||
         e.error_code == BadMatch || e.error_code == BadGC || e.error_code >= FirstExtensionError;
}

int on_x_error(Display* d, XErrorEvent* e) {
  if (d == gdk_xdisplay && about_a_vanished_resource(*e)) {
    if (e->serial <= forgiven_through) return 0;
    // Destroyed, and GDK has not told us yet: asked over another connection
    // (this one may not be used inside its own error handler).
    if (board_xid != 0 && !host_platform().desktop.is_window(board_xid)) return 0;
  }
  XErrorHandler next = gdk_error_handler.load();
  return next ? next(d, e) : 0;
}

// The board's widgets are being destroyed, after another client (or a window
// manager) destroyed its X window. Nothing may keep pointing at them; the
// window and its page are built again, hidden, and the next show opens them.
void on_window_destroyed(GtkWidget* widget, gpointer data) {
  if (widget != host().window) return;
  host().window = nullptr;
  host().view = nullptr;
  host().page_events.forget_in_flight();
  forgiven_through = NextRequest(gdk_xdisplay.load()) - 1;
  behind_set = false;
  behind_css.clear();
  auto* self = static_cast<LinuxWindow*>(data);
  // After GTK has finished taking the old one apart.
  g_idle_add(
      [](gpointer w) {
        forgiven_through = NextRequest(gdk_xdisplay.load()) - 1;
        build_main_window(*static_cast<LinuxWindow*>(w));
        return G_SOURCE_REMOVE;
      },
      self);
}

// Seen before GDK translates it: GDK would mark the window destroyed and drop
// its frame clock, and GTK's teardown of the widgets then fails on the missing
// pieces. Instead GDK never hears of it, and the widgets are taken apart here,
// the usual way. GDK's error traps put GDK's own handler in place while they
// last, and it ends the program on any error not trapped: so the errors of
// what was asked of the dead window so far are collected first (this handler
// forgives them), and the teardown's own run inside a trap.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type != DestroyNotify || board_xid == 0 || ev->xdestroywindow.window != board_xid ||
      !host().window)
    return GDK_FILTER_CONTINUE;
  XSync(gdk_xdisplay.load(), False);
  GdkDisplay* display = gtk_widget_get_display(host().window);
  gdk_x11_display_error_trap_push(display);
  gtk_widget_destroy(host().window);
  gdk_x11_display_error_trap_pop_ignored(display);
  return GDK_FILTER_REMOVE;
}

void build_main_window(LinuxWindow& self) {
  const WindowConfig& cfg = host().config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, cfg.width, cfg.height);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_keep_above(w, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, cfg.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, cfg.focus);
  // The user cannot resize a frameless window; GTK's non-resizable mode would
  // also pin the size to the content and refuse the program's own resizes.
  gtk_window_set_resizable(w, TRUE);

  if (cfg.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba) gtk_widget_set_visual(window, rgba);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &self);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &self);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), &self);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &self);

  WebKitWebView* view = make_web_view();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(window);
  host().window = window;
  host().view = view;
  board_xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  std::string url = std::string(ORIGIN) + "/" + cfg.page;
  webkit_web_view_load_uri(view, url.c_str());
}

}  // namespace

void create_main_window(LinuxWindow& self) {
  gdk_xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  gdk_error_handler = XSetErrorHandler(on_x_error);
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
  GdkScreen* screen = gdk_screen_get_default();
  host().composited = gdk_screen_is_composited(screen);
  g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), nullptr);
  build_main_window(self);
  if (host().config.window.visible) gtk_widget_show(host().window);
}

// ---- Window -------------------------------------------------------------------

bool LinuxWindow::with_window(const std::function<bool(GtkWindow*)>& op) {
  return on_main<bool>(loop_, [&] { return host().window && op(GTK_WINDOW(host().window)); });
}

std::optional<WindowHandle> LinuxWindow::native_handle() {
  return on_main<std::optional<WindowHandle>>(loop_, []() -> std::optional<WindowHandle> {
    if (!host().window) return std::nullopt;
    GdkWindow* g = gtk_widget_get_window(host().window);
    if (!g) return std::nullopt;
    return static_cast<WindowHandle>(gdk_x11_window_get_xid(g));
  });
}

std::optional<bool> LinuxWindow::is_visible() {
  return on_main<std::optional<bool>>(loop_, []() -> std::optional<bool> {
    if (!host().window) return std::nullopt;
    return gtk_widget_get_visible(host().window) != 0;
  });
}

std::optional<bool> LinuxWindow::is_focused() {
  return on_main<std::optional<bool>>(loop_, []() -> std::optional<bool> {
    if (!host().window) return std::nullopt;
    if (!gtk_widget_get_visible(host().window)) return false;
    GdkWindow* g = gtk_widget_get_window(host().window);
    if (!g) return std::nullopt;
    // Asked of X, not of GTK: while a shortcut's key grab is active GTK counts
    // the window as unfocused although it stays the active window.
    Display* d = GDK_WINDOW_XDISPLAY(g);
    ::Window own = gdk_x11_window_get_xid(g);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data) == Success &&
        data && n == 1 && format == 32) {
      ::Window w = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
      if (w != None) return w == own;
    } else if (data) {
      XFree(data);
    }
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus == own || gtk_window_is_active(GTK_WINDOW(host().window));
  });
}

std::optional<std::vector<Rect>> LinuxWindow::monitors() {
  return on_main<std::optional<std::vector<Rect>>>(loop_, []() -> std::optional<std::vector<Rect>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::vector<Rect> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = gdk_monitor_get_scale_factor(m);
      out.push_back(Rect{g.x * s, g.y * s, g.width * s, g.height * s});
    }
    return out;
  });
}

namespace {

int window_scale(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

// The last position and size asked for (the window manager may not have
// confirmed them yet), in physical pixels; GTK's own idea before any request.
Rect requested;
bool position_requested = false;

Rect geometry_of(GtkWindow* w) {
  int s = window_scale(w);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  Rect r{x * s, y * s, width * s, height * s};
  if (position_requested) {
    r.x = requested.x;
    r.y = requested.y;
  }
  if (requested.width > 0) {
    r.width = requested.width;
    r.height = requested.height;
  }
  return r;
}

}  // namespace

bool LinuxWindow::set_position(int x, int y) {
  return with_window([&](GtkWindow* w) {
    requested.x = x;
    requested.y = y;
    position_requested = true;
    int s = window_scale(w);
    gtk_window_move(w, x / s, y / s);
    return true;
  });
}

bool LinuxWindow::set_size(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  return with_window([&](GtkWindow* w) {
    requested.width = width;
    requested.height = height;
    int s = window_scale(w);
    gtk_window_resize(w, std::max(1, width / s), std::max(1, height / s));
    return true;
  });
}

bool LinuxWindow::show() {
  return with_window([](GtkWindow* w) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) put_screen_behind(geometry_of(w));
    gtk_widget_show(GTK_WIDGET(w));
    // Keep-above and skip-taskbar are state the window manager drops on unmap.
    gtk_window_set_keep_above(w, host().config.window.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, host().config.window.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, host().config.window.skip_taskbar);
    gtk_widget_queue_draw(GTK_WIDGET(w));
    return true;
  });
}

bool LinuxWindow::unminimize() {
  return with_window([](GtkWindow* w) {
    gtk_window_deiconify(w);
    return true;
  });
}

bool LinuxWindow::set_focus() {
  return with_window([](GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (!g) return false;
    // A real timestamp: window managers refuse focus requests stamped "now".
    gtk_window_present_with_time(w, gdk_x11_get_server_time(g));
    if (host().view) gtk_widget_grab_focus(GTK_WIDGET(host().view));
    return true;
  });
}

bool LinuxWindow::hide() {
  return with_window([](GtkWindow* w) {
    gtk_widget_hide(GTK_WIDGET(w));
    return true;
  });
}

bool LinuxWindow::set_backdrop_effect(bool on) {
  // The blur-behind hint of compositors that offer one; elsewhere it is inert.
  return with_window([on](GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (!g) return false;
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g));
    Atom blur = XInternAtom(d, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
    if (on) {
      XChangeProperty(d, gdk_x11_window_get_xid(g), blur, XA_CARDINAL, 32, PropModeReplace, nullptr,
                      0);
    } else {
      XDeleteProperty(d, gdk_x11_window_get_xid(g), blur);
    }
    return true;
  });
}

void LinuxWindow::set_event_handlers(WindowEvents e) {
  loop_.call_on_main([&] { events = std::move(e); });
}

// ---- Bridge ----------------------------------------------------------------------

void LinuxBridge::set_command_handler(std::function<bool(PageCall&)> handler) {
  loop_.call_on_main([&] { host().command = std::move(handler); });
}

namespace {

// The page draws only the newest of these (see PageEvents).
constexpr const char* LATEST_ONLY_EVENT = "state";

void hand_to_page();

void on_state_evaluated(GObject* view, GAsyncResult* result, gpointer serial) {
  GError* error = nullptr;
  if (JSCValue* v =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);
  host().page_events.evaluated(
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(serial)));
  hand_to_page();
}

void hand_to_page() {
  // An answer that came back inside an evaluation call must not overtake the
  // items still being handed over here.
  static bool handing = false;
  if (handing) {
    host_platform().loop.post(hand_to_page);
    return;
  }
  handing = true;
  for (;;) {
    std::vector<PageEvents::Item> items = host().page_events.take();
    if (items.empty()) break;
    for (PageEvents::Item& item : items) {
      if (!host().view) {
        // No page to hear it (the window is being built again): dropped.
        host().page_events.evaluated(item.state);
        continue;
      }
      // A state's answer lets the next one go; other events need none.
      GAsyncReadyCallback done = item.state ? on_state_evaluated : nullptr;
      webkit_web_view_evaluate_javascript(
          host().view, item.script.data(), static_cast<gssize>(item.script.size()), nullptr,
          nullptr, nullptr, done,
          reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(item.state)));
    }
  }
  handing = false;
}

}  // namespace

bool LinuxBridge::emit(const std::string& event, std::string json_text) {
  // The payload is JSON text already; JSON is valid script, so it goes in as is.
  // The call is written around it in its own buffer, which the payload's builder
  // leaves with room to spare: a state of megabytes is not copied into a second one.
  std::string script = std::move(json_text);
  script.insert(
      0, "window.__quillDispatch && window.__quillDispatch(" + nlohmann::json(event).dump() + ",");
  script += ");";
  if (host().page_events.push(event == LATEST_ONLY_EVENT, std::move(script)))
    loop_.post(hand_to_page);
  return true;
}

}  // namespace qb::lx
