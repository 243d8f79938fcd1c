// Rules both hosts keep for requests of the bridge's protocol: the bounded
// read of a body, the life of a request from the engine's hand-over to its
// answer (once, on the main thread, after the scripts of its document handed
// over before it, parked when let go unanswered), and the answer both give
// every request to the client's own origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/core/host.h"
#include "platform/common/limits.h"

namespace skelvane::shell {

// Whether the host answers a request to this address itself: any scheme on
// the client's own origin name (with or without the root's trailing dot), at
// any port. The engine resolves that name to this machine, where any server
// could otherwise serve a page that the bridge counts as the client's own.
bool is_own_origin_address(std::string_view address);

// Whether the address is the bridge's own, as the sending half writes it
// where the protocol goes over http: exactly that scheme and host, no port,
// no user. Another address under a like name is some site's.
bool is_bridge_address(std::string_view address, std::string_view scheme_and_host);

// The answer to every such request: the client ships no page of its own, so
// a 404 with one sentence, and nothing a page could run. It carries its own
// colours: the window's background is near-black, the default text black.
bridge::ProtocolResponse own_origin_response();

// The answer to a page call the host must drop (it cannot be read, or too
// many wait): an empty 500 the page's fetch can read, so its bridge does not
// send the call again by the other transport.
bridge::ProtocolResponse dropped_call_response();

// Fills at most `size` bytes at `into` from a body and says how many; 0 at
// its end or on a failure.
using BodyReader = std::function<size_t(uint8_t* into, size_t size)>;

// Reads at most `bound` + 1 bytes: one byte past the bound tells the bridge
// that the body is too long, without holding all of it.
std::vector<uint8_t> read_bounded_body(const BodyReader& read, size_t bound = limits::kPageBodyBytes);

// The requests of one web view left unanswered, oldest first, kept until the
// web view closes so that their pages see no reply. Main thread only.
template <class Request>
class ParkedRequests {
 public:
  explicit ParkedRequests(size_t most_requests = limits::kParkedPageRequests,
                          size_t most_bytes = limits::kParkedPageRequestBytes)
      : most_requests_(most_requests), most_bytes_(most_bytes) {}

  // Keeps `request`, whose body held `body_bytes`. Returns the oldest kept
  // ones past either bound, oldest first (perhaps `request` itself): the host
  // answers each with dropped_call_response(), so its page reads an error and
  // nothing goes to the network.
  [[nodiscard]] std::vector<Request> park(Request request, size_t body_bytes) {
    parked_.emplace_back(std::move(request), body_bytes);
    bytes_ += body_bytes;
    std::vector<Request> dropped;
    while (!parked_.empty() && (parked_.size() > most_requests_ || bytes_ > most_bytes_)) {
      bytes_ -= parked_.front().second;
      dropped.push_back(std::move(parked_.front().first));
      parked_.pop_front();
    }
    return dropped;
  }

  // Lets every kept request go unanswered (its web view closed).
  void clear() {
    parked_.clear();
    bytes_ = 0;
  }

  size_t size() const { return parked_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  std::deque<std::pair<Request, size_t>> parked_;
  size_t bytes_ = 0;
  size_t most_requests_, most_bytes_;
};

// What a host gives PageRequests: how to answer one of its engine's requests,
// and how to reach the main thread.
template <class Request>
struct PageRequestHost {
  // Puts the response on the request and hands it back to the engine. Main
  // thread.
  std::function<void(Request&, const bridge::ProtocolResponse&)> answer;
  // Runs a task on the main thread later, in the order posted. Callable from
  // any thread, also once the web view and the host are gone (the task then
  // finds nothing).
  std::function<void(std::function<void()>)> post;
  // Hands the engine the scripts it holds back, so that an answer given now
  // waits for them too. Optional.
  std::function<void()> hand_over_scripts;
  // Runs a task on the main thread once kAnswerWaitMs have passed, also once
  // the web view is gone (the task then finds nothing). Optional: without it
  // an answer waits for its document's scripts however long they take.
  std::function<void(std::function<void()>)> after_wait;
};

// The longest an answer waits for the scripts handed over before it: a
// completion the engine loses would otherwise hold every later answer of the
// document. A page blocked that long runs both in no order it can rely on.
inline constexpr unsigned kAnswerWaitMs = 15000;

// The protocol requests of one web view, from the engine's hand-over to the
// answer, and the order of answers after scripts: an answer never overtakes a
// script handed to the engine before it (the registration of a listener
// before the answer to its listen), as the page would then act on a state not
// there yet. Scripts may complete in any order. Made and used on the main
// thread; the responders it hands out may answer and go on any thread.
template <class Request>
class PageRequests {
 public:
  explicit PageRequests(PageRequestHost<Request> host, size_t most_parked = limits::kParkedPageRequests,
                        size_t most_parked_bytes = limits::kParkedPageRequestBytes)
      : state_(std::make_shared<State>(std::move(host), most_parked, most_parked_bytes)),
        link_(std::make_shared<const Link>(Link{state_->host.post, std::this_thread::get_id()})) {}
  // Whatever is under way goes unanswered; responders find nothing.
  ~PageRequests() = default;
  PageRequests(const PageRequests&) = delete;
  PageRequests& operator=(const PageRequests&) = delete;

