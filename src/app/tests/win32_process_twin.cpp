// A client without pages for the process tests: the Windows host, the
// application, the process service and the single-instance guard joined as
// the client's start joins them; the twin makes the page calls itself once the
// loop runs and writes each answer to standard error as "reply <json>".
//
//   process_twin exit <json>...         one exit call per value, as `code`
//   process_twin restart <record> ...   appends one JSON line to <record>
//       (pid, instance role, executable, arguments as UTF-8 and as UTF-16
//       code units); the first run calls
//       restart and then exit with 9, a restarted run calls exit with 6.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/core/call.h"
#include "platform/common/standard_error.h"
#include "services/process_service.h"
#include "shell/core/app.h"
#include "shell/links/single_instance.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/paths.h"
#include "shell/win32/host/platform.h"
#include "shell/win32/host/startup.h"
#include "platform/common/windows_text.h"
#include "src/app/start.h"

namespace skelvane::shell::win32 {
namespace {

using Json = nlohmann::json;

constexpr char kTwinId[] = "com.skelvane.process-twin";

void call(bridge::Service& process, std::string operation, Json body) {
  bridge::PageCall page_call;
  page_call.cmd = std::move(operation);
  page_call.body = std::move(body);
  page_call.responder = std::make_shared<bridge::Responder>([](bridge::PageCallReply reply) {
    std::string text;
    if (auto* ok = std::get_if<bridge::ReplyJson>(&reply)) text = "reply " + ok->text;
    if (auto* failed = std::get_if<bridge::ReplyFailure>(&reply)) text = "refused " + bridge::dump_json(failed->value);
    write_standard_error(text + "\n");
  });
  (void)process.handler(page_call);
}

// Lines already in the record: 0 for the first run.
size_t record_lines(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return 0;
  size_t lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

void append_record(const std::wstring& path, const Json& line) {
  FILE* f = _wfopen(path.c_str(), L"ab");
  if (!f) return;
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The arguments as the system's UTF-16 code units, which a UTF-8 round trip
// would lose for an unpaired surrogate.
Json units_of(const std::vector<std::wstring>& arguments) {
  Json out = Json::array();
  for (const auto& a : arguments) out.push_back(std::vector<unsigned>(a.begin(), a.end()));
  return out;
}

const char* role_name(InstanceRole role) {
  switch (role) {
    case InstanceRole::First: return "first";
    case InstanceRole::HandedOver: return "handed-over";
    case InstanceRole::Ordinary: return "ordinary";
  }
  return "?";
}

[[noreturn]] void run_twin() {
  auto platform = make_platform();
  const std::vector<std::wstring> command_line = read_command_line();
  const std::vector<std::string> launch = platform->launch_arguments();

  Win32Host host(create_event_loop(EventLoopAttributes{}), HostSettings{});
  Application app(host);
  client::ClientProcess control(app, *platform);
  InstanceStart instance = start_single_instance(
      kTwinId, SecondLaunch{"C:\\", launch}, [](SecondLaunch) {}, nullptr);
  std::unique_ptr<InstanceGuard> guard = std::move(instance.guard);
  app.add_exit_hook([&guard](int) {
    if (guard) guard->release();
  });
  bridge::Service process = services::make_process_service(control);

  const std::string mode = launch.size() > 1 ? launch[1] : "";
  std::vector<std::pair<std::string, Json>> calls;
  if (mode == "exit") {
    for (size_t i = 2; i < launch.size(); ++i) calls.emplace_back("exit", Json{{"code", Json::parse(launch[i])}});
  } else if (mode == "restart" && command_line.size() > 2) {
    const std::wstring& record = command_line[2];
    const bool first_run = record_lines(record) == 0;
    Json line{{"pid", GetCurrentProcessId()},
              {"role", role_name(instance.role)},
              {"module", module_file_name().ok() ? narrow(*module_file_name()) : ""},
              {"arguments", std::vector<std::string>(launch.begin() + 1, launch.end())},
              {"units", units_of(std::vector<std::wstring>(command_line.begin() + 1, command_line.end()))}};
    append_record(record, line);
    if (first_run) {
      calls.emplace_back("restart", Json::object());
      // The restart stays asked for whatever ends the loop afterwards.
      calls.emplace_back("exit", Json{{"code", 9}});
    } else {
      calls.emplace_back("exit", Json{{"code", 6}});
    }
  } else {
    write_standard_error("unknown mode\n");
    control.exit_process(2);
  }

  // Queued from another thread, so the running loop makes the calls on the
  // main thread, as it dispatches page calls.
  std::thread sender;
  const int code = app.run([&](Application& a) {
    sender = std::thread([&a, &calls, &process] {
      (void)a.run_on_main([&calls, &process] {
        for (auto& [operation, body] : calls) call(process, operation, body);
      });
    });
  });
  sender.join();
  control.finish(code);
}

}  // namespace
}  // namespace skelvane::shell::win32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  skelvane::shell::win32::prepare_main_thread();
  skelvane::shell::win32::run_twin();
}
