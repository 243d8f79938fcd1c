#include "shell/win32/host/webview2_options.h"

#include <utility>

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

}  // namespace skelvane::shell::win32
