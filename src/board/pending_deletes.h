// Clips deleted here that the server may still hold, kept until it confirms.
//
// A delete made while the clip's upload or a download is on its way would
// otherwise come back with that answer. The list is tied to the account it was
// made under (a digest of the token, never the token itself): under another
// token its ids mean nothing and are dropped. It lives in a small owner-only
// file beside state.json, written before state.json, so that a delete is never
// lost between the two and state.json keeps its own form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct PendingDeletes {
  std::string account;           // token_digest of the token the ids were deleted under
  std::vector<std::string> ids;  // oldest first, each once
  bool operator==(const PendingDeletes&) const = default;
};

// The most deletes one sync pass sends; the rest go with the next passes.
inline constexpr std::size_t PENDING_DELETE_BATCH = 20;

// "pending-deletes.json" in the folder of the state file.
std::string pending_deletes_path(const std::string& state_path);
// Lower-case hexadecimal SHA-256 of the token.
std::string token_digest(std::string_view token);

// Records a delete made under `token`; a list of another account is dropped first.
void add_pending_delete(PendingDeletes& pending, std::string_view token, std::string id);
// Drops the list when it belongs to another token. True when it changed.
bool keep_pending_for(PendingDeletes& pending, std::string_view token);
// True when the id was pending.
bool forget_pending_delete(PendingDeletes& pending, std::string_view id);
bool is_pending_delete(const PendingDeletes& pending, std::string_view id);

std::string pending_deletes_to_json(const PendingDeletes& pending);
// Lenient: anything but an object with a text "account" and an array "ids"
// reads as an empty list; ids that are not texts are left out.
PendingDeletes read_pending_deletes(std::string_view text);
// A missing or unreadable file is an empty list.
PendingDeletes load_pending_deletes(const std::string& path);
// Through an owner-only temporary sibling and a rename. False when it failed.
bool write_pending_deletes(const PendingDeletes& pending, const std::string& path);

}  // namespace qb
