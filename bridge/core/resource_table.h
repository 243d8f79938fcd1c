// Records a page holds between calls, under random 32-bit ids. One table per
// web view; the shell owns the tables (the resources close call, the exit
// clean-up and the end of a web view empty them).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/core/host.h"
#include "platform/common/result.h"

namespace skelvane::bridge {

class ResourceTable {
 public:
  // Draws ids from `random` (the system's random source by default); an id
  // already in the table is drawn again.
  explicit ResourceTable(std::function<uint32_t()> random = {});

  template <class T>
  uint32_t add(T record) {
    return add_any(std::make_shared<T>(std::move(record)));
  }
  // The record under `id` when it is of kind T, else "The resource id {} is invalid.".
  template <class T>
  Result<std::shared_ptr<const T>> get(uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    if (it != records_.end())
      if (auto* p = std::any_cast<std::shared_ptr<T>>(&it->second)) return std::shared_ptr<const T>(*p);
    return Error{"The resource id " + std::to_string(id) + " is invalid."};
  }
  bool remove(uint32_t id);
  void clear();
  size_t size() const;

 private:
  uint32_t add_any(std::any record);
  mutable std::mutex mutex_;
  std::map<uint32_t, std::any> records_;
  std::function<uint32_t()> random_;
};

// The tables of all web views by label. A table belongs to one web view: a
// successor under the same label starts with an empty one, and a late task of
// a web view that is gone gets a scratch table whose records nobody can reach.
// Tables are emptied, never dropped, so a task still holding one stays valid.
class ResourceTables {
 public:
  ResourceTable& of(const WebViewInfo& webview);
  // False when the web view holds no such id.
  bool close(const WebViewInfo& webview, uint32_t rid);
  // The web view is gone: its records go with it.
  void retire(std::string_view webview_label);
  void clear_all();

 private:
  struct Entry {
    uint64_t instance = 0;
    bool retired = false;
    std::unique_ptr<ResourceTable> table;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> tables_;
  ResourceTable scratch_;
};

}  // namespace skelvane::bridge
