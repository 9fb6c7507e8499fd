// The state file on Windows: write-through files, an atomic replace by
// MoveFileExW, and owner-only access lists in place of modes 0600 and 0700.
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/wide_text.h"
#include "board/clip_rules.h"
#include "board/store_files.h"

namespace qb {

namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE value) : h(value) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void close() {
    if (ok()) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

std::size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

std::string parent_of(const std::string& path) {
  const auto slash = last_separator(path);
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const auto slash = last_separator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// state.json -> state.tmp: the extension of the file name is replaced.
std::string temp_path_for(const std::string& path) {
  const auto slash = last_separator(path);
  const auto name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name_start || dot == name_start) return path + ".tmp";
  return path.substr(0, dot) + ".tmp";
}

// Another program holding state.json for a moment (a scanner, an indexer, a backup) makes
// the replace fail with a sharing error: a few tries over about half a second before the
// write counts as failed.
constexpr int REPLACE_TRIES = 6;
constexpr DWORD REPLACE_PAUSE_MS = 100;

bool replace_file(const std::wstring& from, const std::wstring& to) {
  constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), kMove)) return true;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == REPLACE_TRIES) return false;
    Sleep(REPLACE_PAUSE_MS);
  }
}

// The SID of the account this process runs as, read once.
PSID user_sid() {
  static const std::vector<unsigned char> sid = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
      fatal("store: the process token could not be read");
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
      fatal("store: the process token could not be read");
    CloseHandle(token);
    const PSID found = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* first = static_cast<unsigned char*>(found);
    return std::vector<unsigned char>(first, first + GetLengthSid(found));
  }();
  return const_cast<unsigned char*>(sid.data());
}

// A protected access list with one entry: full access for this account. Nothing
// is inherited from the folder, so the parent's grants to others never apply.
struct OwnerOnly {
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};

  explicit OwnerOnly(bool folder) {
    const PSID sid = user_sid();
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl.resize(size);
    auto* list = reinterpret_cast<PACL>(acl.data());
    const DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    if (!InitializeAcl(list, size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      fatal("store: the owner-only access list could not be built");
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
  }
  PACL list() { return reinterpret_cast<PACL>(acl.data()); }
};

// Owner-only: no entry grants anything to an account but this one and the
// system itself (LocalSystem, which wine lists on every file); this account
// has an entry. Deny entries only take access away.
bool owner_only(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &sd) != ERROR_SUCCESS)
    return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  SID system{};
  InitializeSid(&system, &nt, 1);
  *GetSidSubAuthority(&system, 0) = SECURITY_LOCAL_SYSTEM_RID;
  bool mine = false;
  bool others = dacl == nullptr;  // no list at all: everyone has every access
  for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      others = true;
      break;
    }
    const BYTE type = static_cast<ACE_HEADER*>(entry)->AceType;
    if (type == ACCESS_DENIED_ACE_TYPE) continue;
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (type == ACCESS_ALLOWED_ACE_TYPE && EqualSid(who, user_sid()))
      mine = true;
    else if (type != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(who, &system))
      others = true;
  }
  LocalFree(sd);
  return mine && !others;
}

std::optional<FileStamp> stamp_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.ownerOnly = owner_only(file);
  return stamp;
}

// Missing folders are made owner-only, their files inheriting the same list.
void make_folders(const std::string& folder) {
  if (folder.empty()) return;
  const std::wstring name = widen(folder, true);
  if (name.empty() || GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  make_folders(parent_of(folder));
  OwnerOnly security(true);
  CreateDirectoryW(name.c_str(), &security.attributes);
}

bool write_all(HANDLE file, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 30));
    DWORD done = 0;
    if (!WriteFile(file, p, chunk, &done, nullptr) || done == 0) return false;
    p += done;
    left -= done;
  }
  return true;
}

