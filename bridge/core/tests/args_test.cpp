// The keyed argument readers and their texts.
#include "bridge/core/args.h"
#include "bridge/core/events.h"
#include "bridge/core/operations.h"
#include "bridge/core/router.h"
#include "bridge/core/runtime.h"
#include "bridge/core/services.h"
#include "fake_host.h"

#include <future>
#include <thread>

namespace skelvane::bridge::testing {
namespace {

// The command name that appears in every error prefix below.
constexpr const char* kCmd = "open_skelvane_window";

// Each failure reads "invalid args `<key>` for command `<cmd>`: " followed by a description of the
// value found. A missing key and a body that is not an object give the same missing-key text, and
// a bytes body gets its own text.
TEST(ArgumentReaders, StringTexts) {
  struct Case {
    CallBody body;
    std::string expected;  // "" for success
  };
  const std::string pre = "invalid args `url` for command `open_skelvane_window`: ";
  const std::vector<Case> cases = {
      {Json{{"url", "https://x"}}, ""},
      {Json{{"url", 5}}, pre + "invalid type: integer `5`, expected a string"},
      {Json{{"url", -5}}, pre + "invalid type: integer `-5`, expected a string"},
      {Json{{"url", 1.5}}, pre + "invalid type: floating point `1.5`, expected a string"},
      {Json{{"url", nullptr}}, pre + "invalid type: null, expected a string"},
      {Json{{"url", true}}, pre + "invalid type: boolean `true`, expected a string"},
      {Json{{"url", Json::array()}}, pre + "invalid type: sequence, expected a string"},
      {Json{{"url", Json::object()}}, pre + "invalid type: map, expected a string"},
      {Json::object(), pre + "command open_skelvane_window missing required key url"},
      {Json::array({"https://x"}), pre + "command open_skelvane_window missing required key url"},
      {Json("https://x"), pre + "command open_skelvane_window missing required key url"},
      {Bytes{1, 2},
       pre + "command open_skelvane_window expected a value for key url but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto r = read_argument<std::string>(kCmd, "url", c.body);
    // An empty expected text marks a case that must succeed.
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.expected);
    }
  }
}

// A missing key and an explicit null both give an empty optional rather than an error. A present
// value of the wrong type fails with the same text a required reader gives.
TEST(ArgumentReaders, OptionalTexts) {
  const std::string pre = "invalid args `mode` for command `open_skelvane_window`: ";
  EXPECT_FALSE(read_optional_argument<std::string>(kCmd, "mode", Json::object()).value().has_value());
  EXPECT_FALSE(read_optional_argument<std::string>(kCmd, "mode", Json{{"mode", nullptr}}).value().has_value());
  EXPECT_EQ(read_optional_argument<std::string>(kCmd, "mode", Json{{"mode", "borderless"}}).value(), "borderless");
  EXPECT_EQ(read_optional_argument<std::string>(kCmd, "mode", Json{{"mode", 3}}).message(),
            pre + "invalid type: integer `3`, expected a string");
  EXPECT_EQ(read_optional_argument<std::string>(kCmd, "mode", Bytes{}).message(),
            pre + "command open_skelvane_window expected a value for key mode but the IPC call used a bytes payload");
}

// Integers are range-checked per target type: 3000000000 exceeds i32, and -1 and 4294967296 fall
// outside u32. 2.0 is a type error, not a value error, because it is a float. An integer is
// accepted as a double, 0 is not accepted as a boolean, and a list reports its first bad element.
TEST(ArgumentReaders, NumbersFlagsAndLists) {
  const std::string pre = "invalid args `code` for command `exit`: ";
  EXPECT_EQ(read_argument<int32_t>("exit", "code", Json{{"code", 3}}).value(), 3);
  EXPECT_EQ(read_argument<int32_t>("exit", "code", Json{{"code", 3000000000u}}).message(),
            pre + "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(read_argument<uint32_t>("exit", "code", Json{{"code", -1}}).message(),
            pre + "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_argument<uint32_t>("exit", "code", Json{{"code", 4294967296ull}}).message(),
            pre + "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_argument<uint32_t>("exit", "code", Json{{"code", 2.0}}).message(),
            pre + "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(read_argument<uint32_t>("exit", "code", Json{{"code", "2"}}).message(),
            pre + "invalid type: string \"2\", expected u32");
  EXPECT_DOUBLE_EQ(read_argument<double>("exit", "code", Json{{"code", 2}}).value(), 2.0);
  EXPECT_EQ(read_argument<bool>("exit", "code", Json{{"code", 0}}).message(),
            pre + "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ((read_argument<std::vector<std::string>>("exit", "code", Json{{"code", {"a", 1}}}).message()),
            pre + "invalid type: integer `1`, expected a string");
  // The Json reader returns the member as it stands.
  EXPECT_EQ(read_argument<Json>("exit", "code", Json{{"code", {1, 2}}}).value(), Json({1, 2}));
}

// EventName checks its characters after reading a string. ListenerTarget needs `kind` from a fixed
// set of variants, and a kind such as Window also needs `label`.
TEST(ArgumentReaders, EventTypes) {
  const std::string pre = "invalid args `event` for command `listen`: ";
  const std::string name_rule = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(read_argument<EventName>("listen", "event", Json{{"event", "a b"}}).message(), pre + name_rule);
  EXPECT_EQ(read_argument<EventName>("listen", "event", Json{{"event", 1}}).message(),
            pre + "invalid type: integer `1`, expected a string");
  const std::string tpre = "invalid args `target` for command `listen`: ";
  EXPECT_EQ(read_argument<ListenerTarget>("listen", "target", Json{{"target", {{"kind", "Nope"}}}}).message(),
            tpre +
                "unknown variant `Nope`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                "`WebviewWindow`");
  EXPECT_EQ(read_argument<ListenerTarget>("listen", "target", Json{{"target", {{"kind", "Window"}}}}).message(),
            tpre + "missing field `label`");
  EXPECT_EQ(read_argument<ListenerTarget>("listen", "target", Json{{"target", Json::object()}}).message(),
            tpre + "missing field `kind`");
  auto t = read_argument<ListenerTarget>("listen", "target", Json{{"target", {{"kind", "Webview"}, {"label", "x"}}}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, ListenerTarget::webview("x"));
}

TEST(ServiceStoreTest, NamesInOrderOfLastRegistration) {
  ServiceStore store;
  // Five services are registered in order; re-adding deep-link below replaces the earlier entry
  // and moves it to the end.
  for (const char* n : {"single-instance", "deep-link", "opener", "process", "updater"}) {
    ASSERT_TRUE(store.add(Service{n, nullptr, ""}).ok());
  }
  ASSERT_TRUE(store.add(Service{"deep-link", nullptr, "s"}).ok());
  EXPECT_EQ(store.names(), (std::vector<std::string>{"single-instance", "opener", "process", "updater", "deep-link"}));
  // Only the re-added deep-link has a non-empty page script, so it is the single script listed.
  EXPECT_EQ(store.page_scripts(), std::vector<std::string>{"s"});
  // Both reserved names are refused whatever else the service holds.
  EXPECT_FALSE(store.add(Service{"core", nullptr, ""}).ok());
  EXPECT_FALSE(store.add(Service{std::string(names::kShellName), nullptr, ""}).ok());
}

TEST(ServiceStoreTest, StartsEachServiceOnceInStoreOrderUntilTheFirstFailure) {
  ServiceStore store;
  std::vector<std::string> started;
  // Builds a start-up callback that records the service's name. When ok is true it installs a
  // handler that takes only "ping"; otherwise it returns an error.
  auto start_of = [&started](bool ok) {
    return [&started, ok](Service& self) -> Result<void> {
      started.push_back(self.name);
      if (!ok) return Error{"the section is wrong"};
      // The start-up work fills in the service's own operations.
      self.handler = [](PageCall& call) { return call.cmd == "ping"; };
      return {};
    };
  };
  ASSERT_TRUE(store.add(Service{"first", nullptr, "", start_of(true)}).ok());
  ASSERT_TRUE(store.add(Service{"plain", nullptr, ""}).ok());
  ASSERT_TRUE(store.add(Service{"second", nullptr, "", start_of(false)}).ok());
  ASSERT_TRUE(store.add(Service{"third", nullptr, "", start_of(true)}).ok());
  // The order is first, plain, second, third. plain has no start-up work, second fails, and that
  // failure stops the run before third.
  auto result = store.start_services();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "failed to initialize plugin `second`: the section is wrong");
  EXPECT_EQ(started, (std::vector<std::string>{"first", "second"}));
  PageCall call;
  call.cmd = "ping";
  // first's start-up work installed a handler that takes "ping"; plain never got a handler, so it
  // is NotTaken rather than NoService.
  EXPECT_EQ(store.route("first", call), ServiceStore::Routed::Taken);
  EXPECT_EQ(store.route("plain", call), ServiceStore::Routed::NotTaken);
  // Work that has run does not run again.
  ASSERT_TRUE(store.start_services().ok());
  EXPECT_EQ(started, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(Runtime, TasksRunOffTheCallingThreadOnOneRuntime) {
  TaskRuntime& a = shared_async_runtime();
  // Both calls return the same instance, and the test thread itself is not one of its workers.
  EXPECT_EQ(&a, &shared_async_runtime());
  EXPECT_GE(a.worker_count(), 1u);
  EXPECT_FALSE(a.on_worker_thread());
  std::promise<std::pair<std::thread::id, bool>> p;
  a.spawn([&] { p.set_value({std::this_thread::get_id(), shared_async_runtime().on_worker_thread()}); });
  // get blocks until the spawned task has run, then compares its thread with the test thread.
  auto [id, on_worker] = p.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(on_worker);
}

TEST(Router, TakesOnlyTheExactNameAndRunsTheTaskOnAWorker) {
  std::promise<std::string> got;
  CommandTask task = [&](PageCall call) {
    got.set_value(call.cmd + (shared_async_runtime().on_worker_thread() ? ":worker" : ":main"));
  };
  // The near-misses are a suffix, a case change, a trailing space and a prefix; each must be
  // declined and left with its cmd unchanged.
  for (const char* other :
       {"open_skelvane_windows", "Open_skelvane_window", "open_skelvane_window ", "open_skelvane"}) {
    PageCall call;
    call.cmd = other;
    EXPECT_FALSE(route_page_call(call, task)) << other;
    EXPECT_EQ(call.cmd, other);
  }
  PageCall call;
  call.cmd = "open_skelvane_window";
  EXPECT_TRUE(route_page_call(call, task));
  // The task reports whether it ran on a worker, so a match must both return true and hand the
  // call off the calling thread.
  EXPECT_EQ(got.get_future().get(), "open_skelvane_window:worker");
}

TEST(Router, ReplyToPageCall) {
  std::vector<std::string> out;
  auto make = [&] {
    PageCall c;
    c.responder = std::make_shared<Responder>([&](PageCallReply r) {
      if (auto* j = std::get_if<ReplyJson>(&r)) out.push_back("ok:" + j->text);
      if (auto* f = std::get_if<ReplyFailure>(&r)) out.push_back("err:" + dump_json(f->value));
    });
    return c;
  };
  auto a = make();
  // A success with no value is sent as the JSON text null.
  reply_to_page_call(a, Result<void>{});
  // The same responder has already answered, so this error is dropped and adds nothing to out.
  reply_to_page_call(a, Result<void>{Error{"again"}});  // answered once only
  reply_to_page_call(make(), Result<void>{Error{"invalid game URL"}});
  EXPECT_EQ(out, (std::vector<std::string>{"ok:null", "err:\"invalid game URL\""}));
}

TEST(OperationTable, AnswersEachCallOnceFromItsOutcome) {
  OperationTable table;
  // Four forms: a JSON result, an error, a void outcome passed through as_json, and a responding
  // form that keeps the call to answer later.
  table.add("value", [](PageCall& call) -> Result<Json> { return Json{{"op", call.cmd}}; });
  table.add("refused", [](PageCall&) -> Result<Json> { return Error{"not today"}; });
  table.add("done", [](PageCall&) { return as_json(Result<void>{}); });
  std::vector<PageCall> later;
  // The handler stores a copy of the call; the copy keeps the same shared responder, so answering
  // it later reaches out.
  table.add_responding("later", [&later](PageCall& call) { later.push_back(call); });
  ServiceHandler handler = std::move(table).into_handler();

  std::vector<std::string> out;
  auto make = [&](std::string op) {
    PageCall c;
    c.cmd = std::move(op);
    c.responder = std::make_shared<Responder>([&out](PageCallReply r) {
      if (auto* j = std::get_if<ReplyJson>(&r)) out.push_back("ok:" + j->text);
      if (auto* f = std::get_if<ReplyFailure>(&r)) out.push_back("err:" + dump_json(f->value));
    });
    return c;
  };
  // Each known operation is taken; the first three answer at once, and later does not answer yet.
  for (const char* op : {"value", "refused", "done", "later"}) {
    auto call = make(op);
    EXPECT_TRUE(handler(call)) << op;
  }
  auto unknown = make("other");
  // An unknown operation is declined and its responder is left unanswered, so another route can
  // still answer it.
  EXPECT_FALSE(handler(unknown));
  EXPECT_FALSE(unknown.responder->answered());
  EXPECT_EQ(out, (std::vector<std::string>{"ok:{\"op\":\"value\"}", "err:\"not today\"", "ok:null"}));
  // The responding form answers when it will, once.
  ASSERT_EQ(later.size(), 1u);
  // Only the first answer goes through: out grows from three entries to four and ends with the
  // late error, and the second answer is ignored.
  answer(later[0], Error{"late"});
  answer(later[0], Result<Json>(Json(1)));
  EXPECT_EQ(out.back(), "err:\"late\"");
  EXPECT_EQ(out.size(), 4u);
}

}  // namespace
}  // namespace skelvane::bridge::testing
