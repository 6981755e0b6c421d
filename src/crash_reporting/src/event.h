#pragma once
// Building a fatal event and its envelope.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace crash_reporting {

// What went wrong, as the fault hook saw it.
struct Fault {
  std::string type;  // "panic", or the signal's name
  std::string message;
  std::string mechanism;  // "panic" or "signalhandler"
  std::optional<int> signal;
  std::vector<void*> frames;  // innermost first
};

// The parts of every event fixed at start-up: release, environment, tags,
// contexts and the client's name.
nlohmann::ordered_json event_base(const std::string& release, const std::string& process_tag,
                                  const std::string& client_name, const std::string& version);

// The return addresses of the calling thread, innermost first, without the
// frames of the fault machinery itself (this library, the C++ runtime's
// terminate path, abort, and in a signal handler the signal trampoline).
std::vector<void*> capture_frames(bool in_signal_handler = false);

nlohmann::ordered_json fatal_event(const nlohmann::ordered_json& base, const Fault& fault, const std::string& event_id,
                                   double unix_seconds);

// The envelope holding one event; nothing when it cannot be serialised.
std::optional<std::string> event_envelope(const nlohmann::ordered_json& event, const std::string& event_id,
                                          double unix_seconds);

// 32 random lower-case hexadecimal digits.
std::string new_event_id();

}  // namespace crash_reporting
