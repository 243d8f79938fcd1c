// Rules both hosts keep for requests of the bridge's protocol: the bounded
// read of a body, and the parking of requests the client leaves unanswered;
// and the answer both give every request to the client's own origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/core/host.h"
#include "platform/common/limits.h"

namespace skelvane::shell {

// Whether the host answers a request to this address itself: http or https
// on the client's own origin name, at any port. The engine resolves that
// name to this machine, where any server could otherwise serve a page that
// the bridge counts as the client's own.
bool is_own_origin_address(std::string_view address);

// The answer to every such request: the client ships no page of its own, so
// a 404 with a short plain text, and nothing a page could run.
bridge::ProtocolResponse own_origin_response();

// Fills at most `size` bytes at `into` from a body and says how many; 0 at
// its end or on a failure.
using BodyReader = std::function<size_t(uint8_t* into, size_t size)>;

// Reads at most `bound` + 1 bytes: one byte past the bound tells the bridge
// that the body is too long, without holding all of it.
std::vector<uint8_t> read_bounded_body(const BodyReader& read, size_t bound = limits::page_body_bytes);

// The requests of one web view left unanswered, oldest first, kept until the
// web view closes so that their pages see no reply. Main thread only.
template <class Request>
class ParkedRequests {
 public:
  explicit ParkedRequests(size_t most_requests = limits::parked_page_requests,
                          size_t most_bytes = limits::parked_page_request_bytes)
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

}  // namespace skelvane::shell
