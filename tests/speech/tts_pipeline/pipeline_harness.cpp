/*
 * Runs pipeline sessions through the speech harness's dispatcher and plays back the WAV chunks
 * they leave in a folder. Sessions found installed after a start are kept in a list, and the end
 * of a worker is recognised by the session's reference count falling to the holders known here.
 * Teardown depends on that: stop the sessions, release held engines, then wait. The consumer works
 * apart from this on its own thread, sharing just the chunk folder with the pipeline, and hands
 * its results to the test through a mutex and atomics.
 */
#include "pipeline_harness.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tts_pipeline/tts_pipeline.h"

namespace pipeline_test {
namespace {

// Little-endian: bytes 40 1F 00 00 (hex) give 0x1F40, or 8000. The top byte is widened to unsigned
// before its shift so that a value of 0x80 or more does not run into an int's sign bit. There is
// no bounds check; the caller must have four bytes at `at`.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3])
                                                                                    << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// A folder that does not exist yet gives an empty list, since errors end the loop instead of
// throwing. Directory order is unspecified, hence the sort; it compares text, so it matches
// playing order because chunk names start with a zero-padded number: "000009_9.wav" comes before
// "000010_10.wav".
std::vector<std::string> sorted_names(const fs::path& folder, bool wav_only) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!wav_only || it->path().extension() == ".wav") names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

PlayedChunk read_chunk(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size test comes first because the comparisons after it, and the field reads below up to
  // byte 43, rely on those 44 bytes.
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " ||
      std::string(b.begin() + 36, b.begin() + 40) != "data") {
    throw std::runtime_error("not a WAV file: " + file.string());
  }
  PlayedChunk chunk;
  chunk.name = file.filename().string();
  chunk.format = u16_at(b, 20);
  chunk.channels = u16_at(b, 22);
  chunk.sample_rate = u32_at(b, 24);
  chunk.byte_rate = u32_at(b, 28);
  chunk.bits = u16_at(b, 34);
  chunk.data_bytes = u32_at(b, 40);
  chunk.file_bytes = b.size();
  // The RIFF size leaves out the first 8 bytes: a 44-byte header with 960 bytes of data makes a
  // 1004-byte file and a field of 996. A file cut short is rejected here.
  if (u32_at(b, 4) != b.size() - 8) throw std::runtime_error("RIFF size does not match: " + file.string());
  return chunk;
}

json sentences(const std::vector<std::string>& texts, std::uint32_t first) {
  json records = json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // With `first` 3, two texts get indexes 3 and 4, which lets an append carry on after sentences
    // 0 to 2.
    records.push_back({{"index", first + static_cast<std::uint32_t>(i)}, {"text", texts[i]}});
  }
  return records;
}

PipelineHarness::PipelineHarness(std::shared_ptr<tts::EngineLoader> loader)
    : speech_(std::move(loader), [](shell::AppBuilder& builder, app::CommandRegistry& registry) {
        builder.manage_shared(std::make_shared<tts_pipeline::TtsPipelineState>());
        tts_pipeline::register_pipeline_commands(registry);
      }) {}

// A worker may be waiting inside a held synthesis, so the engines are released before the wait,
// and after the stop requests so that it finds the request when it wakes.
PipelineHarness::~PipelineHarness() {
  {
    // Scoped because wait_workers_ended takes the same mutex, which is not recursive.
    std::lock_guard lock(sessions_mutex_);
    for (auto& session : sessions_) session->request_stop();
  }
  speech_.script().release();
  if (!wait_workers_ended()) {
    ADD_FAILURE() << "a pipeline worker did not end";
    std::abort();  // it would outlive the state it renders with
  }
}

shell::Reply PipelineHarness::start(json payload, std::optional<std::uint32_t> suggested_id) {
  // A payload that is not an object goes through untouched, so a test can send a malformed one.
  if (payload.is_object() && !payload.contains("startIndex")) payload["startIndex"] = 0;
  json args{{"payload", std::move(payload)}};
  if (suggested_id) args["suggestedId"] = *suggested_id;
  shell::Reply reply = speech_.call("tts_pipeline_start", std::move(args));
  // Runs whatever the reply was; with nothing installed it adds nothing, and a session already in
  // the list is not added twice.
  remember_installed();
  return reply;
}

