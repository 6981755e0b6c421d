/*
 * Turns an error into text in two forms: display() gives a lowercase prefix with the raw message,
 * and debug() gives the kind's name around the quoted message.
 */
#include "korvex-tts/errors.h"

#include <system_error>

#include "text.h"

namespace korvex {
namespace {

const char* variant_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Format: return "Format";
    case ErrorKind::Shape: return "Shape";
    case ErrorKind::Invalid: return "Invalid";
  }
  // Reached only if kind holds a value outside the enumerators, so the function still returns a
  // valid string.
  return "Invalid";
}

}  // namespace

EngineError EngineError::io_errno(int error_number) { return io(std::system_category().message(error_number)); }

std::string EngineError::display() const {
  switch (kind) {
    case ErrorKind::Io: return "io: " + message;
    case ErrorKind::Format: return "format: " + message;
    case ErrorKind::Shape: return "shape: " + message;
    case ErrorKind::Invalid: return "invalid argument: " + message;
  }
  return message;
}

std::string EngineError::debug() const {
  return std::string(variant_name(kind)) + "(" + text::quote_literal(message) + ")";
}

}  // namespace korvex
