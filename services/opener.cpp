/*
 * Decides whether a page may hand a URL to an opener by matching it against deny and allow scope
 * entries. from_scope_value turns one JSON scope value into an entry: a glob over the whole URL
 * text, compiled with separators kept distinct, plus an optional app condition. An entry matches
 * only when both its glob and its app condition admit the call, and is_url_allowed looks at deny
 * entries before allow entries. not_allowed_text builds the refusal message.
 */
#include "services/opener.h"

namespace skelvane::services {
namespace {

bool app_admits(const AppCondition& app, const std::optional<std::string>& with) {
  switch (app.kind) {
    // Absent admits only a call that names no program, so an entry without "app" never passes a
    // named program.
    case AppCondition::Kind::Absent: return !with.has_value();
    case AppCondition::Kind::Any: return true;
    case AppCondition::Kind::None: return false;
    case AppCondition::Kind::Named: return with.has_value() && *with == app.name;
  }
  // Reached only for a Kind value outside the four enumerators, which is refused.
  return false;
}

bool entry_matches(const OpenerScopeEntry& e, std::string_view url, const std::optional<std::string>& with) {
  // An entry with no compiled pattern matches nothing, even when its app condition is Any.
  return e.url && e.url->matches(url) && app_admits(e.app, with);
}

}  // namespace

Result<OpenerScopeEntry> OpenerScopeEntry::from_scope_value(const nlohmann::json& value) {
  if (!value.is_object()) return make_error("an opener scope entry must be an object with a `url` text");
  OpenerScopeEntry entry;
  auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return make_error("missing field `url`");
  // A written "/" matches only "/" here: the scope admits a URL by the text
  // it starts with, and "https:\\host" is not that text.
  glob::Options strict;
  strict.separators_interchangeable = false;
  auto pattern = glob::Pattern::compile(url->get<std::string>(), strict);
  if (!pattern) return pattern.error();
  entry.url = std::move(*pattern);
  // Without an "app" key the entry keeps the default Absent condition.
  if (auto app = value.find("app"); app != value.end()) {
    if (app->is_boolean()) {
      entry.app = app->get<bool>() ? AppCondition::any() : AppCondition::none();
    } else if (app->is_string()) {
      entry.app = AppCondition::named(app->get<std::string>());
    } else {
      return make_error("`app` must be true, false or a program name");
    }
  }
  return entry;
}

bool is_url_allowed(const OpenerEntries& allow, const OpenerEntries& deny, std::string_view url,
                    const std::optional<std::string>& with) {
  // A deny match wins over any allow match, and with both lists empty the URL is refused.
  for (const auto& e : deny)
    if (entry_matches(*e, url, with)) return false;
  for (const auto& e : allow)
    if (entry_matches(*e, url, with)) return true;
  return false;
}

std::string not_allowed_text(std::string_view url, const std::optional<std::string>& with) {
  std::string text = "Not allowed to open url ";
  text += url;
  if (with) {
    text += " with ";
    text += *with;
  }
  return text;
}

}  // namespace skelvane::services
