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
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/common/environment.h"

namespace skelvane::shell {
namespace {

constexpr size_t kMaxPayload = 1 << 20;
// Served at once. At the bound the oldest one that has not sent its whole
// message makes room, so idle peers cannot keep a real launch out.
constexpr size_t kMaxConnections = 16;
constexpr int kTimeoutMs = static_cast<int>(kSecondLaunchTimeoutMs);

// The runtime folder, else a private folder in the home folder, else in /tmp.
std::string runtime_folder(std::string_view app_id) {
  const std::string own = "." + std::string(app_id);
  std::string dir = xdg_directory("XDG_RUNTIME_DIR", own).value_or("/tmp/" + own);
  mkdir(dir.c_str(), 0700);  // a runtime folder is there already
  return dir;
}

bool private_folder(const std::string& dir) {
  struct stat st {};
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
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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
  struct Connection {
    uint64_t order = 0;    // accepted as the order-th connection
    bool sent = false;     // its whole message is read: it is never made to give way
    bool evicted = false;  // shut down to make room; no longer counted
  };

  std::function<void(SecondLaunch)> handler;
  MainThreadRunner run_on_main;
  std::mutex mutex;
  std::map<int, Connection> connections;  // by descriptor; shut down at release
  uint64_t accepted = 0;
  bool stopped = false;
  std::mutex handler_mutex;  // held while the handler runs; release waits for it
  bool handler_stopped = false;

  // Takes a new connection, shutting the oldest unsent one down when all the
  // places are taken; false when it must be closed instead.
  bool admit(int fd) {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    size_t live = 0;
    Connection* oldest = nullptr;
    int oldest_fd = -1;
    for (auto& [other, c] : connections) {
      if (c.evicted) continue;
      ++live;
      if (!c.sent && (!oldest || c.order < oldest->order)) {
        oldest = &c;
        oldest_fd = other;
      }
    }
    if (live >= kMaxConnections) {
      if (!oldest) return false;  // every place holds a whole message: the sender tries again
      shutdown(oldest_fd, SHUT_RDWR);
      oldest->evicted = true;
    }
    connections[fd] = Connection{++accepted};
    return true;
  }

  // The whole message is in; false when the connection gave way meanwhile, so
  // that a launch whose sender will try again is not taken twice.
  bool mark_sent(int fd) {
    std::lock_guard lock(mutex);
    auto it = connections.find(fd);
    if (it == connections.end() || it->second.evicted) return false;
    it->second.sent = true;
    return true;
  }

  void forget(int fd) {
    std::lock_guard lock(mutex);
    connections.erase(fd);
    close(fd);
  }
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
  if (!listener->mark_sent(fd)) return;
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
      : lock_fd_(lock_fd),
        listen_fd_(listen_fd),
        socket_path_(std::move(socket_path)),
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
      for (const auto& [fd, connection] : listener_->connections) shutdown(fd, SHUT_RDWR);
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
      const bool own = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
      if (!own || !listener_->admit(fd)) {
        close(fd);
        continue;
      }
      try {
        std::thread([listener = listener_, fd] {
          serve(listener, fd);
          listener->forget(fd);
        }).detach();
      } catch (const std::system_error&) {
        listener_->forget(fd);  // no thread to serve it: the sender tries again
      }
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

enum class HandOver { NobodyListens, Sent };

// Sends the launch to the running instance and waits for its answer, all
// within the one bound. A connection closed before the answer (made to give
// way, or refused while every place is busy) is tried again until then. The
// launch never learns whether the instance applied it.
HandOver hand_over(const std::string& socket_path, const SecondLaunch& launch) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  const std::string payload = encode_second_launch(launch.working_directory, launch.arguments);
  const std::string message = frame(kSecondLaunchForm, payload);
  const bool may_retry = payload.size() <= kMaxPayload;  // a longer one is refused every time
  const sockaddr_un addr = socket_address(socket_path);
  bool reached = false;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return reached ? HandOver::Sent : HandOver::NobodyListens;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS) {
      reached = true;
      char ack = 0;
      const bool taken = write_all(fd, message.data(), message.size(), deadline) && read_all(fd, &ack, 1, deadline);
      close(fd);
      if (taken || !may_retry) return HandOver::Sent;
    } else {
      const int error = errno;
      close(fd);
      // A full queue: the instance is there but behind. Anything else: nobody
      // listens, or no longer (the instance is ending).
      if (error != EAGAIN) return reached ? HandOver::Sent : HandOver::NobodyListens;
      reached = true;
    }
    const auto now = Clock::now();
    if (now >= deadline) return HandOver::Sent;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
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
    // Handed over whether or not the instance answered in time: the launch
    // ends quietly either way.
    const bool nobody = hand_over(socket_path, this_launch) == HandOver::NobodyListens;
    start.role = nobody ? InstanceRole::Ordinary : InstanceRole::HandedOver;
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
