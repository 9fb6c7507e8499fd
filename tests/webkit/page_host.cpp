// The board's page in the shipped engine, for page tests and benchmarks: the
// program's own host (window "main", the embedded files over its scheme under
// the page's policy, the page bridge) driven over stdin/stdout, one JSON object
// a line. Requests carry an "id" and are answered with {"id", "ok", "value" |
// "error"}:
//   {"op":"load", "init": script}   shows the page again; a SCRIPT (a scripted bridge,
//                                   say) takes the program's bridge's place at
//                                   document start
//   {"op":"eval", "fn": source, "arg": json}   runs (FN)(ARG) in the page, promises
//                                   awaited; the value comes back as JSON
//   {"op":"resize", "width", "height"}   the window's size in logical pixels
//   {"op":"snapshot", "path"}       what the engine drew, as PNG
//   {"op":"emit", "event", "json"}  an event through the program's own bridge
//   {"op":"reply", "call", "ok", "value" | "error"}   answers a page call
//   {"op":"picker", "path"}         the engine's open date picker (its calendar) as
//                                   PNG; answered with the date it shows, once shown
// Page calls that reach the real bridge come out as {"call", "command", "args"}.
// The first line out is {"ready": true, "window": X id} once the window is shown.
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/app_config.h"
#include "platform/host.h"
#include "platform/linux/lx.h"
#include "platform/linux/web_view.h"

namespace {

using nlohmann::json;
using qb::platform::host_platform;

std::map<std::int64_t, qb::platform::Reply> pending_calls;
std::int64_t next_call = 1;
WebKitUserScript* init_script = nullptr;
json loading_id;  // the load request answered when its page has loaded
bool loading = false;

void say(const json& message) {
  const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (fwrite(line.data(), 1, line.size(), stdout) != line.size()) _exit(1);
  fflush(stdout);
}

void answer(const json& id, bool ok, const json& value) {
  say(ok ? json{{"id", id}, {"ok", true}, {"value", value}}
         : json{{"id", id}, {"ok", false}, {"error", value}});
}

WebKitWebView* view() { return qb::lx::page_host().view; }

struct Pending {
  json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                      result, &error);
  if (!v) {
    answer(p->id, false, error ? error->message : "no value");
    if (error) g_error_free(error);
  } else {
    json value = nullptr;
    if (jsc_value_is_string(v)) {
      char* text = jsc_value_to_string(v);
      value = json::parse(text, nullptr, false);
      g_free(text);
    }
    answer(p->id, true, value);
    g_object_unref(v);
  }
  delete p;
}

void eval(const json& id, const std::string& fn, const json& arg) {
  // The page's policy forbids eval: the function is part of the body itself.
  const std::string body = "return Promise.resolve((" + fn +
                           ")(JSON.parse(__arg))).then((v) => v === undefined ? "
                           "'null' : JSON.stringify(v));";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "__arg", g_variant_new_string(arg.dump().c_str()));
  webkit_web_view_call_async_javascript_function(view(), body.c_str(), -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, on_eval_done, new Pending{id});
}

void load(const json& id, const std::string& script) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view());
  if (init_script) {
    webkit_user_script_unref(init_script);
    init_script = nullptr;
  }
  if (!script.empty()) {
    // The program's bridge makes window.quill read-only: it has to go first.
    webkit_user_content_manager_remove_all_scripts(content);
    qb::lx::add_language_watch(content);
    init_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, init_script);
  }
  const std::string uri = "quill://app/" + qb::lx::host().config.window.page;
  // Answered when the new page has loaded: a call into the page before that
  // could reach the old one and be dropped with it.
  loading_id = id;
  loading = true;
  webkit_web_view_load_uri(view(), uri.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || !loading) return;
  loading = false;
  answer(loading_id, true, nullptr);
}

void resize(const json& id, int width, int height) {
  GtkWindow* w = GTK_WINDOW(qb::lx::host().window);
  gtk_window_resize(w, width, height);
  // Answered once the view has its new size, so what runs next lays out at it.
  struct Wait {
    json id;
    int width, height, tries;
  };
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        GtkWidget* v = GTK_WIDGET(view());
        const bool done = gtk_widget_get_allocated_width(v) == wait->width &&
                          gtk_widget_get_allocated_height(v) == wait->height;
        if (!done && ++wait->tries < 300) return G_SOURCE_CONTINUE;
        answer(wait->id, done, done ? json(nullptr) : json("the window kept its size"));
        delete wait;
        return G_SOURCE_REMOVE;
      },
      new Wait{id, width, height, 0});
}

