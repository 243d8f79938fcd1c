// A service's operations by name, and the one adapter that answers a page
// call from an operation's outcome.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/core/call.h"
#include "bridge/core/services.h"
#include "platform/common/result.h"

namespace skelvane::bridge {

// An operation that answers at once: its value resolves the call, its
// error's text rejects it. It sees the call with `cmd` set to its own name.
using Operation = std::function<Result<Json>(PageCall& call)>;
// An operation that answers through the call itself: later (on a worker,
// after a channel's messages) or in a form of its own (bytes, JSON text
// whose members keep their order).
using RespondingOperation = std::function<void(PageCall& call)>;

// Resolves the call with the value, or rejects it with the error's text.
void answer(const PageCall& call, const Result<Json>& outcome);
// The same for a reply in its own form.
void answer(const PageCall& call, Result<PageCallReply> outcome);
// Rejects the call with the error's text.
void answer(const PageCall& call, const Error& error);
// Null for success without a value.
Result<Json> as_json(const Result<void>& outcome);

class OperationTable {
 public:
  // A name added again replaces the operation before it.
  OperationTable& add(std::string name, Operation operation);
  OperationTable& add_responding(std::string name, RespondingOperation operation);

  // False when no operation has the call's name: the call is then left as
  // it came, for the store to refuse.
  bool handle(PageCall& call) const;
  // The table as a service's handler.
  ServiceHandler into_handler() &&;

 private:
  std::map<std::string, std::variant<Operation, RespondingOperation>, std::less<>> operations_;
};

}  // namespace skelvane::bridge
