// The resources every Windows build of the program carries, read back from this
// test's own executable, which links the same resource object.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "platform/windows/win.h"

namespace {

#pragma pack(push, 2)
struct IconDirEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct IconDir {
  WORD reserved, type, count;
  IconDirEntry entries[1];
};
#pragma pack(pop)

std::string resource_bytes(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  return data ? std::string(data, SizeofResource(nullptr, found)) : std::string();
}

std::wstring version_value(const std::vector<BYTE>& record, const wchar_t* name) {
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  wchar_t* text = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(record.data(), path.c_str(), reinterpret_cast<void**>(&text), &size))
    return {};
  return std::wstring(text, size ? size - 1 : 0);
}

std::wstring wide(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

TEST(WinResources, OneIconGroupOfSixSizesInFullColour) {
  const std::string group = resource_bytes(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_GE(group.size(), sizeof(IconDir));
  const auto* dir = reinterpret_cast<const IconDir*>(group.data());
  ASSERT_EQ(dir->count, 6);
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    const IconDirEntry& e = dir->entries[i];
    EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
    EXPECT_EQ(e.bits, 32) << sizes[i];
    const std::string image = resource_bytes(MAKEINTRESOURCEW(e.id), RT_ICON);
    EXPECT_EQ(image.size(), e.bytes) << sizes[i];
    // The largest is kept as PNG, the others as bitmaps.
    EXPECT_EQ(image.rfind("\x89PNG", 0) == 0, sizes[i] == 256) << sizes[i];
  }
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr);
  DestroyIcon(icon);
}

// The icon drawn at size x size onto black, as 32-bit pixels.
std::vector<unsigned char> pixels_of(HICON icon, int size) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  std::memset(bits, 0, static_cast<std::size_t>(size) * size * 4);
  DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  GdiFlush();
  const auto* p = static_cast<const unsigned char*>(bits);
  std::vector<unsigned char> out(p, p + static_cast<std::size_t>(size) * size * 4);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return out;
}

TEST(WinResources, TrayIconIsTheProgramsOwnIconGroup) {
  qb::win::WinLoop loop;
  loop.start();
  qb::win::WinTray tray(loop);
  // No picture file: the program's icon, not the system's generic one.
  ASSERT_TRUE(tray.create("main", "", "tip", {}, false, {}));
  const HICON shown = tray.icon_data().hIcon;
  ASSERT_NE(shown, nullptr);
  const int size = GetSystemMetrics(SM_CXSMICON);
  HICON own = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(pixels_of(shown, size), pixels_of(own, size));
  EXPECT_NE(pixels_of(shown, size), pixels_of(LoadIconW(nullptr, IDI_APPLICATION), size));
  DestroyIcon(own);
  tray.remove();
}

TEST(WinResources, VersionRecordNamesTheProductAndItsVersion) {
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> record(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe, 0, size, record.data()));
  EXPECT_EQ(version_value(record, L"ProductName"), wide(qb::config::PRODUCT_NAME));
  EXPECT_EQ(version_value(record, L"FileDescription"), wide(qb::config::PRODUCT_NAME));
  EXPECT_EQ(version_value(record, L"FileVersion"), wide(qb::config::APP_VERSION));
  EXPECT_EQ(version_value(record, L"ProductVersion"), wide(qb::config::APP_VERSION));
  EXPECT_FALSE(version_value(record, L"CompanyName").empty());

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, qb::config::APP_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST(WinResources, ManifestAsksForCommonControlsSixAndPerMonitorDpi) {
  const std::string manifest = resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm<"), std::string::npos);
}

}  // namespace
