/*
 * Dispatches a page call by its cmd to a named operation. Plain operations return a Result that
 * answer turns into resolve or reject, while responding ones answer the call themselves, possibly
 * later.
 */
#include "bridge/core/operations.h"

#include <memory>

namespace skelvane::bridge {

void answer(const PageCall& call, const Result<Json>& outcome) {
  if (outcome.ok()) {
    call.resolve(outcome.value());
  } else {
    call.reject(outcome.message());
  }
}

// Taken by value so the reply can be moved out rather than copied.
void answer(const PageCall& call, Result<PageCallReply> outcome) {
  if (outcome.ok()) {
    call.reply(std::move(outcome).value());
  } else {
    call.reject(outcome.message());
  }
}

void answer(const PageCall& call, const Error& error) { call.reject(error.message); }

Result<Json> as_json(const Result<void>& outcome) {
  // Success becomes JSON null, so the call resolves with null.
  if (!outcome.ok()) return outcome.error();
  return Json(nullptr);
}

OperationTable& OperationTable::add(std::string name, Operation operation) {
  // Both kinds share one map, so a name added through either method replaces any earlier operation
  // of that name.
  operations_.insert_or_assign(std::move(name), std::move(operation));
  return *this;
}

OperationTable& OperationTable::add_responding(std::string name, RespondingOperation operation) {
  operations_.insert_or_assign(std::move(name), std::move(operation));
  return *this;
}

bool OperationTable::handle(PageCall& call) const {
  auto it = operations_.find(call.cmd);
  if (it == operations_.end()) return false;
  if (auto* operation = std::get_if<Operation>(&it->second)) {
    answer(call, (*operation)(call));
  } else {
    std::get<RespondingOperation>(it->second)(call);
  }
  return true;
}

ServiceHandler OperationTable::into_handler() && {
  // The table is moved into a shared const copy, so every copy of the handler uses the same
  // operations; the original is left moved-from.
  auto table = std::make_shared<const OperationTable>(std::move(*this));
  return [table](PageCall& call) { return table->handle(call); };
}

}  // namespace skelvane::bridge
