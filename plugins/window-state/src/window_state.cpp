/*
 * Keeps window placements in one JSON object keyed by window label, with no copy held in memory
 * between calls. Saving reads the file, replaces the entries of the given windows and writes
 * everything back. Restoring reads it again, finds the window's label and lets plan_restore drop
 * the parts that no longer fit before the window applies the rest. The creation and closing hooks
 * do this for a single window, while the page commands save all open windows or restore one by
 * label.
 */
#include "shell/plugins/window_state.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/args.h"

namespace shell {
namespace {

using json = nlohmann::json;

// Size and position are required: at throws when one is missing. The modes fall back to defaults,
// so an entry with just width, height, x and y loads as visible and decorated. A wrong type throws
// too and drops this entry alone.
std::optional<WindowPlacement> placement_from(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  try {
    WindowPlacement placement;
    placement.width = entry.at("width").get<int>();
    placement.height = entry.at("height").get<int>();
    placement.x = entry.at("x").get<int>();
    placement.y = entry.at("y").get<int>();
    placement.maximized = entry.value("maximized", false);
    placement.fullscreen = entry.value("fullscreen", false);
    placement.visible = entry.value("visible", true);
    placement.decorated = entry.value("decorated", true);
    return placement;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The keys must match those read by placement_from, or saved entries would be lost on the next
// read.
json placement_json(const WindowPlacement& placement) {
  return {{"width", placement.width},
          {"height", placement.height},
          {"x", placement.x},
          {"y", placement.y},
          {"maximized", placement.maximized},
          {"fullscreen", placement.fullscreen},
          {"visible", placement.visible},
          {"decorated", placement.decorated}};
}

// The right and bottom edges are exclusive: on a monitor at x = 0 with width 1920, x = 1919 is
// inside and 1920 belongs to a neighbour.
bool on_monitor(int x, int y, const Monitor& monitor) {
  return x >= monitor.x && y >= monitor.y && x < monitor.x + monitor.width && y < monitor.y + monitor.height;
}

}  // namespace

std::map<std::string, WindowPlacement> read_window_states(const std::filesystem::path& file) {
  std::map<std::string, WindowPlacement> states;
  std::ifstream in(file);
  if (!in) return states;
  // Without exceptions a syntax error yields a discarded value, which is not an object, so the
  // check below covers broken files as well.
  const json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    if (auto placement = placement_from(entry)) states.emplace(label, *placement);
  }
  return states;
}

base::Expected<void> write_window_states(const std::filesystem::path& file,
                                         const std::map<std::string, WindowPlacement>& states) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return base::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  json document = json::object();
  for (const auto& [label, placement] : states) document[label] = placement_json(placement);
  // Written beside the file and renamed over it, so a crash never leaves half a file.
  const auto temporary = file.string() + ".tmp" + std::to_string(::getpid());
  {
    // The inner scope closes the stream before the rename. The process id in the name keeps two
    // processes from writing the same temporary file.
    std::ofstream out(temporary, std::ios::trunc);
    out << document.dump(2);
    // Flushing brings out write errors while they can still stop the rename. A stream that failed
    // to open is caught here too.
    if (!out.flush()) return base::unexpected("cannot write " + temporary);
  }
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return base::unexpected("cannot replace " + file.string());
  }
  return {};
}

RestorePlan plan_restore(const WindowPlacement& saved, unsigned flags, const std::vector<Monitor>& monitors) {
  // The mask drops flag bits that kStateAll does not know, as the flags can come straight from the
  // page.
  RestorePlan plan{saved, flags & kStateAll};
  // A window restored hidden could never be found again by the user.
  plan.placement.visible = true;
  plan.flags &= ~static_cast<unsigned>(kStateVisible);
  if (saved.width < 1 || saved.height < 1) plan.flags &= ~static_cast<unsigned>(kStateSize);
  bool placed = false;
  // Just the top-left corner is tested. A window saved at x = 2500 loses its position when a
  // single 1920-wide monitor remains, but keeps its size. An empty monitor list drops the position
  // too.
  for (const auto& monitor : monitors) placed = placed || on_monitor(saved.x, saved.y, monitor);
  if (!placed) plan.flags &= ~static_cast<unsigned>(kStatePosition);
  return plan;
}

base::Expected<void> WindowStatePlugin::save(App& app, const std::vector<std::shared_ptr<Window>>& windows) const {
  // Starting from the file keeps the entries of windows that are not in the list, such as those
  // closed earlier.
  auto states = read_window_states(file(app));
  for (const auto& window : windows) states[window->label()] = window->placement();
  return write_window_states(file(app), states);
}

void WindowStatePlugin::restore(App& app, Window& window, unsigned flags) const {
  const auto states = read_window_states(file(app));
  const auto saved = states.find(window.label());
  if (saved == states.end()) return;
  std::vector<Monitor> monitors;
  // Without a window system the list stays empty, so plan_restore leaves the position alone.
  if (const WindowSystem* system = app.window_system()) monitors = system->monitors();
  const RestorePlan plan = plan_restore(saved->second, flags, monitors);
  window.restore(plan.placement, plan.flags);
}

void WindowStatePlugin::on_window_created(App& app, Window& window) { restore(app, window, flags_); }

void WindowStatePlugin::on_window_closing(App& app, Window& window) {
  // save takes shared pointers while the hook gets a reference, so the window is looked up by
  // label. If the app no longer lists it, nothing is saved.
  if (auto shared = app.window(window.label())) {
    if (auto saved = save(app, {shared}); !saved) {
      std::fprintf(stderr, "window state not saved: %s\n", saved.error().c_str());
    }
  }
}

// Returns true for a command it knows, after exactly one reply, failures included. False means no
// reply was sent.
bool WindowStatePlugin::handle(std::string_view command, Invocation& call, App& app) {
  if (command == "filename") {
    call.responder.reply(Reply::json(json(kWindowStateFile)));
    return true;
  }
  if (command == "save_window_state") {
    if (auto flags = args::u32(call, "flags"); !flags) {
      call.responder.reply(Reply::failure(std::move(flags).error()));
    } else if (auto saved = save(app, app.windows()); !saved) {
      call.responder.reply(Reply::failure(std::move(saved).error()));
    } else {
      call.responder.reply(Reply::null());
    }
    return true;
  }
  if (command == "restore_state") {
    auto label = args::text(call, "label");
    auto flags = args::u32(call, "flags");
    if (!label || !flags) {
      call.responder.reply(Reply::failure(!label ? std::move(label).error() : std::move(flags).error()));
      return true;
    }
    auto window = app.window(*label);
    if (!window) {
      call.responder.reply(Reply::failure("window not found: " + *label));
      return true;
    }
    // A window without a saved entry is left as it is and the page still gets null.
    restore(app, *window, *flags);
    call.responder.reply(Reply::null());
    return true;
  }
  return false;
}

}  // namespace shell
