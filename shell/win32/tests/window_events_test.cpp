// Window events of the Windows host against real windows (under Wine in CI):
// files dragged onto a window through its drop target, the app theme
// setting, the caption press of a drag, and the monitor's work area.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "shell/core/app.h"
#include "shell/win32/host/drop_target.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/native_window.h"
#include "shell/win32/tests/blank_engine.h"
#include "platform/common/windows_text.h"

namespace skelvane::shell::win32 {
namespace {

// A data object as a file manager offers it: CF_HDROP with the paths, or
// only text.
class FileData final : public IDataObject {
 public:
  // An empty path list stands for a text-only drag: the object then offers no CF_HDROP.
  explicit FileData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Only IUnknown and IDataObject are answered, both with this same object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed values because the object lives on the test's stack and COM never frees
  // it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // Every other format is refused, and so is an empty list. This refusal is what the drop target
    // sees for a drag without files.
    if (format->cfFormat != CF_HDROP || paths_.empty()) return DV_E_FORMATETC;
    std::wstring list;
    // The CF_HDROP list holds each path followed by a NUL, then one more NUL to end the list;
    // {"a","b"} gives "a\0b\0\0", five wide characters.
    for (const auto& p : paths_) list += p + L'\0';
    list += L'\0';
    // The block is a DROPFILES header with the list directly after it. Zero-filling leaves the
    // point and the non-client flag at zero.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the offset from the header's start to the list, and fWide marks the list as
    // UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // A null pUnkForRelease hands the HGLOBAL to the receiver, which frees it through
    // ReleaseStgMedium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // This gives the same answer as GetData, so a probe and a fetch always agree.
    return format->cfFormat == CF_HDROP && !paths_.empty() ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> paths_;
};

class Win32WindowEvents : public ::testing::Test {
 protected:
  // The engine is declared before the host, so it is built first and the host may hold its
  // address. The app is built last, over the host.
  Win32WindowEvents()
      : host(create_event_loop(EventLoopAttributes{}), HostSettings{L"com.skelvane.desktop", &engine}), app(host) {
    // Marks the web view runtime as installed before any window is built.
    host.webview_state().runtime_installed = true;
    app.set_window_event_listener([this](const WindowEvent& e) {
      // The listener keeps only the kinds of event under test, so that the exact counts checked in
      // the tests hold.
      if (e.kind != WindowEventKind::Resized && e.kind != WindowEventKind::Moved &&
          e.kind != WindowEventKind::Focused && e.kind != WindowEventKind::Blurred &&
          e.kind != WindowEventKind::WindowCreated && e.kind != WindowEventKind::WebviewCreated)
        events.push_back(e);
    });
  }
  // Windows are destroyed while the app and host still exist; a failed destroy is ignored.
  ~Win32WindowEvents() override {
    for (const auto& w : app.windows()) (void)app.window_op(w.window_label, WindowOp::of(WindowOpKind::Destroy));
  }
  // Builds a frameless 640x400 window at (100, 80) and returns the host's HWND for it.
  // drop_handling maps to drag_drop_enabled.
  HWND make(const std::string& label, bool drop_handling = true) {
    WindowDescription d;
    d.label = label;
    d.inner_size = LogicalSize{640, 400};
    d.position = LogicalPosition{100, 80};
    d.decorations = false;
    d.drag_drop_enabled = drop_handling;
    EXPECT_TRUE(app.build_webview_window(d).ok());
    return host.native_window(label);
  }

