/*
 * Checks for, downloads and installs updates. check_for_update tries each endpoint in turn with a
 * fresh HTTP client, reads the manifest up to a size limit and picks the platform entry. It then
 * records in AvailableUpdate everything the later calls need: headers, proxy, transport rule,
 * signature and key. download_update reads that record, streams the body into a DownloadBuffer
 * while SignatureVerifier hashes the same bytes, and keeps the body within the announced length or
 * the download limit. install_downloaded_update checks the signature of the bytes it is given
 * before installing, while download_and_install_update installs straight after download_update's
 * own check.
 */
#include "update/updater.h"

#include <algorithm>

#include "update/download_buffer.h"
#include "platform/common/ascii.h"
#include "platform/common/limits.h"
#include "platform/json/reader.h"
#include "update/signature.h"

namespace skelvane::update {
namespace {

// Takes the list by value so the caller's list, later stored in the update record, never gains the
// Accept header; an accept header the caller already set is kept as is.
HttpHeaders with_accept(HeaderList headers, const char* accept) {
  if (!has_header(headers, "accept")) headers.emplace_back("accept", accept);
  return headers;
}

// The restart flag comes from the caller, as the explicit choice or the record's default; every
// other field is copied from the record.
InstallSettings install_settings(const AvailableUpdate& u, bool restart) {
  InstallSettings s;
  s.package_name = u.package_name;
  s.version = u.version;
  s.mode = u.install_mode;
  s.installer_args = u.installer_args;
  s.restart = restart;
  s.launch_arguments = u.launch_arguments;
  s.link_schemes = u.link_schemes;
  return s;
}

}  // namespace

// Only the first content-length header, matched without regard to case, decides; if it is
// malformed the answer is none even when a later one is valid. Control and non-ASCII bytes,
// surrounding blanks and any non-digit fail, and one leading '+' is allowed, so "+120" gives 120
// and "12 " gives none.
std::optional<uint64_t> announced_length(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii_iequal(name, "content-length")) continue;
    for (unsigned char c : value)
      if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return std::nullopt;
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t d = uint64_t(c - '0');
      // Accepts exactly when n*10+d still fits: with n = 1844674407370955161, d = 5 passes (giving
      // UINT64_MAX) while d = 6 exceeds (UINT64_MAX-6)/10 = 1844674407370955160 and is refused.
      if (n > (UINT64_MAX - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    return n;
  }
  return std::nullopt;
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterConfig& config, const UpdaterContext& context,
                                                        const CheckOptions& options) {
  HeaderList headers;
  if (options.headers) {
    auto list = build_header_list(*options.headers, true);
    if (!list) return list.error();
    headers = std::move(*list);
  }
  HttpClientOptions client_options = context.http_options;
  // The proxy is normalized to its href, and that same text is stored in the record for the
  // download.
  if (options.proxy) {
    auto proxy = url::parse(*options.proxy);
    if (!proxy) return Error{proxy.message()};
    client_options.proxy = proxy->href();
  }
  client_options.https_only = !config.insecure_transport;
  const std::string target = options.target.value_or("windows");
  // These inputs are checked only after the headers and proxy have been validated, so a bad header
  // is reported ahead of a missing endpoint.
  if (config.endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  if (!context.executable_path) return context.executable_path.error();
  if (!context.executable_path->has_parent_path() || context.executable_path->parent_path().empty())
    return Error{"Failed to determine updater package extract path."};
  auto current = semver::parse(context.current_version);
  if (!current) return Error{current.message()};

  // Only the request carries the Accept header; `headers` stays without it for the record.
  const HttpHeaders request_headers = with_accept(headers, "application/json");
  const std::string version_text = encode_version_text(current->to_string());
  std::optional<Error> last_error;
  std::optional<std::pair<UpdateManifest, nlohmann::json>> found;
  for (const auto& endpoint : config.endpoints) {
    auto u = endpoint_url(endpoint, version_text, target, "x86_64", context.installer_name);
    if (!u) return u.error();
    // Each endpoint gets its own client, built with the same options.
    auto client = context.http(client_options);
    if (!client) return client.error();
    std::string body;
    bool reading_body = false;
    HttpHandlers handlers;
    // Returning false for a non-2xx or 204 status skips the body. reading_body then tells a
    // failure in the middle of a body apart from one before it.
    handlers.on_head = [&](const HttpHead& head) {
      reading_body = head.status >= 200 && head.status <= 299 && head.status != 204;
      return reading_body;
    };
    bool too_long = false;
    handlers.on_piece = [&](std::span<const uint8_t> piece) {
      // Comparing against the room left avoids overflow, since body never exceeds the limit. The
      // flag stays set once raised, so later pieces are refused too.
      too_long = too_long || piece.size() > limits::kUpdateManifestBytes - body.size();
      if (too_long) return false;
      body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    };
    HttpRequest request{u->href(), request_headers, context.user_agent, options.timeout_ms};
    auto head = (*client)->get(request, handlers);
    // Checked before the request's result so that the limit's message, not the client's error for
    // the aborted read, is reported.
    if (too_long)
      return Error{"error decoding response body: the manifest is longer than the limit of " +
                   std::to_string(limits::kUpdateManifestBytes) + " bytes"};
    if (!head) {
      // A body that breaks off ends the check; a request that fails does not.
      if (reading_body) return Error{"error decoding response body: " + head.message()};
      last_error = head.error();
      continue;
    }
    // A non-2xx endpoint is skipped without recording an error. If every endpoint is like that,
    // the check ends with "Could not fetch".
    if (head->status < 200 || head->status > 299) continue;
    // A 204 from any endpoint ends the whole check as "no update", without trying the endpoints
    // after it.
    if (head->status == 204) return std::optional<AvailableUpdate>{};
    // Malformed JSON ends the check. A well-formed manifest that read_manifest rejects only moves
    // on to the next endpoint.
    auto parsed = json::read(body, {limits::kJsonDepth, limits::kUpdateManifestBytes});
    if (!parsed) return Error{"error decoding response body: " + parsed.message()};
    nlohmann::json raw = std::move(*parsed);
    auto manifest = read_manifest(raw);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // A success clears earlier endpoints' errors so they do not mask the manifest found.
    last_error.reset();
    found.emplace(std::move(*manifest), std::move(raw));
    break;
  }
  if (last_error) return *last_error;
  if (!found) return Error{"Could not fetch a valid release JSON from the remote"};

  auto& [manifest, raw] = *found;
  auto entry =
      select_update_platform(manifest, *current, options.target, config.allow_downgrades, context.installer_name);
  if (!entry) return entry.error();
  // No entry for this platform or version means no update rather than an error.
  if (!*entry) return std::optional<AvailableUpdate>{};

  // The record keeps the check's transport rule, proxy and headers so the download follows the
  // same rules. restart defaults to true.
  AvailableUpdate update{.current_version = context.current_version,
                         .version = manifest.version.to_string(),
                         .date = std::nullopt,
                         .notes = manifest.notes,
                         .raw = std::move(raw),
                         .download_url = (*entry)->url,
                         .signature = (*entry)->signature,
                         .headers = std::move(headers),
                         .proxy = client_options.proxy,
                         .insecure_transport = config.insecure_transport,
                         .package_name = context.package_name,
                         .install_mode = config.install_mode,
                         .installer_args = config.installer_args,
                         .require_signed_version = config.require_signed_version,
                         .pubkey = config.pubkey,
                         .launch_arguments = context.launch_arguments,
                         .link_schemes = context.link_schemes,
                         .restart = true};
  // A publication date that cannot be formatted fails the check even though an update was found.
  if (manifest.pub_date) {
    auto text = format_rfc3339(*manifest.pub_date);
    if (!text) return text.error();
    update.date = std::move(*text);
  }
  return std::optional<AvailableUpdate>(std::move(update));
}

nlohmann::ordered_json check_reply(uint32_t rid, const AvailableUpdate& u) {
  return update_check_reply(rid, u.current_version, u.version, u.date, u.notes, u.raw);
}

Result<DownloadedBytes> download_update(const AvailableUpdate& update, const DownloadOptions& options,
                                        const UpdaterContext& context, const ProgressSink& progress) {
  // Download headers replace the check's headers as a whole; the two lists are never merged.
  HeaderList headers = update.headers;
  if (options.headers) {
    auto list = build_header_list(*options.headers, false);
    if (!list) return list.error();
    headers = std::move(*list);
  }
  HttpClientOptions client_options = context.http_options;
  client_options.proxy = update.proxy;
  client_options.https_only = !update.insecure_transport;
  auto client = context.http(client_options);
  if (!client) return client.error();

  auto send = [&](const nlohmann::ordered_json& message) {
    if (progress) progress(message);
  };
  // The signed message's hash is taken as the bytes arrive.
  SignatureVerifier verifier(update.signature, update.pubkey);
  // The body ends at the announced length, and at the limit when none is
  // announced; past either the download fails and its bytes are dropped.
  const uint64_t limit = context.download_limit;
  // The cap is clamped to SIZE_MAX so that a 64-bit limit still converts where size_t is narrower.
  DownloadBuffer buffer([&verifier](std::span<const uint8_t> bytes) { verifier.update(bytes); },
                        size_t(std::min<uint64_t>(limit, SIZE_MAX)));
  bool started = false;
  std::optional<uint64_t> length;
  // bound starts as the limit and becomes the announced length once a head gives one.
  uint64_t bound = limit, received = 0;
  std::optional<Error> refused;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) {
    // Refusing a non-2xx head leaves `refused` unset, so the status error after the request
    // reports it.
    if (head.status < 200 || head.status > 299) return false;
    length = announced_length(head.headers);
    // An announced length over the limit is refused before any byte is buffered.
    if (length && *length > limit) {
      refused = Error{"error decoding response body: the download announces " + std::to_string(*length) +
                      " bytes, more than the limit of " + std::to_string(limit) + " bytes"};
      return false;
    }
    // Room for an announced length at once; its pages are still touched only
    // just ahead of the writer, so a server that announces more than it sends
    // costs address space alone. Without one the room grows with the bytes.
    if (length) {
      bound = *length;
      buffer.reserve(size_t(bound));
    }
    return true;
  };
  handlers.on_piece = [&](std::span<const uint8_t> piece) {
    // received never exceeds bound, so the subtraction cannot wrap. With bound 1000 and received
    // 900, a 200-byte piece is refused.
    if (piece.size() > bound - received) {
      refused = Error{length ? "error decoding response body: the server sent more than the " +
                                   std::to_string(*length) + " bytes it announced"
                             : "error decoding response body: the download is longer than the limit of " +
                                   std::to_string(limit) + " bytes"};
      return false;
    }
    // Started goes out with the first piece, so an empty body sends Finished with no Started
    // before it.
    if (!started) {
      started = true;
      send({{"event", "Started"},
            {"data", {{"contentLength", length ? nlohmann::ordered_json(*length) : nlohmann::ordered_json(nullptr)}}}});
    }
    if (!buffer.append(piece)) {
      refused = Error{"error decoding response body: out of memory for the download after " + std::to_string(received) +
                      " bytes"};
      return false;
    }
    received += piece.size();
    send({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return true;
  };
  HttpRequest request{update.download_url.href(), with_accept(headers, "application/octet-stream"), context.user_agent,
                      options.timeout_ms};
  auto head = (*client)->get(request, handlers);
  // A refusal made by a handler takes precedence over the error the client reports for the aborted
  // request.
  if (refused) return *refused;
  if (!head) return head.error();
  if (head->status < 200 || head->status > 299)
    return Error{"`Download request failed with status: " + std::to_string(head->status) + " " +
                 reason_phrase(head->status) + "`"};
  // A body shorter than announced fails here, and Finished is not sent.
  if (length && received != *length)
    return Error{"error decoding response body: the body ended after " + std::to_string(received) + " of the " +
                 std::to_string(*length) + " bytes announced"};
  // Finished is sent before the signature is checked, so a signature failure can still follow it.
  send({{"event", "Finished"}});

  DownloadedBytes bytes = buffer.finish();
  auto comment = verifier.finish();
  if (!comment) return comment.error();
  // The signed comment's version is matched against the record's version, as
  // require_signed_version demands.
  if (auto r = check_signed_version(*comment, update.version, update.require_signed_version); !r) return r.error();
  return bytes;
}

Result<void> install_downloaded_update(const AvailableUpdate& update, std::span<const uint8_t> bytes,
                                       std::optional<bool> restart_after_install, const InstallHooks& hooks) {
  // The bytes come from the caller, so their signature is checked again before they are handed to
  // the installer.
  if (auto r =
          update_signature_check(bytes, update.signature, update.pubkey, update.version, update.require_signed_version);
      !r)
    return r;
  return install_update(bytes, install_settings(update, restart_after_install.value_or(update.restart)), hooks);
}

Result<void> download_and_install_update(const AvailableUpdate& update, const DownloadOptions& options,
                                         std::optional<bool> restart_after_install, const UpdaterContext& context,
                                         const ProgressSink& progress, const InstallHooks& hooks) {
  // download_update has already verified these bytes, so they go to the installer without a second
  // check.
  auto bytes = download_update(update, options, context, progress);
  if (!bytes) return bytes.error();
  return install_update(*bytes, install_settings(update, restart_after_install.value_or(update.restart)), hooks);
}

}  // namespace skelvane::update
