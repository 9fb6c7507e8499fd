// Environment, app-data folder, the log-on entry, the opener's filter, key names.
#include <gtest/gtest.h>

#include "windows/support.h"
// After windows.h, which it needs.
#include <shlobj.h>

#include "support/opener_cases.h"

namespace qb::win {
namespace {

// Yields nullopt for whatever makes the read fail: no such value, a type other than REG_SZ, or
// text too long for the buffer.
std::optional<std::wstring> run_value(const std::wstring& name) {
  wchar_t buf[2048];
  // Counted in bytes, as the registry call wants it: 2048 wide characters of two bytes make 4096.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}

// Parses with the shell's own splitter, so the tests don't rest on quoting rules of their own. The
// strings are copied out before LocalFree releases the single block that holds both the pointers
// and the text.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  LocalFree(argv);
  return out;
}

TEST(WinAutostart, TheRunEntryStartsThisProgramHiddenAndGoesAway) {
  WinAutostart autostart("Quillboard Test Entry", {"--hidden"});
  const std::wstring name = L"Quillboard Test Entry";
  // Also clears an entry left behind by a run that stopped halfway.
  ASSERT_TRUE(autostart.disable());  // none yet: still a success
  ASSERT_TRUE(autostart.enable());
  std::optional<std::wstring> value = run_value(name);
  ASSERT_TRUE(value);
  // The path is quoted whatever it holds, so a path with blanks stays one argument.
  EXPECT_EQ(value->front(), L'"');
  std::vector<std::wstring> args = split_command_line(*value);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], own_executable());
  EXPECT_EQ(args[1], L"--hidden");
  // Written again, it is replaced, not doubled.
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(run_value(name), value);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(run_value(name));
}

TEST(WinAutostart, CommandLinesReadBackAsTheirArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\Quillboard\\Quillboard.exe", "--hidden"},
      {"C:\\q.exe"},
      {"C:\\q.exe", "a \"quoted\" b", ""},
      {"C:\\trailing\\", "back\\\\slash\\", "x\\\"y"},
  };
  for (const auto& c : cases) {
    std::wstring line = run_command(widen(c[0]), {c.begin() + 1, c.end()});
    std::vector<std::wstring> back = split_command_line(line);
    // Stops here on a wrong count, because the loop below indexes back by the positions in c.
    ASSERT_EQ(back.size(), c.size()) << narrow(line);
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(narrow(back[i]), c[i]) << narrow(line);
  }
}

TEST(WinOpener, OnlyWebMailAndPhoneAddresses) {
  for (const auto& c : test::kOpenerCases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
  // Refused addresses never reach the shell.
  WinOpener opener;
  EXPECT_FALSE(opener.open_url("file:///C:/Windows/System32/calc.exe"));
  EXPECT_FALSE(opener.open_url("calc.exe"));
}

TEST(WinSystem, DeviceNameComesFromTheEnvironment) {
  WinSystem system;
  // Changes this process's environment only. The Ä takes two bytes in UTF-8, so the comparison
  // below also covers the conversion from wide text.
  SetEnvironmentVariableW(L"COMPUTERNAME", L"DESK-ÄB");
  SetEnvironmentVariableW(L"USERNAME", L"ana");
  EXPECT_EQ(system.host_name(), "DESK-ÄB");
  EXPECT_EQ(system.login_name(), "ana");
  EXPECT_EQ(system.env("USERNAME"), "ana");
  // A null value deletes the variable, so env has to report it as absent and not as an empty
  // string.
  SetEnvironmentVariableW(L"QB_TEST_UNSET", nullptr);
  EXPECT_EQ(system.env("QB_TEST_UNSET"), std::nullopt);
  // Without the variables, the system's own names.
  SetEnvironmentVariableW(L"COMPUTERNAME", nullptr);
  SetEnvironmentVariableW(L"USERNAME", nullptr);
  EXPECT_FALSE(system.host_name().empty());
  EXPECT_FALSE(system.login_name().empty());
}

TEST(WinSystem, AppDataIsTheRoamingFolderWithTheIdentifier) {
  WinSystem system;
  PWSTR roaming = nullptr;
  // The shell allocates the path and the caller frees it with CoTaskMemFree, which is why want is
  // built first.
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming), S_OK);
  std::string want = narrow(roaming) + "\\com.example.test";
  CoTaskMemFree(roaming);
  EXPECT_EQ(system.app_data_dir("com.example.test"), want);
}

// Letters and digits have their ASCII codes as virtual keys, so "z" and "Z" both give 'Z'.
// Function keys end at F24, and names outside the table's known keys give nullopt, the empty one
// included.
TEST(WinKeys, ShortcutKeyNamesAndTheirVirtualKeys) {
  struct Case {
    const char* name;
    std::optional<UINT> vk;
  } cases[] = {
      {"Z", 'Z'},
      {"z", 'Z'},
      {"7", '7'},
      {"Space", VK_SPACE},
      {"SPACE", VK_SPACE},
      {"F1", VK_F1},
      {"f24", VK_F24},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"-", VK_OEM_MINUS},
      {"/", VK_OEM_2},
      {"Enter", VK_RETURN},
      {"PageUp", VK_PRIOR},
      {"", std::nullopt},
      {"NoSuchKey", std::nullopt},
      {"é", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(virtual_key(c.name), c.vk) << c.name;
}

}  // namespace
}  // namespace qb::win
