// The native side for the page tests in a real engine: a Bridge with test
// services, driven over stdin/stdout by the Python driver. One JSON object per
// line each way.
//   in:  {"op":"protocol","id":N,"label":L,"method":M,"url":U,"headers":[[n,v]...],"body":base64}
//        {"op":"message","label":L,"text":T,"source":URL}
//        {"op":"scripts","label":L}            -> {"op":"scripts","forwarder":F,"scripts":[...],"queue_api":Q}
//   out: {"op":"response","id":N,"status":S,"headers":[[n,v]...],"body":base64}
//        {"op":"script","label":L,"script":S}   (evaluate in the page)
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/core/bridge.h"
#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "bridge/core/wire_names.h"
#include "embedded/skelvane_bridge_scripts.h"

namespace bridge = skelvane::bridge;
using bridge::Json;

namespace {

constexpr const char* key = "harnessKey0123456789";
std::mutex out_mutex;

// Writes one object per line: the lock keeps lines from different threads whole, indent -1 keeps
// the dump on one line, and invalid UTF-8 in strings is replaced instead of throwing.
void emit(const Json& j) {
  std::lock_guard lock(out_mutex);
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
}

const char b64chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each full group of three bytes becomes four characters, and one or two leftover bytes become two
// or three characters padded with "=". For the single byte 0xff, n is 0xff0000, which gives
// indices 63 and 48, so the result is "/w==".
std::string b64encode(const std::vector<uint8_t>& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(b64chars[(n >> s) & 63]);
  }
  if (i + 1 == in.size()) {
    uint32_t n = in[i] << 16;
    out.push_back(b64chars[(n >> 18) & 63]);
    out.push_back(b64chars[(n >> 12) & 63]);
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out.push_back(b64chars[(n >> 18) & 63]);
    out.push_back(b64chars[(n >> 12) & 63]);
    out.push_back(b64chars[(n >> 6) & 63]);
    out += "=";
  }
  return out;
}

// Characters outside the alphabet, padding and whitespace included, are skipped. Every six bits go
// into buf, and a byte is taken out once eight are ready. For "/w==" this gives 63 and then 48,
// which is twelve bits: the byte 255 comes out, and the four bits left over are dropped.
std::vector<uint8_t> b64decode(const std::string& in) {
  std::vector<uint8_t> out;
  uint32_t buf = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = std::strchr(b64chars, c);
    // strchr also matches the string's terminating zero, so the c == 0 test keeps a NUL byte from
    // counting as index 64.
    if (!p || c == 0) continue;
    buf = (buf << 6) | static_cast<uint32_t>(p - b64chars);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buf >> bits) & 0xff));
    }
  }
  return out;
}

// The host knows only the web view "main". Scripts the bridge asks it to run go to the driver as
// script lines.
class Host : public bridge::BridgeHost {
 public:
  std::optional<bridge::WebViewInfo> find_webview(std::string_view label) override {
    if (label == "main") return bridge::WebViewInfo{"main", "main", 1};
    return std::nullopt;
  }
  std::vector<bridge::WebViewInfo> webviews() override { return {bridge::WebViewInfo{"main", "main", 1}}; }
  skelvane::Result<void> evaluate_script(const bridge::WebViewInfo& w, std::string script) override {
    emit({{"op", "script"}, {"label", w.label}, {"script", script}});
    return {};
  }
  // mutex guards drags, the log of window and opener calls that the "drags" operation reads back.
  std::mutex mutex;
  std::vector<std::string> drags;
};