shell::Reply PipelineHarness::append(std::uint32_t session_id, json sentence_records) {
  return speech_.call("tts_pipeline_append",
                      {{"payload", {{"sessionId", session_id}, {"sentences", sentence_records}}}});
}

shell::Reply PipelineHarness::stop(std::uint32_t session_id) {
  return speech_.call("tts_pipeline_stop", {{"payload", {{"sessionId", session_id}}}});
}

// Returns a counted reference, which may be null, and throws if the state's lock is broken.
std::shared_ptr<tts_pipeline::PipelineSession> PipelineHarness::installed() {
  auto session = speech_.app().state<tts_pipeline::TtsPipelineState>().session.lock();
  if (!session) throw std::runtime_error(session.error());
  return **session;
}

void PipelineHarness::remember_installed() {
  if (auto session = installed()) {
    std::lock_guard lock(sessions_mutex_);
    // A second entry for the same session would be one more holder, and the exact count in
    // wait_workers_ended would never be met.
    if (std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end()) sessions_.push_back(session);
  }
}

bool PipelineHarness::wait_workers_ended(std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        // Fetched anew on each poll, since a session may be replaced or removed while waiting.
        // With a worker still attached, an installed session counts at least 4 instead of 3, and a
        // replaced one at least 2 instead of 1.
        auto state_session = installed();
        std::lock_guard lock(sessions_mutex_);
        for (const auto& session : sessions_) {
          // Held here, by the state when installed, and by `state_session`.
          const long others = session == state_session ? 3 : 1;
          if (session.use_count() != others) return false;
          // Taking a reference is an atomic read-modify-write that follows
          // the worker's last release: everything the worker did happens
          // before what the test does next.
          auto synced = session;
        }
        return true;
      },
      timeout);
}

fs::path PipelineHarness::chunk_folder() const { return speech_.data_folder() / "tts-pipeline"; }

std::vector<std::string> PipelineHarness::wav_files() const { return sorted_names(chunk_folder(), true); }

std::vector<std::string> PipelineHarness::all_files() const { return sorted_names(chunk_folder(), false); }

// The condition is tested before the deadline, so it gets at least one try even with a zero
// timeout. A call to `done` in progress is not interrupted.
bool PipelineHarness::eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

Consumer::Consumer(fs::path folder, bool paused) : folder_(std::move(folder)), paused_(paused) {
  // Started in the body, once the members that run() uses are initialized.
  thread_ = std::thread([this] { run(); });
}

Consumer::~Consumer() {
  // Must precede the join, as run() loops until it sees this flag.
  done_ = true;
  thread_.join();
}

std::vector<PlayedChunk> Consumer::played() {
  std::lock_guard lock(mutex_);
  return played_;
}

double Consumer::most_seconds() {
  std::lock_guard lock(mutex_);
  return most_seconds_;
}

// Each pass measures the backlog first and then plays at most one chunk, so the peaks include the
// chunk about to be deleted. While paused it goes on measuring but removes nothing.
void Consumer::run() {
  while (!done_) {
    const auto names = sorted_names(folder_, true);
    double seconds = 0;
    std::vector<PlayedChunk> waiting;
    for (const auto& name : names) {
      try {
        waiting.push_back(read_chunk(folder_ / name));
        seconds += waiting.back().seconds();
      } catch (const std::exception&) {
        // deleted between listing and reading: not ours to judge
      }
    }
    // Counts listed names, including files that could not be read, whereas the seconds cover just
    // the readable ones.
    most_files_ = std::max(most_files_.load(), names.size());
    {
      std::lock_guard lock(mutex_);
      most_seconds_ = std::max(most_seconds_, seconds);
    }
    if (!paused_ && !waiting.empty()) {
      // Deleted before it is recorded, so once played() reports a chunk its file is already gone
      // from the folder.
      fs::remove(folder_ / waiting.front().name);
      std::lock_guard lock(mutex_);
      played_.push_back(waiting.front());
    }
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace pipeline_test
