#pragma once

namespace shell::plugins {

// Whether update addresses may be plain http to this machine: only in the
// end-to-end test variant, whose release server runs on 127.0.0.1.
bool updates_over_loopback_http_allowed();

}  // namespace shell::plugins
