#include "bridge/core/resource_table.h"

#include <random>

namespace skelvane::bridge {

ResourceTable::ResourceTable(std::function<uint32_t()> random) : random_(std::move(random)) {
  if (!random_)
    random_ = [] {
      thread_local std::random_device device;
      return uint32_t(device());
    };
}

uint32_t ResourceTable::add_any(std::any record) {
  std::lock_guard lock(mutex_);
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

ResourceTable& ResourceTables::of(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(webview_label);
  if (it == tables_.end()) it = tables_.emplace(std::string(webview_label), std::make_unique<ResourceTable>()).first;
  return *it->second;
}

bool ResourceTables::close(std::string_view webview_label, uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(webview_label);
  return it != tables_.end() && it->second->remove(rid);
}

void ResourceTables::clear(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  if (auto it = tables_.find(webview_label); it != tables_.end()) it->second->clear();
}

void ResourceTables::clear_all() {
  std::lock_guard lock(mutex_);
  for (auto& [label, table] : tables_) table->clear();
}

}  // namespace skelvane::bridge
