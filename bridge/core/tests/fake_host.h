// A host with a web-view table in memory that records every script handed
// to a web view, and a fixture that wires a bridge to it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/bridge.h"
#include "bridge/core/host.h"
#include "bridge/core/wire_names.h"

namespace skelvane::bridge::testing {

class FakeHost : public BridgeHost {
 public:
  // A script for one document is kept as it was handed over, with the
  // document; the gate around it is the real host's.
  struct Evaluated {
    WebViewInfo webview;
    std::string script;
    std::optional<std::string> document;
  };

  void add(std::string label, std::string window, uint64_t instance) {
    std::lock_guard lock(mutex_);
    views_[label] = WebViewInfo{label, std::move(window), instance};
  }
  void remove(const std::string& label) {
    std::lock_guard lock(mutex_);
    views_.erase(label);
  }

  std::optional<WebViewInfo> find_webview(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = views_.find(std::string(label));
    if (it == views_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<WebViewInfo> webviews() override {
    std::lock_guard lock(mutex_);
    std::vector<WebViewInfo> out;
    for (auto& [_, v] : views_) out.push_back(v);
    return out;
  }
  Result<void> evaluate_script(const WebViewInfo& webview, std::string script) override {
    std::lock_guard lock(mutex_);
    if (fail_scripts) return Error{"runtime error: failed to send message to the webview"};
    evaluated.push_back({webview, std::move(script), std::nullopt});
    return {};
  }
  Result<void> evaluate_in_document(const WebViewInfo& webview, std::string_view document,
                                    std::string script) override {
    std::lock_guard lock(mutex_);
    if (fail_scripts) return Error{"runtime error: failed to send message to the webview"};
    evaluated.push_back({webview, std::move(script), std::string(document)});
    return {};
  }

  std::vector<Evaluated> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(evaluated, {});
  }

  bool fail_scripts = false;
  std::vector<Evaluated> evaluated;

 private:
  std::mutex mutex_;
  std::map<std::string, WebViewInfo> views_;
};

inline constexpr const char* kTestKey = "0123456789abcdefghij";

// The admission of the tests: every call is admitted with grant text "g",
// except names listed as refused.
struct FakeAdmission {
  std::vector<std::string> refused;
  std::vector<std::string> seen_urls;
  AdmissionDecision operator()(const AdmissionQuery& q) {
    seen_urls.push_back(q.page_url.href());
    AdmissionDecision d;
    d.local = true;
    for (const auto& r : refused) {
      if (r == q.call_name) return d;
    }
    d.grants = std::any(std::string("g"));
    return d;
  }
};

class BridgeFixture : public ::testing::Test {
 protected:
  BridgeFixture() {
    host.add("main", "main", 1);
    host.add("game", "game", 2);
    BridgeOptions o;
    o.page_call_key = kTestKey;
    o.platform = PagePlatform::windows();
    o.admission = [this](const AdmissionQuery& q) { return admission(q); };
    o.router = [this](PageCall& call) {
      if (call.cmd != "open_skelvane_window") return false;
      routed.push_back(std::move(call));
      return true;
    };
    o.error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
    bridge = std::make_unique<Bridge>(host, store, std::move(o));
  }

  FakeHost host;
  ServiceStore store;
  FakeAdmission admission;
  std::vector<PageCall> routed;
  std::vector<std::string> error_lines;
  std::unique_ptr<Bridge> bridge;
};

}  // namespace skelvane::bridge::testing
