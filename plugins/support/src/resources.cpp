/*
 * Keeps shared objects under numbers behind one mutex and lets the page release them through the
 * `close` command. Other plugins reach the same table through `resource_table`.
 */
#include "shell/plugins/resources.h"

#include "shell/args.h"

namespace shell::plugins {

bool ResourceTable::close(ResourceId id) {
  std::lock_guard lock(mutex_);
  // This drops only the table's reference, so callers still holding the object keep it alive. If
  // it was the last one, the destructor runs under the mutex and must not call this table.
  return entries_.erase(id) > 0;
}

ResourceId ResourceTable::add_erased(const std::type_info& type, std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  const ResourceId id = next_++;
  entries_.emplace(id, Entry{std::type_index(type), std::move(resource)});
  return id;
}

std::shared_ptr<void> ResourceTable::get_erased(const std::type_info& type, ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // A number of the wrong type looks unknown, which keeps the static cast in `get` valid.
  if (it == entries_.end() || it->second.type != std::type_index(type)) return nullptr;
  return it->second.resource;
}

ResourcesPlugin::ResourcesPlugin() {
  // The handler shares ownership of the table instead of capturing `this`.
  on("close", [table = table_](Invocation& call, App&) {
    auto rid = args::u32(call, "rid");
    if (!rid) return fail(call.responder, std::move(rid).error());
    if (!table->close(*rid)) return fail(call.responder, unknown_resource(*rid));
    call.responder.reply(Reply::null());
  });
}

std::shared_ptr<ResourceTable> resource_table(const App& app) {
  auto* plugin = dynamic_cast<ResourcesPlugin*>(app.plugin("resources"));
  return plugin ? plugin->table() : nullptr;
}

std::string unknown_resource(ResourceId id) { return "resource id " + std::to_string(id) + " not found"; }

}  // namespace shell::plugins
