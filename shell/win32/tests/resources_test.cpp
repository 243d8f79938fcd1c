/*
 * Checks the resources linked into the running test executable: the icon group at six sizes, the
 * count in its directory, the fixed version block and product name, and the manifest identity.
 * Each test opens its own module through GetModuleHandleW(nullptr) or GetModuleFileNameW(nullptr),
 * so these resources must be built into the test binary.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvane/settings.h"

namespace {

// The icon group must hold all six sizes; asking for each exact size must
// give a bitmap of that size.
TEST(ExecutableResources, IconGroupHoldsAllSizes) {
  HMODULE self = GetModuleHandleW(nullptr);
  for (int size : {16, 24, 32, 48, 64, 256}) {
    // Flags 0 loads from the module at the requested width and height, and the checks below read
    // the size of the colour bitmap that comes back.
    HICON icon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << "size " << size << " error " << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, size);
    EXPECT_EQ(bm.bmHeight, size);
    // GetIconInfo hands back its own colour and mask bitmaps, which the caller deletes along with
    // the icon on every pass.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST(ExecutableResources, IconGroupHasSixEntries) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(data, nullptr);
  // GRPICONDIR: reserved, type, count.
  EXPECT_EQ(data[4] | (data[5] << 8), 6);
}

TEST(ExecutableResources, VersionBlockSaysProductVersion) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  // A size of 0 means there is no version resource, which the assertion above already rules out.
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The product version is split over two DWORDs of two 16-bit parts each; only the first three
  // parts are checked.
  EXPECT_EQ(HIWORD(fixed->dwProductVersionMS), 0);
  EXPECT_EQ(LOWORD(fixed->dwProductVersionMS), 8);
  EXPECT_EQ(HIWORD(fixed->dwProductVersionLS), 3);
  wchar_t* name = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductName", reinterpret_cast<void**>(&name), &len));
  EXPECT_STREQ(name, L"Skelvane");
}

// The manifest is made from the project version and the identifier setting.
TEST(ExecutableResources, ManifestCarriesTheProjectVersionAndIdentifier) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(self, found)));
  ASSERT_NE(data, nullptr);
  // The resource data is not null-terminated, so its length comes from SizeofResource.
  const std::string manifest(data, SizeofResource(self, found));
  const std::string identity =
      std::string("name=\"") + skelvane::settings::identifier + "\" version=\"" + skelvane::settings::version + ".0\"";
  EXPECT_NE(manifest.find(identity), std::string::npos) << manifest;
}

}  // namespace
