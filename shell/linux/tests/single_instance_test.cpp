#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "shell/links/single_instance.h"

namespace skelvane::shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/skelvane-si-XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs on_main work at once: the test has no event loop.
  static void run_now(std::function<void()> work) { work(); }

  std::string dir;
  std::mutex mutex;
  std::vector<SecondLaunch> received;
  std::function<void(SecondLaunch)> record = [this](SecondLaunch l) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(l));
  };
};

TEST_F(SingleInstanceTest, SecondStartHandsOverAndFirstReceivesIt) {
  auto first = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  ASSERT_EQ(first.role, InstanceRole::First);
  struct stat st{};
  ASSERT_EQ(stat((dir + "/com.skelvane.test-si.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // The second start is another process, as in real life.
  pid_t pid = fork();
  if (pid == 0) {
    auto second = start_single_instance("com.skelvane.test", {"/home/u", {"skelvane", "skelvane://join/1"}},
                                        [](SecondLaunch) {}, run_now);
    _exit(second.role == InstanceRole::HandedOver ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);  // answered only after the handler ran
    EXPECT_EQ(received[0].working_directory, "/home/u");
    EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"skelvane", "skelvane://join/1"}));
  }
  first.guard->release();
  auto again = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  EXPECT_EQ(again.role, InstanceRole::First);
}

TEST_F(SingleInstanceTest, StaleSocketOfAKilledInstanceDoesNotBlock) {
  pid_t pid = fork();
  if (pid == 0) {
    auto first = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, [](SecondLaunch) {}, run_now);
    if (first.role != InstanceRole::First) _exit(1);
    raise(SIGKILL);  // dies holding the lock, leaving its socket behind
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(dir + "/com.skelvane.test-si.sock"));
  auto next = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  EXPECT_EQ(next.role, InstanceRole::First);
}

TEST_F(SingleInstanceTest, NoGuardWhereOthersCouldReachIt) {
  chmod(dir.c_str(), 0755);
  auto start = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  EXPECT_EQ(start.role, InstanceRole::Ordinary);
  EXPECT_FALSE(start.guard);
}

}  // namespace
}  // namespace skelvane::shell
