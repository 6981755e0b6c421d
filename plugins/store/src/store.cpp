/*
 * Keeps JSON values in memory and writes them back to their file on an explicit save, by a delayed
 * background save or when a window closes. StorePlugin turns the page's commands into calls on a
 * Store: load checks the path, finds or creates the store and answers with a resource id, which
 * the commands registered through on_store look up. Store counts changes in `generation` and
 * compares it with `saved_generation` to tell whether the disk is behind. Values and counters
 * share the lock `state_`, file writes are ordered by `write_mutex_`, and `wake_` cuts the delay
 * short. init must have set the table and the scope before a command runs.
 */
#include "shell/plugins/store.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "base/guarded.h"
#include "shell/args.h"
#include "shell/plugins/files.h"

namespace shell::plugins {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::chrono::milliseconds kDefaultAutoSaveDelay{100};

// One store file and its values.
class Store {
 public:
  Store(fs::path file, json defaults, std::optional<std::chrono::milliseconds> auto_save, Runtime& runtime)
      : file_(std::move(file)), defaults_(std::move(defaults)), auto_save_(auto_save), runtime_(runtime) {}

  // Reads the file over the defaults; a missing file gives the defaults.
  base::Expected<void> reload() {
    // The file is read before the lock is taken, and a failed read leaves the values as they were.
    // A good one replaces them whole, including changes not saved yet.
    auto values = read_values();
    if (!values) return base::unexpected(std::move(values).error());
    auto state = state_.lock();
    if (!state) return base::unexpected(std::move(state).error());
    (*state)->values = std::move(*values);
    (*state)->saved_generation = (*state)->generation;  // what is held is what the file holds
    return {};
  }

  // Runs `read` on the values.
  base::Expected<json> read(const std::function<json(const json&)>& read) {
    auto state = state_.lock();
    if (!state) return base::unexpected(std::move(state).error());
    return read((*state)->values);
  }

  // Runs `change` on the values, then schedules the automatic save.
  base::Expected<json> change(const std::function<json(json&)>& change) {
    json result;
    {
      auto state = state_.lock();
      if (!state) return base::unexpected(std::move(state).error());
      result = change((*state)->values);
      // Counts a call even if it altered nothing, such as deleting a missing key, so that leads to
      // a write too.
      ++(*state)->generation;
      // One task serves a burst: while a save is scheduled, later changes just raise the
      // generation, which the waiting task notices. Three quick sets give generation 3 and one
      // task.
      if (!auto_save_ || (*state)->save_scheduled) return result;
      (*state)->save_scheduled = true;
    }
    schedule_save();
    return result;
  }

  const json& defaults() const { return defaults_; }

