#pragma once
// What the running instance does when the program is launched again.
#include <string>
#include <vector>

#include "shell/app.h"

namespace books {

inline constexpr const char* kExternalEpubOpenEvent = "external-epub-open";

// On the main loop, once per second launch: hands the arguments (program
// path first) to the deep-link plugin, brings the window `main` forward,
// queues the EPUB paths not yet queued and, once the interface is listening,
// sends `external-epub-open` when the launch named at least one EPUB file.
// The working folder is not used.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace books
