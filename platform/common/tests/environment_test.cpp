// The environment read by one rule on both builds: unset, empty and
// ill-formed values are all none.
#include "platform/common/environment.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <string>

namespace skelvane {
namespace {

// Sets a variable for one test through the system's own call.
class Variable {
 public:
#ifdef _WIN32
  Variable(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
  ~Variable() { SetEnvironmentVariableW(name_, nullptr); }
  const wchar_t* name_;
#else
  Variable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~Variable() { unsetenv(name_); }
  const char* name_;
#endif
};

#ifdef _WIN32
#define NAME(n) L##n
#else
#define NAME(n) n
#endif

TEST(Environment, WellFormedValuesAsUtf8) {
  Variable v(NAME("SKELVANE_ENV_TEST"), NAME("a b/\u00e9"));
  EXPECT_EQ(environment_variable("SKELVANE_ENV_TEST"), "a b/\xC3\xA9");
  EXPECT_EQ(process_environment()("SKELVANE_ENV_TEST"), "a b/\xC3\xA9");
}

TEST(Environment, UnsetEmptyAndIllFormedAreNone) {
  EXPECT_EQ(environment_variable("SKELVANE_ENV_TEST_UNSET"), std::nullopt);
  Variable empty(NAME("SKELVANE_ENV_TEST_EMPTY"), NAME(""));
  EXPECT_EQ(environment_variable("SKELVANE_ENV_TEST_EMPTY"), std::nullopt);
#ifdef _WIN32
  const wchar_t lone[] = {L'a', wchar_t(0xD800), L'b', 0};
  Variable bad(L"SKELVANE_ENV_TEST_BAD", lone);
#else
  Variable bad("SKELVANE_ENV_TEST_BAD", "a\xFF-b");
#endif
  EXPECT_EQ(environment_variable("SKELVANE_ENV_TEST_BAD"), std::nullopt);
}

// The XDG rule: a variable counts only when it is an absolute path, and so
// does HOME for the fallback below it.
TEST(Environment, XdgDirectoryTakesAbsolutePathsOnly) {
  struct Case {
    std::optional<std::string> variable, home, expected;
  } cases[] = {
      {"/cfg", "/home/p", "/cfg"},
      {"relative/cfg", "/home/p", "/home/p/.config"},
      {std::nullopt, "/home/p/", "/home/p/.config"},
      {std::nullopt, "/", "/.config"},
      {"relative/cfg", "home/p", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvironmentLookup env = [&c](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return c.variable;
      if (name == "HOME") return c.home;
      return std::nullopt;
    };
    EXPECT_EQ(xdg_directory("XDG_CONFIG_HOME", ".config", env), c.expected)
        << c.variable.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace skelvane
