#include "shell/core/page_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skelvane/settings.h"

namespace skelvane::shell {
namespace {

// A body handed out in pieces of at most `piece` bytes, as streams do; it
// counts what was taken from it.
struct PieceStream {
  size_t length;
  size_t piece;
  size_t taken = 0;
  BodyReader reader() {
    return [this](uint8_t* into, size_t size) {
      const size_t n = std::min({size, piece, length - taken});
      for (size_t i = 0; i < n; ++i) into[i] = uint8_t((taken + i) % 251);
      taken += n;
      return n;
    };
  }
};

// The addresses a host answers itself, as the engine hands them over
// (already parsed and written out by it, but the host parses again).
TEST(PageRequestsTest, TheOwnOriginInEveryFormAndOnlyTheBridgesExactAddress) {
  const std::string own = std::string(settings::shell_protocol) + ".localhost";
  struct Case {
    std::string address;
    bool own_origin, bridge;
  };
  const Case cases[] = {
      {"http://" + own + ":3000/", true, false},
      {"http://" + own + ".:3000/", true, false},
      {"https://" + own + "./x", true, false},
      {"ws://" + own + ":3001/", true, false},
      {"wss://" + own + "./", true, false},
      {"http://" + own + ".example/", false, false},
      {"http://" + own + "..:3000/", false, false},
      {"http://ipc.localhost/plugin%3Aapp%7Cversion", false, true},
      {"http://IPC.LOCALHOST/plugin%3Aapp%7Cversion", false, true},
      {"http://ipc.example.com/plugin%3Aapp%7Cversion", false, false},
      {"http://ipc.localhost.example.com/x", false, false},
      {"http://ipc.localhost.:80/x", false, false},
      {"http://ipc.localhost:8080/x", false, false},
      {"http://user@ipc.localhost/x", false, false},
      {"https://ipc.localhost/x", false, false},
      {"http://ipc.localhost@example.com/x", false, false},
      {"not an address", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_own_origin_address(c.address), c.own_origin);
    EXPECT_EQ(is_bridge_address(c.address, "http://ipc.localhost"), c.bridge);
  }
}

TEST(PageRequestsTest, BodyIsReadToOneBytePastTheBound) {
  struct Case {
    const char* name;
    size_t length, piece, bound, expected;
  };
  const Case cases[] = {
      {"shorter than the bound", 1000, 7, 4096, 1000},
      {"exactly the bound", 4096, 4096, 4096, 4096},
      {"one past the bound", 4097, 1, 4096, 4097},
      {"far past the bound, in large pieces", 1 << 20, 1 << 20, 100000, 100001},
      {"empty", 0, 10, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceStream stream{c.length, c.piece};
    const auto body = read_bounded_body(stream.reader(), c.bound);
    ASSERT_EQ(body.size(), c.expected);
    // No more is taken from the stream than is kept.
    EXPECT_EQ(stream.taken, c.expected);
    for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(body[i], uint8_t(i % 251)) << i;
  }
}

// A reader that claims more than it was asked for is held to the ask.
TEST(PageRequestsTest, ReaderCannotOverrunTheBuffer) {
  size_t calls = 0;
  const auto body = read_bounded_body(
      [&calls](uint8_t* into, size_t size) {
        std::fill(into, into + size, uint8_t(7));
        return ++calls < 4 ? size * 2 : 0;
      },
      10);
  EXPECT_EQ(body.size(), 11u);
}

TEST(PageRequestsTest, ParkingDropsTheOldestPastEitherBound) {
  using Parked = ParkedRequests<std::unique_ptr<std::string>>;
  auto request = [](const char* name) { return std::make_unique<std::string>(name); };
  auto names = [](const std::vector<std::unique_ptr<std::string>>& dropped) {
    std::string out;
    for (const auto& r : dropped) out += *r + ";";
    return out;
  };
  Parked parked(3, 100);
  EXPECT_EQ(names(parked.park(request("a"), 10)), "");
  EXPECT_EQ(names(parked.park(request("b"), 20)), "");
  EXPECT_EQ(names(parked.park(request("c"), 30)), "");
  // A fourth request: the oldest goes.
  EXPECT_EQ(names(parked.park(request("d"), 10)), "a;");
  EXPECT_EQ(parked.size(), 3u);
  EXPECT_EQ(parked.bytes(), 60u);
  // Past the byte bound: as many of the oldest as it takes.
  EXPECT_EQ(names(parked.park(request("e"), 80)), "b;c;");
  EXPECT_EQ(parked.bytes(), 90u);
  // A body larger than the bound alone drops every request, itself last.
  EXPECT_EQ(names(parked.park(request("f"), 101)), "d;e;f;");
  EXPECT_EQ(parked.size(), 0u);
  EXPECT_EQ(parked.bytes(), 0u);
  EXPECT_EQ(names(parked.park(request("g"), 1)), "");
  parked.clear();
  EXPECT_EQ(parked.size(), 0u);
  EXPECT_EQ(parked.bytes(), 0u);
}

TEST(PageRequestsTest, ParkingKeepsTheClientsBoundsByDefault) {
  ParkedRequests<int> parked;
  for (int i = 0; i < int(limits::kParkedPageRequests); ++i) ASSERT_TRUE(parked.park(i, 1).empty());
  const auto dropped = parked.park(99, 1);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], 0);
  ParkedRequests<int> by_bytes;
  ASSERT_TRUE(by_bytes.park(1, limits::kParkedPageRequestBytes).empty());
  EXPECT_EQ(by_bytes.park(2, 1), std::vector<int>{1});
}

// A host as unkind as the engines: tasks from other threads wait until the
// test's main loop turns (drain), and every answer is written down with the
// request it reached.
struct TestHost {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> answers;  // "name status"
  int hand_overs = 0;
  std::function<void()> hand_over;
  std::vector<std::function<void()>> after_wait;  // run when the test says the wait is over

