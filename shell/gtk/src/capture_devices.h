#pragma once
// Whether the web view offers WebKit's mock microphone and camera in place of
// real devices. Only the end-to-end test variant links an answer that can be
// yes (capture_devices_seams.cpp); the product's is always no.

namespace shell::gtk {

// `automated`: the view is driven by WebDriver.
bool use_mock_capture_devices(bool automated);

}  // namespace shell::gtk
