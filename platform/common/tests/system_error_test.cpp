#include <gtest/gtest.h>

#include <cerrno>

#include "platform/common/system_error.h"

namespace skelvane {
namespace {

TEST(SystemError, MessageThenDecimalCode) {
  const std::string missing = os_error_text(ENOENT);
  EXPECT_TRUE(missing.ends_with(" (os error " + std::to_string(ENOENT) + ")")) << missing;
  EXPECT_GT(missing.size(), std::string(" (os error 2)").size()) << missing;  // a message comes first
  // Another category keeps its own message and code.
  const auto generic = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(os_error_text(generic), generic.message() + " (os error " + std::to_string(generic.value()) + ")");
}

}  // namespace
}  // namespace skelvane
