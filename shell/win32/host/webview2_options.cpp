#include "shell/win32/host/webview2_options.h"

#include "shell/win32/host/com.h"

namespace skelvane::shell::win32 {
namespace {

HRESULT get_flag(bool flag, BOOL* value) {
  if (!value) return E_POINTER;
  *value = flag ? TRUE : FALSE;
  return S_OK;
}

template <class T>
HRESULT get_value(T v, T* value) {
  if (!value) return E_POINTER;
  *value = v;
  return S_OK;
}

}  // namespace

HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_ICoreWebView2EnvironmentOptions) {
    *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions2) {
    *out = static_cast<ICoreWebView2EnvironmentOptions2*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions3) {
    *out = static_cast<ICoreWebView2EnvironmentOptions3*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions4) {
    *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions5) {
    *out = static_cast<ICoreWebView2EnvironmentOptions5*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions6) {
    *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions7) {
    *out = static_cast<ICoreWebView2EnvironmentOptions7*>(this);
  } else if (riid == IID_ICoreWebView2EnvironmentOptions8) {
    *out = static_cast<ICoreWebView2EnvironmentOptions8*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG EnvironmentOptions::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return co_copy(v_.additional_browser_arguments, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  v_.additional_browser_arguments = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return co_copy(v_.language, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  v_.language = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return co_copy(v_.target_compatible_browser_version, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  v_.target_compatible_browser_version = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) {
  return get_flag(v_.allow_single_sign_on, value);
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) {
  v_.allow_single_sign_on = value;
  return S_OK;
}
HRESULT EnvironmentOptions::get_ExclusiveUserDataFolderAccess(BOOL* value) {
  return get_flag(v_.exclusive_user_data_folder_access, value);
}
HRESULT EnvironmentOptions::put_ExclusiveUserDataFolderAccess(BOOL value) {
  v_.exclusive_user_data_folder_access = value;
  return S_OK;
}
HRESULT EnvironmentOptions::get_IsCustomCrashReportingEnabled(BOOL* value) {
  return get_flag(v_.custom_crash_reporting, value);
}
HRESULT EnvironmentOptions::put_IsCustomCrashReportingEnabled(BOOL value) {
  v_.custom_crash_reporting = value;
  return S_OK;
}
// The client registers no custom schemes with the runtime.
HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** schemes) {
  if (!count || !schemes) return E_POINTER;
  *count = 0;
  *schemes = nullptr;
  return S_OK;
}
HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) {
  return E_NOTIMPL;
}
HRESULT EnvironmentOptions::get_EnableTrackingPrevention(BOOL* value) { return get_flag(v_.tracking_prevention, value); }
HRESULT EnvironmentOptions::put_EnableTrackingPrevention(BOOL value) {
  v_.tracking_prevention = value;
  return S_OK;
}
HRESULT EnvironmentOptions::get_AreBrowserExtensionsEnabled(BOOL* value) {
  return get_flag(v_.browser_extensions, value);
}
HRESULT EnvironmentOptions::put_AreBrowserExtensionsEnabled(BOOL value) {
  v_.browser_extensions = value;
  return S_OK;
}
HRESULT EnvironmentOptions::get_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND* value) {
  return get_value(v_.channel_search_kind, value);
}
HRESULT EnvironmentOptions::put_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND value) {
  v_.channel_search_kind = value;
  return S_OK;
}
HRESULT EnvironmentOptions::get_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS* value) {
  return get_value(v_.release_channels, value);
}
HRESULT EnvironmentOptions::put_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS value) {
  v_.release_channels = value;
  return S_OK;
}
HRESULT EnvironmentOptions::get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) {
  return get_value(v_.scroll_bar_style, value);
}
HRESULT EnvironmentOptions::put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) {
  v_.scroll_bar_style = value;
  return S_OK;
}

}  // namespace skelvane::shell::win32
