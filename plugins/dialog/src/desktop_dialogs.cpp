// The dialogs the program shows: its own library, so that the end-to-end test
// variant links the one built with the test seams.
#include <cstdlib>

#include "dialog_backends.h"

namespace shell::plugins {

std::unique_ptr<DialogBackend> desktop_dialogs() {
#ifdef OVREL_TEST_SEAMS
  if (const char* answers = std::getenv("OVREL_TEST_DIALOG_ANSWERS"); answers && *answers) {
    const char* log = std::getenv("OVREL_TEST_DIALOG_LOG");
    return scripted_dialogs(answers, log ? log : "");
  }
#endif
  return gtk_dialogs();
}

}  // namespace shell::plugins
