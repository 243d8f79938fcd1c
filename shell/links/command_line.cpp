/*
 * Implements the Windows argument convention both ways. A single template, `quote`, serves the
 * wide and narrow quoting entry points, and `restart_command_line` joins quoted arguments behind a
 * quoted program. `split_command_line` reverses the convention: the program part follows simpler
 * rules than the arguments after it, so a line built by `restart_command_line` splits back into
 * the same program and arguments.
 */
#include "shell/links/command_line.h"

#include <algorithm>

namespace skelvane::shell {
namespace {

// Only space and tab separate arguments; other whitespace such as a newline stays inside an
// argument.
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

template <class Char>
std::basic_string<Char> quote(std::basic_string_view<Char> argument, std::basic_string_view<Char> also_quoted) {
  const auto special = [also_quoted](Char c) {
    return c == Char(' ') || c == Char('\t') || also_quoted.find(c) != also_quoted.npos;
  };
  // An empty argument is enclosed too, so it becomes "" and still counts as one argument when
  // split.
  const bool enclose = argument.empty() || std::any_of(argument.begin(), argument.end(), special);
  std::basic_string<Char> out;
  if (enclose) out += Char('"');
  size_t backslashes = 0;
  for (Char c : argument) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    // Before a quote, each pending backslash is doubled and one more escapes the quote itself;
    // e.g. a\" (a, backslash, quote) gives a\\\".
    if (c == Char('"')) backslashes = backslashes * 2 + 1;
    out.append(backslashes, Char('\\'));
    backslashes = 0;
    out += c;
  }
  out.append(enclose ? backslashes * 2 : backslashes, Char('\\'));
  if (enclose) out += Char('"');
  return out;
}

}  // namespace

std::wstring quote_windows_argument(std::wstring_view argument, std::wstring_view also_quoted) {
  return quote(argument, also_quoted);
}

std::string quote_windows_argument(std::string_view argument, std::string_view also_quoted) {
  return quote(argument, also_quoted);
}

std::wstring restart_command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program is quoted without escaping, which matches how the program part is read back when
  // splitting.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : arguments) {
    line += L' ';
    line += quote_windows_argument(a);
  }
  return line;
}

std::vector<std::wstring> split_command_line(std::wstring_view line, std::wstring_view executable_path) {
  std::vector<std::wstring> out;
  if (line.empty()) {
    out.emplace_back(executable_path);
    return out;
  }
  size_t i = 0;
  const size_t n = line.size();

  // The program: no escapes, quotes only switch blanks off.
  std::wstring program;
  bool quoted = false;
  for (; i < n; ++i) {
    wchar_t c = line[i];
    if (c == L'"') {
      quoted = !quoted;
    } else if (is_blank(c) && !quoted) {
      break;
    } else {
      program.push_back(c);
    }
  }
  out.push_back(std::move(program));

  while (true) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    quoted = false;
    while (i < n) {
      wchar_t c = line[i];
      if (c == L'\\') {
        size_t run = 0;
        while (i < n && line[i] == L'\\') {
          ++run;
          ++i;
        }
        // Before a quote, half the run stays as backslashes and an odd run also makes the quote
        // literal; e.g. three backslashes then a quote give one backslash and a quote.
        if (i < n && line[i] == L'"') {
          arg.append(run / 2, L'\\');
          if (run % 2 == 1) {
            arg.push_back(L'"');
            ++i;
          }
          // An even run leaves the quote to the next round, where it opens
          // or closes a quoted part.
        } else {
          // Backslashes not followed by a quote are kept exactly as written.
          arg.append(run, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // Inside a quoted part, two quotes in a row give one literal quote, and the argument stays
        // quoted.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg.push_back(L'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (is_blank(c) && !quoted) break;
      arg.push_back(c);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace skelvane::shell
