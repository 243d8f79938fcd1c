/*
 * Opens a URL with the desktop's default handler through GIO, or with a named program, and starts
 * an executable as a detached new process. Each function reports failure as a Result error
 * carrying the GLib message or the OS error text.
 */
#include "shell/links/system.h"

#include <gio/gio.h>
#include <spawn.h>

#include "platform/common/system_error.h"

extern char** environ;

namespace skelvane::shell {
namespace {

// Takes ownership of the GError and frees it, so the caller must not use it afterwards; a null
// error yields "unknown error".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<void> open_with_default_handler(const std::string& url, const std::optional<std::string>& with) {
  GError* error = nullptr;
  if (!with) {
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return make_error(take_error(error));
    return {};
  }
  // G_SPAWN_SEARCH_PATH lets a bare program name be found on PATH; the URL is its only argument.
  const char* argv[] = {with->c_str(), url.c_str(), nullptr};
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error))
    return make_error(take_error(error));
  return {};
}

Result<void> start_process(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn does not search PATH, so `executable` must be a path; the child gets this
  // process's environment, and its pid is neither kept nor waited on.
  int rc = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return make_error(os_error_text(rc));
  return {};
}

}  // namespace skelvane::shell
