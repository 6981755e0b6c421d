// How fast synthesis may go. The program never holds it back; its end-to-end
// test variant can slow it down to a set pace, so that the interface's rules
// for a machine that renders slowly can be seen working.
#pragma once

#include <chrono>

#include "tts/engine.h"

namespace tts {

// Waits, while the render is still wanted, until `elapsed` since `started`
// reaches the pace for `audio_seconds` of audio.
void pace_synthesis(std::chrono::steady_clock::time_point started, double audio_seconds, const RenderCheck& check);

}  // namespace tts
