// Large texts read by the bridge's own worker: the calling thread is not held,
// calls are routed back through the host's main-thread queue (late, as the
// real loop runs it), a page's texts keep their order, a document that ended
// meanwhile gets nothing, and one page's backlog waits in its own lane.
#include <condition_variable>
#include <deque>
#include <thread>

#include "bridge/core/text.h"
#include "bridge/core/text_reader.h"
#include "fake_host.h"
#include "platform/json/reader.h"

namespace skelvane::bridge::testing {
namespace {

// Main-thread work waits in a queue until the test runs it, as a busy loop would.
class QueueHost : public FakeHost {
 public:
  void run_on_main(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_all();
  }
  // Waits for `n` pieces of work, at most a minute: a stall is reported,
  // not waited out.
  bool wait_queued(size_t n) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::seconds(60), [&] { return queue_.size() >= n; });
  }
  // Runs the work queued, once `n` pieces have come.
  bool run_main(size_t n = 1) {
    if (!wait_queued(n)) return false;
    std::unique_lock lock(mutex_);
    auto work = std::exchange(queue_, {});
    lock.unlock();
    for (auto& w : work) w();
    return true;
  }
  size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

std::string message(std::string_view payload, std::string_view document = "") {
  std::string text = R"({"cmd":"plugin:test|echo","callback":1,"error":2,"options":null,"payload":)" +
                     std::string(payload) + ",\"" + std::string(names::kInvokeKeyGlobal) + "\":\"" + kTestKey + "\"";
  if (!document.empty()) text += ",\"" + std::string(names::kDocumentMember) + "\":\"" + std::string(document) + "\"";
  return text + "}";
}

// A JSON string value past the size read at once.
std::string large_value(char fill = 'x') { return "\"" + std::string(kReadAsideBytes + 10, fill) + "\""; }

ProtocolRequest request(std::string body) {
  ProtocolRequest r;
  r.method = "POST";
  r.url = "http://ipc.localhost/plugin%3Atest%7Cecho";
  r.headers = {{"Content-Type", "application/json"},
               {std::string(names::kInvokeKeyHeader), kTestKey},
               {"Origin", "https://play.skelvane.gg"},
               {std::string(names::kCallbackHeader), "1"},
               {std::string(names::kErrorHeader), "2"}};
  r.body.assign(body.begin(), body.end());
  return r;
}

class ReadAsideTest : public ::testing::Test {
 protected:
  ReadAsideTest() {
    host.add("main", "main", 1);
    host.add("game", "game", 2);
    BridgeOptions o;
    o.page_call_key = kTestKey;
    o.platform = PagePlatform::windows();
    o.admission = [this](const AdmissionQuery& q) { return admission(q); };
    o.read_aside = true;
    bridge = std::make_unique<Bridge>(host, store, std::move(o));
    (void)store.add(Service{"test",
                            [this](PageCall& call) {
                              if (call.cmd != "echo") return false;
                              {
                                std::lock_guard lock(mutex);
                                seen.push_back({std::this_thread::get_id(), std::get<Json>(call.body)});
                              }
                              call.resolve(std::get<Json>(call.body));
                              return true;
                            },
                            {}});
  }

  struct Answer {
    std::thread::id thread;
    ProtocolResponse response;
  };
  // The protocol answer, kept with the thread it came on.
  std::shared_ptr<std::optional<Answer>> send(std::string label, std::string body) {
    auto answer = std::make_shared<std::optional<Answer>>();
    bridge->handle_protocol_call(label, request(std::move(body)), [this, answer](ProtocolResponse r) {
      std::lock_guard lock(mutex);
      *answer = Answer{std::this_thread::get_id(), std::move(r)};
      answered.notify_all();
    });
    return answer;
  }
  bool wait_answer(const std::shared_ptr<std::optional<Answer>>& answer) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, std::chrono::seconds(60), [&] { return answer->has_value(); });
  }

  QueueHost host;
  ServiceStore store;
  FakeAdmission admission;
  std::unique_ptr<Bridge> bridge;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::pair<std::thread::id, Json>> seen;
};

