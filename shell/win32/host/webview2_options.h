// The environment options the host hands to the web view runtime: an object
// of our own with every options interface the host sets, and the values it
// carries; the default background a web view's controller gets.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "WebView2.h"
#include "shell/win32/host/com.h"
#include "shell/win32/host/webview_host.h"

namespace skelvane::shell::win32 {

inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"145.0.3800.47";

// The values the host sets; the rest keep the runtime's defaults.
struct EnvironmentOptionValues {
  std::wstring additional_browser_arguments;
  std::wstring language;
  std::wstring target_compatible_browser_version;
  bool allow_single_sign_on = false;
  bool exclusive_user_data_folder_access = false;
  bool custom_crash_reporting = false;
  bool tracking_prevention = true;
  bool browser_extensions = false;
  COREWEBVIEW2_CHANNEL_SEARCH_KIND channel_search_kind = COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE;
  COREWEBVIEW2_RELEASE_CHANNELS release_channels = static_cast<COREWEBVIEW2_RELEASE_CHANNELS>(0xF);
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_style = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

// One COM object serves all eight options interfaces. Every getter and setter, whichever interface
// version it comes through, reads or writes the same v_, so a value set through one interface is
// seen through any other.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions2,
                                 public ICoreWebView2EnvironmentOptions3,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public ICoreWebView2EnvironmentOptions5,
                                 public ICoreWebView2EnvironmentOptions6,
                                 public ICoreWebView2EnvironmentOptions7,
                                 public ICoreWebView2EnvironmentOptions8 {
 public:
  // Takes the values by value and moves them in, so a caller can pass a temporary without a second
  // copy. The new object already holds one reference, which belongs to its creator.
  explicit EnvironmentOptions(EnvironmentOptionValues values) : v_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  // The increment is atomic, so references may be taken from several threads. The returned value
  // is the count after the increment.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // Each option's getter copies its value out (a text into memory the caller
  // frees), its setter keeps the value (a null text as empty).
  STDMETHODIMP get_AdditionalBrowserArguments(LPWSTR* v) override { return get(v_.additional_browser_arguments, v); }
  STDMETHODIMP put_AdditionalBrowserArguments(LPCWSTR v) override { return put(v_.additional_browser_arguments, v); }
  STDMETHODIMP get_Language(LPWSTR* v) override { return get(v_.language, v); }
  STDMETHODIMP put_Language(LPCWSTR v) override { return put(v_.language, v); }
  STDMETHODIMP get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return get(v_.target_compatible_browser_version, v);
  }
  STDMETHODIMP put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
    return put(v_.target_compatible_browser_version, v);
  }
  STDMETHODIMP get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override { return get(v_.allow_single_sign_on, v); }
  STDMETHODIMP put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override { return put(v_.allow_single_sign_on, v); }
  STDMETHODIMP get_ExclusiveUserDataFolderAccess(BOOL* v) override {
    return get(v_.exclusive_user_data_folder_access, v);
  }
  STDMETHODIMP put_ExclusiveUserDataFolderAccess(BOOL v) override {
    return put(v_.exclusive_user_data_folder_access, v);
  }
  STDMETHODIMP get_IsCustomCrashReportingEnabled(BOOL* v) override { return get(v_.custom_crash_reporting, v); }
  STDMETHODIMP put_IsCustomCrashReportingEnabled(BOOL v) override { return put(v_.custom_crash_reporting, v); }
  STDMETHODIMP get_EnableTrackingPrevention(BOOL* v) override { return get(v_.tracking_prevention, v); }
  STDMETHODIMP put_EnableTrackingPrevention(BOOL v) override { return put(v_.tracking_prevention, v); }
  STDMETHODIMP get_AreBrowserExtensionsEnabled(BOOL* v) override { return get(v_.browser_extensions, v); }
  STDMETHODIMP put_AreBrowserExtensionsEnabled(BOOL v) override { return put(v_.browser_extensions, v); }
  STDMETHODIMP get_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND* v) override {
    return get(v_.channel_search_kind, v);
  }
  STDMETHODIMP put_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND v) override {
    return put(v_.channel_search_kind, v);
  }
  STDMETHODIMP get_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS* v) override { return get(v_.release_channels, v); }
  STDMETHODIMP put_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS v) override { return put(v_.release_channels, v); }
  STDMETHODIMP get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* v) override { return get(v_.scroll_bar_style, v); }
  STDMETHODIMP put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE v) override { return put(v_.scroll_bar_style, v); }

  // No custom schemes are registered with the runtime.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) override;
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** schemes) override;

 private:
  // Whatever HRESULT co_copy gives is passed back unchanged, including a failure.
  static HRESULT get(const std::wstring& option, LPWSTR* value) { return co_copy(option, value); }
  // This overload matches bool fields exactly, so it wins over the template. The stored bool
  // always comes out as exactly TRUE or FALSE, never another nonzero BOOL.
  static HRESULT get(bool option, BOOL* value) {
    if (!value) return E_POINTER;
    *value = option ? TRUE : FALSE;
    return S_OK;
  }
  // Serves the enum fields, where the field and the out-parameter have the same type, so the value
  // is copied as it is.
  template <class T>
  static HRESULT get(T option, T* value) {
    // A null out-pointer gives E_POINTER and nothing is written.
    if (!value) return E_POINTER;
    *value = option;
    return S_OK;
  }
  // Never fails. The old text is replaced as a whole.
  static HRESULT put(std::wstring& option, LPCWSTR value) {
    option = value ? value : L"";
    return S_OK;
  }
  static HRESULT put(bool& option, BOOL value) {
    // Any nonzero BOOL counts as true. For example, a caller passing 2 stores true, where
    // comparing with TRUE would have stored false.
    option = value != FALSE;
    return S_OK;
  }
  // No range check is made. An enum value outside the known constants is stored and read back
  // unchanged.
  template <class T>
  static HRESULT put(T& option, T value) {
    option = value;
    return S_OK;
  }

  // The destructor is private, so the object cannot live on the stack or be deleted from outside
  // the class. Its end has to come through Release.
  ~EnvironmentOptions() = default;
  // The option values, read and written only by the get and put helpers above.
  EnvironmentOptionValues v_;
  // Starts at 1, so the creator holds the first reference and must Release it.
  std::atomic<ULONG> references_{1};
};

// The options every web view's environment gets.
EnvironmentOptionValues environment_option_values(const WebViewSettings& settings);

// The default background of a description: none, or the colour to set.
// `for_options` is the controller options' rule (transparent also on
// Windows 7); `windows_7` the controller's own exceptions.
std::optional<COREWEBVIEW2_COLOR> default_background(const WindowDescription& description, bool for_options,
                                                     bool windows_7);

}  // namespace skelvane::shell::win32
