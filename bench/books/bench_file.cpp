// The cost of a book travelling as a JSON byte list: decoding a 50 MB list
// argument (parse_args + args::bytes, as calculate_file_hash receives it).
// Besides time, the benchmark reports the peak resident memory of one run in a fresh child
// process (started before the timed runs): `base_MiB` once the input exists,
// `peak_MiB` after the operation.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shell/args.h"
#include "shell/ipc.h"

namespace {

constexpr std::size_t kBookBytes = 50 * 1000 * 1000;

// {"data":[...]} with `size` random bytes, written in place so that building
// the input never needs more memory than the text itself.
std::string byte_list_args(std::size_t size) {
  const auto element = [](std::mt19937& random) { return std::to_string(random() & 0xFF); };
  std::size_t length = std::string_view("{\"data\":[]}").size() + size - 1;
  std::mt19937 random(42);
  for (std::size_t i = 0; i < size; ++i) length += element(random).size();

  std::string text;
  text.reserve(length);
  text += "{\"data\":[";
  random.seed(42);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) text += ',';
    text += element(random);
  }
  text += "]}";
  return text;
}

double max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Runs `prepare` then `operation` once in a child process and reports its peak
// memory before and after the operation.
void report_peak_memory(benchmark::State& state, const std::function<std::function<void()>()>& prepare) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    auto operation = prepare();
    const double figures[2] = {max_rss_mib(), (operation(), max_rss_mib())};
    [[maybe_unused]] auto written = write(pipe_fds[1], figures, sizeof figures);
    _exit(0);
  }
  close(pipe_fds[1]);
  double figures[2] = {0, 0};
  [[maybe_unused]] auto got = read(pipe_fds[0], figures, sizeof figures);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  state.counters["base_MiB"] = figures[0];
  state.counters["peak_MiB"] = figures[1];
}

std::vector<std::uint8_t> decode_byte_list(const std::string& args) {
  shell::Invocation call;
  call.command = "calculate_file_hash";
  call.payload = shell::parse_args(args).value;
  return std::move(*shell::args::bytes(call, "data"));
}

void BM_DecodeByteList(benchmark::State& state) {
  report_peak_memory(state, [] {
    auto args = std::make_shared<std::string>(byte_list_args(kBookBytes));
    return std::function<void()>([args] { benchmark::DoNotOptimize(decode_byte_list(*args).data()); });
  });
  const std::string args = byte_list_args(kBookBytes);
  for (auto _ : state) {
    auto bytes = decode_byte_list(args);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBookBytes));
  state.counters["text_MB"] = static_cast<double>(args.size()) / 1e6;
}

BENCHMARK(BM_DecodeByteList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
