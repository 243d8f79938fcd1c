// How the executable's path is written into the URL-scheme registration.
#pragma once

#include <string>
#include <string_view>

namespace skelvane::shell {

// The final path in extended-length form ("\\?\C:\..."), as the system gives
// it, to the text written into the keys: without "\\?\" only when the rest is
// a drive path that means the same without it; unpaired surrogates become
// U+FFFD.
std::string exe_path_text(std::u16string_view extended_path);

// The open command of a scheme: "<path>" "%1".
std::string scheme_open_command(std::string_view exe_path_text);

}  // namespace skelvane::shell
