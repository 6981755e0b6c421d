/*
 * Decides whether a render is still wanted: its request id must equal the shared active id and its
 * token must be absent from the cancelled set. advance_active_id retires older requests by moving
 * the id, while cancel_render stops one token without touching the id. A RenderCheck carries its
 * own guard, so long work can ask again at any point.
 */
#include "tts/guard.h"

#include <algorithm>
#include <limits>

namespace tts {

RenderGuard new_render_guard(std::shared_ptr<std::atomic<std::uint32_t>> active_id,
                             std::shared_ptr<base::Guarded<TokenSet>> cancelled_tokens, std::uint32_t request_id,
                             std::uint32_t render_token) {
  return {std::move(active_id), std::move(cancelled_tokens), request_id, render_token};
}

bool render_guard_is_current(const RenderGuard& guard) {
  if (guard.active_id->load() != guard.request_id) return false;
  // A failed lock counts as not current.
  auto tokens = guard.cancelled_tokens->lock();
  return tokens && !(*tokens)->contains(guard.render_token);
}

RenderCheck render_check(RenderGuard guard) {
  return [guard = std::move(guard)] { return render_guard_is_current(guard); };
}

base::Expected<std::uint32_t> advance_active_id(TtsState& state, std::uint32_t id) {
  std::atomic<std::uint32_t>& active = *state.active_id;
  std::uint32_t old = active.load();
  std::uint32_t next;
  do {
    // Stays at the maximum instead of wrapping to 0. With 7 active, id 3 gives 8 and id 12 gives
    // 12.
    const std::uint32_t after = old == std::numeric_limits<std::uint32_t>::max() ? old : old + 1;
    next = std::max(id, after);
  } while (!active.compare_exchange_weak(old, next));

  auto tokens = state.cancelled_tokens->lock();
  if (!tokens) return base::unexpected(std::move(tokens).error());
  (*tokens)->clear();
  return next;
}

base::Expected<void> cancel_render(TtsState& state, std::uint32_t render_token) {
  auto tokens = state.cancelled_tokens->lock();
  if (!tokens) return base::unexpected(std::move(tokens).error());
  (*tokens)->insert(render_token);
  return {};
}

}  // namespace tts
