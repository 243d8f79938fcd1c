// A single-threaded COM apartment for the calling thread: the shell's execute
// functions may hand a file or URL to a handler reached through COM, which
// needs an apartment on the thread that calls them. Worker threads have none
// of their own.
#pragma once

#include <objbase.h>

namespace skelvane {

class ComApartment {
 public:
  // A thread already in another apartment keeps it (RPC_E_CHANGED_MODE);
  // the call is made there all the same.
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

// Enters the apartment on the first call on a thread; it is left when the
// thread ends, so a pool thread that opens many URLs enters it once.
inline void enter_com_apartment() { thread_local ComApartment apartment; }

}  // namespace skelvane
