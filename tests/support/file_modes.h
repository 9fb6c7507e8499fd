// Temporary folders and the owner-only modes of files, the same on both systems:
// on Windows the modes stand for access lists (see mode_of).
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: it needs its types.
#include <aclapi.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/clip_rules.h"

namespace qb::test {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
#ifdef _WIN32
    do path = fs::temp_directory_path() / ("qb-store-" + random_string(12));
    while (!fs::create_directory(path));
#else
    char name[] = "/tmp/qb-store-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp");
    path = name;
#endif
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef _WIN32
// Windows has access lists, not modes: owner-only is a list that grants
// nothing to any account but this one and LocalSystem (the system itself, which
// wine lists on every file); the modes below stand for that (0600, 0700 for a
// folder) or for a list that lets others in (0644, 0755). Wine keeps no
// "protected" flag, so that flag is not looked at.
inline std::vector<unsigned char> user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const auto* first = static_cast<unsigned char*>(sid);
  return {first, first + GetLengthSid(sid)};
}

inline unsigned mode_of(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (got != ERROR_SUCCESS) return 0;
  std::vector<unsigned char> me = user_sid();
  PSID system = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  EXPECT_TRUE(
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  bool mine = false;
  bool others = dacl == nullptr;
  for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
    if (type == ACCESS_DENIED_ACE_TYPE) continue;
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (type == ACCESS_ALLOWED_ACE_TYPE && EqualSid(who, me.data()))
      mine = true;
    else if (type != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(who, system))
      others = true;
  }
  FreeSid(system);
  const bool only = mine && !others;
  LocalFree(sd);
  const bool folder = fs::is_directory(path);
  return only ? (folder ? 0700u : 0600u) : (folder ? 0755u : 0644u);
}

// 0600: the file is made again, owner-only from its creation (wine applies an
// access list only when a file is created); any other mode: this account and
// everyone may read.
inline void set_mode(const fs::path& path, unsigned mode) {
  std::vector<unsigned char> me = user_sid();
  std::vector<unsigned char> acl(1024);
  auto* list = reinterpret_cast<PACL>(acl.data());
  ASSERT_TRUE(InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, me.data()));
  if (mode == 0600) {
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    const std::string bytes = slurp(path);
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    CloseHandle(file);
    return;
  }
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, GENERIC_READ, everyone));
  std::wstring name = path.wstring();
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, list, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  FreeSid(everyone);
  ASSERT_EQ(mode_of(path) & 0044, 0044u) << "others cannot read " << path;
}

// No umask on Windows: new files take their folder's list.
struct WideUmask {
  WideUmask() {}  // user-provided, so that an unused one draws no warning
};
#else
inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

inline void set_mode(const fs::path& path, unsigned mode) {
  fs::permissions(path, fs::perms(mode));
}

// A umask that lets others read, so that owner-only modes must be set, not inherited.
struct WideUmask {
  mode_t saved = ::umask(022);
  ~WideUmask() { ::umask(saved); }
};
#endif

}  // namespace qb::test
