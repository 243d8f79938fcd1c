// The outcome of one asynchronous call of the web view runtime that makes an
// object, and the handler that records it. The handler may run after the
// wait for it gave up; what it brings then is let go.
#pragma once

#include <memory>

#include "WebView2.h"
#include "shell/win32/host/com.h"

namespace skelvane::shell::win32 {

// Shared by the waiting call and its handler.
template <class T>
struct Completion {
  bool done = false;
  bool abandoned = false;  // the wait ended first: what comes later is let go
  HRESULT hr = E_FAIL;
  ComPtr<T> value;
};

// A controller made after its wait ended is closed, not left open.
inline void let_go(ICoreWebView2Controller* controller) { controller->Close(); }
inline void let_go(ICoreWebView2Environment*) {}

// The handler of a call that makes a `T`: it records the outcome in `state`.
template <class Handler, class T>
ComPtr<Handler> completion_handler(const IID& iid, const std::shared_ptr<Completion<T>>& state) {
  return make_handler<Handler, HRESULT, T*>(iid, [state](HRESULT hr, T* made) {
    if (state->abandoned) {
      if (SUCCEEDED(hr) && made) let_go(made);
      return S_OK;
    }
    state->hr = hr;
    state->value = made;
    state->done = true;
    return S_OK;
  });
}

}  // namespace skelvane::shell::win32