void snapshot(const json& id, const std::string& path) {
  struct Shot {
    json id;
    std::string path;
  };
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* shot = static_cast<Shot*>(data);
        GError* error = nullptr;
        cairo_surface_t* s =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!s) {
          answer(shot->id, false, error ? error->message : "no snapshot");
          if (error) g_error_free(error);
        } else {
          const bool ok = cairo_surface_write_to_png(s, shot->path.c_str()) == CAIRO_STATUS_SUCCESS;
          answer(shot->id, ok, ok ? json(nullptr) : json("the file could not be written"));
          cairo_surface_destroy(s);
        }
        delete shot;
      },
      new Shot{id, path});
}

// The calendar of a shown popover of the window (the engine's date picker), if any.
GtkWidget* shown_calendar() {
  GtkWidget* found = nullptr;
  // The window's popovers are among its internal children.
  gtk_container_forall(
      GTK_CONTAINER(qb::lx::host().window),
      [](GtkWidget* child, gpointer data) {
        if (!GTK_IS_POPOVER(child) || !gtk_widget_get_mapped(child)) return;
        GtkWidget* inner = gtk_bin_get_child(GTK_BIN(child));
        if (inner && GTK_IS_CALENDAR(inner) && gtk_widget_get_mapped(inner))
          *static_cast<GtkWidget**>(data) = inner;
      },
      &found);
  return found;
}

void picker(const json& id, const std::string& path) {
  struct Wait {
    json id;
    std::string path;
    int tries;
  };
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        GtkWidget* calendar = shown_calendar();
        const int width = calendar ? gtk_widget_get_allocated_width(calendar) : 0;
        const int height = calendar ? gtk_widget_get_allocated_height(calendar) : 0;
        if (width <= 1 && ++wait->tries < 1000) return G_SOURCE_CONTINUE;
        if (width <= 1) {
          answer(wait->id, false, "no date picker was shown");
        } else {
          cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
          cairo_t* cr = cairo_create(s);
          gtk_widget_draw(calendar, cr);
          cairo_destroy(cr);
          const bool ok = cairo_surface_write_to_png(s, wait->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(s);
          guint year = 0, month = 0, day = 0;
          gtk_calendar_get_date(GTK_CALENDAR(calendar), &year, &month, &day);
          answer(wait->id, ok,
                 ok ? json{{"year", year}, {"month", month + 1}, {"day", day}}
                    : json("the file could not be written"));
        }
        delete wait;
        return G_SOURCE_REMOVE;
      },
      new Wait{id, path, 0});
}

void reply_to_page(const json& m) {
  auto it = pending_calls.find(m.value("call", std::int64_t{0}));
  if (it == pending_calls.end()) return;
  qb::platform::Reply reply = std::move(it->second);
  pending_calls.erase(it);
  if (m.value("ok", false))
    reply.resolve(m.contains("value") ? m["value"].dump() : "null");
  else
    reply.reject(m.value("error", std::string("rejected")));
}

void handle(const std::string& line) {
  json m = json::parse(line, nullptr, false);
  if (!m.is_object()) return;
  const json id = m.value("id", json(nullptr));
  const std::string op = m.value("op", std::string());
  if (op == "load") {
    load(id, m.value("init", std::string()));
  } else if (op == "eval") {
    eval(id, m.value("fn", std::string("() => null")), m.value("arg", json(nullptr)));
  } else if (op == "resize") {
    resize(id, m.value("width", 1280), m.value("height", 800));
  } else if (op == "snapshot") {
    snapshot(id, m.value("path", std::string("snapshot.png")));
  } else if (op == "emit") {
    host_platform().bridge.emit(m.value("event", std::string()), m.value("json", "null"));
    answer(id, true, nullptr);
  } else if (op == "picker") {
    picker(id, m.value("path", std::string("picker.png")));
  } else if (op == "reply") {
    reply_to_page(m);
  } else {
    answer(id, false, "unknown op " + op);
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & (G_IO_HUP | G_IO_ERR)) _exit(0);
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) _exit(0);
  if (text) {
    handle(std::string(text, length));
    g_free(text);
  }
  return G_SOURCE_CONTINUE;
}

bool forward_call(qb::platform::PageCall& call) {
  const std::int64_t n = next_call++;
  say({{"call", n}, {"command", call.name}, {"args", json::parse(call.args_json, nullptr, false)}});
  pending_calls.emplace(n, std::move(call.reply));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qb::platform::HostConfig config = qb::host_config();
  // Its own identity, so it never hands over to (or takes) a running program.
  config.identifier = "com.norvexa.quillboard.pagehost";
  qb::platform::HostHooks hooks;
  hooks.command = forward_call;
  hooks.setup = [] {
    qb::platform::Window& w = host_platform().window;
    w.set_position(0, 0);
    w.set_size(1600, 900);
    w.show();
    w.set_focus();
    g_signal_connect(view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(qb::lx::host().window));
    say({{"ready", true}, {"window", static_cast<std::uint64_t>(xid)}});
    return std::string();
  };
  hooks.second_instance = [](const std::vector<std::string>&, const std::string&) {};
  hooks.display_lost = [] {};
  qb::platform::run_host(argc, argv, config, std::move(hooks));
}
