// Small COM pieces for the web view host: objects of our own with a reference
// count, completion and event handlers made from a function, owned
// COM-allocated texts and failing calls as errors. Interfaces are asked for
// by their IID constants.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/result.h"
#include "platform/common/windows_text.h"

namespace skelvane::shell::win32 {

using Microsoft::WRL::ComPtr;

// A failed call's code as an error, in the system's words.
inline Error hresult_error(HRESULT hr) { return Error{windows_error_text(static_cast<uint32_t>(hr))}; }

// `to` becomes the object's `iid` interface, or null.
template <class T, class From>
HRESULT query(From* from, const IID& iid, ComPtr<T>& to) {
  to.Reset();
  if (!from) return E_POINTER;
  return from->QueryInterface(iid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
}

// IUnknown for an object whose one interface chain is `Interface`: `iids`
// lists every IID of that chain, IUnknown excluded.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(std::initializer_list<const IID*> iids) : iids_(iids) {}
  template <size_t N>
  explicit ComObject(const IID* const (&iids)[N]) : iids_(iids, iids + N) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = riid == IID_IUnknown;
    for (const IID* iid : iids_) known = known || riid == *iid;
    if (!known) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  std::atomic<ULONG> references_{1};
};

// A handler interface whose one method is Invoke(Args...), calling `f`.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> f) : ComObject<Interface>({&iid}), f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_ ? f_(args...) : S_OK; }

 private:
  std::function<HRESULT(Args...)> f_;
};

// A new handler with one reference, which the ComPtr holds.
template <class Interface, class... Args, class F>
ComPtr<Interface> make_handler(const IID& iid, F&& f) {
  ComPtr<Interface> p;
  p.Attach(new Handler<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(f))));
  return p;
}

// A text the callee allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(text_);
    text_ = nullptr;
    return &text_;
  }
  std::wstring value() const { return text_ ? std::wstring(text_) : std::wstring(); }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// A copy made with CoTaskMemAlloc, as property getters hand texts out.
inline HRESULT co_copy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

}  // namespace skelvane::shell::win32