  PageRequestHost<std::unique_ptr<std::string>> host() {
    PageRequestHost<std::unique_ptr<std::string>> h;
    h.answer = [this](std::unique_ptr<std::string>& request, const bridge::ProtocolResponse& response) {
      answers.push_back(*request + " " + std::to_string(response.status));
    };
    h.post = [this](std::function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    };
    h.hand_over_scripts = [this] {
      ++hand_overs;
      if (hand_over) hand_over();
    };
    h.after_wait = [this](std::function<void()> task) { after_wait.push_back(std::move(task)); };
    return h;
  }
  void drain() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(tasks);
    }
    for (auto& task : now) task();
  }
  std::string taken() {
    std::string out;
    for (const auto& a : answers) out += a + ";";
    answers.clear();
    return out;
  }
};

bridge::ProtocolResponse status(int code) {
  bridge::ProtocolResponse r;
  r.status = code;
  return r;
}

std::unique_ptr<std::string> named(const char* name) { return std::make_unique<std::string>(name); }

// Runs `work` on a thread of its own and waits for it, as a worker of the
// bridge answers.
template <class F>
void on_worker(F work) {
  std::thread(std::move(work)).join();
}

TEST(PageRequestsTest, AnswersWaitForTheScriptsHandedOverBeforeThemInAnyOrderOfCompletion) {
  TestHost t;
  PageRequests<std::unique_ptr<std::string>> requests(t.host());
  // Nothing in the engine: at once.
  requests.accept(named("a"), 0)(status(200));
  EXPECT_EQ(t.taken(), "a 200;");

  const uint64_t first = requests.scripts_handed();
  const uint64_t second = requests.scripts_handed(3);
  EXPECT_EQ(requests.scripts_in_engine(), 4u);
  requests.accept(named("b"), 0)(status(201));
  const uint64_t third = requests.scripts_handed();
  requests.accept(named("c"), 0)(status(202));
  EXPECT_EQ(t.taken(), "");
  EXPECT_EQ(requests.waiting(), 2u);

  // The later script ends first: both still wait for the first.
  requests.scripts_done(second);
  EXPECT_EQ(t.taken(), "");
  EXPECT_EQ(requests.scripts_in_engine(), 2u);
  // b waited for the first two only; c also waits for the third.
  requests.scripts_done(first);
  EXPECT_EQ(t.taken(), "b 201;");
  // An answer given now goes behind c, though it waits for no script of its own.
  requests.accept(named("d"), 0)(status(203));
  EXPECT_EQ(t.taken(), "");
  requests.scripts_done(third);
  EXPECT_EQ(t.taken(), "c 202;d 203;");
  // A number told twice, or never handed out, changes nothing.
  requests.scripts_done(third);
  requests.scripts_done(99);
  EXPECT_EQ(requests.scripts_in_engine(), 0u);

  // Scripts the host still held back are handed over before the answer is
  // placed, so it waits for them.
  t.hand_over = [&] { (void)requests.scripts_handed(2); };
  requests.accept(named("e"), 0)(status(204));
  t.hand_over = nullptr;
  EXPECT_EQ(t.taken(), "");
  EXPECT_EQ(t.hand_overs, 5);
  requests.scripts_done(third + 1);
  EXPECT_EQ(t.taken(), "e 204;");
}

// A completion may never come (an engine loses it, a renderer ends with the
// script): a new document's answers do not wait for the old one's scripts,
// and answers already waiting for them go with the new document.
TEST(PageRequestsTest, ANewDocumentsAnswersWaitOnlyForItsOwnScripts) {
  TestHost t;
  PageRequests<std::unique_ptr<std::string>> requests(t.host());
  const uint64_t lost = requests.scripts_handed(2);
  requests.accept(named("old"), 0)(status(200));
  auto before = requests.accept(named("answered after the commit"), 0);
  EXPECT_EQ(t.taken(), "");
  requests.new_document();
  EXPECT_EQ(t.taken(), "old 200;");
  EXPECT_EQ(requests.scripts_in_engine(), 0u);
  before(status(201));
  EXPECT_EQ(t.taken(), "answered after the commit 201;");

  // The new document's own scripts still hold its answers back, and a late
  // completion of the old one's changes nothing.
  const uint64_t own = requests.scripts_handed();
  requests.accept(named("c"), 0)(status(202));
  requests.scripts_done(lost);
  EXPECT_EQ(t.taken(), "");
  EXPECT_EQ(requests.scripts_in_engine(), 1u);
  requests.scripts_done(own);
  EXPECT_EQ(t.taken(), "c 202;");
  EXPECT_EQ(requests.scripts_in_engine(), 0u);
}

