/*
 * The build decides the answer: defining OVREL_TEST_SEAMS makes it true.
 */
#include "loopback_policy.h"

namespace shell::plugins {

bool updates_over_loopback_http_allowed() {
#ifdef OVREL_TEST_SEAMS
  return true;
#else
  return false;
#endif
}

}  // namespace shell::plugins
