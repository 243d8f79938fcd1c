// Exit and restart of the Windows client as processes, with the page-less
// twin (win32_process_twin.cpp): the exit call's code becomes the process's exit
// code, and a restart starts the same executable anew with the same
// arguments once the old one has given up its single-instance guard.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/windows_text.h"
#include "shell/win32/tests/child_process.h"

namespace {

using Json = nlohmann::json;

std::wstring twin_path() { return skelvane::shell::win32::testing::sibling_executable(L"win32_process_twin.exe"); }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The twin with its standard output and error on one pipe.
struct Twin : skelvane::shell::win32::testing::ChildProcess {
  bool start(const std::wstring& arguments) { return ChildProcess::start(twin_path(), arguments); }
};

TEST(ProcessExit, ThePageCodeIsTheProcessExitCode) {
  struct Case {
    std::wstring code;
    DWORD expected;
  };
  const std::vector<Case> cases = {
      {L"3", 3u},
      {L"-1", 4294967295u},  // all 32 bits set
      {L"0", 0u},
      {L"-2147483648", 0x80000000u},
  };
  for (const auto& c : cases) {
    Twin twin;
    ASSERT_TRUE(twin.start(L" exit " + c.code)) << GetLastError();
    EXPECT_EQ(twin.wait(), c.expected) << skelvane::narrow(c.code);
    // The call was answered before the loop took the request.
    EXPECT_EQ(twin.all_output(), "reply null\n") << skelvane::narrow(c.code);
  }
}

TEST(ProcessExit, ACodeGivenAsTextIsRefusedAndTheClientRunsOn) {
  Twin twin;
  // The first value is the JSON string "3", the second the number 4.
  ASSERT_TRUE(twin.start(L" exit \\\"3\\\" 4")) << GetLastError();
  EXPECT_EQ(twin.wait(), 4u);
  EXPECT_EQ(twin.all_output(),
            "refused \"invalid args `code` for command `exit`: invalid type: string \\\"3\\\", expected i32\"\n"
            "reply null\n");
}

std::vector<Json> read_record(const std::wstring& path) {
  std::vector<Json> lines;
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

std::string without_extended_prefix(std::string path) {
  if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
  for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

TEST(ProcessRestart, StartsTheExecutableAnewWithTheSameArguments) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring record =
      std::wstring(temp) + L"skelvane-restart-" + std::to_wstring(GetCurrentProcessId()) + L".jsonl";
  DeleteFileW(record.c_str());

  // Written by hand in the system's convention: a quoted space, an empty
  // argument, escaped quotes and a trailing backslash inside quotes; last an
  // unpaired surrogate, which only a restart in UTF-16 keeps.
  const std::wstring lone = L"lone" + std::wstring(1, wchar_t(0xD800)) + L"half";
  const std::wstring line = L" restart \"" + record +
                            L"\" \"two words\" \"\" \"say \\\"hi\\\"\" \"C:\\dir with space\\\\\" skelvane://join/7 " +
                            lone;
  const std::vector<std::string> expected = {
      "restart",    skelvane::narrow(record), "two words",         "",
      "say \"hi\"", "C:\\dir with space\\",   "skelvane://join/7", "lone\uFFFDhalf"};
  Twin twin;
  ASSERT_TRUE(twin.start(line)) << GetLastError();
  // Neither the restart request's code nor the later exit call's.
  EXPECT_EQ(twin.wait(), 0u);

  // Waits for the restarted run's line; the guard only ends a run that never comes.
  std::vector<Json> runs = read_record(record);
  for (const ULONGLONG deadline = GetTickCount64() + skelvane::shell::win32::testing::kChildGuardMs;
       runs.size() < 2 && GetTickCount64() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runs = read_record(record);
  }
  ASSERT_EQ(runs.size(), 2u) << "the restarted process did not start";
  EXPECT_EQ(runs[0]["arguments"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(runs[1]["arguments"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(runs[1]["units"], runs[0]["units"]);
  EXPECT_EQ(runs[1]["units"].back(), Json(std::vector<unsigned>(lone.begin(), lone.end())));
  EXPECT_EQ(runs[0]["role"], "first");
  // The old process gave up its guard first, so the new one is not handed over.
  EXPECT_EQ(runs[1]["role"], "first");
  EXPECT_EQ(without_extended_prefix(runs[1]["module"]), without_extended_prefix(runs[0]["module"]));
  EXPECT_NE(runs[1]["pid"], runs[0]["pid"]);

  HANDLE second = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                              runs[1]["pid"].get<DWORD>());
  if (second) {
    if (WaitForSingleObject(second, skelvane::shell::win32::testing::kChildGuardMs) != WAIT_OBJECT_0)
      TerminateProcess(second, 1);
    DWORD code = 0;
    GetExitCodeProcess(second, &code);
    EXPECT_EQ(code, 6u);
    CloseHandle(second);
  }
  // The new process writes to the standard handles it inherited: the restart
  // and exit answers of the first run, the exit answer of the second.
  EXPECT_EQ(count_of(twin.all_output(), "reply null\n"), 3u) << twin.output;
  DeleteFileW(record.c_str());
}

}  // namespace