// Within one document too a lost completion holds answers back only until
// the wait is over; scripts handed over after the answer still hold later
// answers, and the wait of an answer that already went changes nothing.
TEST(PageRequestsTest, AnAnswerWaitsForItsDocumentsScriptsOnlyAsLongAsTheWait) {
  TestHost t;
  PageRequests<std::unique_ptr<std::string>> requests(t.host());
  const uint64_t lost = requests.scripts_handed();
  requests.accept(named("a"), 0)(status(200));
  const uint64_t later = requests.scripts_handed(2);
  requests.accept(named("b"), 0)(status(201));
  ASSERT_EQ(t.after_wait.size(), 2u);
  EXPECT_EQ(t.taken(), "");
  t.after_wait[0]();
  EXPECT_EQ(t.taken(), "a 200;");
  EXPECT_EQ(requests.scripts_in_engine(), 2u);
  requests.scripts_done(lost);
  requests.scripts_done(later);
  EXPECT_EQ(t.taken(), "b 201;");
  t.after_wait[1]();
  EXPECT_EQ(t.taken(), "");
  EXPECT_EQ(requests.scripts_in_engine(), 0u);
  // Ended with the requests, a wait finds nothing.
  auto kept = requests.accept(named("c"), 0);
  (void)requests.scripts_handed();
  kept(status(202));
  {
    PageRequests<std::unique_ptr<std::string>> gone(t.host());
    (void)gone.scripts_handed();
    gone.accept(named("d"), 0)(status(203));
  }
  for (auto& task : t.after_wait) task();
  EXPECT_EQ(t.taken(), "c 202;");
}

TEST(PageRequestsTest, AnAnswerFromAnotherThreadIsGivenOnceOnTheMainThread) {
  TestHost t;
  PageRequests<std::unique_ptr<std::string>> requests(t.host());
  auto respond = requests.accept(named("a"), 10);
  // The worker answers twice and lets its responder go before the main
  // thread turns: the answer is not mistaken for a release.
  on_worker([respond = std::move(respond)]() mutable {
    respond(status(200));
    respond(status(500));
    respond = nullptr;
  });
  EXPECT_EQ(t.taken(), "");
  EXPECT_EQ(requests.pending(), 1u);
  t.drain();
  EXPECT_EQ(t.taken(), "a 200;");
  EXPECT_EQ(requests.pending(), 0u);
  EXPECT_EQ(requests.parked(), 0u);
}

TEST(PageRequestsTest, ARequestLetGoUnansweredIsParkedAndTheOldestEndsPastTheBounds) {
  TestHost t;
  PageRequests<std::unique_ptr<std::string>> requests(t.host(), 2, 100);
  (void)requests.accept(named("a"), 10);  // let go at once, on the main thread
  EXPECT_EQ(requests.parked(), 1u);
  auto b = requests.accept(named("b"), 10);
  on_worker([b = std::move(b)]() mutable { b = nullptr; });
  EXPECT_EQ(requests.parked(), 1u);  // not before the main thread turns
  t.drain();
  EXPECT_EQ(requests.parked(), 2u);
  EXPECT_EQ(t.taken(), "");
  // A third: the oldest gets the answer of a dropped call, so its page reads
  // an error; then one larger than the byte bound takes every other with it.
  (void)requests.accept(named("c"), 10);
  EXPECT_EQ(t.taken(), "a 500;");
  (void)requests.accept(named("d"), 95);
  EXPECT_EQ(t.taken(), "b 500;c 500;");
  EXPECT_EQ(requests.parked(), 1u);
}

TEST(PageRequestsTest, CloseGivesTheWaitingAnswersAndEndsTheRest) {
  TestHost t;
  PageRequests<std::unique_ptr<std::string>> requests(t.host());
  (void)requests.accept(named("parked"), 1);
  auto late = requests.accept(named("late"), 1);
  (void)requests.scripts_handed();
  requests.accept(named("waiting"), 1)(status(200));
  requests.close();
  EXPECT_EQ(t.taken(), "waiting 200;");
  EXPECT_EQ(requests.pending() + requests.parked() + requests.waiting(), 0u);
  late(status(200));
  late = nullptr;
  EXPECT_EQ(t.taken(), "");
}

// Workers may keep responders past the web view: their answers and releases
// then reach nothing (the sanitizer tree runs this too).
TEST(PageRequestsTest, RespondersOutliveTheirRequests) {
  TestHost t;
  bridge::ProtocolResponder kept, answered;
  {
    PageRequests<std::unique_ptr<std::string>> requests(t.host());
    kept = requests.accept(named("kept"), 1);
    answered = requests.accept(named("answered"), 1);
  }
  on_worker([&] {
    answered(status(200));
    answered = nullptr;
    kept = nullptr;
  });
  t.drain();
  EXPECT_EQ(t.taken(), "");
}

}  // namespace
}  // namespace skelvane::shell
