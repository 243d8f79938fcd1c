// Linux form of the single instance: an advisory lock decides who is first;
// the first listens on a socket in a folder only its user can reach, and a
// later start sends the second-launch message there.
#include "shell/links/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace skelvane::shell {
namespace {

constexpr size_t kMaxPayload = 1 << 20;
constexpr size_t kMaxConnections = 16;  // served at once; more are closed at once
constexpr int kTimeoutMs = static_cast<int>(kSecondLaunchTimeoutMs);

std::string runtime_folder(std::string_view app_id) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  // Without a runtime folder: a private folder in the home folder.
  const char* home = std::getenv("HOME");
  std::string dir = std::string(home && *home ? home : "/tmp") + "/." + std::string(app_id);
  mkdir(dir.c_str(), 0700);
  return dir;
}

bool private_folder(const std::string& dir) {
  struct stat st{};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

using Clock = std::chrono::steady_clock;

// Waits for `events` until the deadline; false on time-out, error or hang-up.
bool wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, int(std::min<int64_t>(left, INT32_MAX)));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & events);
  }
}

bool write_all(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_until(fd, POLLOUT, deadline)) return false;
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_until(fd, POLLIN, deadline)) return false;
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Message: the form number (8 bytes) and the payload length (4 bytes), little
// endian, then the payload; answered with one byte once the handler has run.
std::string frame(uint64_t form, const std::string& payload) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((form >> (8 * i)) & 0xFF);
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + payload;
}

// What the connections share with the guard. Each connection is served on a
// thread of its own with its own deadline, so an idle or trickling peer holds
// only itself. The threads are not joined: one may wait for the main thread,
// which at release is busy releasing.
struct Listener {
  std::function<void(SecondLaunch)> handler;
  MainThreadRunner run_on_main;
  std::mutex mutex;
  std::set<int> connections;  // being served; shut down at release
  bool stopped = false;
  std::mutex handler_mutex;  // held while the handler runs; release waits for it
  bool handler_stopped = false;
};

void serve(const std::shared_ptr<Listener>& listener, int fd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  char head[12];
  if (!read_all(fd, head, sizeof head, deadline)) return;
  uint64_t form = 0;
  uint32_t size = 0;
  for (int i = 7; i >= 0; --i) form = (form << 8) | static_cast<uint8_t>(head[i]);
  for (int i = 11; i >= 8; --i) size = (size << 8) | static_cast<uint8_t>(head[i]);
  if (size > kMaxPayload) return;
  std::string payload(size, '\0');
  if (!read_all(fd, payload.data(), size, deadline)) return;
  if (auto launch = decode_second_launch(form, payload)) {
    listener->run_on_main([listener, l = std::move(*launch)]() mutable {
      std::lock_guard lock(listener->handler_mutex);
      if (!listener->handler_stopped) listener->handler(std::move(l));
    });
  }
  write_all(fd, "\1", 1, deadline);
}

class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(int lock_fd, int listen_fd, std::string socket_path, std::function<void(SecondLaunch)> handler,
             MainThreadRunner run_on_main)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
        listener_(std::make_shared<Listener>()) {
    listener_->handler = std::move(handler);
    listener_->run_on_main = std::move(run_on_main);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~LinuxGuard() override { release(); }

  void release() override {
    if (released_.exchange(true)) return;
    if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
    if (accept_thread_.joinable()) accept_thread_.join();
    {
      std::lock_guard lock(listener_->mutex);
      listener_->stopped = true;
      for (int fd : listener_->connections) shutdown(fd, SHUT_RDWR);
    }
    {
      std::lock_guard lock(listener_->handler_mutex);
      listener_->handler_stopped = true;
    }
    close(listen_fd_);
    unlink(socket_path_.c_str());
    close(lock_fd_);  // releases the lock
    for (int fd : stop_pipe_)
      if (fd >= 0) close(fd);
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only this user's own processes may hand a launch over.
      ucred peer{};
      socklen_t len = sizeof peer;
      bool admitted = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
      {
        std::lock_guard lock(listener_->mutex);
        admitted = admitted && !listener_->stopped && listener_->connections.size() < kMaxConnections;
        if (admitted) listener_->connections.insert(fd);
      }
      if (!admitted) {
        close(fd);
        continue;
      }
      std::thread([listener = listener_, fd] {
        serve(listener, fd);
        std::lock_guard lock(listener->mutex);
        listener->connections.erase(fd);
        close(fd);
      }).detach();
    }
  }

  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  std::shared_ptr<Listener> listener_;
  int stop_pipe_[2] = {-1, -1};
  std::thread accept_thread_;
  std::atomic<bool> released_{false};
};

enum class HandOver { NobodyListens, Taken, NotInTime };

// Sends the launch to the running instance and waits for its answer, all
// within the one bound.
HandOver hand_over(const std::string& socket_path, const SecondLaunch& launch) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::NobodyListens;
  sockaddr_un addr = socket_address(socket_path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return HandOver::NobodyListens;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  std::string message = frame(kSecondLaunchForm, encode_second_launch(launch.working_directory, launch.arguments));
  char ack = 0;
  const bool taken = write_all(fd, message.data(), message.size(), deadline) && read_all(fd, &ack, 1, deadline);
  close(fd);
  return taken ? HandOver::Taken : HandOver::NotInTime;
}

}  // namespace

InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                    std::function<void(SecondLaunch)> on_second_launch, MainThreadRunner run_on_main) {
  InstanceStart start;
  std::string dir = runtime_folder(app_id);
  if (!private_folder(dir)) return start;  // no place others cannot reach: no guard
  std::string base = dir + "/" + std::string(app_id);
  std::string socket_path = base + "-si.sock";
  if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) return start;

  int lock_fd = open((base + "-sim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return start;
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    switch (hand_over(socket_path, this_launch)) {
      case HandOver::NobodyListens: start.role = InstanceRole::Ordinary; break;
      case HandOver::Taken: start.role = InstanceRole::HandedOver; break;
      case HandOver::NotInTime:
        start.role = InstanceRole::HandedOver;
        start.exit_code = 1;
        std::fprintf(stderr, "%s\n", hand_over_failed_message(app_id).c_str());
        break;
    }
    return start;
  }
  // First: a socket left by a killed instance is stale now that we hold the lock.
  unlink(socket_path.c_str());
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = socket_address(socket_path);
  mode_t old_mask = umask(077);
  bool ok = listen_fd >= 0 && bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listen_fd, 8) == 0;
  umask(old_mask);
  if (!ok) {
    // No way to be reached: run on without a guard.
    if (listen_fd >= 0) close(listen_fd);
    close(lock_fd);
    return start;
  }
  start.role = InstanceRole::First;
  start.guard = std::make_unique<LinuxGuard>(lock_fd, listen_fd, socket_path, std::move(on_second_launch),
                                             std::move(run_on_main));
  return start;
}

}  // namespace skelvane::shell
