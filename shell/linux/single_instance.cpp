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

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace skelvane::shell {
namespace {

constexpr size_t kMaxPayload = 1 << 20;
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

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & events);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, kTimeoutMs)) return false;
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, kTimeoutMs)) return false;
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

class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(int lock_fd, int listen_fd, std::string socket_path, std::function<void(SecondLaunch)> handler,
             MainThreadRunner run_on_main)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
        handler_(std::move(handler)), run_on_main_(std::move(run_on_main)) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    listener_ = std::thread([this] { listen_loop(); });
  }
  ~LinuxGuard() override { release(); }

  void release() override {
    if (released_.exchange(true)) return;
    if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
    if (listener_.joinable()) listener_.join();
    close(listen_fd_);
    unlink(socket_path_.c_str());
    close(lock_fd_);  // releases the lock
    for (int fd : stop_pipe_)
      if (fd >= 0) close(fd);
  }

 private:
  void listen_loop() {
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
      serve(fd);
      close(fd);
    }
  }

  void serve(int fd) {
    // Only this user's own processes may hand a launch over.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) return;
    char head[12];
    if (!read_all(fd, head, sizeof head)) return;
    uint64_t form = 0;
    uint32_t size = 0;
    for (int i = 7; i >= 0; --i) form = (form << 8) | static_cast<uint8_t>(head[i]);
    for (int i = 11; i >= 8; --i) size = (size << 8) | static_cast<uint8_t>(head[i]);
    if (size > kMaxPayload) return;
    std::string payload(size, '\0');
    if (!read_all(fd, payload.data(), size)) return;
    if (auto launch = decode_second_launch(form, payload)) {
      run_on_main_([this, l = std::move(*launch)]() mutable { handler_(std::move(l)); });
    }
    write_all(fd, "\1", 1);
  }

  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  std::function<void(SecondLaunch)> handler_;
  MainThreadRunner run_on_main_;
  int stop_pipe_[2] = {-1, -1};
  std::thread listener_;
  std::atomic<bool> released_{false};
};

// Sends the launch to the running instance; false when nobody answers the socket.
bool hand_over(const std::string& socket_path, const SecondLaunch& launch) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = socket_address(socket_path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  std::string message = frame(kSecondLaunchForm, encode_second_launch(launch.working_directory, launch.arguments));
  if (write_all(fd, message.data(), message.size())) {
    char ack;
    read_all(fd, &ack, 1);  // at most the time-out; the answer is not looked at
  }
  close(fd);
  return true;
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
    start.role = hand_over(socket_path, this_launch) ? InstanceRole::HandedOver : InstanceRole::Ordinary;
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
