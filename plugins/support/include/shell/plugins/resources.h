#pragma once
// Resources the page holds by number (open stores and the like), and the
// core "resources" module whose `close` command lets one go.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "shell/plugins/commands.h"

namespace shell::plugins {

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  template <class T>
  ResourceId add(std::shared_ptr<T> resource) {
    return add_erased(typeid(T), std::move(resource));
  }
  // The resource, or null when the number is unknown or names another type.
  template <class T>
  std::shared_ptr<T> get(ResourceId id) const {
    return std::static_pointer_cast<T>(get_erased(typeid(T), id));
  }
  // False when nothing had that number.
  bool close(ResourceId id);

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> resource;
  };
  ResourceId add_erased(const std::type_info& type, std::shared_ptr<void> resource);
  std::shared_ptr<void> get_erased(const std::type_info& type, ResourceId id) const;

  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  ResourceId next_ = 1;
};

// "resources": close {rid} → null.
class ResourcesPlugin final : public TablePlugin {
 public:
  ResourcesPlugin();
  std::string_view name() const override { return "resources"; }
  const std::shared_ptr<ResourceTable>& table() const { return table_; }

 private:
  std::shared_ptr<ResourceTable> table_ = std::make_shared<ResourceTable>();
};

// The table of the app's "resources" module; null when none is registered.
std::shared_ptr<ResourceTable> resource_table(const App& app);

// "resource id {id} not found" (or held by another kind of resource).
std::string unknown_resource(ResourceId id);

}  // namespace shell::plugins
