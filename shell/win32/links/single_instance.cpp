// Windows form of the single instance: a named mutex decides who is first;
// the first owns an invisible zero-size window that later launches find by
// class and title and send their launch to in one WM_COPYDATA message.
#include "shell/links/single_instance.h"

#include <windows.h>

#include "platform/common/windows_text.h"

namespace skelvane::shell {
namespace {

constexpr DWORD kInstanceExStyle = 0x080800A0;   // no-activate, layered, tool window, transparent
constexpr LONG_PTR kInstanceStyle = 0x90000000;  // popup, visible

// Owned by the instance window: passed in as its creation parameter, kept in GWLP_USERDATA from
// WM_CREATE on, and deleted at WM_DESTROY.
struct InstanceWindowRecord {
  std::function<void(SecondLaunch)> handler;
};

LRESULT CALLBACK instance_window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      delete reinterpret_cast<InstanceWindowRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      // Cleared so that any later message sees null rather than the deleted record.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* record = reinterpret_cast<InstanceWindowRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      // Every WM_COPYDATA is answered with 1, even when there is no record or decode_second_launch
      // rejects the form. Only a decoded launch reaches the handler, on the window's own thread.
      if (!data || !record) return 1;
      std::string_view payload;
      // A null lpData gives an empty payload; otherwise the payload is exactly cbData bytes, with
      // no terminator assumed.
      if (data->lpData) payload = std::string_view(static_cast<const char*>(data->lpData), data->cbData);
      if (auto launch = decode_second_launch(data->dwData, payload)) record->handler(std::move(*launch));
      return 1;
    }
    default: return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

class WindowsGuard final : public InstanceGuard {
 public:
  WindowsGuard(HANDLE mutex, HWND window) : mutex_(mutex), window_(window) {}
  ~WindowsGuard() override { release(); }
  // Each handle is nulled once released, so an explicit release followed by the destructor does
  // nothing the second time. Closing the mutex lets the next launch create it anew and become
  // first. DestroyWindow must run on the window's thread, and it deletes the record through
  // WM_DESTROY.
  void release() override {
    if (mutex_) {
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
      mutex_ = nullptr;
    }
    if (window_) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
  }

 private:
  HANDLE mutex_;
  HWND window_;
};

}  // namespace

InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                    std::function<void(SecondLaunch)> on_second_launch, MainThreadRunner) {
  const std::wstring id = widen(app_id);
  // For app_id com.skelvane.sitest, the names are com.skelvane.sitest-sim, com.skelvane.sitest-sic
  // and com.skelvane.sitest-siw.
  const std::wstring mutex_name = id + L"-sim", class_name = id + L"-sic", window_name = id + L"-siw";
  InstanceStart start;

  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  // CreateMutexW still returns a handle when the name exists, but without ownership. The last
  // error is read straight after the call and is what tells a later launch from the first.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HWND running = FindWindowW(class_name.c_str(), window_name.c_str());
    // The first instance takes the mutex before it makes its window, so it may not have the window
    // yet, or may have failed to make it.
    if (!running) {
      // The mutex handle stays open, not owned, until this process ends.
      start.role = InstanceRole::Ordinary;
      return start;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(running, &pid);
    // Lets that process set the foreground window.
    if (pid != 0) AllowSetForegroundWindow(pid);
    std::string payload = encode_second_launch(this_launch.working_directory, this_launch.arguments);
    COPYDATASTRUCT data{};
    data.dwData = kSecondLaunchForm;
    data.cbData = static_cast<DWORD>(payload.size());
    // The payload string must outlive the send, because WM_COPYDATA hands the receiver a copy
    // while the call blocks.
    data.lpData = payload.data();
    // Taken, not taken in time or gone: the launch ends the same way and never
    // learns which.
    SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kSecondLaunchTimeoutMs,
                        nullptr);
    start.role = InstanceRole::HandedOver;
    return start;
  }

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;  // 80
  wc.lpfnWndProc = instance_window_procedure;
  wc.hInstance = module;
  wc.lpszClassName = class_name.c_str();
  // Its result is not checked; the window creation below is what decides.
  RegisterClassExW(&wc);
  auto* record = new InstanceWindowRecord{std::move(on_second_launch)};
  // Created with no style and at zero size; the popup and visible bits are set just after.
  HWND window = CreateWindowExW(kInstanceExStyle, class_name.c_str(), window_name.c_str(), 0, 0, 0, 0, 0, nullptr,
                                nullptr, module, record);
  if (window) {
    SetWindowLongPtrW(window, GWL_STYLE, kInstanceStyle);
  } else {
    // Without a window, nothing else would delete the record. The process is still first and holds
    // the mutex, but it can receive no launch.
    delete record;
  }
  start.role = InstanceRole::First;
  // The guard may hold a null window, or a null mutex if CreateMutexW failed; release skips
  // whichever is null.
  start.guard = std::make_unique<WindowsGuard>(mutex, window);
  return start;
}

}  // namespace skelvane::shell
