// The options of a web view: its environment's (an object of our own that
// the runtime reads), its controller's default background, and the settings
// of its core web view.
#include "shell/win32/host/webview2_options.h"

#include <utility>

#include "bridge/admission/admission.h"
#include "platform/common/windows_text.h"
#include "shell/win32/host/internal.h"
#include "shell/win32/rules/browser_arguments.h"

namespace skelvane::shell::win32 {

HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::pair<const IID*, void*> interfaces[] = {
      {&IID_IUnknown, static_cast<ICoreWebView2EnvironmentOptions*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions, static_cast<ICoreWebView2EnvironmentOptions*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions2, static_cast<ICoreWebView2EnvironmentOptions2*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions3, static_cast<ICoreWebView2EnvironmentOptions3*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions4, static_cast<ICoreWebView2EnvironmentOptions4*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions5, static_cast<ICoreWebView2EnvironmentOptions5*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions6, static_cast<ICoreWebView2EnvironmentOptions6*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions7, static_cast<ICoreWebView2EnvironmentOptions7*>(this)},
      {&IID_ICoreWebView2EnvironmentOptions8, static_cast<ICoreWebView2EnvironmentOptions8*>(this)},
  };
  for (const auto& [iid, pointer] : interfaces) {
    if (riid == *iid) {
      *out = pointer;
      AddRef();
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

ULONG EnvironmentOptions::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) {
  if (!count || !schemes) return E_POINTER;
  *count = 0;
  *schemes = nullptr;
  return S_OK;
}
HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) {
  return E_NOTIMPL;
}

EnvironmentOptionValues environment_option_values(const WebViewSettings& settings) {
  EnvironmentOptionValues v;
  const std::string own = bridge::own_origin_url(false);
  v.additional_browser_arguments =
      settings.browser_arguments + widen(unresolved_hosts_switch({kBridgeHost, own.substr(own.find("://") + 3)}));
  v.language = settings.language;
  v.target_compatible_browser_version = kTargetCompatibleBrowserVersion;
  if (settings.description) {
    v.browser_extensions = settings.description->browser_extensions_enabled;
    v.scroll_bar_style = settings.description->fluent_overlay_scroll_bars ? COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY
                                                                          : COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
  }
  return v;
}

std::optional<COREWEBVIEW2_COLOR> default_background(const WindowDescription& d, bool for_options, bool windows_7) {
  if (d.transparent) {
    if (windows_7 && !for_options) return std::nullopt;
    return COREWEBVIEW2_COLOR{0, 0, 0, 0};
  }
  if (!d.background_color) return std::nullopt;
  const Rgba& c = *d.background_color;
  const BYTE alpha = (c.alpha == 0 && !(windows_7 && !for_options)) ? 0 : 255;
  return COREWEBVIEW2_COLOR{alpha, c.red, c.green, c.blue};
}

Result<void> SdkWebView::apply_settings(const WindowDescription& d) {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT hr = webview_->get_Settings(&settings);
  if (FAILED(hr) || !settings) return hresult_error(FAILED(hr) ? hr : E_NOINTERFACE);
  auto check = [](HRESULT hr) -> Result<void> {
    if (FAILED(hr)) return hresult_error(hr);
    return {};
  };
  // Each on the interface that carries it; one the runtime lacks is skipped.
  auto with = [&settings](const IID& iid, auto& interface_ptr) {
    return SUCCEEDED(query(settings.Get(), iid, interface_ptr)) && interface_ptr;
  };
  const BOOL zoom = d.zoom_hotkeys_enabled ? TRUE : FALSE;
  if (auto r = check(settings->put_IsStatusBarEnabled(FALSE)); !r.ok()) return r;
  if (auto r = check(settings->put_AreDefaultContextMenusEnabled(TRUE)); !r.ok()) return r;
  if (auto r = check(settings->put_IsZoomControlEnabled(zoom)); !r.ok()) return r;
  if (auto r = check(settings->put_AreDevToolsEnabled(FALSE)); !r.ok()) return r;
  if (auto r = check(settings->put_IsScriptEnabled(d.javascript_disabled ? FALSE : TRUE)); !r.ok()) return r;
  if (d.user_agent) {
    ComPtr<ICoreWebView2Settings2> s2;
    if (with(IID_ICoreWebView2Settings2, s2)) {
      if (auto r = check(s2->put_UserAgent(widen(*d.user_agent).c_str())); !r.ok()) return r;
    }
  }
  ComPtr<ICoreWebView2Settings4> s4;
  if (with(IID_ICoreWebView2Settings4, s4)) {
    if (auto r = check(s4->put_IsGeneralAutofillEnabled(d.general_autofill_enabled ? TRUE : FALSE)); !r.ok()) return r;
  }
  ComPtr<ICoreWebView2Settings5> s5;
  if (with(IID_ICoreWebView2Settings5, s5)) {
    if (auto r = check(s5->put_IsPinchZoomEnabled(zoom)); !r.ok()) return r;
  }
  ComPtr<ICoreWebView2Settings6> s6;
  if (with(IID_ICoreWebView2Settings6, s6)) {
    if (auto r = check(s6->put_IsSwipeNavigationEnabled(FALSE)); !r.ok()) return r;
  }
  ComPtr<ICoreWebView2Settings9> s9;
  if (with(IID_ICoreWebView2Settings9, s9)) {
    if (auto r = check(s9->put_IsNonClientRegionSupportEnabled(TRUE)); !r.ok()) return r;
  }
  return {};
}

}  // namespace skelvane::shell::win32
