// What pages ask beyond their own document, refused or sent elsewhere: new
// windows, permissions, outside handlers, downloads, files dropped on the
// engine, and the network's prompts (certificate errors, credentials, client
// certificates). Nothing of it is shown to the user.
#include "platform/common/windows_text.h"
#include "shell/win32/host/internal.h"

namespace skelvane::shell::win32 {
namespace {

// Registers `act` for an event of the later web view interface `I`, where
// the runtime has that interface (else `holder` stays empty); `add` is its
// add method. An event without arguments is let go.
template <class I, class Handler, class Act>
Result<void> on_event(ICoreWebView2* webview, const IID& iid, ComPtr<I>& holder,
                      HRESULT (STDMETHODCALLTYPE I::*add)(Handler*, EventRegistrationToken*), const IID& handler_iid,
                      EventRegistrationToken& token, Act act) {
  if (FAILED(query(webview, iid, holder)) || !holder) {
    holder.Reset();
    return {};
  }
  return listen(holder.Get(), add, handler_iid, token, [act](auto* args) {
    if (args) act(args);
  });
}

}  // namespace

// The engine takes no file dropped from outside, so none can navigate the
// page to it; where the window handles drops, its own drop target does.
void SdkWebView::refuse_external_drops() {
  ComPtr<ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(query(controller_.Get(), IID_ICoreWebView2Controller4, controller4)) && controller4)
    controller4->put_AllowExternalDrop(FALSE);
}

Result<void> SdkWebView::guard_pages() {
  // No window is ever made for a page: window.open() gets none, and the
  // address goes where a click on a link aimed at a new window goes.
  auto new_window =
      listen(webview_.Get(), &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
             new_window_token_, [this](ICoreWebView2NewWindowRequestedEventArgs* args) {
               if (!args) return;
               args->put_Handled(TRUE);
               CoString uri, source;
               if (FAILED(args->get_Uri(uri.put())) || uri.view().empty()) return;
               // The frame that asked, where the runtime says; else the top document.
               ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
               ComPtr<ICoreWebView2FrameInfo> frame;
               if (SUCCEEDED(query(args, IID_ICoreWebView2NewWindowRequestedEventArgs3, args3)) && args3 &&
                   SUCCEEDED(args3->get_OriginalSourceFrameInfo(&frame)) && frame) {
                 if (FAILED(frame->get_Source(source.put()))) return;
               } else if (!webview_ || FAILED(webview_->get_Source(source.put()))) {
                 return;
               }
               if (source.view().empty()) return;
               if (new_window_requested_) new_window_requested_(narrow(uri.view()), narrow(source.view()));
             });
  if (!new_window.ok()) return new_window;

  // Every permission a page asks for is denied, and the answer is not kept
  // in the profile: nothing is asked of the user, nothing granted later.
  // Autoplay alone is granted where the host lets media play without a
  // gesture, as its browser arguments do.
  auto permission =
      listen(webview_.Get(), &ICoreWebView2::add_PermissionRequested, IID_ICoreWebView2PermissionRequestedEventHandler,
             permission_token_, [autoplay = autoplay_](ICoreWebView2PermissionRequestedEventArgs* args) {
               if (!args) return;
               ComPtr<ICoreWebView2PermissionRequestedEventArgs3> args3;
               if (SUCCEEDED(query(args, IID_ICoreWebView2PermissionRequestedEventArgs3, args3)) && args3)
                 args3->put_SavesInProfile(FALSE);
               COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
               const bool allowed = SUCCEEDED(args->get_PermissionKind(&kind)) &&
                                    kind == COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY && autoplay;
               args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
             });
  if (!permission.ok()) return permission;

  // No outside handler starts from a page (mailto:, ms-settings:, the
  // client's own scheme): the runtime would ask the user and start it.
  return on_event(webview_.Get(), IID_ICoreWebView2_18, webview18_, &ICoreWebView2_18::add_LaunchingExternalUriScheme,
                  IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, scheme_token_,
                  [](ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) { args->put_Cancel(TRUE); });
}

Result<void> SdkWebView::refuse_network_prompts() {
  // A certificate that does not verify: the request is cancelled, and no
  // interstitial page lets the user go on to an impostor under the game's
  // origin.
  auto certificate =
      on_event(webview_.Get(), IID_ICoreWebView2_14, webview14_, &ICoreWebView2_14::add_ServerCertificateErrorDetected,
               IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, certificate_token_,
               [](ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
                 args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
               });
  if (!certificate.ok()) return certificate;
  // A server's prompt for a user name and password, in words it chooses.
  auto credentials =
      on_event(webview_.Get(), IID_ICoreWebView2_10, webview10_, &ICoreWebView2_10::add_BasicAuthenticationRequested,
               IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, credentials_token_,
               [](ICoreWebView2BasicAuthenticationRequestedEventArgs* args) { args->put_Cancel(TRUE); });
  if (!credentials.ok()) return credentials;
  // A server asking for a client certificate gets none: answered without
  // one, as a browser with no certificate installed answers.
  return on_event(webview_.Get(), IID_ICoreWebView2_5, webview5_, &ICoreWebView2_5::add_ClientCertificateRequested,
                  IID_ICoreWebView2ClientCertificateRequestedEventHandler, client_certificate_token_,
                  [](ICoreWebView2ClientCertificateRequestedEventArgs* args) {
                    args->put_SelectedCertificate(nullptr);
                    args->put_Handled(TRUE);
                  });
}

// The client saves no file a page asks for: left alone, the runtime writes
// every download into the user's Downloads folder without asking. A runtime
// without the event cannot be told (see the tests' report).
Result<void> SdkWebView::refuse_downloads() {
  if (FAILED(query(webview_.Get(), IID_ICoreWebView2_4, webview4_)) || !webview4_) {
    webview4_.Reset();
    return {};
  }
  return listen(webview4_.Get(), &ICoreWebView2_4::add_DownloadStarting, IID_ICoreWebView2DownloadStartingEventHandler,
                download_token_, [this](ICoreWebView2DownloadStartingEventArgs* args) {
                  if (args) args->put_Cancel(TRUE);
                  // The navigation that became it leaves its document in place.
                  for (auto& [id, navigation] : navigations_) navigation.download = true;
                });
}

}  // namespace skelvane::shell::win32
