/*
 * Keeps per-web-view records under random ids, each table behind its own mutex, and maps web-view
 * labels to tables. An instance number on each label decides which web view currently owns its
 * table. of hands out the table for a web view, and close removes a single record. retire and
 * clear_all empty tables without freeing them, so references that of returned earlier stay usable.
 */
#include "bridge/core/resource_table.h"

#include <random>

namespace skelvane::bridge {

ResourceTable::ResourceTable(std::function<uint32_t()> random) : random_(std::move(random)) {
  if (!random_)
    random_ = [] {
      // The default source is one random_device per thread, so threads drawing ids never share a
      // device.
      thread_local std::random_device device;
      return uint32_t(device());
    };
}

uint32_t ResourceTable::add_any(std::any record) {
  std::lock_guard lock(mutex_);
  // The draw happens under the lock, and an id already present is drawn again until a free one
  // comes up.
  uint32_t id = random_();
  while (records_.count(id)) id = random_();
  records_.emplace(id, std::move(record));
  return id;
}

bool ResourceTable::remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  return records_.erase(id) > 0;
}

void ResourceTable::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

ResourceTable& ResourceTables::of(const WebViewInfo& webview) {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(webview.label);
  // An unknown label starts with instance 0 and a fresh table.
  if (it == tables_.end()) it = tables_.emplace(webview.label, Entry{}).first;
  Entry& e = it->second;
  if (!e.table) e.table = std::make_unique<ResourceTable>();
  // A higher instance is a successor under the same label: it empties the predecessor's records
  // and clears retired. For example, with the entry at 2, a call with 3 empties the table and
  // stores 3; a later call with 2 then gets scratch.
  if (webview.instance > e.instance) {
    e.table->clear();
    e.instance = webview.instance;
    e.retired = false;
  } else if (webview.instance < e.instance || e.retired) {
    // The scratch table is emptied on each hand-out, so records a stale task adds are gone by the
    // next stale call.
    scratch_.clear();
    return scratch_;
  }
  return *e.table;
}

bool ResourceTables::close(const WebViewInfo& webview, uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(webview.label);
  // Closing needs an exact instance match on a table that is not retired; anything else reports
  // false.
  if (it == tables_.end() || it->second.instance != webview.instance || it->second.retired) return false;
  return it->second.table->remove(rid);
}

void ResourceTables::retire(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(webview_label);
  if (it == tables_.end()) return;
  it->second.retired = true;
  // The entry is kept and marked retired, so the same instance gets scratch until a higher
  // instance arrives.
  if (it->second.table) it->second.table->clear();
}

void ResourceTables::clear_all() {
  std::lock_guard lock(mutex_);
  for (auto& [label, e] : tables_)
    if (e.table) e.table->clear();
  scratch_.clear();
}

}  // namespace skelvane::bridge
