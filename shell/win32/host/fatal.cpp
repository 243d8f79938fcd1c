/*
 * Writes a fatal-stop report to standard error and ends the process, naming the thread by the name
 * set_thread_name keeps per thread. With SKELVANE_WIN32_CONFIG_FATAL, the report header is written
 * here and the message goes to config::fatal_stop. Otherwise the header and the message are both
 * written and the process fails fast.
 */
#include "shell/win32/host/fatal.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/host/text.h"

#ifdef SKELVANE_WIN32_CONFIG_FATAL
#include "config/fatal.h"
#endif

namespace skelvane::shell::win32 {

namespace {

thread_local std::wstring t_thread_name;

void write_stderr(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // When there is no standard error handle, nothing is written, but the stop still happens.
  if (!err || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void set_thread_name(const wchar_t* name) {
  t_thread_name = name;
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once per process. Where SetThreadDescription is missing, only the name used in
  // reports is kept.
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), name);
}

void fatal_stop_here(std::string_view message, std::source_location where) {
  std::string report = "thread '";
  report += t_thread_name.empty() ? std::string("<unnamed>") : narrow(t_thread_name);
  report += "' (" + std::to_string(GetCurrentThreadId()) + ") stopped at ";
  report += where.file_name();
  report += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n";
#ifdef SKELVANE_WIN32_CONFIG_FATAL
  write_stderr(report);
  config::fatal_stop(message);
#else
  report.append(message);
  report += "\n";
  write_stderr(report);
  // FAST_FAIL_FATAL_APP_EXIT; the compiler has no __fastfail intrinsic.
  __asm__ volatile("int $0x29" : : "c"(7) : "memory");
  // Reached only if the fail-fast interrupt returns, and ends the process with the code the header
  // names.
  TerminateProcess(GetCurrentProcess(), 0xC0000409u);
  __builtin_unreachable();
#endif
}

}  // namespace skelvane::shell::win32
