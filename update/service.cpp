/*
 * Builds the page-facing "updater" service. Each operation reads its arguments from the page call,
 * runs on the update runtime (or one the deps supply), and answers the call from that worker. A
 * check stores a found update in the calling web view's resource table and returns its id.
 * Downloads and installs look records up by those ids and send progress over the page's channel.
 * Checks of one web view wait in a TaskLines line.
 */
#include "update/service.h"

#include <memory>

#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "platform/common/limits.h"
#include "update/runtime.h"

namespace skelvane::update {
namespace {

using bridge::PageCall;

// `headers`: a list of [name, value] pairs of texts.
Result<std::optional<HeaderPairs>> read_headers(const PageCall& call) {
  // No headers argument gives none rather than an empty list. Any pair that is not exactly two
  // texts fails the whole argument.
  auto lists = bridge::read_optional_argument<std::vector<std::vector<std::string>>>(call.cmd, "headers", call.body);
  if (!lists) return lists.error();
  if (!*lists) return std::optional<HeaderPairs>{};
  HeaderPairs pairs;
  for (const auto& pair : **lists) {
    if (pair.size() != 2)
      return Error{bridge::detail::argument_error(
          call.cmd, "headers", "invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2")};
    pairs.emplace_back(pair[0], pair[1]);
  }
  return std::optional<HeaderPairs>(std::move(pairs));
}

struct Service {
  explicit Service(UpdaterServiceDeps d) : deps(std::move(d)) {}
  UpdaterServiceDeps deps;
  // A check waits for the one before it from the same web view, so a page
  // that starts many gets as many answers, one after another, and holds one
  // worker; two checks still give two records.
  mutable TaskLines check_lines{limits::kUpdateChecksWaiting};

  // Copies the deps' exit and installer callbacks into the hooks every install gets.
  InstallHooks hooks() const {
    InstallHooks h;
    h.before_start = deps.exit_cleanup;
    h.exit_process = deps.exit_process;
    h.starts = deps.installer_starts;
    return h;
  }

  ProgressSink progress_to(std::shared_ptr<bridge::Channel> channel) const {
    // The send result is dropped, so a message that cannot be delivered never reaches the
    // download.
    return [channel](const nlohmann::ordered_json& message) { (void)channel->send_json_text(message.dump()); };
  }

  // The reply's members keep their order, so it goes out as text.
  Result<bridge::PageCallReply> check(const PageCall& call) const {
    auto headers = read_headers(call);
    if (!headers) return headers.error();
    CheckOptions options;
    options.headers = std::move(*headers);
    auto timeout = bridge::read_optional_argument<uint64_t>(call.cmd, "timeout", call.body);
    if (!timeout) return timeout.error();
    auto proxy = bridge::read_optional_argument<std::string>(call.cmd, "proxy", call.body);
    if (!proxy) return proxy.error();
    auto target = bridge::read_optional_argument<std::string>(call.cmd, "target", call.body);
    if (!target) return target.error();
    // A timeout, proxy or target left out leaves that option unset.
    options.timeout_ms = *timeout;
    options.proxy = *proxy;
    options.target = *target;
    auto found = check_for_update(deps.config, deps.context, options);
    if (!found) return found.error();
    // With no update the answer is null and nothing is stored. Otherwise the update becomes a
    // record and its id goes into the reply.
    if (!*found) return bridge::reply_json(nullptr);
    const uint32_t rid = deps.resources(call.webview).add(**found);
    return bridge::PageCallReply(bridge::ReplyJson{check_reply(rid, **found).dump()});
  }

  // The steps download and download_and_install share: the record, the
  // options, the channel.
  struct Prepared {
    std::shared_ptr<const AvailableUpdate> update;
    DownloadOptions options;
    std::shared_ptr<bridge::Channel> channel;
  };
  Result<Prepared> prepare(const PageCall& call) const {
    // Arguments are read in the order rid, onEvent, headers, timeout, so the first bad one names
    // the error. The record is looked up last.
    auto rid = bridge::read_argument<uint32_t>(call.cmd, "rid", call.body);
    if (!rid) return rid.error();
    auto channel = bridge::read_channel_argument(call.cmd, "onEvent", call, *deps.host, *deps.channel_queue);
    if (!channel) return channel.error();
    auto headers = read_headers(call);
    if (!headers) return headers.error();
    auto timeout = bridge::read_optional_argument<uint64_t>(call.cmd, "timeout", call.body);
    if (!timeout) return timeout.error();
    auto update = deps.resources(call.webview).get<AvailableUpdate>(*rid);
    if (!update) return update.error();
    // The channel is held through a shared_ptr, so the progress sink and this call share it.
    Prepared p{
        std::move(*update), {std::move(*headers), *timeout}, std::make_shared<bridge::Channel>(std::move(*channel))};
    return p;
  }

