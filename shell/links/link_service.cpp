#include "shell/links/link_service.h"

namespace skelvane::shell {
namespace {

void add_entry_schemes(const nlohmann::json& entry, std::vector<std::string>& out) {
  if (!entry.is_object()) return;
  auto it = entry.find("schemes");
  if (it == entry.end() || !it->is_array()) return;
  for (const auto& s : *it)
    if (s.is_string()) out.push_back(s.get<std::string>());
}

}  // namespace

bool is_valid_scheme_name(std::string_view scheme) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !alpha(scheme[0])) return false;
  for (char c : scheme)
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

Result<void> check_scheme_name(std::string_view scheme) {
  if (is_valid_scheme_name(scheme)) return {};
  return make_error("invalid URL scheme name `" + std::string(scheme) + "`");
}

std::vector<std::string> configured_schemes(const nlohmann::json& section) {
  std::vector<std::string> out;
  if (!section.is_object()) return out;
  auto desktop = section.find("desktop");
  if (desktop == section.end()) return out;
  if (desktop->is_array()) {
    for (const auto& entry : *desktop) add_entry_schemes(entry, out);
  } else {
    add_entry_schemes(*desktop, out);
  }
  return out;
}

LinkServiceState::LinkServiceState(const nlohmann::json& section, Emitter emit)
    : configured_(!section.is_null()), schemes_(configured_schemes(section)), emit_(std::move(emit)) {}

void LinkServiceState::handle_arguments(const std::vector<std::string>& arguments) {
  if (!configured_ || arguments.size() != 2) return;
  auto link = url::parse(arguments[1]);
  if (!link) return;
  bool known = false;
  for (const auto& s : schemes_) known = known || link->scheme() == s;
  if (!known) return;
  // Replaced and announced under one lock, so a read after it sees the link.
  std::lock_guard lock(mutex_);
  current_links_ = std::vector<url::Url>{*link};
  if (emit_) emit_(kNewUrlEvent, new_links_payload(*current_links_));
}

nlohmann::json LinkServiceState::current_reply() const {
  std::lock_guard lock(mutex_);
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
