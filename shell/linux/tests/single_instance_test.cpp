#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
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

// A connection that says nothing and one that sends a byte now and then do
// not hold up a real second launch: each connection has its own bound.
TEST_F(SingleInstanceTest, SlowConnectionsDoNotDelayAHandOver) {
  auto first = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  ASSERT_EQ(first.role, InstanceRole::First);
  auto connect_raw = [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/com.skelvane.test-si.sock", dir.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  const int idle = connect_raw();
  const int trickling = connect_raw();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      (void)!send(trickling, "\0", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  pid_t pid = fork();
  if (pid == 0) {
    auto second = start_single_instance("com.skelvane.test", {"/u", {"skelvane", "skelvane://x"}}, [](SecondLaunch) {}, run_now);
    _exit(second.role == InstanceRole::HandedOver && second.exit_code == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  stop = true;
  trickle.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"skelvane", "skelvane://x"}));
  }
  close(idle);
  close(trickling);
  first.guard->release();
}

// An instance that holds the lock but does not answer: the launch ends with
// code 1 and says why, instead of passing for handed over.
TEST_F(SingleInstanceTest, ALaunchThatIsNotTakenSaysSo) {
  const std::string base = dir + "/com.skelvane.test";
  int lock_fd = open((base + "-sim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s-si.sock", base.c_str());
  ASSERT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listen_fd, 1), 0);
  std::thread silent([&] { close(accept(listen_fd, nullptr, nullptr)); });  // reads nothing, answers nothing

  ::testing::internal::CaptureStderr();
  auto second = start_single_instance("com.skelvane.test", {"/u", {"skelvane"}}, record, run_now);
  const std::string said = ::testing::internal::GetCapturedStderr();
  silent.join();
  EXPECT_EQ(second.role, InstanceRole::HandedOver);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(said, hand_over_failed_message("com.skelvane.test") + "\n");
  close(listen_fd);
  close(lock_fd);
}

TEST_F(SingleInstanceTest, NoGuardWhereOthersCouldReachIt) {
  chmod(dir.c_str(), 0755);
  auto start = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  EXPECT_EQ(start.role, InstanceRole::Ordinary);
  EXPECT_FALSE(start.guard);
}

}  // namespace
}  // namespace skelvane::shell