  Result<bridge::Json> download(const PageCall& call) const {
    auto p = prepare(call);
    if (!p) return p.error();
    auto bytes = download_update(*p->update, p->options, deps.context, progress_to(p->channel));
    p->channel.reset();  // the channel's end message goes before the answer
    if (!bytes) return bytes.error();
    // The downloaded bytes become a new record in the same web view's table, and the page gets its
    // id for install.
    return bridge::Json(deps.resources(call.webview).add(std::move(*bytes)));
  }

  // Both install forms return only on failure.
  Result<void> install(const PageCall& call) const {
    // Both records come from the calling web view's table. A failed lookup returns before
    // install_downloaded_update runs.
    auto update_rid = bridge::read_argument<uint32_t>(call.cmd, "updateRid", call.body);
    if (!update_rid) return update_rid.error();
    auto bytes_rid = bridge::read_argument<uint32_t>(call.cmd, "bytesRid", call.body);
    if (!bytes_rid) return bytes_rid.error();
    auto restart = bridge::read_optional_argument<bool>(call.cmd, "restartAfterInstall", call.body);
    if (!restart) return restart.error();
    auto& table = deps.resources(call.webview);
    auto update = table.get<AvailableUpdate>(*update_rid);
    if (!update) return update.error();
    auto bytes = table.get<DownloadedBytes>(*bytes_rid);
    if (!bytes) return bytes.error();
    return install_downloaded_update(**update, **bytes, *restart, hooks());
  }

  Result<void> download_and_install(const PageCall& call) const {
    // restartAfterInstall is read before prepare, so its error comes first.
    auto restart = bridge::read_optional_argument<bool>(call.cmd, "restartAfterInstall", call.body);
    if (!restart) return restart.error();
    auto p = prepare(call);
    if (!p) return p.error();
    auto r =
        download_and_install_update(*p->update, p->options, *restart, deps.context, progress_to(p->channel), hooks());
    // Dropping the channel before returning lets its end message go before the answer, as in
    // download.
    p->channel.reset();
    return r;
  }
};

}  // namespace

bridge::Service make_updater_service(UpdaterServiceDeps deps) {
  auto service = std::make_shared<const Service>(std::move(deps));
  bridge::Service s;
  s.name = "updater";
  // The runtime is chosen on each call, so a runtime in the deps replaces the shared update
  // runtime for every operation.
  auto runtime = [service]() -> bridge::TaskRuntime& {
    return service->deps.runtime ? *service->deps.runtime : update_runtime();
  };
  bridge::OperationTable table;
  table.add_responding("check", [service, runtime](PageCall& call) {
    auto task = [service, call] { bridge::answer(call, service->check(call)); };
    // The key joins label and instance with a newline, so two instances of one label queue
    // separately.
    const std::string line = call.webview.label + "\n" + std::to_string(call.webview.instance);
    // A refusal means the waiting limit is reached behind the running check, so the message counts
    // one more than kUpdateChecksWaiting.
    if (!service->check_lines.run(runtime(), line, std::move(task)))
      bridge::answer(call, Error{"too many update checks of this page are waiting: at most " +
                                 std::to_string(limits::kUpdateChecksWaiting + 1) + " may be under way at once"});
  });
  table.add_responding("download", [service, runtime](PageCall& call) {
    // Downloads are not lined up: each gets its own task, so several can run at once.
    runtime().spawn([service, call] { bridge::answer(call, service->download(call)); });
  });
  using Install = Result<void> (Service::*)(const PageCall&) const;
  for (const auto& entry : {std::pair<const char*, Install>{"install", &Service::install},
                            {"download_and_install", &Service::download_and_install}}) {
    const Install install = entry.second;  // a structured binding cannot be captured by every compiler here
    table.add_responding(entry.first, [service, runtime, install](PageCall& call) {
      runtime().spawn([service, install, call] {
        // Only a failure sends an answer from here.
        if (auto done = ((*service).*install)(call); !done) bridge::answer(call, done.error());
      });
    });
  }
  s.handler = std::move(table).into_handler();
  return s;
}

}  // namespace skelvane::update
