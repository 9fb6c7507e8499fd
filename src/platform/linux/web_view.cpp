#include "platform/linux/web_view.h"

#include <gdk/gdkx.h>

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/fatal.h"
#include "platform/common/page_calls.h"
#include "platform/common/page_files.h"
#include "platform/common/page_origin.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

using platform::PageCall;
using platform::Reply;

// Runs fn on the main thread later; from any thread. GLib's own default loop, so
// that a view made outside the host (a test host) works the same.
void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  common::PageResponse r =
      common::page_response(webkit_uri_scheme_request_get_uri(request), page_host().csp);
  if (r.status != 200) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* copy = new std::string(std::move(r.body));
  const gsize size = copy->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // The headers replace the response's own: the type goes in both.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// What the page fetches over the ipc: scheme: an event's payload or a long answer,
// each once, by its number, and served from its own buffer (no copy is made: the
// buffer goes to the engine and is freed when the engine is done with it).
// A payload handed to the page as script would stay compiled in the web process.
constexpr const char* DATA_SCHEME = "ipc";
constexpr const char* DATA_ORIGIN = "ipc://localhost/";
std::map<std::uint64_t, std::string> parcels;  // main thread only
std::uint64_t next_parcel = 1;

void refuse(WebKitURISchemeRequest* request) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void on_data_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only our page, only a parcel it was told of, and each once.
  std::uint64_t number = 0;
  const bool named =
      uri.rfind(DATA_ORIGIN, 0) == 0 &&
      std::from_chars(uri.data() + std::strlen(DATA_ORIGIN), uri.data() + uri.size(), number).ptr ==
          uri.data() + uri.size();
  auto it = named ? parcels.find(number) : parcels.end();
  if (webkit_uri_scheme_request_get_web_view(request) != page_host().view || it == parcels.end()) {
    refuse(request);
    return;
  }
  auto* body = new std::string(std::move(it->second));
  parcels.erase(it);
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", common::PAGE_ORIGIN);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A call handed over, and what to do when the page has taken it.
struct Handover {
  std::uint64_t parcel;
  std::function<void()> then;
};

void on_handed_over(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Handover> h(static_cast<Handover*>(data));
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);
  // A page that did not fetch it (not loaded yet, or gone) never will.
  parcels.erase(h->parcel);
  if (h->then) h->then();
}

