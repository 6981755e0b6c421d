#include "synthesis_pace.h"

#ifdef OVREL_TEST_SEAMS
#include <cmath>
#include <cstdlib>
#include <thread>
#endif

namespace tts {

void pace_synthesis(std::chrono::steady_clock::time_point started, double audio_seconds, const RenderCheck& check) {
#ifdef OVREL_TEST_SEAMS
  // Seconds of rendering per second of audio, at least; unset or not a positive number: no pacing.
  const char* pace = std::getenv("OVREL_TEST_RENDER_SECONDS_PER_AUDIO_SECOND");
  if (!pace || !*pace) return;
  char* end = nullptr;
  const double ratio = std::strtod(pace, &end);
  if (*end != '\0' || !std::isfinite(ratio) || ratio <= 0 || !(audio_seconds > 0)) return;
  const auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(ratio * audio_seconds));
  while (std::chrono::steady_clock::now() < until && still_wanted(check)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
#else
  (void)started;
  (void)audio_seconds;
  (void)check;
#endif
}

}  // namespace tts
