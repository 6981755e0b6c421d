/*
 * Finds a .env file from the working folder upwards and sets its variables in an environment. The
 * text is taken line by line: a LineReader parses one line into a key and an optional value, which
 * goes into a table and, unless a value is already readable there, into the environment. Later
 * lines can refer to earlier ones, so line order matters. Parsing stops at the first malformed
 * line, but what was set before it stays.
 */
#include "app/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace app {
namespace {

// Substitution names may use letters and numbers of any script, unlike keys, which are ASCII. An
// underscore does not count, so it ends a bare name: with A=1, $A_B gives 1_B, while ${A_B} looks
// up A_B.
bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_start(char32_t c) { return is_ascii_letter(c) || c == '_'; }
bool is_key_char(char32_t c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

using Table = std::map<std::string, std::optional<std::string>>;

// Substitutions copy earlier values, so a few short lines that refer to
// earlier values twice double them line after line. Far above any real
// value: a value past this, or a file whose values together pass the total,
// is a malformed line.
constexpr std::size_t kMaxValueBytes = 64 * 1024;
constexpr std::size_t kMaxTotalValueBytes = 1024 * 1024;

// Good for one read, because line_ is a view that shrinks as its parts are consumed. The text
// behind it, the table and the environment must outlive the reader.
class LineReader {
 public:
  LineReader(std::u32string_view line, const Table& table, const Environment& env)
      : line_(line), table_(table), env_(env) {}

  // The pair, or nothing for a line to ignore; false when the line is malformed.
  bool read(std::optional<std::pair<std::string, std::optional<std::string>>>& pair) {
    while (!line_.empty() && base::is_unicode_space(line_.back())) line_.remove_suffix(1);
    skip_white_space();
    if (line_.empty() || line_.front() == '#') return true;

    std::string key;
    if (!read_key(key)) return false;
    skip_white_space();
    // The word export is a prefix only when no = follows: export A=1 sets A, while export=1 sets a
    // variable called export.
    if (key == "export" && !(starts_with('='))) {
      if (!read_key(key)) return false;
      skip_white_space();
    }
    if (!starts_with('=')) return false;
    line_.remove_prefix(1);
    skip_white_space();
    // Nothing after the =, or a comment at once, means an empty value, not a malformed line. It is
    // kept as nullopt, which apply_dotenv sets as an empty string.
    if (line_.empty() || line_.front() == '#') {
      pair.emplace(std::move(key), std::nullopt);
      return true;
    }
    std::string value;
    if (!decode_value(value)) return false;
    pair.emplace(std::move(key), std::move(value));
    return true;
  }

 private:
  bool starts_with(char32_t c) const { return !line_.empty() && line_.front() == c; }

  void skip_white_space() {
    while (!line_.empty() && base::is_unicode_space(line_.front())) line_.remove_prefix(1);
  }

  bool read_key(std::string& key) {
    if (line_.empty() || !is_key_start(line_.front())) return false;
    key.clear();
    while (!line_.empty() && is_key_char(line_.front())) {
      key.push_back(static_cast<char>(line_.front()));
      line_.remove_prefix(1);
    }
    return true;
  }

  // False when the value would grow past its bound.
  [[nodiscard]] bool substitute(std::string& output, std::u32string& name) {
    std::string utf8_name;
    for (char32_t c : name) base::append_utf8(utf8_name, c);
    name.clear();
    const auto append = [&output](const std::string& value) {
      // Checked before the copy: a 1 KiB value doubled line after line reaches exactly 64 KiB on
      // the sixth line, and the seventh fails.
      if (output.size() + value.size() > kMaxValueBytes) return false;
      output += value;
      return true;
    };
    // The environment comes first, because a value already there wins over the file's own line for
    // that name. A name found in neither place adds nothing and is no error.
    if (auto value = env_.get_unicode(utf8_name)) return append(*value);
    if (auto it = table_.find(utf8_name); it != table_.end() && it->second) return append(*it->second);
    return true;
  }

  // Walks the value once as a state machine, and the order of the tests matters: a pending escape
  // is settled first, single quotes then take everything literally, and an open substitution
  // collects its name before quotes get their usual meaning. With A=1, x${A}y gives x1y.
  bool decode_value(std::string& output) {
    enum class Substitution { None, Bare, Braced };
    bool end_expected = false, escape = false, single_quoted = false, double_quoted = false;
    Substitution substitution = Substitution::None;
    std::u32string name;

    for (char32_t c : line_) {
      if (end_expected) {
        // An unquoted blank has ended the value, so only blanks or a comment may follow: a # c
        // gives a, while a b is malformed. A # without a blank before it stays in the value, as in
        // a#b.
        if (c == ' ' || c == '\t') continue;
        if (c == '#') break;
        return false;
      }
      if (escape) {
        if (c == ' ' || c == '"' || c == '$' || c == '\'' || c == '\\') {
          base::append_utf8(output, c);
        } else if (c == 'n') {
          output.push_back('\n');
        } else {
          return false;
        }
        escape = false;
        continue;
      }
      if (single_quoted) {
        if (c == '\'') {
          single_quoted = false;
        } else {
          base::append_utf8(output, c);
        }
        continue;
      }
      if (substitution != Substitution::None) {
        if (is_alphanumeric(c)) {
          name.push_back(c);
        } else if (substitution == Substitution::Bare) {
          if (c == '{' && name.empty()) {
            substitution = Substitution::Braced;
          } else {
            // The character that ends a bare name is kept after the substituted value, unless it
            // is another $: with A=1, $A-b gives 1-b and $A$A gives 11.
            if (!substitute(output, name)) return false;
            if (c == '$') continue;  // a new bare substitution starts
            base::append_utf8(output, c);
            substitution = Substitution::None;
          }
        } else if (c == '}') {
          if (!substitute(output, name)) return false;
          substitution = Substitution::None;
        } else {
          name.push_back(c);
        }
        continue;
      }
      if (c == '$') {
        substitution = Substitution::Bare;
        continue;
      }
      if (double_quoted) {
        if (c == '"') {
          double_quoted = false;
        } else if (c == '\\') {
          escape = true;
        } else {
          base::append_utf8(output, c);
        }
        continue;
      }
      if (c == '\'') {
        single_quoted = true;
      } else if (c == '"') {
        double_quoted = true;
      } else if (c == '\\') {
        escape = true;
      } else if (c == ' ' || c == '\t') {
        end_expected = true;
      } else {
        base::append_utf8(output, c);
      }
    }
    // A brace or quote still open at the end is malformed, as values cannot span lines. A bare
    // name may end with the line and is substituted now.
    if (substitution == Substitution::Braced || single_quoted || double_quoted) return false;
    if (substitution == Substitution::Bare && !substitute(output, name)) return false;
    // Literal characters were not measured on the way, so the finished value is checked once more.
    return output.size() <= kMaxValueBytes;
  }

  std::u32string_view line_;
  const Table& table_;
  const Environment& env_;
};

// Only a file that no other user could have written is trusted.
bool trusted(const struct stat& info) {
  const bool owner_ok = info.st_uid == getuid() || info.st_uid == 0;
  return owner_ok && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> ProcessEnvironment::get_unicode(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (!value || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void ProcessEnvironment::set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::filesystem::path folder = start;
  while (true) {
    const std::filesystem::path candidate = folder / ".env";
    std::error_code error;
    const auto status = std::filesystem::status(candidate, error);
    // A missing file may set the error code too, so only other errors end the search.
    if (error && status.type() != std::filesystem::file_type::not_found) return std::nullopt;
    if (!error && std::filesystem::is_regular_file(status)) return candidate;
    // The root is its own parent and a relative path runs out of parents; both end the climb.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

void apply_dotenv(std::string_view text, Environment& env) {
  Table table;
  std::size_t total_value_bytes = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::is_valid_utf8(line)) return;

    const std::u32string chars = base::decode_utf8(line);
    std::optional<std::pair<std::string, std::optional<std::string>>> pair;
    if (!LineReader(chars, table, env).read(pair)) return;
    if (!pair) continue;

    auto& [key, value] = *pair;
    const std::string decoded = value.value_or("");
    // The environment cannot hold it, so neither does the table: a later
    // substitution sees what the environment sees.
    if (decoded.find('\0') != std::string::npos) continue;
    total_value_bytes += decoded.size();
    if (total_value_bytes > kMaxTotalValueBytes) return;
    table[key] = value;
    // With the process environment a repeated key keeps its first value: after A=1 and A=2, B=$A
    // sets B to 1, since the environment already answers for A.
    if (!env.get_unicode(key)) env.set(key, decoded);
  }
}

void load_dotenv(Environment& env) {
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (error) return;
  const auto path = find_dotenv(cwd);
  if (!path) return;

  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  std::string text;
  // The checks examine the open descriptor, so they hold for the file being read even if the path
  // now names another. If one fails, text stays empty and nothing is applied.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && trusted(info)) {
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    if (got < 0) {
      // A read error ends the loading there: the whole lines read before it
      // take effect, a line cut short by it does not.
      const auto last_line_end = text.rfind('\n');
      text.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
    }
  }
  ::close(fd);
  apply_dotenv(text, env);
}

void load_dotenv() {
  ProcessEnvironment env;
  load_dotenv(env);
}

}  // namespace app
