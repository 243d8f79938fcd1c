// The "ipc" protocol: the checks of a request in order, and the HTTP forms of
// replies and refusals.
#include <optional>

#include "fake_host.h"
#include "platform/common/limits.h"

namespace skelvane::bridge::testing {
namespace {

struct Captured {
  std::optional<ProtocolResponse> response;
  bool destroyed_unanswered = false;
};

// Every check passes for this request: POST, a JSON type, the test key, an origin that parses,
// callback 11 and error 22. The path is "plugin:test|echo" in percent-encoded form.
ProtocolRequest good_request(std::string path = "plugin%3Atest%7Cecho") {
  ProtocolRequest r;
  r.method = "POST";
  r.url = "http://ipc.localhost/" + path;
  r.headers = {{"Content-Type", "application/json"},
               {std::string(names::kInvokeKeyHeader), kTestKey},
               {"Origin", "https://play.skelvane.gg"},
               {std::string(names::kCallbackHeader), "11"},
               {std::string(names::kErrorHeader), "22"}};
  std::string body = R"({"a":1})";
  r.body.assign(body.begin(), body.end());
  return r;
}

void set_header(ProtocolRequest& r, const std::string& name, std::optional<std::string> value) {
  // Every header spelled exactly `name` is removed. A value is added only when one is given, so
  // nullopt drops the header.
  std::erase_if(r.headers, [&](const HttpHeader& h) { return h.name == name; });
  if (value) r.headers.push_back({name, *value});
}

class ProtocolTest : public BridgeFixture {
 protected:
  // The echo command records the call and answers in the body's own form: bytes come back as bytes
  // and JSON as JSON. Any other command is left unhandled.
  ProtocolTest() {
    (void)store.add(Service{"test",
                            [this](PageCall& call) {
                              if (call.cmd != "echo") return false;
                              last_call = call;
                              if (std::holds_alternative<Bytes>(call.body)) {
                                call.resolve_bytes(std::get<Bytes>(call.body));
                              } else {
                                call.resolve(std::get<Json>(call.body));
                              }
                              return true;
                            },
                            {}});
  }

  // The responder is expected to be called before handle_protocol_call returns. If it is not, the
  // test fails and gets an empty response.
  ProtocolResponse send(const ProtocolRequest& request, std::string label = "main") {
    auto captured = std::make_shared<Captured>();
    bridge->handle_protocol_call(label, request, [captured](ProtocolResponse r) { captured->response = r; });
    EXPECT_TRUE(captured->response.has_value());
    return captured->response.value_or(ProtocolResponse{});
  }