// A fresh owner-only temporary file. Whatever else holds its name (a stale temp
// file, a link, an empty folder) is removed first, never followed. Others may
// open it only to let the rename below through.
HANDLE create_temp(const std::wstring& name) {
  OwnerOnly security(false);
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH;
  auto create = [&] {
    return CreateFileW(name.c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_DELETE,
                       &security.attributes, CREATE_NEW, kFlags, nullptr);
  };
  HANDLE file = create();
  if (file != INVALID_HANDLE_VALUE) return file;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
  if (!DeleteFileW(name.c_str()) && !RemoveDirectoryW(name.c_str())) return INVALID_HANDLE_VALUE;
  return create();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Older set-aside copies beyond the few newest are deleted, so a file that
// keeps failing cannot fill the disk.
void prune_unreadable_copies(const std::string& path, std::size_t keep) {
  const std::string folder = parent_of(path);
  const std::string base = folder.empty() ? "" : folder + "\\";
  const std::string prefix = file_name_of(path) + ".unreadable-";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(widen(base + prefix + "*", true).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<std::uint64_t, std::string>> copies;
  do {
    const std::string name = narrow(found.cFileName);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view stamp = std::string_view(name).substr(prefix.size());
    if (stamp.size() > 19 || !std::all_of(stamp.begin(), stamp.end(), is_digit)) continue;
    copies.emplace_back(std::stoull(std::string(stamp)), name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (copies.size() <= keep) return;
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + keep < copies.size(); ++i)
    DeleteFileW(widen(base + copies[i].second, true).c_str());
}

}  // namespace

// Windows has no file-size signal: a write beyond a quota fails as any other.
void survive_file_size_limit() {}

bool replace_file(const std::string& path, const std::string& bytes,
                  std::optional<FileStamp>& written) {
  written.reset();
  make_folders(parent_of(path));
  const std::wstring target = widen(path, true);
  const std::wstring temp = widen(temp_path_for(path), true);
  if (target.empty() || temp.empty()) return false;
  Handle file(create_temp(temp));
  if (!file.ok()) return false;
  const bool ok = write_all(file.h, bytes) && FlushFileBuffers(file.h);
  // Closing may still move the modification time, so the stamp is taken after
  // the move, from the file whose index is ours.
  const std::optional<FileStamp> ours = ok ? stamp_of(file.h) : std::nullopt;
  file.close();
  if (!ok || !replace_file(temp, target)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  const std::optional<FileStamp> now = stamp_file(path);
  if (ours && now && now->device == ours->device && now->index == ours->index) written = now;
  return true;
}

std::optional<FileStamp> stamp_file(const std::string& path) {
  const std::wstring name = widen(path, true);
  if (name.empty()) return std::nullopt;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShare, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return std::nullopt;
  return stamp_of(file.h);
}

// Only a file on disk is read; a folder under the name does not open.
FileRead read_file(const std::string& path, std::string& text, FileStamp& stamp) {
  const std::wstring name = widen(path, true);
  if (name.empty()) return FileRead::Failed;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle file(CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL, kShare, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::Missing
                                                                          : FileRead::Failed;
  }
  const std::optional<FileStamp> found = stamp_of(file.h);
  if (GetFileType(file.h) != FILE_TYPE_DISK || !found) return FileRead::Failed;
  stamp = *found;
  text.clear();
  text.resize(static_cast<std::size_t>(found->size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - used, 1 << 30));
    DWORD got = 0;
    if (!ReadFile(file.h, text.data() + used, chunk, &got, nullptr)) return FileRead::Failed;
    if (got == 0) break;
    used += got;
  }
  text.resize(used);
  return FileRead::Read;
}

// It may hold clips, whatever access it had: its bytes go into a fresh owner-only
// file, created under its new name (an access list set afterwards would be a
// second step that can fail alone). What does not open as a file is moved as it is.
void set_aside_unreadable(const std::string& path, std::size_t keep) {
  const std::wstring from = widen(path, true);
  if (from.empty()) return;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle source(CreateFileW(from.c_str(), GENERIC_READ | DELETE, kShare, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool copy = source.ok() && GetFileType(source.h) == FILE_TYPE_DISK;
  OwnerOnly security(false);
  std::int64_t stamp = now_ms();
  std::wstring target;
  Handle copied(INVALID_HANDLE_VALUE);
  for (;;) {
    target = widen(path + ".unreadable-" + std::to_string(stamp++), true);
    DWORD error = ERROR_SUCCESS;
    if (copy) {
      copied.h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, &security.attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
      if (copied.ok()) break;
      error = GetLastError();
    } else {
      if (MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) break;
      error = GetLastError();
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return;
  }
  if (copy) {
    bool whole = true;
    std::string chunk(1 << 16, '\0');
    for (DWORD got = 0;;) {
      if (!ReadFile(source.h, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
        whole = false;
        break;
      }
      if (got == 0) break;
      chunk.resize(got);
      if (!write_all(copied.h, chunk)) {
        whole = false;
        break;
      }
      chunk.resize(1 << 16);
    }
    whole = whole && FlushFileBuffers(copied.h);
    copied.close();
    source.close();
    // Only a whole copy stands in for the file; otherwise the file stays.
    if (!whole || !DeleteFileW(from.c_str())) {
      DeleteFileW(target.c_str());
      return;
    }
  }
  prune_unreadable_copies(path, keep);
}

void prefault(char* data, std::size_t size) {
  (void)data;
  (void)size;
}

}  // namespace qb
