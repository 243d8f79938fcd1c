// The shell's own handling of files dragged onto a window: an OLE drop target
// that tells the window's owner of the drag (the paths, and where the pointer
// is in physical pixels of the window's client area) and takes the drop
// itself, so the web view below never sees a file it could navigate to.
// Drags that carry no files are refused.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "shell/core/window_host.h"

namespace skelvane::shell::win32 {

class DropTarget final : public IDropTarget {
 public:
  using Report = std::function<void(const WindowEvent&)>;
  // `window`: the top-level window whose client area positions are measured in.
  DropTarget(HWND window, Report report) : window_(window), report_(std::move(report)) {}

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // IDropTarget.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

 private:
  PhysicalPosition client_position(POINTL screen) const;

  std::atomic<ULONG> references_{1};
  HWND window_;
  Report report_;
  bool files_ = false;  // the drag under way carries files
};

// The paths of the files a data object carries (CF_HDROP); empty when none.
std::vector<std::string> dropped_paths(IDataObject* data);

// Registers `target` for `window` and every window below it (the web view's
// host and the engine's windows in this process), in place of their own.
// Call again once the engine has made its windows. Returns how many windows
// took it.
int attach_drop_target(HWND window, IDropTarget* target);
// Revokes the registrations of attach_drop_target.
void detach_drop_target(HWND window);

}  // namespace skelvane::shell::win32