  base::Expected<void> save() {
    // Held over snapshot and write, so two saves cannot overlap and leave the older snapshot on
    // disk. The state lock is taken just for the dump, so other commands need not wait for the
    // disk.
    std::lock_guard writing(write_mutex_);
    std::string text;
    std::uint64_t generation = 0;
    {
      auto state = state_.lock();
      if (!state) return base::unexpected(std::move(state).error());
      text = (*state)->values.dump(2) + "\n";
      generation = (*state)->generation;
    }
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    if (error) return base::unexpected("cannot create folder " + file_.parent_path().string() + ": " + error.message());
    auto written = replace_file(file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return written;
    // Records the generation of the snapshot, not the current one. If the snapshot was 5 and a
    // change made it 6 during the write, 5 is stored and the change still counts as unsaved. max
    // keeps a higher value that a reload has set meanwhile.
    if (auto state = state_.lock()) (*state)->saved_generation = std::max((*state)->saved_generation, generation);
    return {};
  }

  // Saves now when automatic saving owes a write.
  base::Expected<void> flush() {
    if (!auto_save_) return {};
    {
      auto state = state_.lock();
      if (!state) return base::unexpected(std::move(state).error());
      if ((*state)->generation == (*state)->saved_generation) return {};
    }
    // With the save done first, the waiting task finds both counters equal and ends without a
    // second write. After a failed save it finds them different and starts a new wait.
    auto saved = save();
    wake();
    return saved;
  }

 private:
  struct State {
    json values = json::object();
    std::uint64_t generation = 0;        // counts changes
    std::uint64_t saved_generation = 0;  // the last change on disk
    bool save_scheduled = false;
  };

  base::Expected<json> read_values() const {
    // Stored keys go over the defaults at the top level, and nested objects are replaced whole:
    // defaults {a: 1, b: 2} and a file {b: 3, c: 4} give {a: 1, b: 3, c: 4}.
    json values = defaults_;
    std::error_code error;
    if (!fs::exists(file_, error)) {
      // A path that cannot be examined is not taken for a missing file: starting from the defaults
      // would let the next save replace data that is there.
      if (error) return base::unexpected("cannot read " + file_.string() + ": " + error.message());
      return values;
    }
    auto bytes = read_file(file_);
    if (!bytes) return base::unexpected(std::move(bytes).error());
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (parsed.too_deep) return base::unexpected("cannot read " + file_.string() + ": " + parsed.error);
    json& stored = parsed.value;
    if (!parsed.error.empty() || !stored.is_object()) {
      return base::unexpected("cannot read " + file_.string() + ": the file does not hold a JSON object");
    }
    for (auto& [key, value] : stored.items()) values[key] = std::move(value);
    return values;
  }

  // Waits until the values have been left alone for the delay, then saves,
  // unless a flush has written them meanwhile.
  void schedule_save() {
    runtime_.spawn_blocking<bool>(
        [this, keep = self_.lock()] {
          for (;;) {
            std::uint64_t seen = 0;
            // Sampled before each wait and compared after it. With a delay of 100 ms and changes
            // at 0 and 60, the task starts with generation 1, sees 2 at 100, waits again and saves
            // at 200. Changes that keep coming keep putting the save off.
            if (auto state = state_.lock()) seen = (*state)->generation;
            bool woken = false;
            {
              std::unique_lock lock(wake_mutex_);
              // The predicate covers spurious wake-ups and a wake sent before the wait began. A
              // flag left over from an earlier flush merely restarts the wait, as a woken round
              // never goes on to save.
              woken = wake_.wait_for(lock, *auto_save_, [this] { return woken_; });
              woken_ = false;
            }
            // The comparison and the clearing of `save_scheduled` happen under one lock, so a
            // change is either seen here or finds the flag clear and schedules a new task.
            auto state = state_.lock();
            if (!state) return false;
            if ((*state)->generation == (*state)->saved_generation) {
              (*state)->save_scheduled = false;
              return true;
            }
            if (!woken && (*state)->generation == seen) {
              (*state)->save_scheduled = false;
              break;
            }
          }
          // After a failure the counters still differ, so the next change or the flush on closing
          // tries again.
          if (auto saved = save(); !saved) {
            std::fprintf(stderr, "store %s: automatic save failed: %s\n", file_.c_str(), saved.error().c_str());
          }
          return true;
        },
        [](base::Expected<bool>) {});
  }

  // Ends the wait of a scheduled save early.
  void wake() {
    {
      std::lock_guard lock(wake_mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }

  friend class StorePlugin;
  const fs::path file_;
  const json defaults_;
  const std::optional<std::chrono::milliseconds> auto_save_;
  Runtime& runtime_;
  // Weak, since a strong pointer to itself would keep the store from ever being freed. load sets
  // it right after construction, before a change can schedule a save.
  std::weak_ptr<Store> self_;  // keeps the store alive while a save is pending
  base::Guarded<State> state_;
  std::mutex write_mutex_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

namespace {

// The store file as written: `path` relative to the data folder, staying
// inside it. The scope check then finds where it really leads.
base::Expected<fs::path> store_file(const Invocation& call, const App& app) {
  auto path = args::path(call, "path");
  if (!path) return base::unexpected(std::move(path).error());
  const fs::path relative = fs::path(*path).lexically_normal();
  // Normalising leaves `..` at the front if anywhere, so looking at the first part is enough:
  // `a/../b.json` becomes `b.json` and passes, `a/../../b` becomes `../b` and is refused. `sub/`
  // has no file name. The empty test comes first because begin() of an empty path must not be
  // dereferenced.
  if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || !relative.has_filename() ||
      relative.filename() == ".") {
    return base::unexpected(args::invalid(call, "path", "a store path must name a file inside the data folder"));
  }
  return app.paths().data / relative;
}

struct LoadOptions {
  json defaults = json::object();
  std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSaveDelay;
};

base::Expected<LoadOptions> load_options(const Invocation& call) {
  LoadOptions options;
  auto object = optional_object(call, "options");
  if (!object) return base::unexpected(std::move(object).error());
  if (!*object) return options;
  if (auto defaults = (*object)->find("defaults"); defaults != (*object)->end() && !defaults->is_null()) {
    if (!defaults->is_object()) {
      return base::unexpected(
          args::invalid(call, "options", "field defaults: " + args::type_mismatch(*defaults, "a map")));
    }
    options.defaults = *defaults;
  }
  if (auto auto_save = (*object)->find("autoSave"); auto_save != (*object)->end() && !auto_save->is_null()) {
    // true keeps the default delay, false turns automatic saving off, 250 waits 250 ms and 0 saves
    // without a pause. -1 and 1.5 are refused.
    if (auto_save->is_boolean()) {
      if (!auto_save->get<bool>()) options.auto_save.reset();
    } else if (auto_save->is_number_unsigned() ||
               (auto_save->is_number_integer() && auto_save->get<std::int64_t>() >= 0)) {
      options.auto_save = std::chrono::milliseconds(auto_save->get<std::int64_t>());
    } else {
      return base::unexpected(
          args::invalid(call, "options",
                        "field autoSave: " + args::type_mismatch(*auto_save, "a boolean or a number of milliseconds")));
    }
  }
  return options;
}

base::Expected<std::string> key_argument(const Invocation& call) { return args::text(call, "key"); }

}  // namespace

StorePlugin::StorePlugin(std::shared_ptr<const capability::AllowList> allow_list) : allow_list_(std::move(allow_list)) {
  on("load", [this](Invocation& call, App& app) {
    auto written = store_file(call, app);
    if (!written) return fail(call.responder, std::move(written).error());
    auto options = load_options(call);
    if (!options) return fail(call.responder, std::move(options).error());
    reply_blocking(
        app, call,
        [this, &app, written = std::move(*written), options = std::move(*options)]() -> base::Expected<Reply> {
          // Where the file really leads, if the fs plugin's scope allows it.
          auto file = scope_->check(written);
          if (!file) return base::unexpected(std::move(file).error());
          // Held from the lookup to the registration, so two simultaneous loads of one file give
          // one store. The key is the path the scope check returned, not the one the page wrote.
          std::lock_guard lock(open_->mutex);
          if (auto known = open_->by_path.find(*file); known != open_->by_path.end()) {
            // A store that is already open keeps the defaults and the delay of its first load; the
            // options of this call are not applied.
            if (table_->get<Store>(known->second)) return Reply::json(json(known->second));
            open_->by_path.erase(known);  // closed by the page
          }
          auto store = std::make_shared<Store>(*file, options.defaults, options.auto_save, app.runtime());
          store->self_ = store;
          if (auto loaded = store->reload(); !loaded) return base::unexpected(std::move(loaded).error());
          const ResourceId rid = table_->add(store);
          open_->by_path[*file] = rid;
          return Reply::json(json(rid));
        });
  });
  on("get_store", [this](Invocation& call, App& app) {
    auto written = store_file(call, app);
    if (!written) return fail(call.responder, std::move(written).error());
    reply_blocking(app, call, [this, written = std::move(*written)]() -> base::Expected<Reply> {
      // A path the scope refuses names no open store.
      auto file = scope_->check(written);
      if (!file) return Reply::null();
      std::lock_guard lock(open_->mutex);
      auto known = open_->by_path.find(*file);
      // The page may have closed the id while the path is still listed. load removes such an
      // entry, this command just answers null.
      const bool open = known != open_->by_path.end() && table_->get<Store>(known->second);
      return open ? Reply::json(json(known->second)) : Reply::null();
    });
  });

  // Commands on an open store, by resource id.
  using StoreCommand = std::function<void(Invocation&, App&, Store&)>;
  const auto on_store = [this](std::string command, StoreCommand handler) {
    on(std::move(command), [this, handler = std::move(handler)](Invocation& call, App& app) {
      auto rid = args::u32(call, "rid");
      if (!rid) return fail(call.responder, std::move(rid).error());
      // This pointer keeps the store alive while the handler runs. Work that goes on after the
      // handler returns, as in on_file, needs a reference of its own.
      auto store = table_->get<Store>(*rid);
      if (!store) return fail(call.responder, unknown_resource(*rid));
      handler(call, app, *store);
    });
  };
  const auto reading = [](std::function<json(const Invocation&, const json&)> read) {
    return [read = std::move(read)](Invocation& call, App&, Store& store) {
      reply(call.responder, store.read([&](const json& values) { return read(call, values); }));
    };
  };

  on_store("set", [](Invocation& call, App&, Store& store) {
    auto key = key_argument(call);
    if (!key) return fail(call.responder, std::move(key).error());
    const auto& object = std::get<json>(call.payload);
    auto value = object.find("value");
    if (value == object.end()) return fail(call.responder, "command " + call.command + " missing required key value");
    reply(call.responder, store.change([&](json& values) {
      values[*key] = *value;
      return json(nullptr);
    }));
  });
  on_store("get", [](Invocation& call, App&, Store& store) {
    auto key = key_argument(call);
    if (!key) return fail(call.responder, std::move(key).error());
    reply(call.responder, store.read([&](const json& values) {
      auto it = values.find(*key);
      // The second element tells a stored null, [null, true], from a missing key, [null, false].
      return it == values.end() ? json::array({nullptr, false}) : json::array({*it, true});
    }));
  });
  on_store("has", [](Invocation& call, App&, Store& store) {
    auto key = key_argument(call);
    if (!key) return fail(call.responder, std::move(key).error());
    reply(call.responder, store.read([&](const json& values) { return json(values.contains(*key)); }));
  });
  on_store("delete", [](Invocation& call, App&, Store& store) {
    auto key = key_argument(call);
    if (!key) return fail(call.responder, std::move(key).error());
    // A deleted key that has a default comes back on reload, since reading starts from the
    // defaults.
    reply(call.responder, store.change([&](json& values) { return json(values.erase(*key) > 0); }));
  });
  on_store("clear", [](Invocation& call, App&, Store& store) {
    reply(call.responder, store.change([](json& values) {
      // Drops the defaults as well, unlike reset.
      values = json::object();
      return json(nullptr);
    }));
  });
  on_store("reset", [](Invocation& call, App&, Store& store) {
    reply(call.responder, store.change([&](json& values) {
      values = store.defaults();
      return json(nullptr);
    }));
  });
  on_store("keys", reading([](const Invocation&, const json& values) {
             json keys = json::array();
             // nlohmann::json keeps object keys sorted, so keys, values and entries share one
             // order, which is not that of insertion.
             for (const auto& item : values.items()) keys.push_back(item.key());
             return keys;
           }));
  on_store("values", reading([](const Invocation&, const json& values) {
             json list = json::array();
             for (const auto& item : values.items()) list.push_back(item.value());
             return list;
           }));
  on_store("entries", reading([](const Invocation&, const json& values) {
             json list = json::array();
             for (const auto& item : values.items()) list.push_back(json::array({item.key(), item.value()}));
             return list;
           }));
  on_store("length", reading([](const Invocation&, const json& values) { return json(values.size()); }));
  const auto on_file = [on_store](std::string command, base::Expected<void> (Store::*operation)()) {
    on_store(std::move(command), [operation](Invocation& call, App& app, Store& store) {
      reply_blocking(app, call, [&store, keep = store.self_.lock(), operation]() -> base::Expected<Reply> {
        if (auto done = (store.*operation)(); !done) return base::unexpected(std::move(done).error());
        return Reply::null();
      });
    });
  };
  on_file("save", &Store::save);
  on_file("reload", &Store::reload);
}

void StorePlugin::on_window_closing(App&, Window&) {
  // Keeps load from adding stores during the loop. The writes run on the calling thread, so they
  // have been tried by the time this returns; a failure is logged and the next store still gets
  // its turn.
  std::lock_guard lock(open_->mutex);
  for (const auto& [file, rid] : open_->by_path) {
    if (auto store = table_->get<Store>(rid)) {
      if (auto flushed = store->flush(); !flushed) {
        std::fprintf(stderr, "store %s: saving on close failed: %s\n", file.c_str(), flushed.error().c_str());
      }
    }
  }
}

base::Expected<void> StorePlugin::init(App& app) {
  table_ = resource_table(app);
  if (!table_) return base::unexpected(std::string("needs the resources module"));
  auto scope = capability::FsScope::from_allow_list(*allow_list_, app.paths());
  if (!scope) return base::unexpected(std::move(scope).error());
  scope_ = std::make_shared<const capability::FsScope>(std::move(*scope));
  return {};
}

}  // namespace shell::plugins
