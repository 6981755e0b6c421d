/*
 * Answers no whatever it is asked, so real devices stay.
 */
#include "capture_devices.h"

namespace shell::gtk {

bool use_mock_capture_devices(bool) { return false; }

}  // namespace shell::gtk
