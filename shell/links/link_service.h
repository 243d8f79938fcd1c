// The custom-scheme link service: which launch arguments are links of the
// client's schemes, the current link, and the event pages receive.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/sections.h"
#include "platform/common/result.h"
#include "platform/url/url.h"

namespace skelvane::shell {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// A scheme name that may go into a registry path or a desktop entry: a
// letter, then letters, digits, "+", "-" or ".".
bool is_valid_scheme_name(std::string_view scheme);
// The same as a result: "invalid URL scheme name `...`" when it is not.
Result<void> check_scheme_name(std::string_view scheme);

class LinkServiceState {
 public:
  // Sends "deep-link://new-url" with the payload (a JSON array text) to every
  // page; its failure is dropped by the caller.
  using Emitter = std::function<void(std::string_view event, const std::string& payload)>;

  // section: the service's configuration as its reader gave it; none when
  // there is none, and then no link is taken and no scheme registered.
  LinkServiceState(std::optional<config::LinkSection> section, Emitter emit);

  // A launch's argument list, the program first: exactly one argument that is
  // a URL of a configured scheme becomes the current link and an event.
  void handle_arguments(const std::vector<std::string>& arguments);

  // The reply of "plugin:deep-link|get_current": null, or the array of links.
  nlohmann::json current_reply() const;

  const std::vector<std::string>& schemes() const { return schemes_; }
  bool configured() const { return configured_; }

 private:
  bool configured_;
  std::vector<std::string> schemes_;
  Emitter emit_;
  mutable std::mutex mutex_;
  std::optional<std::vector<url::Url>> current_links_;
};

// The event payload: the URLs' texts as a JSON array.
std::string new_links_payload(const std::vector<url::Url>& links);

}  // namespace skelvane::shell
