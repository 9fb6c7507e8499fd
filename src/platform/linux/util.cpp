/*
 * Converts between the program's own values and the forms the desktop expects: hand-over messages,
 * autostart entries, folders, addresses, clipboard text, screen captures, key names and time
 * locales. Most functions depend only on their arguments and report unusable input with an empty
 * optional or false. xdg_dir also reads the environment, and follow_page_language changes the
 * calling thread's locale, working through the candidates that picker_time_locales lists.
 */
#include "platform/linux/util.h"

#include <glib.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

namespace qb::lx {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Desktop entry Exec values: arguments with reserved characters are quoted,
// and inside quotes ", `, $ and \ are escaped; % is doubled (field codes).
std::string exec_quote(const std::string& arg) {
  // An empty argument is not plain, so it becomes "" in quotes and keeps its place in the command
  // line. An argument such as 50% off becomes "50%% off".
  bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
  std::string out;
  if (plain) return arg;
  out += '"';
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Desktop entry string values may not hold line breaks.
std::string entry_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string frame_handover(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json j = {{"args", args}, {"cwd", cwd}};
  // Arguments need not be UTF-8; replace what is not instead of failing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing runs without exceptions: malformed text gives a discarded value, which ends as no
// result. One argument that is not a string rejects the whole message, so a caller never gets a
// shortened list; unknown keys are ignored.
std::optional<Handover> parse_handover(std::string_view message) {
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return std::nullopt;
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

std::string autostart_entry(const std::string& name, const std::string& exec_path,
                            const std::vector<std::string>& args) {
  // Two layers of escaping apply, in this order: exec_quote for the command line, then entry_value
  // for the file. The argument a$b becomes "a\$b" and is written as "a\\$b"; a reader undoes the
  // layers in reverse.
  std::string exec = exec_quote(exec_path);
  for (const auto& a : args) exec += " " + exec_quote(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         entry_value(name) +
         "\n"
         "Exec=" +
         entry_value(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// A variable that is unset, empty or relative falls back to HOME, which must be absolute too. With
// HOME=/home/u and home_relative .config the result is /home/u/.config. The folder is not created
// or checked for here.
std::optional<std::string> xdg_dir(const char* variable, const char* home_relative) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home) + "/" + home_relative;
}

bool url_allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(std::string(url.substr(0, colon)));
  std::string_view rest = url.substr(colon + 1);
  // A control character could end the address early for the opener or the browser.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32; }))
    return false;
  if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
  return scheme == "mailto" || scheme == "tel";
}

std::string clipboard_text_from_bytes(std::string_view bytes) {
  // The cut comes before the validation, because g_utf8_validate counts a NUL inside the given
  // length as invalid.
  auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    return std::string(bytes);
  // Returns a new string that belongs to this function, so it is copied and then released with
  // g_free.
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 values equal the first 256 code points, so two bytes are enough: 0xE9 gives 0xC3
      // (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// Whole 3 x 3 boxes from the top-left corner; the last one or two columns and
// rows of an odd size are left out, as a third rounded down leaves them.
void downscale_boxes(const std::uint8_t* pixels, int stride, platform::Desktop::Capture& out) {
  // Needs a source of at least 3 x 3 pixels, as every output pixel reads three whole rows and
  // columns. A height of 8 gives 2 output rows from source rows 0 to 5.
  for (int oy = 0; oy < out.height; ++oy) {
    const std::uint8_t* r0 = pixels + static_cast<std::size_t>(oy) * 3 * stride;
    const std::uint8_t* r1 = r0 + stride;
    const std::uint8_t* r2 = r1 + stride;
    std::uint8_t* dst = &out.bgra[static_cast<std::size_t>(oy) * out.width * 4];
    for (int ox = 0; ox < out.width; ++ox, r0 += 12, r1 += 12, r2 += 12, dst += 4) {
      for (int c = 0; c < 3; ++c) {
        unsigned sum = r0[c] + r0[4 + c] + r0[8 + c] + r1[c] + r1[4 + c] + r1[8 + c] + r2[c] +
                       r2[4 + c] + r2[8 + c];
        // Adding 4 before dividing by 9 rounds to the nearest value: a sum of 13 gives 1, a sum of
        // 14 gives 2.
        dst[c] = static_cast<std::uint8_t>((sum + 4) / 9);
      }
      dst[3] = 255;
    }
  }
}

// Boxes of any size, for sides shorter than 3 pixels.
void downscale_any(const std::uint8_t* pixels, int width, int height, int stride,
                   platform::Desktop::Capture& out) {
  for (int oy = 0; oy < out.height; ++oy) {
    int y0 = oy * height / out.height;
    // Each box ends where the next begins, so no row is skipped or counted twice: height 7 with 2
    // output rows gives rows 0 to 2 and 3 to 6. The lower bound of y0 + 1 keeps a box from being
    // empty, which would make n zero in the division below.
    int y1 = std::max(y0 + 1, (oy + 1) * height / out.height);
    for (int ox = 0; ox < out.width; ++ox) {
      int x0 = ox * width / out.width;
      int x1 = std::max(x0 + 1, (ox + 1) * width / out.width);
      unsigned sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += row[x * 4 + c];
      }
      unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* px = &out.bgra[(static_cast<std::size_t>(oy) * out.width + ox) * 4];
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
      px[3] = 255;
    }
  }
}

}  // namespace

platform::Desktop::Capture downscale_third(const std::uint8_t* pixels, int width, int height,
                                           int stride) {
  platform::Desktop::Capture out;
  out.width = std::max(width / 3, 1);
  out.height = std::max(height / 3, 1);
  out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  // Both sides must reach 3 for the fixed boxes; a strip 2 wide and 300 high takes the general
  // path and becomes 1 x 100.
  if (width >= 3 && height >= 3) {
    downscale_boxes(pixels, stride, out);
  } else {
    downscale_any(pixels, width, height, stride, out);
  }
  return out;
}

// Matching ignores case, but the returned names keep the exact case X uses: "ENTER" gives "Return"
// and "pageup" gives "Prior".
std::optional<std::string> keysym_name(const std::string& key) {
  std::string k = lower(key);
  if (k.size() == 1) {
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (std::isalnum(c)) return k;
    static const std::map<char, std::string> punct = {
        {'`', "grave"},        {'-', "minus"},      {'=', "equal"},     {'[', "bracketleft"},
        {']', "bracketright"}, {'\\', "backslash"}, {';', "semicolon"}, {'\'', "apostrophe"},
        {',', "comma"},        {'.', "period"},     {'/', "slash"}};
    auto it = punct.find(k[0]);
    if (it != punct.end()) return it->second;
    return std::nullopt;
  }
  // At most two digits get through, so atoi cannot overflow: "f12" gives "F12", while "f0" and
  // "f36" give none. A lone "f" was already handled as a letter.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::atoi(k.c_str() + 1);
    if (n >= 1 && n <= 35) return "F" + std::to_string(n);
    return std::nullopt;
  }
  static const std::map<std::string, std::string> named = {{"space", "space"},
                                                           {"enter", "Return"},
                                                           {"return", "Return"},
                                                           {"tab", "Tab"},
                                                           {"escape", "Escape"},
                                                           {"esc", "Escape"},
                                                           {"backspace", "BackSpace"},
                                                           {"delete", "Delete"},
                                                           {"insert", "Insert"},
                                                           {"home", "Home"},
                                                           {"end", "End"},
                                                           {"pageup", "Prior"},
                                                           {"pagedown", "Next"},
                                                           {"up", "Up"},
                                                           {"down", "Down"},
                                                           {"left", "Left"},
                                                           {"right", "Right"},
                                                           {"arrowup", "Up"},
                                                           {"arrowdown", "Down"},
                                                           {"arrowleft", "Left"},
                                                           {"arrowright", "Right"}};
  auto it = named.find(k);
  if (it != named.end()) return it->second;
  return std::nullopt;
}

namespace {

// "fil-PH" -> "fil", "en_US.UTF-8" -> "en", "C.UTF-8" -> "c".
std::string primary_language(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    if (c == '-' || c == '_' || c == '.' || c == '@') break;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// For a page in "fil" and an own locale of en_US.UTF-8 the list is the four Philippine names, then
// en_US.UTF-8. For a page in "de", or one already in the user's language, it holds own alone. It
// is never empty.
std::vector<std::string> picker_time_locales(std::string_view page_lang, std::string_view own) {
  const std::string page = primary_language(page_lang);
  const std::string mine = primary_language(own);
  std::vector<std::string> out;
  if (page == "fil" || page == "tl") {
    if (mine != "fil" && mine != "tl")
      out = {"fil_PH.UTF-8", "fil_PH.utf8", "tl_PH.UTF-8", "tl_PH.utf8"};
  } else if (page == "en") {
    // The C locale's names are English and always there.
    if (mine != "en") out = {"C.UTF-8", "C"};
  }
  out.emplace_back(own);
  return out;
}

void follow_page_language(std::string_view page_lang) {
  // The thread's own locale object, made here; freed once another replaces it.
  static thread_local locale_t made = nullptr;
  // A null second argument only asks for the current name and changes nothing.
  const char* own = setlocale(LC_TIME, nullptr);
  for (const std::string& name : picker_time_locales(page_lang, own ? own : "C")) {
    // The process's locale with only the time category changed.
    locale_t base = duplocale(LC_GLOBAL_LOCALE);
    if (base == nullptr) return;
    // On success newlocale takes base over, so base must not be used or freed afterwards; on
    // failure it is untouched and is freed here before the next name is tried.
    locale_t next = newlocale(LC_TIME_MASK, name.c_str(), base);
    if (next == nullptr) {
      freelocale(base);
      continue;
    }
    // The thread switches first and frees second, since a locale object must not be freed while a
    // thread still uses it. When no candidate can be loaded, the thread keeps the locale it had.
    uselocale(next);
    if (made != nullptr) freelocale(made);
    made = next;
    return;
  }
}

}  // namespace qb::lx