// Calls fn(key, url) in the page, an async function that fetches the text at url;
// then runs when it has settled.
void hand_over_as_data(WebKitWebView* view, const char* fn, GVariant* key, std::string text,
                       std::function<void()> then) {
  const std::uint64_t number = next_parcel++;
  parcels.emplace(number, std::move(text));
  const std::string url = DATA_ORIGIN + std::to_string(number);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "key", key);
  g_variant_builder_add(&args, "{sv}", "url", g_variant_new_string(url.c_str()));
  const std::string body =
      std::string("return window.") + fn + " ? window." + fn + "(key, url) : null;";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      on_handed_over, new Handover{number, std::move(then)});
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

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  common::CallMessage message;
  message.cmd = string_property(value, "cmd");
  message.args = string_property(value, "args");
  message.call = int_property(value, "call");
  WebKitWebView* sender = page_host().view;
  Reply::Sink sink = [reply, ctx, call_id = message.call, sender](bool ok, std::string payload) {
    // The reply belongs to the main thread, like every WebKit object.
    auto text = std::make_shared<std::string>(common::answer_text(ok, std::move(payload)));
    post_to_main([reply, ctx, text, call_id, sender] {
      JSCValue* v;
      WebKitWebView* view = page_host().view;
      if (text->size() > common::LONG_ANSWER && call_id > 0 && view && view == sender) {
        // As a reply, a text of megabytes (the state at load) is copied several
        // times over in this process and held long after; fetched as data it
        // is read from its own buffer.
        hand_over_as_data(view, "__quillAnswerFrom", g_variant_new_int32(call_id), std::move(*text),
                          nullptr);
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
  common::deliver_call(page_host().command, std::move(message), Reply(std::move(sink)));
  return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (common::may_grant_permission())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  if (common::may_navigate(webkit_uri_request_get_uri(req),
                           type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page names its language in <html lang>. The engine's date picker (a GTK calendar
// in this process, made on this thread) ignores it and takes its month and day names
// from the thread's LC_TIME, read when the process's first calendar is made and kept
// for its life; so the page's language is followed from the start, before any picker
// opens.
constexpr const char* LANGUAGE_WATCH = R"((() => {
  const channel = window.webkit.messageHandlers.quillLanguage;
  const root = document.documentElement;
  let told = null;
  const tell = () => {
    if (root.lang === told) return;
    told = root.lang;
    channel.postMessage(told);
  };
  new MutationObserver(tell).observe(root, { attributes: true, attributeFilter: ['lang'] });
  tell();
})();)";

void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string lang = text;
  g_free(text);
  if (lang.size() <= 35) follow_page_language(lang);  // a language tag's longest
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;  // no native menu over the board
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                             gpointer) {
  // A crashed web process would leave an empty board forever: load the page again.
  // Its state in flight will never be answered.
  page_host().events.forget_in_flight();
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) load_page(view);
  return FALSE;
}

// The page's file chooser: a dialog of the board's (above it, as the board stays on
// top of everything), so the board's rules take it for part of the board: its focus
// counts as the board's, and it goes when the board hides.
GtkWidget* file_chooser = nullptr;

void on_file_chosen(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* f = files; f; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  file_chooser = nullptr;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The keys go back to the board, not to whichever window the manager picks.
  if (parent && gtk_widget_get_visible(GTK_WIDGET(parent))) {
    gtk_window_present_with_time(
        parent, gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(parent))));
    if (page_host().view) gtk_widget_grab_focus(GTK_WIDGET(page_host().view));
  }
}

gboolean on_file_chooser_focus(GtkWidget*, GdkEventFocus* event, gpointer) {
  if (page_host().dialog_focus) page_host().dialog_focus(event->in != 0);
  return FALSE;
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  close_file_chooser();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  const bool many = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      many ? "Choose files" : "Choose a file", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), many);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chosen), g_object_ref(request));
  g_signal_connect(dialog, "focus-out-event", G_CALLBACK(on_file_chooser_focus), nullptr);
  file_chooser = dialog;
  gtk_widget_show(dialog);
  gtk_window_present_with_time(GTK_WINDOW(dialog),
                               gdk_x11_get_server_time(gtk_widget_get_window(dialog)));
  return TRUE;
}

// The root background asked for, put back on every load of the page.
std::string background_css;

void apply_page_background(WebKitWebView* view) {
  std::string script =
      "document.documentElement.style.background=" + nlohmann::json(background_css).dump() + ";";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && !background_css.empty()) apply_page_background(view);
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
  webkit_web_context_register_uri_scheme(context, common::PAGE_SCHEME, on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, common::PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, common::PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, DATA_SCHEME, on_data_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, DATA_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, DATA_SCHEME);
  return context;
}

void hand_to_page();

// The page's second animation frame from now (after the events handed to it
// before): by then the first, with everything the page was handed before, has been drawn. No page,
// or none that draws: at once.
void wait_for_frame(WebKitWebView* view, std::function<void()> drawn) {
  if (!view) {
    drawn();
    return;
  }
  // Events still on their way as data are handed to the page first.
  static constexpr char BODY[] =
      "return (window.__quillAfterEvents ? window.__quillAfterEvents() : Promise.resolve())"
      ".then(() => new Promise((done) => requestAnimationFrame(() => "
      "requestAnimationFrame(done))));";
  webkit_web_view_call_async_javascript_function(
      view, BODY, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error))
          g_object_unref(v);
        if (error) g_error_free(error);
        (*done)();
      },
      new std::function<void()>(std::move(drawn)));
}

