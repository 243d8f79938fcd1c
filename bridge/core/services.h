// The application's service store: services in registration order, each name
// held once, page calls "plugin:<service>|<operation>" routed to the first
// service of that name under the store's lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/call.h"
#include "platform/common/result.h"

namespace skelvane::bridge {

// A service's router for its own operations. It sees the call with `cmd` set
// to the operation and returns true when it takes the call (it then answers
// through the call's responder, now or later). It runs under the store's lock
// and must not call back into the store.
using ServiceHandler = std::function<bool(PageCall& call)>;

struct Service;
// A service's start-up work: runs once, when the store starts its services,
// and may fill in the service's own handler. Its error fails the start.
using ServiceStart = std::function<Result<void>(Service& self)>;

struct Service {
  std::string name;
  ServiceHandler handler;        // empty: the service has no operations
  std::string page_script;       // empty: none
  ServiceStart start = nullptr;  // empty: none, or it has run
};

class ServiceStore {
 public:
  // "core" and the shell's own name are reserved. A name already held is
  // removed first; the new service goes last.
  Result<void> add(Service service);

  // Runs each service's start-up work once, in store order, under the
  // store's lock, so no start-up work can add a service or take a call. The
  // first failure ends it: "failed to initialize plugin `<name>`: <error>".
  Result<void> start_services();

  std::vector<std::string> names() const;
  // The services' page scripts, in store order.
  std::vector<std::string> page_scripts() const;

  enum class Routed { Taken, NotTaken, NoService };
  Routed route(std::string_view service, PageCall& call) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Service> services_;
};

}  // namespace skelvane::bridge
