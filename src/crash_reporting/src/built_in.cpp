/*
 * Fills in only the address, names and version, so both time limits keep the defaults of the
 * struct's declaration.
 */
#include "crash_reporting/crash_reporting.h"

namespace crash_reporting {

CrashReportingSettings built_in_settings(std::string version) {
  CrashReportingSettings settings;
  settings.dsn = OVREL_CRASH_REPORT_DSN;
  settings.version = std::move(version);
  settings.process_tag = OVREL_CRASH_PROCESS_TAG;
  settings.client_name = OVREL_CRASH_CLIENT_NAME;
  return settings;
}

}  // namespace crash_reporting
