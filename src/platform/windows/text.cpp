// UTF-8 and UTF-16, and the small text rules of the Win32 layer.
#include <algorithm>
#include <cctype>

#include "platform/windows/win.h"

namespace qb::win {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The quoting CommandLineToArgvW undoes: backslashes before a quote are doubled, the
// quote escaped, and a trailing run of backslashes doubled before the closing quote.
std::wstring quote_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

bool url_allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(std::string(url.substr(0, colon)));
  std::string_view rest = url.substr(colon + 1);
  // A control character could end the address early for the shell or the browser.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32; }))
    return false;
  if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
  return scheme == "mailto" || scheme == "tel";
}

std::wstring run_command(const std::wstring& exe, const std::vector<std::string>& args) {
  // The program's name is read up to the next quote, without escapes (a path holds none).
  std::wstring out = L"\"" + exe + L"\"";
  for (const auto& a : args) {
    std::wstring w = widen(a);
    bool plain = !w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos;
    out += L" " + (plain ? w : quote_argument(w));
  }
  return out;
}

std::optional<UINT> virtual_key(const std::string& key) {
  std::string k = lower(key);
  if (k.size() == 1) {
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (std::isalpha(c)) return static_cast<UINT>(std::toupper(c));
    if (std::isdigit(c)) return static_cast<UINT>(c);
    // The US layout's places of the punctuation keys, as the key names mean them.
    static const std::map<char, UINT> punct = {
        {'`', VK_OEM_3},     {'-', VK_OEM_MINUS},  {'=', VK_OEM_PLUS}, {'[', VK_OEM_4},
        {']', VK_OEM_6},     {'\\', VK_OEM_5},     {';', VK_OEM_1},    {'\'', VK_OEM_7},
        {',', VK_OEM_COMMA}, {'.', VK_OEM_PERIOD}, {'/', VK_OEM_2}};
    auto it = punct.find(k[0]);
    if (it != punct.end()) return it->second;
    return std::nullopt;
  }
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::atoi(k.c_str() + 1);
    // Windows has virtual keys up to F24 only.
    if (n >= 1 && n <= 24) return static_cast<UINT>(VK_F1 + n - 1);
    return std::nullopt;
  }
  static const std::map<std::string, UINT> named = {
      {"space", VK_SPACE},     {"enter", VK_RETURN}, {"return", VK_RETURN},  {"tab", VK_TAB},
      {"escape", VK_ESCAPE},   {"esc", VK_ESCAPE},   {"backspace", VK_BACK}, {"delete", VK_DELETE},
      {"insert", VK_INSERT},   {"home", VK_HOME},    {"end", VK_END},        {"pageup", VK_PRIOR},
      {"pagedown", VK_NEXT},   {"up", VK_UP},        {"down", VK_DOWN},      {"left", VK_LEFT},
      {"right", VK_RIGHT},     {"arrowup", VK_UP},   {"arrowdown", VK_DOWN}, {"arrowleft", VK_LEFT},
      {"arrowright", VK_RIGHT}};
  auto it = named.find(k);
  if (it != named.end()) return it->second;
  return std::nullopt;
}

}  // namespace qb::win
