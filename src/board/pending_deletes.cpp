#include "board/pending_deletes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/fatal.h"
#include "board/crypto.h"
#include "board/json_write.h"
#include "board/store_files.h"

namespace qb {

namespace {

constexpr const char* kFileName = "pending-deletes.json";

#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

std::string pending_deletes_path(const std::string& state_path) {
  const auto slash = state_path.find_last_of(kSeparators);
  if (slash == std::string::npos) return kFileName;
  return state_path.substr(0, slash + 1) + kFileName;
}

std::string token_digest(std::string_view token) {
  unsigned char digest[32];
  if (!sha256(token, digest)) fatal("The system's SHA-256 failed.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

void add_pending_delete(PendingDeletes& pending, std::string_view token, std::string id) {
  keep_pending_for(pending, token);
  if (!is_pending_delete(pending, id)) pending.ids.push_back(std::move(id));
}

bool keep_pending_for(PendingDeletes& pending, std::string_view token) {
  std::string digest = token_digest(token);
  if (pending.account == digest) return false;
  const bool had_ids = !pending.ids.empty();
  pending.account = std::move(digest);
  pending.ids.clear();
  return had_ids;
}

bool forget_pending_delete(PendingDeletes& pending, std::string_view id) {
  return std::erase(pending.ids, id) > 0;
}

bool is_pending_delete(const PendingDeletes& pending, std::string_view id) {
  return std::find(pending.ids.begin(), pending.ids.end(), id) != pending.ids.end();
}

std::string pending_deletes_to_json(const PendingDeletes& pending) {
  std::string out = "{\"account\":";
  append_json_string(out, pending.account);
  out += ",\"ids\":[";
  for (std::size_t i = 0; i < pending.ids.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, pending.ids[i]);
  }
  out += "]}";
  return out;
}

PendingDeletes read_pending_deletes(std::string_view text) {
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  PendingDeletes pending;
  if (!value.is_object()) return pending;
  const auto account = value.find("account");
  const auto ids = value.find("ids");
  if (account == value.end() || !account->is_string() || ids == value.end() || !ids->is_array())
    return pending;
  pending.account = account->get<std::string>();
  for (const nlohmann::json& id : *ids) {
    if (id.is_string() && !is_pending_delete(pending, id.get_ref<const std::string&>()))
      pending.ids.push_back(id.get<std::string>());
  }
  return pending;
}

PendingDeletes load_pending_deletes(const std::string& path) {
  std::string text;
  FileStamp stamp;
  if (read_file(path, text, stamp) != FileRead::Read) return {};
  return read_pending_deletes(text);
}

bool write_pending_deletes(const PendingDeletes& pending, const std::string& path) {
  std::optional<FileStamp> written;
  return replace_file(path, pending_deletes_to_json(pending), written);
}

}  // namespace qb
