/*
 * Holds the registered services in one vector guarded by a mutex, and every member takes that
 * lock. add replaces any service of the same name and appends the new one. start_services runs
 * each pending start-up callback once. route hands a page call to the handler of the service
 * named. Handlers and start-up work therefore run while the lock is held.
 */
#include "bridge/core/services.h"

#include <algorithm>

#include "bridge/core/wire_names.h"

namespace skelvane::bridge {

Result<void> ServiceStore::add(Service service) {
  if (service.name == names::kReservedCoreService || service.name == names::kShellName) {
    return Error{"plugin name `" + service.name + "` is reserved"};
  }
  std::lock_guard lock(mutex_);
  // Erasing before appending moves a re-added name to the end: adding a, b and then a again leaves
  // the order b, a.
  std::erase_if(services_, [&](const Service& s) { return s.name == service.name; });
  services_.push_back(std::move(service));
  return {};
}

Result<void> ServiceStore::start_services() {
  std::lock_guard lock(mutex_);
  for (auto& service : services_) {
    if (!service.start) continue;
    // The callback is moved out and the member reset to empty before it runs, so a later
    // start_services skips it even when it failed. The work itself may still fill in
    // service.handler.
    ServiceStart start = std::move(service.start);
    service.start = nullptr;
    if (auto started = start(service); !started)
      return Error{"failed to initialize plugin `" + service.name + "`: " + started.message()};
  }
  return {};
}

std::vector<std::string> ServiceStore::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& s : services_) out.push_back(s.name);
  return out;
}

std::vector<std::string> ServiceStore::page_scripts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& s : services_) {
    if (!s.page_script.empty()) out.push_back(s.page_script);
  }
  return out;
}

ServiceStore::Routed ServiceStore::route(std::string_view service, PageCall& call) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : services_) {
    if (s.name == service) {
      // The search stops at the first name match: a match with no handler, or whose handler
      // declines, gives NotTaken rather than NoService.
      if (s.handler && s.handler(call)) return Routed::Taken;
      return Routed::NotTaken;
    }
  }
  return Routed::NoService;
}

}  // namespace skelvane::bridge
