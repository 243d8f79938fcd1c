/*
 * Implements the shell's drop target and its registration. The four IDropTarget callbacks turn an
 * OLE drag into DragEntered, DragMoved, DragLeft and DragDropped window events for the report
 * function, with positions converted to the window's client area. DragEnter and Drop both read
 * their file list through dropped_paths. `files_` carries, from DragEnter to the later callbacks,
 * whether the drag holds files, since DragOver and DragLeave get no data object.
 * attach_drop_target registers one target on a window and on each window below it, and
 * detach_drop_target revokes those registrations.
 */
#include "shell/win32/host/drop_target.h"

#include <shellapi.h>

#include "platform/common/windows_text.h"

namespace skelvane::shell::win32 {

// Answers only for IUnknown and IDropTarget, and each success adds a reference that the caller
// must release.
HRESULT DropTarget::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG DropTarget::Release() {
  // The count starts at one, and the object deletes itself when the last reference goes.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

PhysicalPosition DropTarget::client_position(POINTL screen) const {
  // The process is DPI-aware: screen and client points are physical pixels.
  POINT p{screen.x, screen.y};
  ScreenToClient(window_, &p);
  return PhysicalPosition{static_cast<double>(p.x), static_cast<double>(p.y)};
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  std::vector<std::string> paths = dropped_paths(data);
  // The flag is kept for DragOver and DragLeave, which receive no data object, so a drag without
  // files is refused for its whole course and reports no event.
  files_ = !paths.empty();
  if (effect) *effect = files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (!files_) return S_OK;
  WindowEvent e{WindowEventKind::DragEntered, {}, 0, 0, 1.0};
  e.paths = std::move(paths);
  e.position = client_position(point);
  report_(e);
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  if (effect) *effect = files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (!files_) return S_OK;
  WindowEvent e{WindowEventKind::DragMoved, {}, 0, 0, 1.0};
  e.position = client_position(point);
  report_(e);
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  if (files_) report_(WindowEvent{WindowEventKind::DragLeft, {}, 0, 0, 1.0});
  files_ = false;
  return S_OK;
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  std::vector<std::string> paths = dropped_paths(data);
  // Drop ends the drag, so the flag is cleared even when nothing is reported.
  files_ = false;
  if (effect) *effect = paths.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
  if (paths.empty()) return S_OK;
  WindowEvent e{WindowEventKind::DragDropped, {}, 0, 0, 1.0};
  e.paths = std::move(paths);
  e.position = client_position(point);
  report_(e);
  return S_OK;
}

std::vector<std::string> dropped_paths(IDataObject* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
      // An index of 0xFFFFFFFF makes DragQueryFileW return the file count. A null buffer returns a
      // path's length without its terminator, so each buffer gets one extra slot and is then cut
      // to the length that was copied.
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        const UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(got);
        if (!path.empty()) paths.push_back(narrow(path));
      }
      GlobalUnlock(medium.hGlobal);
    }
  }
  // Frees the medium that GetData filled in, once the lock on it has been released.
  ReleaseStgMedium(&medium);
  return paths;
}

namespace {

struct Attach {
  IDropTarget* target;
  int registered = 0;
};

bool register_on(HWND window, IDropTarget* target) {
  // Revoking first lets the registration replace whatever target the window had, including one
  // from an earlier call here.
  RevokeDragDrop(window);
  return SUCCEEDED(RegisterDragDrop(window, target));
}

}  // namespace

int attach_drop_target(HWND window, IDropTarget* target) {
  // Drag and drop needs OLE on this thread; a second call only counts up.
  if (FAILED(OleInitialize(nullptr))) return 0;
  Attach attach{target};
  // The bool adds 0 or 1, so `registered` ends as the number of windows that took the target.
  attach.registered += register_on(window, target);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* a = reinterpret_cast<Attach*>(data);
        a->registered += register_on(child, a->target);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&attach));
  return attach.registered;
}

void detach_drop_target(HWND window) {
  // Revokes on the parent and on every window below it, matching what attach_drop_target
  // registered.
  RevokeDragDrop(window);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM) -> BOOL {
        RevokeDragDrop(child);
        return TRUE;
      },
      0);
}

}  // namespace skelvane::shell::win32
