// The opener service's scope test: which URLs a page may send to the user's
// default handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/result.h"
#include "platform/glob/glob.h"

namespace skelvane::services {

// Who may open the URL: absent admits only calls without a program; true any
// call; false none; a name only calls naming exactly that program.
struct AppCondition {
  enum class Kind { Absent, Any, None, Named };
  Kind kind = Kind::Absent;
  std::string name;  // Named only

  static AppCondition any() { return {Kind::Any, {}}; }
  static AppCondition none() { return {Kind::None, {}}; }
  static AppCondition named(std::string n) { return {Kind::Named, std::move(n)}; }
};

struct OpenerScopeEntry {
  std::optional<glob::Pattern> url;  // over the whole URL text
  AppCondition app;

  // One scope value: an object whose "url" is a text, with an optional "app"
  // (true, false or a program name).
  static Result<OpenerScopeEntry> from_scope_value(const nlohmann::json& value);
};

using OpenerEntries = std::vector<std::shared_ptr<const OpenerScopeEntry>>;

// Deny entries first: any match refuses; then some allow entry must match.
bool is_url_allowed(const OpenerEntries& allow, const OpenerEntries& deny, std::string_view url,
                    const std::optional<std::string>& with);

// "Not allowed to open url {}{}" with " with " and the program when one is named.
std::string not_allowed_text(std::string_view url, const std::optional<std::string>& with);

}  // namespace skelvane::services
