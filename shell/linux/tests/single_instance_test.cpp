#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/links/single_instance.h"

namespace skelvane::shell {
namespace {

constexpr char kId[] = "com.skelvane.test";

std::string socket_path(const std::string& dir) { return dir + "/" + kId + "-si.sock"; }

int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void run_now(std::function<void()> work) { work(); }

// A second launch in a process of its own, with the runtime folder `dir`; its
// standard output and error go to one pipe.
struct SecondProcess {
  pid_t pid = -1;
  int output = -1;

  SecondProcess(const std::string& dir, SecondLaunch launch) {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      auto second = start_single_instance(
          kId, launch, [](SecondLaunch) {}, run_now);
      _exit(second.role == InstanceRole::HandedOver ? 0 : 1);
    }
    close(out[1]);
    output = out[0];
  }

  // Waits for its end: the exit status (-1 when it did not exit) and all it wrote.
  std::pair<int, std::string> finish() {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(output);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, text};
    return {WEXITSTATUS(status), text};
  }
};

// Runs `body` in a child process until it is killed.
pid_t in_child(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

void end_child(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Blocks until the child writes its one ready byte.
void wait_ready(int fd) {
  char c;
  ASSERT_EQ(read(fd, &c, 1), 1) << "the peer did not come up";
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/skelvane-si-XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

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
  struct stat st {};
  ASSERT_EQ(stat((dir + "/com.skelvane.test-si.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // The second start is another process, as in real life.
  pid_t pid = fork();
  if (pid == 0) {
    auto second = start_single_instance(
        "com.skelvane.test", {"/home/u", {"skelvane", "skelvane://join/1"}}, [](SecondLaunch) {}, run_now);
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

// A relative runtime folder means nothing by the XDG rule: the socket goes
// into the private folder in the home folder.
TEST_F(SingleInstanceTest, ARelativeRuntimeFolderIsNotUsed) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const char* home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", "runtime", 1);
  mkdir((dir + "/runtime").c_str(), 0700);  // a folder the relative name would find
  auto first = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  EXPECT_EQ(first.role, InstanceRole::First);
  EXPECT_TRUE(std::filesystem::exists(dir + "/.com.skelvane.test/com.skelvane.test-si.sock"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/runtime/com.skelvane.test-si.sock"));
  if (first.guard) first.guard->release();
  std::filesystem::current_path(before);
  if (home) setenv("HOME", old_home.c_str(), 1);
}

TEST_F(SingleInstanceTest, StaleSocketOfAKilledInstanceDoesNotBlock) {
  pid_t pid = fork();
  if (pid == 0) {
    auto first = start_single_instance(
        "com.skelvane.test", {"/w", {"skelvane"}}, [](SecondLaunch) {}, run_now);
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
    auto second = start_single_instance(
        "com.skelvane.test", {"/u", {"skelvane", "skelvane://x"}}, [](SecondLaunch) {}, run_now);
    _exit(second.role == InstanceRole::HandedOver ? 0 : 1);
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

// A process that holds the lock and the socket but does not take launches,
// in another process as a hung instance would be: one keeps what it accepts
// and reads nothing, one closes every connection at once, one accepts nothing
// and its queue is full. The launch tries again until its deadline, then ends
// as handed over and writes nothing.
TEST_F(SingleInstanceTest, ALaunchThatIsNotTakenEndsQuietly) {
  enum class Peer { Silent, Refusing, Stuck };
  struct Case {
    const char* name;
    Peer peer;
    int accepted;  // connections the peer takes; -1: more than one
  };
  const Case cases[] = {{"silent", Peer::Silent, 1}, {"refusing", Peer::Refusing, -1}, {"stuck", Peer::Stuck, 0}};
  struct Running {
    std::string dir;
    pid_t peer;
    int accepted;  // one byte per connection the peer accepted
    std::unique_ptr<SecondProcess> launch;
  };
  std::vector<Running> running;
  for (const auto& c : cases) {
    char tmpl[] = "/tmp/skelvane-si-XXXXXX";
    const std::string own = mkdtemp(tmpl);
    chmod(own.c_str(), 0700);
    int ready[2], accepted[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe2(accepted, O_NONBLOCK), 0);
    const pid_t peer = in_child([&] {
      const std::string base = own + "/" + kId;
      int lock_fd = open((base + "-sim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
      int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path(own).c_str());
      if (bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
      if (listen(listen_fd, c.peer == Peer::Stuck ? 0 : 8) != 0) _exit(1);
      if (c.peer == Peer::Stuck) {
        // Fills its own queue, then never accepts.
        for (;;) {
          int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
          if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
        }
        (void)!write(ready[1], "r", 1);
        for (;;) pause();
      }
      (void)!write(ready[1], "r", 1);
      for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        (void)!write(accepted[1], "a", 1);
        if (c.peer == Peer::Refusing) close(fd);  // the silent one keeps it open, unread
      }
    });
    close(ready[1]);
    close(accepted[1]);
    wait_ready(ready[0]);
    close(ready[0]);
    running.push_back({own, peer, accepted[0],
                       std::make_unique<SecondProcess>(own, SecondLaunch{"/u", {"skelvane", "skelvane://join/3"}})});
  }
  for (size_t i = 0; i < running.size(); ++i) {
    auto& r = running[i];
    const auto [code, said] = r.launch->finish();
    EXPECT_EQ(code, 0) << cases[i].name;
    EXPECT_EQ(said, "") << cases[i].name;
    char buffer[4096];
    const int n = std::max<int>(0, static_cast<int>(read(r.accepted, buffer, sizeof buffer)));
    if (cases[i].accepted < 0) {
      EXPECT_GT(n, 1) << cases[i].name << ": the launch did not try again";
    } else {
      EXPECT_EQ(n, cases[i].accepted) << cases[i].name;
    }
    end_child(r.peer);
    close(r.accepted);
    std::filesystem::remove_all(r.dir);
  }
}

// A local process that keeps more connections open than the instance serves,
// some idle and some trickling a message that never ends, and opens a new one
// for each that is closed, does not keep a real launch out. A launch whose
// message is in never gives way, however long the main thread takes.
TEST_F(SingleInstanceTest, HeldConnectionsMakeRoomForARealLaunch) {
  int ready[2], lost[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe2(lost, O_NONBLOCK), 0);
  // The main thread is slow: it takes the launch only after the peer has lost
  // many more connections than there are places.
  constexpr size_t kLostWhileWaiting = 64;
  auto busy_main = [&](std::function<void()> work) {
    char buffer[4096];
    while (read(lost[0], buffer, sizeof buffer) > 0) {
    }
    size_t seen = 0;
    while (seen < kLostWhileWaiting) {
      pollfd p{lost[0], POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
      const ssize_t n = read(lost[0], buffer, std::min(sizeof buffer, kLostWhileWaiting - seen));
      if (n == 0) break;  // the peer is gone
      if (n > 0) seen += static_cast<size_t>(n);
    }
    work();
  };
  auto first = start_single_instance(kId, {"/w", {"skelvane"}}, record, busy_main);
  ASSERT_EQ(first.role, InstanceRole::First);

  const std::string path = socket_path(dir);
  const pid_t peer = in_child([&] {
    close(lost[0]);
    constexpr int kHeld = 40;
    // A header for 1 MiB, then the payload a byte at a time.
    std::string head = {char(0x07), char(0x06), 0, 0, 0, 0, 0, 0, 0, 0, char(0x10), 0};
    std::vector<pollfd> fds(kHeld);
    auto open_one = [&](int i) {
      fds[i] = {connect_to(path), POLLIN, 0};
      if (i % 2 && fds[i].fd >= 0) (void)!send(fds[i].fd, head.data(), head.size(), MSG_NOSIGNAL);
    };
    for (int i = 0; i < kHeld; ++i) open_one(i);
    (void)!write(ready[1], "r", 1);
    for (;;) {
      poll(fds.data(), fds.size(), 20);
      for (int i = 0; i < kHeld; ++i) {
        char c;
        const bool gone = fds[i].fd < 0 || (fds[i].revents && recv(fds[i].fd, &c, 1, MSG_DONTWAIT) <= 0);
        if (gone) {
          if (fds[i].fd >= 0) close(fds[i].fd);
          (void)!write(lost[1], "l", 1);
          open_one(i);
        } else if (i % 2) {
          (void)!send(fds[i].fd, "\0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
    }
  });
  close(ready[1]);
  close(lost[1]);
  wait_ready(ready[0]);
  close(ready[0]);

  SecondProcess second(dir, {"/u", {"skelvane", "skelvane://join/9"}});
  const auto [code, said] = second.finish();
  end_child(peer);
  close(lost[0]);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(said, "");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].working_directory, "/u");
    EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"skelvane", "skelvane://join/9"}));
  }
  first.guard->release();
}

TEST_F(SingleInstanceTest, NoGuardWhereOthersCouldReachIt) {
  chmod(dir.c_str(), 0755);
  auto start = start_single_instance("com.skelvane.test", {"/w", {"skelvane"}}, record, run_now);
  EXPECT_EQ(start.role, InstanceRole::Ordinary);
  EXPECT_FALSE(start.guard);
}

}  // namespace
}  // namespace skelvane::shell
