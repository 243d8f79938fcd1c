/*
 * Checks Windows argument quoting and the restart command line. A table pairs single arguments
 * with their expected quoted form, and the program is expected to be quoted, with the arguments
 * following in order. On Windows only, the system's CommandLineToArgvW must split the built line
 * back into the same arguments.
 */
#include <gtest/gtest.h>

#include "shell/links/command_line.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace skelvane::shell {
namespace {

struct QuoteCase {
  std::wstring in, out;
};

TEST(RestartCommandLine, QuotesByTheWindowsConvention) {
  // Backslashes stay literal except before a quote or before the added closing quote, where they
  // are doubled. So "C:\dir with space\" ends in two backslashes before the quote, while "end\"
  // needs no quotes and is unchanged.
  const std::vector<QuoteCase> cases = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"has space", L"\"has space\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\\b", L"a\\b"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"q\"", L"q\\\""},
      {L"back\\\\\"q", L"back\\\\\\\\\\\"q"},
      {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
      {L"end\\", L"end\\"},
      {L"skelvane://join/abc?x=1", L"skelvane://join/abc?x=1"},
  };
  // The input's size is streamed so a failure points to its row.
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << std::wstring(c.in).size();
}

TEST(RestartCommandLine, ProgramQuotedArgumentsInOrder) {
  // The program is quoted even without spaces, as "C:\s.exe" shows, and an empty list adds nothing
  // after it.
  EXPECT_EQ(restart_command_line(L"\\\\?\\C:\\Program Files\\Skelvane\\skelvane.exe", {}),
            L"\"\\\\?\\C:\\Program Files\\Skelvane\\skelvane.exe\"");
  EXPECT_EQ(restart_command_line(L"C:\\s.exe", {L"skelvane://x", L"two words", L""}),
            L"\"C:\\s.exe\" skelvane://x \"two words\" \"\"");
}

#ifdef _WIN32
// The system's own splitter must give back exactly the arguments we wrote.
TEST(RestartCommandLine, SystemSplitsItBackIntoTheSameArguments) {
  const std::vector<std::wstring> args = {
      L"plain", L"", L"has space", L"say \"hi\"", L"C:\\dir with space\\", L"back\\\\\"q", L"end\\", L"a\\\\b"};
  // The list covers an empty argument, embedded quotes and trailing backslashes, which are the
  // cases where quoting is easiest to get wrong.
  std::wstring line = restart_command_line(L"C:\\s.exe", args);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
  EXPECT_STREQ(argv[0], L"C:\\s.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << i;
  LocalFree(argv);
}
#endif

}  // namespace
}  // namespace skelvane::shell
