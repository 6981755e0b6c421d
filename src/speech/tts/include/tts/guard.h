#pragma once
// Whether a render is still wanted: its request must belong to the active
// read-aloud session and its token must not be cancelled.
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/expected.h"
#include "base/guarded.h"
#include "tts/engine.h"
#include "tts/state.h"

namespace tts {

struct RenderGuard {
  std::shared_ptr<std::atomic<std::uint32_t>> active_id;
  std::shared_ptr<base::Guarded<TokenSet>> cancelled_tokens;
  std::uint32_t request_id = 0;
  std::uint32_t render_token = 0;
};

// The pipeline's guards carry this token, which no request cancels on its own.
inline constexpr std::uint32_t kPipelineRenderToken = 0xFFFFFFFF;

RenderGuard new_render_guard(std::shared_ptr<std::atomic<std::uint32_t>> active_id,
                             std::shared_ptr<base::Guarded<TokenSet>> cancelled_tokens, std::uint32_t request_id,
                             std::uint32_t render_token);

// True while the active id equals the request id and the token is not
// cancelled; a broken token-set lock counts as not current. Never fails.
bool render_guard_is_current(const RenderGuard& guard);

// The guard as the check that the render core and the engines poll.
RenderCheck render_check(RenderGuard guard);

// Moves the active id to max(id, old + 1) (saturating at 2^32 - 1) and
// forgets every cancelled token. Answers the new id, or the broken-lock
// message (the id has moved all the same).
base::Expected<std::uint32_t> advance_active_id(TtsState& state, std::uint32_t id);

// Marks one render token cancelled (again is no error).
base::Expected<void> cancel_render(TtsState& state, std::uint32_t render_token);

}  // namespace tts
