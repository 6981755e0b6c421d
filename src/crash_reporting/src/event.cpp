/*
 * Turns a captured fault into the text that is sent for it. event_base gathers what stays fixed,
 * capture_frames takes the calling thread's stack as bare addresses, fatal_event merges base and
 * fault into one JSON object, and event_envelope serialises that object behind two header lines.
 * Names for the report are looked up in fatal_event, not at capture. The last two functions each
 * take the event id and the time, so a caller has to pass both the same values for header and body
 * to agree.
 */
#include "event.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace crash_reporting {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string hex_address(const void* address) {
  // Room for "0x", the 16 digits of a 64-bit address and the closing NUL.
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

std::string demangled(const char* symbol) {
  int status = 0;
  // A C symbol such as "main" is not a mangled name, so the call fails and the symbol is returned
  // as it stands. A readable result is malloc'ed, hence the free, which accepts null.
  char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : symbol;
  std::free(readable);
  return name;
}

// Frames that belong to reporting the fault rather than to the fault itself.
bool is_fault_machinery(const char* symbol) {
  if (!symbol) return false;
  static constexpr std::array<std::string_view, 11> kPrefixes{
      "_ZN10__cxxabiv1", "_ZSt9terminate", "__cxa_",         "_Unwind_",     "__gxx_personality", "abort",
      "raise",           "gsignal",        "__pthread_kill", "pthread_kill", "__restore_rt"};
  const std::string_view name(symbol);
  for (std::string_view prefix : kPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  // Mangled names put each identifier's length in front of it, and crash_reporting has 15
  // characters. Searching the whole name also finds functions in nested or anonymous namespaces.
  return name.find("15crash_reporting") != std::string_view::npos;
}

// An address that lies in no loaded object keeps instruction_addr alone; an object without a
// matching symbol still gives the package and image_addr.
ordered_json frame_json(void* address) {
  ordered_json frame;
  frame["instruction_addr"] = hex_address(address);
  Dl_info info{};
  // A return address points after its call; look up the call itself.
  if (dladdr(static_cast<char*>(address) - 1, &info) != 0) {
    if (info.dli_sname) {
      frame["function"] = demangled(info.dli_sname);
      frame["symbol_addr"] = hex_address(info.dli_saddr);
    }
    if (info.dli_fname && *info.dli_fname) {
      // The file name alone: the folder may name the user.
      const char* slash = std::strrchr(info.dli_fname, '/');
      frame["package"] = slash ? slash + 1 : info.dli_fname;
    }
    frame["image_addr"] = hex_address(info.dli_fbase);
  }
  return frame;
}

std::string utc_text(double unix_seconds) {
  const auto whole = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // Cut off rather than rounded, so a time from 1970 on gives 0 to 999 and never a fourth digit:
  // 1.25 becomes "1970-01-01T00:00:01.250Z".
  const int millis = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000.0);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", millis);
  return text;
}

}  // namespace

ordered_json event_base(const std::string& release, const std::string& process_tag, const std::string& client_name,
                        const std::string& version) {
  utsname system{};
  uname(&system);
  ordered_json base;
  base["platform"] = "native";
  base["level"] = "fatal";
  base["release"] = release;
  base["environment"] = "production";
  // The JSON library reads a braced list as an object when every element is a pair that starts
  // with a string; otherwise it becomes an array.
  base["tags"] = {{"app.platform", "linux"}, {"event.process", process_tag}};
  base["contexts"] = {
      {"os", {{"type", "os"}, {"name", "Linux"}, {"kernel_version", system.release}}},
      {"device", {{"type", "device"}, {"arch", system.machine}}},
      {"runtime", {{"type", "runtime"}, {"name", "glibc"}, {"version", gnu_get_libc_version()}}},
  };
  base["sdk"] = {{"name", client_name}, {"version", version}};
  return base;
}

std::vector<void*> capture_frames(bool in_signal_handler) {
  std::array<void*, 128> buffer{};
  const int count = backtrace(buffer.data(), static_cast<int>(buffer.size()));
  std::size_t first_own = 0;
  // The machinery sits at the top of the stack; look no deeper than that.
  for (int i = 0; i < count && i < 32; ++i) {
    Dl_info info{};
    if (dladdr(static_cast<char*>(buffer[i]) - 1, &info) != 0 && is_fault_machinery(info.dli_sname)) {
      // The last match wins, so unnamed frames between two machinery frames go as well: matches at
      // 0, 1 and 4 give 5. With no match it stays 0 and the whole stack is kept.
      first_own = static_cast<std::size_t>(i) + 1;
    }
  }
  // Below a signal handler lies the trampoline that the kernel returns through.
  if (in_signal_handler && first_own > 0 && first_own < static_cast<std::size_t>(count)) ++first_own;
  // first_own is at most count, so a stack of nothing but machinery gives an empty vector.
  return std::vector<void*>(buffer.begin() + static_cast<std::ptrdiff_t>(first_own), buffer.begin() + count);
}

ordered_json fatal_event(const ordered_json& base, const Fault& fault, const std::string& event_id,
                         double unix_seconds) {
  ordered_json event;
  event["event_id"] = event_id;
  event["timestamp"] = unix_seconds;
  // Copied after the id and the time, so a base entry with either of those keys would replace it.
  for (const auto& [key, value] : base.items()) event[key] = value;

  ordered_json mechanism = {{"type", fault.mechanism}, {"handled", false}};
  if (fault.signal) {
    mechanism["meta"] = {{"signal", {{"number", *fault.signal}, {"name", fault.type}}}};
  }
  ordered_json frames = ordered_json::array();
  // Oldest call first.
  for (auto it = fault.frames.rbegin(); it != fault.frames.rend(); ++it) frames.push_back(frame_json(*it));
  // gettid names the thread that runs this function, so the id fits the fault only when the call
  // is made on the faulting thread.
  ordered_json exception = {
      {"type", fault.type}, {"value", fault.message}, {"thread_id", gettid()}, {"mechanism", std::move(mechanism)}};
  if (!frames.empty()) exception["stacktrace"] = {{"frames", std::move(frames)}};
  event["exception"] = {{"values", ordered_json::array({std::move(exception)})}};
  return event;
}

std::optional<std::string> event_envelope(const ordered_json& event, const std::string& event_id, double unix_seconds) {
  try {
    // Fault messages may hold invalid UTF-8; with this handler dump writes U+FFFD for it instead
    // of throwing.
    const auto replace = ordered_json::error_handler_t::replace;
    const std::string payload = event.dump(-1, ' ', false, replace);
    const ordered_json header = {{"event_id", event_id}, {"sent_at", utc_text(unix_seconds)}};
    // The length counts the payload's bytes without the newline that follows it. The compact dump
    // escapes line breaks inside strings, so the payload stays on one line.
    const ordered_json item = {{"type", "event"}, {"length", payload.size()}};
    return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
  } catch (...) {
    return std::nullopt;
  }
}

std::string new_event_id() {
  std::array<unsigned char, 16> bytes{};
  // A short read counts as failure too.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // No random source: still a distinct id within this process.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&bytes);
    std::memcpy(bytes.data(), &now, sizeof now);
  }
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
  // 0x4B there, and 0xFF into 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // a version-4 UUID
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // The high half comes first, so 0x4B is written "4b"; 16 bytes give 32 digits without dashes.
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id;
}

}  // namespace crash_reporting
