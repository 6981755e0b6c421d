#include "device_layout/device_layout.h"

namespace device_layout {
namespace {

class DeviceLayoutPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
  // No state on the desktop; every call, `get_layout` included, is left to the
  // shell to reject.
  bool handle(std::string_view, shell::Invocation&, shell::App&) override { return false; }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_plugin() { return std::make_unique<DeviceLayoutPlugin>(); }

std::vector<std::string> permissions() {
  return {"allow-get-layout", "allow-registerListener", "allow-remove-listener",
          "deny-get-layout",  "deny-registerListener",  "deny-remove-listener"};
}

std::vector<std::string> default_permissions() {
  return {"allow-get-layout", "allow-registerListener", "allow-remove-listener"};
}

}  // namespace device_layout
