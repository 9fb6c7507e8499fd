#include "account/updater_release.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace qb {

namespace {

using nlohmann::json;

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated non-empty identifiers; numeric ones of a pre-release without leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!is_ident_char(c)) return std::nullopt;
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A member that is absent or null reads as the empty text; another type refuses the manifest.
bool optional_text(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string release_comment(std::string_view target, std::string_view version) {
  return "quillboard-desktop " + std::string(target) + " " + std::string(version);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!parse_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.preRelease = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.preRelease.empty() || b.preRelease.empty()) {
    if (a.preRelease.empty() == b.preRelease.empty()) return 0;
    return a.preRelease.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.preRelease.size(), b.preRelease.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.preRelease[i], b.preRelease[i])) return c;
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

ManifestRead read_manifest(std::string_view body, std::string_view target) {
  ManifestRead out;
  json m = json::parse(body, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    out.error = "the release manifest is not JSON";
    return out;
  }
  Release r;
  auto version = m.find("version");
  if (version == m.end() || !version->is_string() || !parse_semver(version->get<std::string>())) {
    out.error = "the release manifest has no semantic version";
    return out;
  }
  r.version = version->get<std::string>();
  if (!optional_text(m, "notes", r.notes) || !optional_text(m, "pub_date", r.pubDate)) {
    out.error = "the release manifest has members of the wrong type";
    return out;
  }
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) {
    out.error = "the release manifest lists no platforms";
    return out;
  }
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) return out;
  if (!entry->is_object()) {
    out.error = "the release manifest's package for this computer is not an object";
    return out;
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string()) {
    out.error = "the release manifest's package has no address or signature";
    return out;
  }
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  out.release = std::move(r);
  return out;
}

bool is_update(const SemVer& offered, const SemVer& running, std::string_view target) {
  if (target == "windows-x86_64" && !offered.preRelease.empty()) return false;
  return compare_semver(offered, running) > 0;
}

}  // namespace qb