void on_state_evaluated(GObject* view, GAsyncResult* result, gpointer serial) {
  GError* error = nullptr;
  if (JSCValue* v =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);
  page_host().events.evaluated(
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(serial)));
  hand_to_page();
}

void hand_to_page() {
  // An answer that came back inside an evaluation call must not overtake the
  // items still being handed over here.
  static bool handing = false;
  if (handing) {
    post_to_main(hand_to_page);
    return;
  }
  handing = true;
  PageHost& page = page_host();
  for (;;) {
    std::vector<common::PageEvents::Item> items = page.events.take();
    if (items.empty()) break;
    for (common::PageEvents::Item& item : items) {
      if (item.drawn) {
        wait_for_frame(page.view, std::move(item.drawn));
        continue;
      }
      if (!page.view) {
        // No page to hear it (the window is being built again): dropped.
        page.events.evaluated(item.state);
        continue;
      }
      if (!item.event.empty()) {
        const std::uint64_t state = item.state;
        hand_over_as_data(page.view, "__quillDispatchFrom",
                          g_variant_new_string(item.event.c_str()), std::move(item.script),
                          [state] {
                            if (state == 0) return;
                            page_host().events.evaluated(state);
                            hand_to_page();
                          });
        continue;
      }
      // A state's answer lets the next one go; other events need none.
      GAsyncReadyCallback done = item.state ? on_state_evaluated : nullptr;
      webkit_web_view_evaluate_javascript(
          page.view, item.script.data(), static_cast<gssize>(item.script.size()), nullptr, nullptr,
          nullptr, done, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(item.state)));
    }
  }
  handing = false;
}

// The page draws only the newest of these (see PageEvents).
constexpr const char* LATEST_ONLY_EVENT = "state";

}  // namespace

PageHost& page_host() {
  static PageHost* page = new PageHost();  // never destroyed: threads emit until the end
  return *page;
}

WebKitWebView* make_web_view() {
  WebKitWebContext* context = web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::optional<std::string> bridge = common::embedded_file("/bridge.js");
  if (!bridge) fatal("the page's bridge script is not embedded");
  WebKitUserScript* script =
      webkit_user_script_new(bridge->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quill", G_CALLBACK(on_page_call),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quill", nullptr);
  g_signal_connect(content, "script-message-received::quillLanguage", G_CALLBACK(on_page_language),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "quillLanguage");
  add_language_watch(content);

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
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  page_host().view = view;
  return view;
}

void add_language_watch(WebKitUserContentManager* content) {
  WebKitUserScript* script =
      webkit_user_script_new(LANGUAGE_WATCH, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void load_page(WebKitWebView* view) {
  webkit_web_view_load_uri(view, common::page_url(page_host().page).c_str());
}

void close_file_chooser() {
  if (file_chooser) gtk_dialog_response(GTK_DIALOG(file_chooser), GTK_RESPONSE_CANCEL);
}

void forget_web_view() {
  close_file_chooser();
  page_host().view = nullptr;
  page_host().events.forget_in_flight();
  parcels.clear();
}

void emit_to_page(const std::string& event, std::string json_text) {
  const bool latest_only = event == LATEST_ONLY_EVENT;
  if (latest_only || json_text.size() > common::LONG_ANSWER) {
    // Fetched by the page as data, in its place among the events.
    if (page_host().events.push(latest_only, std::move(json_text), event))
      post_to_main(hand_to_page);
    return;
  }
  // A short payload is JSON text; JSON is valid script, so it goes in as is, the
  // call written around it in its own buffer.
  std::string script = common::event_script(event, std::move(json_text));
  if (page_host().events.push(false, std::move(script))) post_to_main(hand_to_page);
}

void when_page_drawn(std::function<void()> drawn) {
  if (page_host().events.push_frame_wait(std::move(drawn))) post_to_main(hand_to_page);
}

void set_page_background(const std::string& css_value) {
  const bool was_set = !background_css.empty();
  background_css = css_value;
  if ((was_set || !css_value.empty()) && page_host().view) apply_page_background(page_host().view);
}

}  // namespace qb::lx
