/*
 * Turns one sentence into Korvex audio. The text is normalised, cut into chunks of words, and each
 * chunk is synthesised in order with a short silence between them; the joined samples are then
 * scaled down if too loud. Each chunk gets up to three attempts with different seeds, and the
 * first of plausible length is taken at once. The engine's lock is taken per attempt, so sentences
 * from several slots can interleave on one model. An error or a cancellation in one chunk discards
 * the whole sentence.
 */
#include <algorithm>
#include <cmath>

#include "korvex-tts/engine.h"
#include "korvex_voice.h"
#include "tts_text/speech_text.h"
#include "tts_text/unicode.h"

namespace tts {
namespace {

constexpr float kSilenceSeconds = 0.3f;
constexpr float kGapSeconds = 0.12f;
constexpr std::size_t kWholeTextWords = 46;  // fewer words stay one chunk
constexpr std::size_t kWindowWords = 45;
constexpr std::size_t kEarliestClauseCut = 15;
constexpr std::size_t kShortestLastChunk = 4;
constexpr std::uint64_t kAttempts = 3;
constexpr std::uint64_t kFrameCap = 400;
constexpr float kPeakLimit = 0.97f;

// The fraction of a sample is cut off; 0.3 s at 24000 Hz gives 7200 samples.
std::size_t seconds_to_samples(std::uint32_t rate, float seconds) {
  return static_cast<std::size_t>(static_cast<float>(rate) * seconds);
}

bool has_letter_or_digit(std::string_view text) {
  const std::u32string chars = tts_text::decode_utf8(text);
  return std::any_of(chars.begin(), chars.end(), tts_text::is_alphanumeric);
}

bool ends_clause(std::string_view word) { return word.ends_with(',') || word.ends_with(';') || word.ends_with(':'); }

std::string join_words(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// The outcome of one seed. `capped` means the session reached kFrameCap frames, so the speech may
// have been cut off before its end.
struct Attempt {
  std::vector<float> samples;
  float seconds = 0;
  bool capped = false;
};

// How far the speaking rate is from 3.3 words per second.
float rate_score(float words, float seconds) { return std::abs(std::log(words / std::max(seconds, 0.01f) / 3.3f)); }

// Among three implausible attempts: an uncapped one beats a capped one; at an
// equal capped state the one nearer to the usual speaking rate wins, the
// earlier on a tie.
std::size_t best_attempt(const std::vector<Attempt>& attempts, float words) {
  std::size_t best = 0;
  for (std::size_t candidate = 1; candidate < attempts.size(); ++candidate) {
    const Attempt& b = attempts[best];
    const Attempt& c = attempts[candidate];
    if (b.capped != c.capped) {
      if (b.capped) best = candidate;
      continue;
    }
    // The score is the absolute logarithm of a ratio, so 6.6 and 1.65 words per second are equally
    // far from 3.3.
    if (rate_score(words, c.seconds) < rate_score(words, b.seconds)) best = candidate;
  }
  return best;
}

// Tries seeds 0, 1 and 2 in turn and returns the first plausible result, so most of the cost of a
// retry is paid only when needed. Engine errors and cancellation end the loop immediately; only an
// implausible length leads to another attempt.
base::Expected<std::vector<float>> synthesize_chunk(KorvexVoice& engine, std::size_t voice, const std::string& chunk,
                                                    const RenderCheck& check) {
  const float words = static_cast<float>(tts_text::split_white_space(chunk).size());
  const std::uint32_t rate = engine.model->sample_rate();
  std::vector<Attempt> implausible;
  for (std::uint64_t seed = 0; seed < kAttempts; ++seed) {
    Attempt attempt;
    std::uint64_t frames = 0;
    {
      // Held until the session is gone, so another slot sharing this engine
      // can only run between two attempts.
      std::lock_guard engine_lock(engine.lock);
      korvex::SessionOptions options;
      options.seed = seed;
      // Declared after the lock, so it is destroyed before the lock is released.
      auto session = engine.model->new_session(voice, options);
      if (!session) return base::unexpected("Korvex session failed: " + session.error());
      if (auto started = (*session)->start(chunk); !started) {
        return base::unexpected("Korvex could not read this text: " + started.error());
      }
      while (auto view = (*session)->next_chunk()) {
        // Asked after every piece of audio, so a cancelled render gives up the engine without
        // finishing the chunk.
        if (!still_wanted(check)) return base::unexpected(std::string("Cancelled"));
        attempt.samples.insert(attempt.samples.end(), view->begin(), view->end());
      }
      frames = (*session)->frames_emitted();
    }
    attempt.seconds = static_cast<float>(attempt.samples.size()) / static_cast<float>(std::max<std::uint32_t>(rate, 1));
    attempt.capped = frames >= kFrameCap;
    // For 12 words, less than 2 s is too fast and more than 11.5 s is too slow. Chunks under 5
    // words are exempt from the fast test, since so few words can be spoken very quickly.
    const bool too_fast = words >= 5 && words > 6.0f * attempt.seconds;
    const bool too_slow = attempt.seconds > words / 1.2f + 1.5f;
    if (!attempt.capped && !too_fast && !too_slow) return std::move(attempt.samples);
    implausible.push_back(std::move(attempt));
  }
  // Reached only when all three attempts were implausible, so the list is not empty.
  return std::move(implausible[best_attempt(implausible, words)].samples);
}

void limit_peak(std::vector<float>& samples) {
  float peak = 0;
  for (float x : samples) {
    if (!std::isnan(x)) peak = std::max(peak, std::abs(x));
  }
  if (peak <= kPeakLimit) return;
  // Every sample gets the same gain, which keeps the waveform's shape: a peak of 1.94 gives a gain
  // of 0.5.
  const float gain = kPeakLimit / peak;
  for (float& x : samples) x *= gain;
}

}  // namespace

std::vector<std::string> split_korvex_chunks(std::string_view text) {
  const auto words = tts_text::split_white_space(text);
  const std::span<const std::string_view> all(words);
  std::vector<std::string> chunks;
  if (words.size() < kWholeTextWords) {
    chunks.push_back(join_words(all));
    return chunks;
  }
  std::size_t position = 0;
  while (true) {
    // More than 45 words remain at the start of every pass, by the early return above and the tail
    // test below, so the window is always full.
    const auto window = all.subspan(position, kWindowWords);
    std::size_t take = kWindowWords;
    // Searches backwards and stops at the last clause ending, whether or not it is usable. An
    // ending at word 30 cuts there; if the last one is at word 10, the chunk takes all 45 words.
    for (std::size_t k = window.size(); k >= 1; --k) {
      if (ends_clause(window[k - 1])) {
        if (k >= kEarliestClauseCut) take = k;
        break;
      }
    }
    chunks.push_back(join_words(all.subspan(position, take)));
    position += take;
    const std::size_t remaining = words.size() - position;
    if (remaining <= kWindowWords) {
      if (remaining == 0) break;
      const std::string tail = join_words(all.subspan(position));
      // Without clause marks, 48 words become one chunk of 48, while 49 become chunks of 45 and 4.
      if (remaining < kShortestLastChunk) {
        chunks.back() += ' ';
        chunks.back() += tail;
      } else {
        chunks.push_back(tail);
      }
      break;
    }
  }
  return chunks;
}

base::Expected<SynthesizedAudio> synthesize_korvex(KorvexVoice& engine, std::string_view text, std::int32_t sid,
                                                   const RenderCheck& check) {
  const std::string speech = tts_text::korvex_speech_text(text);
  SynthesizedAudio audio;
  audio.sample_rate = engine.model->sample_rate();
  if (!has_letter_or_digit(speech)) {
    audio.samples.assign(seconds_to_samples(audio.sample_rate, kSilenceSeconds), 0.0f);
    return audio;
  }
  // A negative or too large speaker id falls back to voice 0, which keeps the index valid for
  // new_session.
  const std::size_t voice =
      sid >= 0 && static_cast<std::size_t>(sid) < engine.model->voice_count() ? static_cast<std::size_t>(sid) : 0;
  const std::size_t gap = seconds_to_samples(audio.sample_rate, kGapSeconds);
  bool first = true;
  for (const std::string& chunk : split_korvex_chunks(speech)) {
    if (!first) audio.samples.insert(audio.samples.end(), gap, 0.0f);
    first = false;
    auto samples = synthesize_chunk(engine, voice, chunk, check);
    if (!samples) return base::unexpected(std::move(samples).error());
    audio.samples.insert(audio.samples.end(), samples->begin(), samples->end());
  }
  // Applied to the joined sentence, not per chunk, so the chunks keep their loudness relative to
  // each other.
  limit_peak(audio.samples);
  return audio;
}

}  // namespace tts
