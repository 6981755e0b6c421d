#include <cstdlib>
#include <string_view>

#include "capture_devices.h"

namespace shell::gtk {

// Under automation, OVREL_MOCK_CAPTURE_DEVICES=1 lets tests record and call
// without hardware.
bool use_mock_capture_devices(bool automated) {
  const char* mock = std::getenv("OVREL_MOCK_CAPTURE_DEVICES");
  return automated && mock && std::string_view(mock) == "1";
}

}  // namespace shell::gtk
