/*
 * Describes the binary interface through which the sherpa-onnx speech library is called: plain C
 * structs plus pointer types for its functions. A SherpaOnnxOfflineTtsConfig goes to the create
 * function, which answers an opaque engine; the engine, a text and a SherpaOnnxGenerationConfig go
 * to the generate function, which answers the audio. Audio and engine each have their own destroy
 * function. Field order and types must match the library exactly, and the assertions cannot notice
 * two neighbouring fields of the same type being swapped.
 */
#pragma once
// Our own declarations of the part of sherpa-onnx's C interface that the
// speech service calls. The library ships without a header, so the layouts
// below are written down here and pinned to version 2.0.3 (x86-64) by the
// static_asserts at the end; the loader refuses any other version.
#include <cstddef>
#include <cstdint>

extern "C" {

// Four pointers and three floats end at byte 44, so 4 bytes of padding precede dict_dir, giving 56
// in all.
struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};

// The single float leaves a 4-byte gap before dict_dir, so the last three pointers start at byte
// 40.
struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
};

struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* lexicon;
};

struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};

// Seven pointers and one int32_t end at byte 60; tail padding brings the size to 64, a multiple of
// the pointer alignment.
struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  int32_t voice_embedding_cache_capacity;
};

struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};

// The model families are embedded by value, not through pointers. Changing the size of one moves
// every member after it, and also the fields that follow `model` in SherpaOnnxOfflineTtsConfig.
struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};

// The whole model configuration comes first, so rule_fsts starts at byte 424. Both
// max_num_sentences and silence_scale are followed by 4 bytes of padding.
struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};

// Per-call settings of SherpaOnnxOfflineTtsGenerateWithConfig. The last three
// fields hand over pre-made tokens: `tokens` holds every token of every
// sentence in order, `tokens_lens` the token count of each sentence.
struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  int32_t sid;
  const float* reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char* reference_text;
  int32_t num_steps;
  const char* extra;
  const int32_t* phoneme_codepoints;
  const int32_t* phoneme_codepoints_lens;
  int32_t phoneme_codepoints_num_sentences;
  // For two sentences of 3 and 2 tokens, `tokens` points to 5 strings, `tokens_lens` holds 3 and
  // 2, and `tokens_num_sentences` is 2. The lengths must add up to the number of strings, since
  // nothing else marks where a sentence ends.
  const char* const* tokens;
  const int32_t* tokens_lens;
  int32_t tokens_num_sentences;
};

// Handed out by the generate function as a pointer to const and given back through the matching
// destroy function. Copy any samples that are needed after that.
struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
};

// Declared but never defined here, so callers can only hold pointers to it and its layout remains
// the library's own business.
struct SherpaOnnxOfflineTts;

// Called with each newly generated run of samples; 1 goes on, 0 stops.
typedef int32_t (*SherpaOnnxGeneratedAudioProgressCallbackWithArg)(const float* samples, int32_t n, float progress,
                                                                   void* arg);

// Takes no engine and no configuration, so the version can be checked before any struct whose
// layout depends on it is passed across.
typedef const char* (*SherpaOnnxGetVersionStrFn)();
// The engine it returns must be released with the destroy function declared next, not with delete
// or free.
typedef const SherpaOnnxOfflineTts* (*SherpaOnnxCreateOfflineTtsFn)(const SherpaOnnxOfflineTtsConfig* config);
typedef void (*SherpaOnnxDestroyOfflineTtsFn)(const SherpaOnnxOfflineTts* tts);
// `arg` is passed on to the callback. A plain C function pointer cannot capture anything, so this
// is how the callback reaches its caller's state.
typedef const SherpaOnnxGeneratedAudio* (*SherpaOnnxOfflineTtsGenerateWithConfigFn)(
    const SherpaOnnxOfflineTts* tts, const char* text, const SherpaOnnxGenerationConfig* config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg);
// Releases one generated result. It is separate from destroying the engine, so each result needs
// its own call.
typedef void (*SherpaOnnxDestroyOfflineTtsGeneratedAudioFn)(const SherpaOnnxGeneratedAudio* audio);

}  // extern "C"

// The 2.0.3 layout on x86-64. A mismatch here means the declarations above no
// longer describe the library we load.
#if defined(__x86_64__)
static_assert(sizeof(SherpaOnnxOfflineTtsVitsModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsMatchaModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsKokoroModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsKittenModelConfig) == 48);
static_assert(offsetof(SherpaOnnxOfflineTtsKittenModelConfig, length_scale) == 32);
static_assert(offsetof(SherpaOnnxOfflineTtsKittenModelConfig, lexicon) == 40);
static_assert(sizeof(SherpaOnnxOfflineTtsZipvoiceModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsPocketModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsSupertonicModelConfig) == 56);

static_assert(sizeof(SherpaOnnxOfflineTtsModelConfig) == 424);
// Each offset is the running total of what comes before: vits fills 0 to 56, the two int32_t
// fields end at 64, the provider pointer at 72, and matcha's 56 bytes then put kokoro at 128.
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, debug) == 60);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, provider) == 64);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, matcha) == 72);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, kokoro) == 128);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, kitten) == 192);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, zipvoice) == 240);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, pocket) == 304);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, supertonic) == 368);

static_assert(sizeof(SherpaOnnxOfflineTtsConfig) == 456);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, rule_fsts) == 424);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, max_num_sentences) == 432);
// max_num_sentences ends at byte 436, and the next pointer has to start at a multiple of 8, hence
// 440.
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, rule_fars) == 440);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, silence_scale) == 448);

static_assert(sizeof(SherpaOnnxGenerationConfig) == 104);
// The three 4-byte fields before it end at byte 12, so 4 bytes of padding come first.
static_assert(offsetof(SherpaOnnxGenerationConfig, reference_audio) == 16);
static_assert(offsetof(SherpaOnnxGenerationConfig, num_steps) == 40);
static_assert(offsetof(SherpaOnnxGenerationConfig, extra) == 48);
static_assert(offsetof(SherpaOnnxGenerationConfig, phoneme_codepoints) == 56);
static_assert(offsetof(SherpaOnnxGenerationConfig, tokens) == 80);
static_assert(offsetof(SherpaOnnxGenerationConfig, tokens_lens) == 88);
// The last int32_t ends at byte 100 and is padded to the full size of 104.
static_assert(offsetof(SherpaOnnxGenerationConfig, tokens_num_sentences) == 96);

static_assert(sizeof(SherpaOnnxGeneratedAudio) == 16);
static_assert(offsetof(SherpaOnnxGeneratedAudio, n) == 8);
static_assert(offsetof(SherpaOnnxGeneratedAudio, sample_rate) == 12);
#else
#error "the sherpa-onnx declarations are pinned for x86-64 only"
#endif
