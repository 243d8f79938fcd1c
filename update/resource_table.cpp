/*
 * Keeps records of any type under random 32-bit ids, all behind one mutex. An id is drawn again
 * until it is unused, so two live records never share one. Without an injected generator, each
 * thread draws from its own random_device.
 */
#include "update/resource_table.h"

#include <random>

namespace skelvane::update {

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

}  // namespace skelvane::update