  // Its web view has a window of its own, so the test sees the drop target
  // replace what a child window had.
  BlankEngine engine;
  // Member order is construction order: engine, host, app, then events.
  Win32Host host;
  Application app;
  std::vector<WindowEvent> events;
};

TEST_F(Win32WindowEvents, DraggedFilesAreReportedAndTheDropIsTheShells) {
  HWND hwnd = make("main");
  ASSERT_NE(hwnd, nullptr);
  IDropTarget* target = host.drop_target("main");
  ASSERT_NE(target, nullptr);
  // Registered on the window and on the engine's window below it, in place of theirs.
  DropTarget probe(hwnd, [](const WindowEvent&) {});
  // ALREADYREGISTERED on both windows proves the host's target holds each of them; the probe
  // itself never gets registered.
  EXPECT_EQ(RegisterDragDrop(hwnd, &probe), DRAGDROP_E_ALREADYREGISTERED);
  ASSERT_NE(engine.child, nullptr);
  EXPECT_EQ(RegisterDragDrop(engine.child, &probe), DRAGDROP_E_ALREADYREGISTERED);

  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // One path holds a non-ASCII character, to check the conversion from UTF-16 to UTF-8. The
  // expected paths give its UTF-8 bytes.
  const std::wstring unusual = L"C:\\users\\p\\" + std::wstring(1, wchar_t(0x65E5)) + L" map.png";
  FileData files({L"C:\\users\\p\\save.dat", unusual});
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // Points are given in screen coordinates. The events report them relative to the client origin,
  // so origin+(10, 20) is reported as (10, 20).
  ASSERT_EQ(target->DragEnter(&files, MK_LBUTTON, POINTL{origin.x + 10, origin.y + 20}, &effect), S_OK);
  // Copy and move are both offered, and the target narrows the effect to copy alone.
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
  effect = DROPEFFECT_COPY;
  // A DragOver event carries only its position: its expected path list is empty.
  target->DragOver(MK_LBUTTON, POINTL{origin.x + 11, origin.y + 25}, &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
  target->Drop(&files, 0, POINTL{origin.x + 12, origin.y + 30}, &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));

  // A drag without files is refused and reported not at all; a drag of files
  // that leaves again ends with the leave.
  FileData text({});
  effect = DROPEFFECT_COPY;
  // A drag without files gets DROPEFFECT_NONE on enter and on over, and it adds no event.
  target->DragEnter(&text, MK_LBUTTON, POINTL{origin.x, origin.y}, &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  target->DragOver(MK_LBUTTON, POINTL{origin.x + 1, origin.y}, &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  // The leave after a refused enter is not reported either; only the later drag of files produces
  // a DragLeft.
  target->DragLeave();
  target->DragEnter(&files, MK_LBUTTON, POINTL{origin.x + 5, origin.y + 5}, &effect);
  // A leave is reported with no paths and a position of (0, 0).
  target->DragLeave();

  const std::vector<std::string> paths = {"C:\\users\\p\\save.dat", "C:\\users\\p\\\xE6\x97\xA5 map.png"};
  // Five events in all: enter, over and drop from the first drag, then enter and leave from the
  // last.
  ASSERT_EQ(events.size(), 5u);
  struct Expected {
    WindowEventKind kind;
    std::vector<std::string> paths;
    PhysicalPosition position;
  } expected[] = {
      {WindowEventKind::DragEntered, paths, {10, 20}}, {WindowEventKind::DragMoved, {}, {11, 25}},
      {WindowEventKind::DragDropped, paths, {12, 30}}, {WindowEventKind::DragEntered, paths, {5, 5}},
      {WindowEventKind::DragLeft, {}, {0, 0}},
  };
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].label, "main") << i;
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].paths, expected[i].paths) << i;
    EXPECT_EQ(events[i].position.x, expected[i].position.x) << i;
    EXPECT_EQ(events[i].position.y, expected[i].position.y) << i;
  }
}

// With drag_drop_enabled false the host keeps no target, so the window is free and a first
// registration returns S_OK.
TEST_F(Win32WindowEvents, WithoutDropHandlingTheWindowKeepsNoDropTarget) {
  HWND hwnd = make("game", false);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(host.drop_target("game"), nullptr);
  // RegisterDragDrop needs OLE initialised on the calling thread.
  OleInitialize(nullptr);
  DropTarget probe(hwnd, [](const WindowEvent&) {});
  EXPECT_EQ(RegisterDragDrop(hwnd, &probe), S_OK);
  // Revoked so that the fixture's teardown finds the window as the host left it.
  RevokeDragDrop(hwnd);
}

TEST_F(Win32WindowEvents, ThemeFollowsTheAppModeSetting) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                            nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set_light = [&](DWORD light) {
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light), sizeof light);
  };
  // The setting is light when the window is built, so the first reported change is to dark.
  set_light(1);
  HWND hwnd = make("main");
  auto changed = [&] { SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet")); };
  set_light(0);
  // The value has changed, but a notice about another setting is ignored, so no event exists yet.
  SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));  // another setting
  EXPECT_TRUE(events.empty());
  changed();
  // The second notice finds the same mode and reports nothing, so only real changes become events.
  changed();  // no change the second time
  set_light(1);
  changed();
  // The value is removed before the assertions, because an ASSERT that fails returns early and
  // would leave it set.
  RegDeleteValueW(key, L"AppsUseLightTheme");
  RegCloseKey(key);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, WindowEventKind::ThemeChanged);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_TRUE(events[0].dark);
  EXPECT_EQ(events[1].kind, WindowEventKind::ThemeChanged);
  EXPECT_FALSE(events[1].dark);
}

TEST_F(Win32WindowEvents, StartDraggingPressesTheCaptionWhereThePointerIs) {
  HWND hwnd = make("main");
  // The position is read back because the system may place the cursor elsewhere than asked.
  ASSERT_TRUE(SetCursorPos(321, 234));
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  ASSERT_TRUE(app.window_op("main", WindowOp::of(WindowOpKind::StartDragging)).ok());
  MSG msg{};
  // The filter takes only WM_NCLBUTTONDOWN from this window's queue, proving StartDragging posted
  // the press to hwnd.
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(msg.wParam, WPARAM(HTCAPTION));
  // lParam packs the cursor's screen x and y into its low and high words.
  EXPECT_EQ(msg.lParam, LPARAM(MAKELPARAM(cursor.x, cursor.y)));
}

// The second call passes a monitor-info reader that always fails; the result is then the whole
// monitor rectangle rather than its work area.
TEST(MonitorWorkArea, IsTheWholeMonitorWhenItsInformationCannotBeRead) {
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  EXPECT_EQ(monitor_work_area(primary),
            (PixelRect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom}));
  auto failing = [](HMONITOR, LPMONITORINFO) -> BOOL { return FALSE; };
  EXPECT_EQ(monitor_work_area(primary, failing),
            (PixelRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom}));
}

}  // namespace
}  // namespace skelvane::shell::win32
