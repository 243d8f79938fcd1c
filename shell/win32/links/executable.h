// The running executable: its path, taken once, and starting it anew.
#pragma once

#include <string>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::shell::win32 {

// The executable's final path in the extended-length form ("\\?\C:\..."),
// links resolved. Worked out on the first call (the start calls it before
// anything else) and the same answer, path or error, ever after: a file
// renamed or replaced later does not change it.
Result<std::wstring> current_executable_path();

// Starts `program` with the arguments exactly as given (UTF-16, so an
// unpaired surrogate survives), inheriting handles, environment and working
// directory; does not wait. Errors: "<system message> (os error N)".
Result<void> start_process_wide(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace skelvane::shell::win32