// Refused and malformed large calls are answered by the reader, without the
// main thread; one let in is routed on the main thread once its queue runs,
// and the calling thread is free meanwhile for another page's calls.
TEST_F(ReadAsideTest, LargeProtocolCallsAreReadOffTheCallingThread) {
  const auto here = std::this_thread::get_id();
  admission.refused = {"plugin:test|echo"};
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } refused[] = {
      {"malformed", "[" + large_value() + ",", json::check("[" + large_value() + ",").message()},
      {"not allowed", "[" + large_value() + "]", "\"Command plugin:test|echo not allowed by ACL\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto answer = send("main", c.body);
    ASSERT_TRUE(wait_answer(answer));
    EXPECT_NE((*answer)->thread, here);
    EXPECT_EQ((*answer)->response.body_text(), c.text);
  }
  EXPECT_EQ(host.queued(), 0u);

  admission.refused.clear();
  auto large = send("main", "[" + large_value() + "]");
  auto small = send("game", R"({"a":1})");  // answered here and now
  ASSERT_TRUE(small->has_value());
  EXPECT_EQ((*small)->response.body_text(), R"({"a":1})");
  EXPECT_FALSE(large->has_value());  // not before the main thread routes it
  ASSERT_TRUE(host.run_main());
  ASSERT_TRUE(large->has_value());
  EXPECT_EQ((*large)->thread, here);
  EXPECT_EQ((*large)->response.body_text().size(), kReadAsideBytes + 14);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, here);
}

// A page's posted texts are routed in the order sent, a small one behind a
// large one too; a call whose document ended while it was read is dropped.
TEST_F(ReadAsideTest, PostedTextsKeepTheirOrderAndTheirDocument) {
  auto taken = std::make_shared<int>();
  bridge->handle_posted_message("main", message(large_value('a'), "doc-1"), "https://play.skelvane.gg/", "", taken);
  bridge->handle_posted_message("main", message("\"b\"", "doc-1"), "https://play.skelvane.gg/");
  bridge->handle_posted_message("game", message("\"c\""), "https://play.skelvane.gg/");  // another page: at once
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, "c");
  ASSERT_TRUE(host.run_main(2));
  EXPECT_EQ(taken.use_count(), 1);  // the text was let go once read
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].second.get<std::string>().substr(0, 3), "aaa");
  EXPECT_EQ(seen[2].second, "b");

  bridge->handle_posted_message("main", message(large_value(), "doc-1"), "https://play.skelvane.gg/");
  ASSERT_TRUE(host.wait_queued(1));  // read, its routing waits for the main thread
  bridge->document_started("main");
  ASSERT_TRUE(host.run_main());
  EXPECT_EQ(seen.size(), 3u);
}

// The lanes take turns: a lane's backlog lets another lane's text through
// after one of its own; a full lane refuses until a hold goes; a reader that
// ends drops what waits unread.
TEST(TextReader, LanesTakeTurnsWithinTheirBounds) {
  TextReader reader(3, 100);
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> order;
  std::vector<TextReader::Hold> kept;
  auto text = [&](std::string name, bool keep = false) {
    return [&, name, keep](TextReader::Hold hold) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return open; });
      order.push_back(name);
      if (keep) kept.push_back(std::move(hold));
      cv.notify_all();
    };
  };
  EXPECT_TRUE(reader.idle("a"));
  // The worker may take a lane's first text before the next is queued; a
  // first text in a lane of its own holds it, so the turns below do not hang
  // on when it woke.
  ASSERT_TRUE(reader.read("z", 1, text("z0")));
  ASSERT_TRUE(reader.read("a", 10, text("a1")));
  ASSERT_TRUE(reader.read("a", 10, text("a2")));
  ASSERT_TRUE(reader.read("a", 10, text("a3", true)));
  EXPECT_FALSE(reader.read("a", 10, text("a4")));   // three at most
  EXPECT_FALSE(reader.read("b", 101, text("b0")));  // past the bytes
  ASSERT_TRUE(reader.read("b", 100, text("b1")));
  EXPECT_FALSE(reader.idle("a"));
  {
    std::unique_lock lock(mutex);
    open = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return order.size() == 5; }));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"z0", "a1", "b1", "a2", "a3"}));
  EXPECT_FALSE(reader.idle("a"));  // a3 is still held
  {
    std::lock_guard lock(mutex);
    kept.clear();
  }
  EXPECT_TRUE(reader.idle("a"));

  bool ran = false;
  {
    TextReader ending(2, 100);
    std::unique_lock lock(mutex);
    open = false;
    ASSERT_TRUE(ending.read("a", 1, text("blocking")));
    ASSERT_TRUE(ending.read("a", 1, [&](TextReader::Hold) { ran = true; }));
    open = true;
    cv.notify_all();
    lock.unlock();
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace skelvane::bridge::testing