// Test operations of the service "test".
bool test_operation(bridge::Bridge& b, Host& host, bridge::PageCall& call) {
  // Returns true once the operation is one of these and the call has been answered.
  const std::string op = call.cmd;
  if (op == "echo" || op == "drop_connection") {
    // A byte body comes back as bytes with an empty header map; a JSON body comes back with the
    // call's blocked flag.
    if (auto* bytes = std::get_if<bridge::Bytes>(&call.body)) {
      Json j = {{"bytes", *bytes}, {"headers", Json::object()}};
      call.resolve(j);
    } else {
      Json j = {{"json", std::get<Json>(call.body)}, {"blocked", call.custom_protocol_ipc_blocked}};
      call.resolve(j);
    }
    return true;
  }
  if (op == "json_of_size") {
    auto n = bridge::read_argument<uint32_t>(op, "size", call.body);
    if (!n.ok()) return call.reject(n.message()), true;
    // The reply text is exactly n bytes: two brackets and two quotes around n - 4 letters, so size
    // 10 gives ["xxxxxx"].
    call.reply(bridge::ReplyJson{"[\"" + std::string(*n - 4, 'x') + "\"]"});
    return true;
  }
  if (op == "bytes_of_size") {
    auto n = bridge::read_argument<uint32_t>(op, "size", call.body);
    if (!n.ok()) return call.reject(n.message()), true;
    bridge::Bytes bytes(*n);
    // Byte i holds i modulo 256, so the page can check every position.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    call.resolve_bytes(std::move(bytes));
    return true;
  }
  if (op == "text") {
    call.resolve("plain text");
    return true;
  }
  if (op == "fail") {
    call.reject("it failed");
    return true;
  }
  if (op == "channel") {
    auto ch = b.read_channel(op, "onMessage", call);
    if (!ch.ok()) return call.reject(ch.message()), true;
    auto sizes = bridge::read_argument<std::vector<uint32_t>>(op, "jsonSizes", call.body);
    if (!sizes.ok()) return call.reject(sizes.message()), true;
    for (uint32_t n : *sizes) {
      // A size with the top bit set asks for a byte message whose length is the remaining bits,
      // all bytes 9: 0x80000010 sends 16 bytes. Other sizes send a JSON text of exactly n bytes,
      // as in json_of_size.
      if (n >= 0x80000000u) {
        bridge::Bytes bytes(n - 0x80000000u, 9);
        (void)ch->send_bytes(std::move(bytes));
      } else {
        (void)ch->send_json_text("[\"" + std::string(n - 4, 'c') + "\"]");
      }
    }
    call.resolve(nullptr);
    return true;  // the channel's last handle goes here: the end message
  }
  if (op == "drags") {
    std::lock_guard lock(host.mutex);
    // The log is returned and emptied under the lock, so each entry is reported once.
    call.resolve(host.drags);
    host.drags.clear();
    return true;
  }
  return false;
}

}  // namespace

