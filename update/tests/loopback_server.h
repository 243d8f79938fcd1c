// Starts the tests' loopback HTTPS server (Python's ssl) with a certificate
// authority made for this run; only clients that are handed its file trust it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "update/http.h"

extern char** environ;

namespace skelvane::update::testing {

inline constexpr const char* kTestHost = "updates.skelvane.test";

class LoopbackServer {
 public:
  // `files`: the folder whose files the server hands out under /files/.
  explicit LoopbackServer(const std::string& files) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("skelvane-https-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    const std::string scripts = SKELVANE_UPDATE_SCRIPTS;
    if (std::system(("bash " + scripts + "/make_tls.sh " + dir_.string()).c_str()) != 0)
      throw std::runtime_error("could not make the test certificates");
    const std::string script = scripts + "/https_server.py", tls = dir_.string(), port_file = (dir_ / "port").string();
    const char* argv[] = {"python3", script.c_str(), tls.c_str(), files.c_str(), port_file.c_str(), nullptr};
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("could not start python3");
    // Wait for the server to report its port (a start-up wait, not a measurement).
    for (int i = 0; i < 300 && !std::filesystem::exists(port_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(port_file);
    if (!(in >> port_)) throw std::runtime_error("the test server did not start");
  }
  ~LoopbackServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  std::string base() const { return "https://" + std::string(kTestHost) + ":" + std::to_string(port_); }
  // Client options that reach this server by its host name and trust its CA.
  HttpClientOptions options(const char* host = kTestHost) const {
    HttpClientOptions o;
    o.ca_file = (dir_ / "ca.pem").string();
    o.resolve = std::string(host) + ":" + std::to_string(port_) + ":127.0.0.1";
    return o;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace skelvane::update::testing
