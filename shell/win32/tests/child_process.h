// A test's child process with its standard output and error on one pipe. The
// pipe's write end is inheritable, so a process the child starts may hold it
// as well: all_output() waits for every holder.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

namespace skelvane::shell::win32::testing {

// The executable of that name in the running test's own folder.
inline std::wstring sibling_executable(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

struct ChildProcess {
  PROCESS_INFORMATION pi{};
  HANDLE read_end = nullptr;
  std::string output;
  std::thread reader;

  // `arguments` follows the quoted path on the command line, so it starts with a space.
  bool start(const std::wstring& path, const std::wstring& arguments, const wchar_t* directory = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    std::wstring command = L"\"" + path + L"\"" + arguments;
    bool started =
        CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &si, &pi) != 0;
    CloseHandle(write_end);
    if (!started) return false;
    reader = std::thread([this] {
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
    });
    return true;
  }

  // The exit code; a child still running after the guard time is ended.
  DWORD wait(DWORD guard_ms = 60000) {
    if (WaitForSingleObject(pi.hProcess, guard_ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    return exit_code();
  }

  // Keeps this thread's messages flowing while the child runs, as a running
  // instance's loop would; the wait is bounded only as a guard.
  DWORD wait_pumping(DWORD guard_ms = 120000) {
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, guard_ms, QS_ALLINPUT);
      if (r != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    return exit_code();
  }

  // Waits for the end, then for every holder of the pipe.
  DWORD finish() {
    DWORD code = exit_code();
    all_output();
    return code;
  }

  const std::string& all_output() {
    if (reader.joinable()) reader.join();
    if (read_end) CloseHandle(read_end);
    read_end = nullptr;
    return output;
  }

  ~ChildProcess() {
    all_output();
    close_process();
  }

 private:
  DWORD exit_code() {
    if (!pi.hProcess) return code_;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code_);
    close_process();
    return code_;
  }
  void close_process() {
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    pi.hProcess = pi.hThread = nullptr;
  }
  DWORD code_ = 0;
};

}  // namespace skelvane::shell::win32::testing