int main() {
  Host host;
  bridge::ServiceStore store;
  bridge::BridgeOptions options;
  options.page_call_key = key;
  options.platform = bridge::PagePlatform::windows();
  // Every call counts as local, and every call except plugin:test|denied is given grants, so that
  // one name is refused by admission.
  options.admission = [](const bridge::AdmissionQuery& q) {
    bridge::AdmissionDecision d;
    d.local = true;
    if (q.call_name != "plugin:test|denied") d.grants = std::any(0);
    return d;
  };
  bridge::Bridge b(host, store, options);
  (void)store.add(bridge::Service{"opener",
                                  [&host](bridge::PageCall& c) {
                                    if (c.cmd != "open_url") return false;
                                    auto url = bridge::read_argument<std::string>("open_url", "url", c.body);
                                    std::lock_guard lock(host.mutex);
                                    // The URL, or the argument error, is logged for the "drags"
                                    // operation instead of being opened.
                                    host.drags.push_back("open_url:" + (url.ok() ? *url : url.message()));
                                    c.resolve(nullptr);
                                    return true;
                                  },
                                  bridge::link_click_script()});
  (void)store.add(bridge::make_path_service(options.platform));
  (void)store.add(bridge::make_event_service(b.events()));
  // The window service's two drag-region calls, recorded with the calling
  // page's window as the shell's service acts on it.
  (void)store.add(bridge::Service{"window",
                                  [&](bridge::PageCall& c) {
                                    // Both drag-region calls are logged under a short name with
                                    // the calling window's label; any other window operation is
                                    // left unhandled here.
                                    const std::string op = c.cmd == "start_dragging"             ? "start_dragging"
                                                           : c.cmd == "internal_toggle_maximize" ? "toggle_maximize"
                                                                                                 : "";
                                    if (op.empty()) return false;
                                    std::lock_guard lock(host.mutex);
                                    host.drags.push_back(op + ":" + c.webview.window_label);
                                    c.resolve(nullptr);
                                    return true;
                                  },
                                  bridge::drag_region_script()});
  (void)store.add(bridge::Service{"test", [&](bridge::PageCall& c) { return test_operation(b, host, c); }, {}});
  (void)store.add(bridge::make_channel_service(b));

  std::string line;
  while (std::getline(std::cin, line)) {
    // Parsing with exceptions off turns a malformed line into a discarded value, which is skipped.
    Json in = Json::parse(line, nullptr, false);
    if (in.is_discarded()) continue;
    const std::string op = in.value("op", "");
    if (op == "scripts") {
      Json scripts = Json::array();
      for (const auto& s : b.page_init_scripts_for("main", in.value("label", "main"))) scripts.push_back(s.text);
      // page_api alone under another global, for the wait-queue test.
      const std::string queue_api =
          bridge::fill_template(bridge::embedded::page_api_js, {{"__TEMPLATE_bridge_global__", "\"__QUEUE_TEST__\""},
                                                                {"__TEMPLATE_os_name__", "\"windows\""},
                                                                {"__TEMPLATE_protocol_scheme__", "\"http\""},
                                                                {"__TEMPLATE_protocol_url_form__", "\"subdomain\""}});
      emit({{"op", "scripts"},
            {"forwarder", b.message_forwarder() + "\n" + b.sender_script()},
            {"scripts", scripts},
            {"queue_api", queue_api},
            {"names",
             {{"bridge_global", bridge::names::kBridgeGlobal},
              {"event_bridge_global", bridge::names::kEventBridgeGlobal},
              {"shell_presence_flag", bridge::names::kShellPresenceFlag},
              {"drag_region_attribute", bridge::names::kDragRegionAttribute},
              {"channel_fetch_command", bridge::names::kChannelFetchCommand},
              {"listeners_function", bridge::names::kListenersFunction},
              {"listeners_object", bridge::names::kListenersObject},
              {"channel_id_header", bridge::names::kChannelIdHeader},
              {"invoke_key_header", bridge::names::kInvokeKeyHeader}}}});
    } else if (op == "protocol") {
      // The driver's request is rebuilt field by field: headers arrive as [name, value] pairs and
      // the body as base64.
      bridge::ProtocolRequest r;
      r.method = in.value("method", "");
      r.url = in.value("url", "");
      for (const auto& h : in["headers"]) r.headers.push_back({h[0].get<std::string>(), h[1].get<std::string>()});
      r.body = b64decode(in.value("body", ""));
      // id is copied into the reply callback so the response line can be matched to its request.
      const auto id = in["id"];
      b.handle_protocol_call(in.value("label", "main"), r, [id](bridge::ProtocolResponse resp) {
        Json headers = Json::array();
        for (const auto& h : resp.headers) headers.push_back({h.name, h.value});
        emit({{"op", "response"},
              {"id", id},
              {"status", resp.status},
              {"headers", headers},
              {"body", b64encode(resp.body)}});
      });
      // No answer at all (a wrong key) is reported so the server can end the request.
      emit({{"op", "handled"}, {"id", id}});
    } else if (op == "message") {
      // As the Windows host reads a page's own text: after an empty address,
      // its document's text.
      std::string text = in.value("text", "");
      std::string document;
      // A text that opens with a newline carries its document between the first two newlines:
      // "\nabc\n[1]" gives document "abc" and text "[1]". With no second newline, the text is
      // passed on whole and the document stays empty.
      if (text.starts_with('\n')) {
        const size_t end = text.find('\n', 1);
        if (end != std::string::npos) {
          document = text.substr(1, end - 1);
          text.erase(0, end + 1);
        }
      }
      b.handle_posted_message(in.value("label", "main"), text, in.value("source", ""), document);
    }
  }
  return 0;
}
