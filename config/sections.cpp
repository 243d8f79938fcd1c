/*
 * Builds the two built-in service sections as JSON and reads such sections back into typed
 * records, with the messages each service's reader gives. Every reader passes read_fields a table
 * of accepted field names and a callback that switches on the index of the matched entry, so the
 * cases must stay in the table's order. Required members are tracked with flags set inside the
 * callback and checked after the walk, so errors in a field's own value are reported first. The
 * initialize wrappers add both error prefixes, so a refusal reads the way a failed service start
 * is reported.
 */
#include "config/sections.h"

#include <algorithm>

#include "skelvane/settings.h"

namespace skelvane::config {

// A target that is not an object, null included, is reset to an empty object first, losing what it
// held. A member with the same name is overwritten.
void json_object_insert(Json& object, std::string name, Json value) {
  if (!object.is_object()) object = Json::object();
  object[std::move(name)] = std::move(value);
}

// A second section for the same service replaces the first; the map never keeps two.
void plugin_section_insert(PluginSections& sections, std::string service, Json section) {
  sections.insert_or_assign(std::move(service), std::move(section));
}

// find takes a std::string here because PluginSections uses the default hash and equality, which
// do not accept a string_view lookup. The result is a copy, so callers may change it freely.
Json plugin_section(const PluginSections& sections, std::string_view service) {
  auto it = sections.find(std::string(service));
  return it == sections.end() ? Json(nullptr) : it->second;
}

Json build_link_section() {
  Json protocol = Json::object();
  json_object_insert(protocol, "schemes", Json::array({"skelvane"}));
  Json section = Json::object();
  json_object_insert(section, "desktop", std::move(protocol));
  return section;
}

Json build_updater_section() {
  Json section = Json::object();
  json_object_insert(section, "endpoints",
                     Json::array({std::string("https://") + settings::update_host + std::string(kUpdateManifestPath)}));
  json_object_insert(section, "pubkey", settings::updater_pubkey);
  Json windows = Json::object();
  json_object_insert(windows, "installMode", "quiet");
  json_object_insert(section, "windows", std::move(windows));
  return section;
}

namespace {

// Moves a successful read into `out` and passes a failure back unchanged, leaving `out` as it was.
// This keeps each switch case below to one line.
template <class T>
Result<void> assign(T& out, Result<T> r) {
  if (!r.ok()) return r.error();
  out = std::move(r).value();
  return {};
}

// Non-strings fail before any comparison. Strings must equal one of the four names exactly, case
// included, so "editor" gets the unknown role message.
Result<ProtocolRole> read_role(const Json& v) {
  static constexpr std::pair<std::string_view, ProtocolRole> roles[] = {{"Editor", ProtocolRole::Editor},
                                                                        {"Viewer", ProtocolRole::Viewer},
                                                                        {"Shell", ProtocolRole::Shell},
                                                                        {"None", ProtocolRole::None}};
  if (!v.is_string()) return invalid_type("role", "a string", v);
  for (const auto& [name, role] : roles)
    if (v.get_ref<const std::string&>() == name) return role;
  return Error{"unknown role `" + v.get<std::string>() + "`, expected one of `Editor`, `Viewer`, `Shell`, `None`"};
}

// Case indexes follow `forms`: 0 is schemes, 1 domains, 2 role and 3 name. Fields that are absent
// keep the struct defaults, so role stays Viewer.
Result<DesktopProtocol> read_protocol(const Json& v) {
  static constexpr FieldForms forms[] = {{"schemes"}, {"domains"}, {"role"}, {"name"}};
  DesktopProtocol p;
  auto r = read_fields(v, forms, [&p](size_t i, const Json& value) -> Result<void> {
    switch (i) {
      case 0: return assign(p.schemes, read_string_list(value, "schemes"));
      case 1: return assign(p.domains, read_string_list(value, "domains"));
      case 2: return assign(p.role, read_role(value));
      default: {
        // The name is read into a local first and moved into the optional only on success, so a
        // failed read leaves p.name unset.
        std::string name;
        if (auto n = assign(name, read_string(value, "name")); !n.ok()) return n;
        p.name = std::move(name);
        return {};
      }
    }
  });
  if (!r.ok()) return r.error();
  return p;
}

// host is the only required member. has_host records that its case ran, and "missing field `host`"
// is returned only after every present field has read cleanly. appLink stays true when absent.
Result<AssociatedDomain> read_domain(const Json& v) {
  static constexpr FieldForms forms[] = {{"scheme"},      {"host"},       {"path"},   {"pathPrefix"},
                                         {"pathPattern"}, {"pathSuffix"}, {"appLink"}};
  AssociatedDomain d;
  bool has_host = false;
  auto r = read_fields(v, forms, [&](size_t i, const Json& value) -> Result<void> {
    switch (i) {
      case 0: return assign(d.scheme, read_string_list(value, "scheme"));
      case 1: has_host = true; return assign(d.host, read_string(value, "host"));
      case 2: return assign(d.path, read_string_list(value, "path"));
      case 3: return assign(d.path_prefix, read_string_list(value, "pathPrefix"));
      case 4: return assign(d.path_pattern, read_string_list(value, "pathPattern"));
      case 5: return assign(d.path_suffix, read_string_list(value, "pathSuffix"));
      default: return assign(d.app_link, read_bool(value, "appLink"));
    }
  });
  if (!r.ok()) return r.error();
  if (!has_host) return Error{"missing field `host`"};
  return d;
}

// One refusal for every bad `desktop` shape. It replaces the protocol reader's own message, so an
// inner detail such as an unknown role is not shown to the caller.
const char* const kNoDesktopForm =
    "data did not match any form of `desktop`: expected a protocol object or a list of them";

}  // namespace

// A linear std::find drops repeats while keeping first-seen order. For example, protocols with
// schemes [a, b] and [b, c] give [a, b, c].
std::vector<std::string> LinkSection::desktop_schemes() const {
  std::vector<std::string> out;
  for (const auto& protocol : desktop)
    for (const auto& scheme : protocol.schemes)
      if (std::find(out.begin(), out.end(), scheme) == out.end()) out.push_back(scheme);
  return out;
}

Result<LinkSection> read_link_section(const Json& section) {
  static constexpr FieldForms forms[] = {{"desktop"}, {"mobile"}};
  LinkSection link;
  bool has_desktop = false;
  auto r = read_fields(section, forms, [&](size_t i, const Json& value) -> Result<void> {
    // Index 0 is desktop and index 1 is mobile, matching `forms`.
    if (i == 0) {
      has_desktop = true;
      // An object is read as one protocol. An array is read item by item, and any item that is not
      // an object is refused with the same message. Every other JSON type is refused as well.
      if (value.is_object()) {
        auto p = read_protocol(value);
        if (!p.ok()) return Error{std::string(kNoDesktopForm)};
        link.desktop.push_back(std::move(p).value());
        return {};
      }
      if (value.is_array()) {
        for (const Json& item : value) {
          // The empty error only routes a non-object item to the shared refusal on the next line;
          // its text is never shown.
          auto p = item.is_object() ? read_protocol(item) : Result<DesktopProtocol>(Error{""});
          if (!p.ok()) return Error{std::string(kNoDesktopForm)};
          link.desktop.push_back(std::move(p).value());
        }
        return {};
      }
      return Error{std::string(kNoDesktopForm)};
    }
    // A null mobile counts as absent and leaves the list empty. A bad domain's own message, such
    // as missing field `host`, passes through unchanged, and the first bad domain stops the read.
    if (value.is_null()) return {};
    if (!value.is_array()) return invalid_type("mobile", "a list of associated domains", value);
    for (const Json& item : value) {
      auto d = read_domain(item);
      if (!d.ok()) return d.error();
      link.mobile.push_back(std::move(d).value());
    }
    return {};
  });
  if (!r.ok()) return r.error();
  // Checked after the walk, so an error inside `mobile` is reported ahead of the missing desktop.
  if (!has_desktop) return Error{"missing field `desktop`"};
  return link;
}

// A reference is returned, so the absent case needs a list that outlives the call: a
// function-local static empty vector rather than a temporary.
const std::vector<std::string>& UpdaterSection::installer_args() const {
  static const std::vector<std::string> none;
  return windows ? windows->installer_args : none;
}

namespace {

// Exact, case-sensitive match against the three names, so "Quiet" is refused with the unknown
// variant message.
Result<InstallMode> read_install_mode(const Json& v) {
  static constexpr std::pair<std::string_view, InstallMode> modes[] = {
      {"basicUi", InstallMode::BasicUi}, {"quiet", InstallMode::Quiet}, {"passive", InstallMode::Passive}};
  if (!v.is_string()) return invalid_type("installMode", "a string", v);
  for (const auto& [name, mode] : modes)
    if (v.get_ref<const std::string&>() == name) return mode;
  return Error{"unknown variant `" + v.get<std::string>() +
               "` for `installMode`, expected one of `basicUi`, `quiet`, `passive`"};
}

Result<WindowsUpdaterSettings> read_windows(const Json& v) {
  static constexpr FieldForms forms[] = {{"installMode", {"install-mode"}}, {"installerArgs", {"installer-args"}}};
  WindowsUpdaterSettings w;
  auto r = read_fields(v, forms, [&w](size_t i, const Json& value) -> Result<void> {
    // Index 0 is installMode and index 1 installerArgs. An absent installMode keeps Passive.
    if (i == 0) return assign(w.install_mode, read_install_mode(value));
    return assign(w.installer_args, read_string_list(value, "installerArgs"));
  });
  if (!r.ok()) return r.error();
  return w;
}

// Every element must be a string that url::parse accepts. A non-string element reports the whole
// list as the wrong type, while a parse failure quotes the text and the parser's message. The
// first failure returns at once, and through assign the section's endpoints stay untouched.
Result<std::vector<url::Url>> read_endpoints(const Json& v) {
  if (!v.is_array()) return invalid_type("endpoints", "a list of URLs", v);
  std::vector<url::Url> out;
  for (const Json& item : v) {
    if (!item.is_string()) return invalid_type("endpoints", "a list of URLs", v);
    auto parsed = url::parse(item.get_ref<const std::string&>());
    if (!parsed.ok()) return Error{"invalid endpoint URL `" + item.get<std::string>() + "`: " + parsed.message()};
    out.push_back(std::move(parsed).value());
  }
  return out;
}

}  // namespace

Result<UpdaterSection> read_updater_section(const Json& section) {
  static constexpr FieldForms forms[] = {
      {"pubkey"},
      {"endpoints"},
      {"windows"},
      {"dangerousInsecureTransportProtocol", {"dangerous-insecure-transport-protocol"}},
      {"dangerousAcceptInvalidCerts", {"dangerous-accept-invalid-certs"}},
      {"dangerousAcceptInvalidHostnames", {"dangerous-accept-invalid-hostnames"}},
      {"requireSignedVersion", {"require-signed-version"}},
      {"allowDowngrades", {"allow-downgrades"}},
  };
  UpdaterSection u;
  bool has_pubkey = false;
  auto r = read_fields(section, forms, [&](size_t i, const Json& value) -> Result<void> {
    switch (i) {
      case 0: has_pubkey = true; return assign(u.pubkey, read_string(value, "pubkey"));
      case 1: return assign(u.endpoints, read_endpoints(value));
      case 2: {
        // A null windows member leaves the optional unset, so install_mode() reports Passive and
        // installer_args() reports the empty list.
        if (value.is_null()) return {};
        WindowsUpdaterSettings w;
        if (auto a = assign(w, read_windows(value)); !a.ok()) return a;
        u.windows = std::move(w);
        return {};
      }
      // forms[i].name puts the table's camelCase name into the message, so the text always matches
      // the table's entry.
      case 3: return assign(u.dangerous_insecure_transport_protocol, read_bool(value, forms[i].name));
      case 4: return assign(u.dangerous_accept_invalid_certs, read_bool(value, forms[i].name));
      case 5: return assign(u.dangerous_accept_invalid_hostnames, read_bool(value, forms[i].name));
      case 6: return assign(u.require_signed_version, read_bool(value, forms[i].name));
      default: return assign(u.allow_downgrades, read_bool(value, forms[i].name));
    }
  });
  if (!r.ok()) return r.error();
  if (!has_pubkey) return Error{"missing field `pubkey`"};
  // This runs after the walk, so the flag's final value counts wherever it appears in the object.
  // An endpoint whose scheme is not https, such as an http one, is accepted only when
  // dangerousInsecureTransportProtocol is true.
  if (!u.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : u.endpoints)
      if (endpoint.scheme() != "https") return Error{std::string(kInsecureEndpointMessage)};
  }
  return u;
}

std::string section_error_text(std::string_view service, std::string_view reader_message) {
  return "error deserializing 'plugins." + std::string(service) +
         "' within the built-in configuration: " + std::string(reader_message);
}

std::string plugin_init_error_text(std::string_view service, std::string_view error) {
  return "failed to initialize plugin `" + std::string(service) + "`: " + std::string(error);
}

namespace {
// A failure is wrapped twice, inner text first. A link section without desktop gives "failed to
// initialize plugin `deep-link`: error deserializing 'plugins.deep-link' within the built-in
// configuration: missing field `desktop`". Success is returned as it came.
template <class T>
Result<T> initialize(std::string_view service, Result<T> read) {
  if (!read.ok()) return Error{plugin_init_error_text(service, section_error_text(service, read.message()))};
  return read;
}
}  // namespace

Result<LinkSection> initialize_link_section(const Json& section) {
  return initialize("deep-link", read_link_section(section));
}

Result<UpdaterSection> initialize_updater_section(const Json& section) {
  return initialize("updater", read_updater_section(section));
}

}  // namespace skelvane::config
