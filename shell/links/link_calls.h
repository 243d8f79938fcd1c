// The link service's page calls ("deep-link").
#pragma once

#include <memory>
#include <string_view>

#include "bridge/core/services.h"
#include "platform/common/result.h"
#include "shell/links/link_service.h"

namespace skelvane::shell {

// The platform's per-user registration of a URL scheme.
class UrlSchemeRegistrar {
 public:
  virtual ~UrlSchemeRegistrar() = default;
  virtual Result<void> register_scheme(std::string_view scheme) = 0;
  virtual Result<void> unregister_scheme(std::string_view scheme) = 0;
  virtual Result<bool> is_registered(std::string_view scheme) = 0;
};

// get_current, register, unregister, is_registered; each runs as a task.
bridge::Service make_link_service(std::shared_ptr<LinkServiceState> state,
                                  std::shared_ptr<UrlSchemeRegistrar> registrar);

}  // namespace skelvane::shell
