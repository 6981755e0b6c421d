/*
 * Checks the two text forms of EngineError for its four kinds: display() gives a readable prefix
 * and the raw message, debug() the kind's name and the message quoted, with quotes, backslashes
 * and newlines escaped.
 */
#include <gtest/gtest.h>

#include "korvex-tts/errors.h"

namespace {

using korvex::EngineError;

TEST(EngineError, DisplayAndDebug) {
  const struct {
    EngineError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {EngineError::format("npy: missing magic"), "format: npy: missing magic", "Format(\"npy: missing magic\")"},
      {EngineError::invalid("cfg must be finite"), "invalid argument: cfg must be finite",
       "Invalid(\"cfg must be finite\")"},
      {EngineError::shape("lm.n_heads == 0"), "shape: lm.n_heads == 0", "Shape(\"lm.n_heads == 0\")"},
      {EngineError::io("No such file or directory"), "io: No such file or directory",
       "Io(\"No such file or directory\")"},
      {EngineError::format("quote \" and \\ and\nline"), "format: quote \" and \\ and\nline",
       "Format(\"quote \\\" and \\\\ and\\nline\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // Error number 2 is ENOENT, so io_errno must give the system's text for it without the number.
  EXPECT_EQ(EngineError::io_errno(2).display(), "io: No such file or directory");
}

}  // namespace