  // Takes a request whose body held `body_bytes`; the responder answers it
  // once, from any thread. Let go unanswered, it parks the request: its page
  // sees no reply, and past the bounds the oldest parked one gets
  // dropped_call_response(), so nothing goes on to the network.
  bridge::ProtocolResponder accept(Request request, size_t body_bytes) {
    State& s = *state_;
    const uint64_t id = s.next_id++;
    s.pending.emplace(id, Pending{std::move(request), body_bytes});
    auto ticket = std::make_shared<Ticket>(state_, id, link_);
    return [ticket](bridge::ProtocolResponse response) {
      auto run = [ticket, response = std::move(response)]() mutable {
        if (auto s = ticket->state.lock()) s->answer(ticket->id, std::move(response));
      };
      // The task holds the ticket: the request is released only after it.
      ticket->link->run_on_main(std::move(run));
    };
  }

  // An evaluation of `scripts` scripts was handed to the engine; the number
  // scripts_done knows it by.
  uint64_t scripts_handed(size_t scripts = 1) {
    State& s = *state_;
    const uint64_t number = ++s.evaluations;
    s.running.emplace(number, scripts);
    s.scripts_in_engine += scripts;
    return number;
  }
  // The evaluation ended (run, failed, or never handed over after all); the
  // answers that waited for it alone go, oldest first.
  void scripts_done(uint64_t number) { state_->scripts_done(number); }
  // Scripts handed over and not done.
  size_t scripts_in_engine() const { return state_->scripts_in_engine; }

  // Another document took the page's place (a commit, a restore, an ended
  // renderer): the scripts handed over before it hold no answer back any
  // more, as theirs may never complete. Answers waiting for them go now;
  // their completions change nothing.
  void new_document() {
    State& s = *state_;
    s.running.clear();
    s.scripts_in_engine = 0;
    s.send_waiting();
  }

  // The web view ends while its engine still takes answers: the answers that
  // wait only for scripts go now (no completion comes any more); requests not
  // answered yet and parked ones go unanswered, and their responders find
  // nothing.
  void close() {
    State& s = *state_;
    s.pending.clear();
    s.parked.clear();
    new_document();
  }

  size_t pending() const { return state_->pending.size(); }
  size_t parked() const { return state_->parked.size(); }
  size_t waiting() const { return state_->waiting.size(); }

 private:
  struct Pending {
    Request request;
    size_t body_bytes;
  };
  struct Waiting {
    Request request;
    bridge::ProtocolResponse response;
    uint64_t after;  // the last evaluation handed over before the answer
  };
  struct State : std::enable_shared_from_this<State> {
    State(PageRequestHost<Request> h, size_t most_parked, size_t most_parked_bytes)
        : host(std::move(h)), parked(most_parked, most_parked_bytes) {}

    void answer(uint64_t id, bridge::ProtocolResponse response) {
      auto it = pending.find(id);
      if (it == pending.end()) return;  // answered already, or ended
      Request request = std::move(it->second.request);
      pending.erase(it);
      if (host.hand_over_scripts) host.hand_over_scripts();
      if (waiting.empty() && running.empty()) {
        host.answer(request, response);
        return;
      }
      waiting.push_back(Waiting{std::move(request), std::move(response), evaluations});
      if (host.after_wait) {
        host.after_wait([state = this->weak_from_this(), through = evaluations] {
          if (auto s = state.lock()) s->stop_waiting_for(through);
        });
      }
      send_waiting();
    }
    // The evaluations up to `through` hold no answer back any more.
    void stop_waiting_for(uint64_t through) {
      while (!running.empty() && running.begin()->first <= through) {
        scripts_in_engine -= running.begin()->second;
        running.erase(running.begin());
      }
      send_waiting();
    }
    void release(uint64_t id) {
      auto it = pending.find(id);
      if (it == pending.end()) return;
      Pending p = std::move(it->second);
      pending.erase(it);
      for (Request& oldest : parked.park(std::move(p.request), p.body_bytes)) {
        host.answer(oldest, dropped_call_response());
      }
    }
    void scripts_done(uint64_t number) {
      auto it = running.find(number);
      if (it == running.end()) return;
      scripts_in_engine -= it->second;
      running.erase(it);
      send_waiting();
    }
    void send_waiting() {
      while (!waiting.empty() && (running.empty() || running.begin()->first > waiting.front().after)) {
        Waiting ready = std::move(waiting.front());
        waiting.pop_front();
        host.answer(ready.request, ready.response);
      }
    }

    PageRequestHost<Request> host;
    uint64_t next_id = 1;
    std::map<uint64_t, Pending> pending;
    ParkedRequests<Request> parked;
    uint64_t evaluations = 0;
    std::map<uint64_t, size_t> running;  // evaluation number: its scripts
    size_t scripts_in_engine = 0;
    std::deque<Waiting> waiting;
  };
  // The way to the main thread, kept by every ticket: it outlives the state.
  struct Link {
    std::function<void(std::function<void()>)> post;
    std::thread::id main_thread;
    void run_on_main(std::function<void()> task) const {
      if (std::this_thread::get_id() == main_thread) {
        task();
      } else {
        post(std::move(task));
      }
    }
  };
  // Shared by a responder's copies; where the last one goes, the request is
  // released, on the main thread: the state is touched there alone.
  struct Ticket {
    Ticket(std::weak_ptr<State> s, uint64_t i, std::shared_ptr<const Link> l)
        : state(std::move(s)), id(i), link(std::move(l)) {}
    ~Ticket() {
      link->run_on_main([state = std::move(state), id = id]() {
        if (auto s = state.lock()) s->release(id);
      });
    }
    std::weak_ptr<State> state;
    uint64_t id;
    std::shared_ptr<const Link> link;
  };

  std::shared_ptr<State> state_;
  std::shared_ptr<const Link> link_;
};

}  // namespace skelvane::shell
