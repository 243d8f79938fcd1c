/*
 * Validates scheme names and keeps the current link taken from a launch. handle_arguments accepts
 * only one URL of a configured scheme, then stores it and emits the new-url event under the mutex
 * that current_reply also takes. Event payloads and replies list the links' hrefs as a JSON array.
 */
#include "shell/links/link_service.h"

namespace skelvane::shell {

bool is_valid_scheme_name(std::string_view scheme) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // An empty name or a leading non-letter fails, so "1ab" fails while "a1+b" passes.
  if (scheme.empty() || !alpha(scheme[0])) return false;
  for (char c : scheme)
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

Result<void> check_scheme_name(std::string_view scheme) {
  if (is_valid_scheme_name(scheme)) return {};
  return make_error("invalid URL scheme name `" + std::string(scheme) + "`");
}

LinkServiceState::LinkServiceState(std::optional<config::LinkSection> section, Emitter emit)
    : configured_(section.has_value()),
      schemes_(section ? section->desktop_schemes() : std::vector<std::string>{}),
      emit_(std::move(emit)) {}

void LinkServiceState::handle_arguments(const std::vector<std::string>& arguments) {
  // A size of 2 means the program plus exactly one argument; an unconfigured state ignores every
  // launch.
  if (!configured_ || arguments.size() != 2) return;
  auto link = url::parse(arguments[1]);
  if (!link) return;
  bool known = false;
  for (const auto& s : schemes_) known = known || link->scheme() == s;
  if (!known) return;
  // Replaced and announced under one lock, so a read after it sees the link.
  std::lock_guard lock(mutex_);
  // Each accepted link replaces the list rather than appending to it.
  current_links_ = std::vector<url::Url>{*link};
  if (emit_) emit_(kNewUrlEvent, new_links_payload(*current_links_));
}

nlohmann::json LinkServiceState::current_reply() const {
  std::lock_guard lock(mutex_);
  // Before any link has been taken, the reply is JSON null, not an empty array.
  if (!current_links_) return nullptr;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& u : *current_links_) out.push_back(u.href());
  return out;
}

std::string new_links_payload(const std::vector<url::Url>& links) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& u : links) out.push_back(u.href());
  return out.dump();
}

}  // namespace skelvane::shell
