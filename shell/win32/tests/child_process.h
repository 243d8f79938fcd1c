// A test's child process with its standard output and error on one pipe. The
// pipe's write end is inheritable, so a process the child starts may hold it
// as well, and may outlive it: under Wine the desktop process that a child's
// first window starts keeps a copy of the child's standard error for as long
// as it runs. So the output is read until the child has ended, then what the
// pipe still holds, never until every holder is gone; a test that wants the
// output of a process the child started waits for that process first.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace skelvane::shell::win32::testing {

// How long a test waits for a child before it gives up on it. Only a guard
// against a hang: every wait ends as soon as the child does, and the children
// run under Wine on machines that may be running a whole parallel suite.
inline constexpr DWORD kChildGuardMs = 300000;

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
  std::atomic<bool> ended = false;  // the child has ended: the reader stops once the pipe is empty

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
    // Wine now and then fails a process start with ERROR_INTERNAL_ERROR when
    // the machine is busy; a second try starts it.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      started =
          CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &si, &pi) != 0;
      if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    CloseHandle(write_end);
    if (!started) return false;
    reader = std::thread([this] {
      char buffer[4096];
      for (;;) {
        // Read before the look: all the child wrote before its end is seen by it.
        const bool last = ended;
        DWORD available = 0;
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) break;  // no writer left
        if (available == 0) {
          if (last) break;
          Sleep(5);
          continue;
        }
        DWORD n = 0;
        if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
        output.append(buffer, n);
      }
    });
    return true;
  }

  // The exit code; a child still running after the guard time is ended.
  DWORD wait(DWORD guard_ms = kChildGuardMs) {
    if (WaitForSingleObject(pi.hProcess, guard_ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    return exit_code();
  }

  // Keeps this thread's messages flowing while the child runs, as a running
  // instance's loop would; the wait is bounded only as a guard.
  DWORD wait_pumping(DWORD guard_ms = kChildGuardMs) {
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, guard_ms, QS_ALLINPUT);
      if (r != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    return exit_code();
  }

  // Waits for the end, then takes the rest of the output.
  DWORD finish() {
    DWORD code = exit_code();
    all_output();
    return code;
  }

  // The output, once the child has ended (a child still running after the
  // guard time is ended).
  const std::string& all_output() {
    if (pi.hProcess && WaitForSingleObject(pi.hProcess, kChildGuardMs) != WAIT_OBJECT_0)
      TerminateProcess(pi.hProcess, 1);
    ended = true;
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
