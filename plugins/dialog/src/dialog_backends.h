/*
 * Declares the factories behind desktop_dialogs(), the scripted one only in builds with the test
 * seams.
 */
#pragma once
#include <memory>
#include <string>

#include "shell/plugins/dialog.h"

namespace shell::plugins {

std::unique_ptr<DialogBackend> gtk_dialogs();
#ifdef OVREL_TEST_SEAMS
std::unique_ptr<DialogBackend> scripted_dialogs(std::string answers_file, std::string log_file);
#endif

}  // namespace shell::plugins