  std::optional<PageCall> last_call;
};

// Every response carries these two headers, refusals included. The exposed header is the one that
// tells "ok" from "error".
void expect_access_headers(const ProtocolResponse& r) {
  ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "*");
  ASSERT_NE(r.header("Access-Control-Expose-Headers"), nullptr);
  EXPECT_EQ(*r.header("Access-Control-Expose-Headers"), names::kResponseHeader);
}

// A preflight is answered before the key and the other headers are looked at, with 200 and an
// empty body.
TEST_F(ProtocolTest, PreflightNeedsNoKeyAndCarriesTheThreeAccessHeaders) {
  ProtocolRequest r;
  r.method = "OPTIONS";
  r.url = "http://ipc.localhost/anything";
  auto response = send(r);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  ASSERT_NE(response.header("Access-Control-Allow-Headers"), nullptr);
  EXPECT_EQ(*response.header("Access-Control-Allow-Headers"), "*");
  expect_access_headers(response);
}

struct RefusalCase {
  const char* name;
  std::function<void(ProtocolRequest&)> change;
  int status;
  std::string body;
  // A label the host does not know stands for a web view that has gone.
  std::string label = "main";
};

// Each case starts from a good request and breaks one or two things. Where two are broken, the
// expected text shows which check runs first.
TEST_F(ProtocolTest, RefusalsInCheckOrder) {
  const std::string key = std::string(names::kInvokeKeyHeader);
  const std::string cb = std::string(names::kCallbackHeader);
  const std::string err = std::string(names::kErrorHeader);
  const std::vector<RefusalCase> cases = {
      {"GET", [](auto& r) { r.method = "GET"; }, 405, "only POST and OPTIONS are allowed"},
      {"method beats everything",
       [&](auto& r) {
         r.method = "PUT";
         set_header(r, key, std::nullopt);
       },
       405, "only POST and OPTIONS are allowed"},
      {"web view gone", [](auto&) {}, 500, "failed to acquire webview reference", "nobody"},
      {"empty content type", [](auto& r) { set_header(r, "Content-Type", ""); }, 500, "unknown content type"},
      {"content type without subtype", [](auto& r) { set_header(r, "Content-Type", "json"); }, 500,
       "unknown content type"},
      {"charset is not implemented", [](auto& r) { set_header(r, "Content-Type", "application/json; charset=utf-8"); },
       500, "content type application/json; charset=utf-8 is not implemented"},
      {"upper case is lowered", [](auto& r) { set_header(r, "Content-Type", "Text/Plain"); }, 500,
       "content type text/plain is not implemented"},
      {"wildcard", [](auto& r) { set_header(r, "Content-Type", "*/*"); }, 500, "content type */* is not implemented"},
      {"content type checked before key",
       [&](auto& r) {
         // The content-type error comes before the key error.
         set_header(r, "Content-Type", "");
         set_header(r, key, std::nullopt);
       },
       500, "unknown content type"},
      {"key missing", [&](auto& r) { set_header(r, key, std::nullopt); }, 500,
       "Skelvane: the `" + key + "` header is missing"},
      {"key not text", [&](auto& r) { set_header(r, key, "k\x01"); }, 500,
       "Skelvane: the `" + key + "` header value must be a string"},
      {"origin missing", [](auto& r) { set_header(r, "Origin", std::nullopt); }, 500, "missing Origin header"},
      {"origin not text", [](auto& r) { set_header(r, "Origin", "https://\xc3\xa4.gg"); }, 500,
       "Origin header value must be a string"},
      {"origin null", [](auto& r) { set_header(r, "Origin", "null"); }, 500, "Origin header is not a valid URL"},
      {"callback missing", [&](auto& r) { set_header(r, cb, std::nullopt); }, 500,
       "Skelvane: the `" + cb + "` header is missing"},
      {"callback negative", [&](auto& r) { set_header(r, cb, "-7"); }, 500,
       "Skelvane: the `" + cb + "` header value must be a numeric string"},
      {"callback empty", [&](auto& r) { set_header(r, cb, ""); }, 500,
       "Skelvane: the `" + cb + "` header value must be a numeric string"},
      {"callback above u32", [&](auto& r) { set_header(r, cb, "4294967296"); }, 500,
       "Skelvane: the `" + cb + "` header value must be a numeric string"},
      {"callback before error",
       [&](auto& r) {
         // The callback header is checked before the error header.
         set_header(r, cb, "x");
         set_header(r, err, std::nullopt);
       },
       500, "Skelvane: the `" + cb + "` header value must be a numeric string"},
      {"error missing", [&](auto& r) { set_header(r, err, std::nullopt); }, 500,
       "Skelvane: the `" + err + "` header is missing"},
      {"bad json",
       [](auto& r) {
         // The parser's text varies, so an empty expected body means only "parse error" is looked
         // for.
         r.body = {'{', 'x'};
       },
       500, ""},
      {"deep json", [](auto& r) { r.body.assign(200'000, '['); }, 500, "JSON nested deeper than 128 levels"},
      {"wide json",
       [](auto& r) {
         std::string wide = "[";
         // There are kJsonContainers objects from the loop, one more after it, and the outer
         // array, which goes past the limit.
         for (size_t i = 0; i < limits::kJsonContainers; ++i) wide += "{},";
         wide += "{}]";
         r.body.assign(wide.begin(), wide.end());
       },
       500, "JSON holds more than " + std::to_string(limits::kJsonContainers) + " objects and arrays"},
      {"long json", [](auto& r) { r.body.assign(limits::kPageJsonBytes + 1, ' '); }, 500,
       "JSON text of 16777217 bytes is longer than the limit of 16777216 bytes"},
      {"long body",
       [](auto& r) {
         // An octet-stream body skips the JSON checks and meets only the body limit of 67108864
         // bytes.
         set_header(r, "Content-Type", "application/octet-stream");
         r.body.assign(limits::kPageBodyBytes + 1, 0);
       },
       500, "the request body is longer than the limit of 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = good_request();
    c.change(request);
    auto response = send(request, c.label);
    EXPECT_EQ(response.status, c.status);
    ASSERT_NE(response.header("Content-Type"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), "text/plain");
    if (c.body.empty()) {
      EXPECT_NE(response.body_text().find("parse error"), std::string::npos) << response.body_text();
    } else {
      EXPECT_EQ(response.body_text(), c.body);
    }
    // A refusal is plain text without the reply-kind header.
    EXPECT_EQ(response.header(names::kResponseHeader), nullptr);
    expect_access_headers(response);
  }
  // No refused request reaches the service.
  EXPECT_FALSE(last_call.has_value());
}

TEST_F(ProtocolTest, AcceptedRequestsBecomeCalls) {
  struct Case {
    const char* name;
    std::function<void(ProtocolRequest&)> change;
    std::function<void(const PageCall&)> check;
  };
  const std::vector<Case> cases = {
      {"plus sign ids", [](auto& r) { set_header(r, std::string(names::kCallbackHeader), "+7"); },
       [](const PageCall& c) {
         EXPECT_EQ(c.callback, 7u);
         EXPECT_EQ(c.error, 22u);
       }},
      {"largest id", [](auto& r) { set_header(r, std::string(names::kErrorHeader), "4294967295"); },
       [](const PageCall& c) { EXPECT_EQ(c.error, 4294967295u); }},
      {"empty json body is an empty object", [](auto& r) { r.body.clear(); },
       [](const PageCall& c) { EXPECT_EQ(std::get<Json>(c.body), Json::object()); }},
      {"no content type is bytes", [](auto& r) { set_header(r, "Content-Type", std::nullopt); },
       [](const PageCall& c) {
         EXPECT_EQ(std::get<Bytes>(c.body), (Bytes{'{', '"', 'a', '"', ':', '1', '}'}));
       }},
      {"non-ascii content type is bytes", [](auto& r) { set_header(r, "Content-Type", "application/json\xff"); },
       [](const PageCall& c) { EXPECT_TRUE(std::holds_alternative<Bytes>(c.body)); }},
      {"octet-stream", [](auto& r) { set_header(r, "Content-Type", "application/octet-stream"); },
       [](const PageCall& c) { EXPECT_TRUE(std::holds_alternative<Bytes>(c.body)); }},
      {"header names in any case",
       [](auto& r) {
         // All header names are lowered, yet the callback is still found. Header names are matched
         // without regard to case.
         for (auto& h : r.headers) {
           for (auto& ch : h.name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         }
       },
       [](const PageCall& c) { EXPECT_EQ(c.callback, 11u); }},
      {"query is not part of the name", [](auto& r) { r.url += "?x=1#f"; },
       [](const PageCall& c) { EXPECT_EQ(c.cmd, "echo"); }},
      {"origin is the page url", [](auto& r) { set_header(r, "Origin", "https://www.skelvane.gg"); },
       [](const PageCall& c) { EXPECT_EQ(c.page_url.href(), "https://www.skelvane.gg/"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset keeps a call from an earlier case from satisfying this one.
    last_call.reset();
    auto request = good_request();
    c.change(request);
    auto response = send(request);
    EXPECT_EQ(response.status, 200) << response.body_text();
    ASSERT_TRUE(last_call.has_value());
    EXPECT_EQ(last_call->webview.label, "main");
    EXPECT_FALSE(last_call->custom_protocol_ipc_blocked);
    c.check(*last_call);
  }
}

TEST_F(ProtocolTest, CommandNameIsPercentDecodedLossily) {
  auto request = good_request("plugin%3Atest%7Cecho");
  send(request);
  ASSERT_TRUE(last_call);
  EXPECT_EQ(last_call->cmd, "echo");
  admission.refused = {"bad\xEF\xBF\xBDname"};
  // The invalid byte becomes the replacement sequence shown, and the admission sees that name. The
  // refusal arrives as a JSON string.
  auto r = send(good_request("bad%FFname"));
  EXPECT_EQ(r.body_text(), "\"Command bad\xEF\xBF\xBDname not allowed by ACL\"");
}

TEST_F(ProtocolTest, ReplyForms) {
  // JSON success.
  auto ok = send(good_request());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(*ok.header(names::kResponseHeader), "ok");
  EXPECT_EQ(*ok.header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body_text(), R"({"a":1})");
  expect_access_headers(ok);

  // Bytes success.
  auto bytes_request = good_request();
  set_header(bytes_request, "Content-Type", "application/octet-stream");
  bytes_request.body = {0, 1, 255};
  auto bytes = send(bytes_request);
  EXPECT_EQ(*bytes.header(names::kResponseHeader), "ok");
  EXPECT_EQ(*bytes.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, (Bytes{0, 1, 255}));

  // A failure is status 200 with the text as a JSON string.
  auto failure = send(good_request("plugin%3Atest%7Cnope"));
  EXPECT_EQ(failure.status, 200);
  EXPECT_EQ(*failure.header(names::kResponseHeader), "error");
  EXPECT_EQ(*failure.header("Content-Type"), "application/json");
  EXPECT_EQ(failure.body_text(), "\"Command nope not found\"");
  expect_access_headers(failure);
}

TEST_F(ProtocolTest, WrongKeyGetsNoReplyAndOneLineWithoutKeys) {
  auto request = good_request();
  // The key has the length of a valid key but the wrong text.
  set_header(request, std::string(names::kInvokeKeyHeader), "WRONG-KEY-0123456789");
  bool answered = false;
  bridge->handle_protocol_call("main", request, [&](ProtocolResponse) { answered = true; });
  EXPECT_FALSE(answered);
  EXPECT_FALSE(last_call.has_value());
  // One error line is written. It holds neither key and no newline, only the name of the key
  // global.
  ASSERT_EQ(error_lines.size(), 1u);
  EXPECT_EQ(error_lines[0].find(kTestKey), std::string::npos);
  EXPECT_EQ(error_lines[0].find("WRONG-KEY"), std::string::npos);
  EXPECT_NE(error_lines[0].find(names::kInvokeKeyGlobal), std::string::npos);
  EXPECT_EQ(error_lines[0].find('\n'), std::string::npos);
}

TEST_F(ProtocolTest, UnansweredResponderIsReleased) {
  // The host learns of "no reply" by its responder being destroyed.
  auto request = good_request();
  // A wrong key leaves the request unanswered.
  set_header(request, std::string(names::kInvokeKeyHeader), "x");
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // The lambda holds the only reference to the token. An expired watch shows the responder was
  // destroyed before handle_protocol_call returned.
  bridge->handle_protocol_call("main", request, [token = std::move(token)](ProtocolResponse) {});
  EXPECT_TRUE(watch.expired());
}

TEST(MediaType, Parsing) {
  // Type and subtype are lowered, while parameter values keep their case and quotes. ";" is
  // written back as "; ". An empty type or subtype, a space in the type, or a parameter without
  // "=" gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"application/json", "application/json"},
      {"APPLICATION/JSON", "application/json"},
      {"text/plain;charset=UTF-8", "text/plain; charset=UTF-8"},
      {"text/plain; a=\"b c\"", "text/plain; a=\"b c\""},
      {"*/*", "*/*"},
      {"", std::nullopt},
      {"/json", std::nullopt},
      {"application/", std::nullopt},
      {"app lication/json", std::nullopt},
      {"text/plain; novalue", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(parse_media_type(in), out) << in;
  }
}

}  // namespace
}  // namespace skelvane::bridge::testing
