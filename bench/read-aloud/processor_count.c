// Loaded into the app with LD_PRELOAD by the first-audio bench: the app sees
// OVREL_BENCH_PROCESSORS processors, so the voice engine's worker pool, sized
// from the processor count, gets that many threads. The app is started by
// WebKitWebDriver, which passes the variable on; the processes the app starts
// (the web view's) do not inherit it.
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>

static int processors = 1;

__attribute__((constructor)) static void take_processor_count(void) {
  const char* value = getenv("OVREL_BENCH_PROCESSORS");
  if (value && atoi(value) > 0) processors = atoi(value);
  if (strcmp(program_invocation_short_name, "ovrel") == 0) unsetenv("LD_PRELOAD");
}

int get_nprocs(void) { return processors; }
int get_nprocs_conf(void) { return processors; }
