/*
 * Reads JSON text into a tree of Values by recursive descent and words the messages for bad input.
 * parse() runs a Parser, whose value() picks a reader from the first byte, and array() and
 * object() call value() again for their contents. The readers share one cursor, pos_, which moves
 * forward only. The first failure is stored as a message with a byte offset, and the false result
 * passes straight up through the callers. parse() then turns that offset into a line and column.
 */
#include "json.h"

#include <charconv>
#include <cmath>

#include "text.h"

namespace korvex::json {
namespace {

// Holds a plain byte offset, so lines are counted only once a parse has failed.
struct ParseError {
  std::string what;
  std::size_t offset;
};

// For a literal that does not fit a double: whether it is too large (rather
// than too small), from its decimal exponent.
bool magnitude_is_large(std::string_view literal) {
  // scale becomes the decimal exponent of the first nonzero digit, plus one. "1e400" gives 1 + 400
  // = 401, so it is too large; "0.001e-400" gives -2 - 400 = -402, so it is too small.
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  std::int64_t scale = 0;
  bool seen_digit = false;
  for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
    if (literal[i] != '0') seen_digit = true;
    if (seen_digit) ++scale;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
      if (seen_digit) continue;
      if (literal[i] != '0') seen_digit = true;
      else --scale;
    }
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
    for (; i < literal.size(); ++i) {
      // Growth stops at seven digits, so a very long exponent cannot overflow the integer and
      // keeps its sign. number() has already checked that only digits are left here.
      if (exponent < 1000000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return exponent + scale > 0;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Succeeds only if the whole text is used up: "1 2" parses the 1 and then fails at the 2.
  bool run(Value& out) {
    skip_ws();
    if (!value(out, 0)) return false;
    skip_ws();
    if (pos_ != s_.size()) return fail("trailing characters", pos_);
    return true;
  }

  // Meaningful only after run() has returned false.
  const ParseError& error() const { return error_; }

 private:
  // Returns false so that a reader can record the error and leave in one statement.
  bool fail(std::string what, std::size_t at) {
    error_ = {std::move(what), at};
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Checks only the word itself. For "nullx" it accepts null, and the x is then rejected by
  // whoever called value().
  bool literal(std::string_view word, Value& out, Type type, bool flag) {
    if (s_.substr(pos_, word.size()) != word) {
      // Point at the first differing byte, or the end.
      std::size_t i = 0;
      while (pos_ + i < s_.size() && i < word.size() && s_[pos_ + i] == word[i]) ++i;
      if (pos_ + i >= s_.size()) return fail("EOF while parsing a value", s_.size());
      return fail("expected ident", pos_ + i);
    }
    out.type = type;
    out.boolean = flag;
    pos_ += word.size();
    return true;
  }

  // Callers skip whitespace first, so the recorded offset is the value's first byte. Scalars
  // ignore depth; the outermost array or object gets depth 1.
  bool value(Value& out, std::size_t depth) {
    if (pos_ >= s_.size()) return fail("EOF while parsing a value", pos_);
    out.offset = pos_;
    const char c = s_[pos_];
    switch (c) {
      case 'n': return literal("null", out, Type::Null, false);
      case 't': return literal("true", out, Type::Bool, true);
      case 'f': return literal("false", out, Type::Bool, false);
      case '"': out.type = Type::String; return string(out.text);
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("expected value", pos_);
    }
  }

  bool array(Value& out, std::size_t depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos_);
    out.type = Type::Array;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      // The element is built in place. Parsing it can grow only its own nested vectors, not this
      // one, so the reference from back() stays valid during the recursion.
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing a list", pos_);
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // Checked here because value() would otherwise report the bracket in "[1,]" as a missing
        // value.
        if (pos_ < s_.size() && s_[pos_] == ']') return fail("trailing comma", pos_);
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `]`", pos_);
    }
  }

  bool object(Value& out, std::size_t depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos_);
    out.type = Type::Object;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object", pos_);
      if (s_[pos_] != '"') return fail("key must be a string", pos_);
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object", pos_);
      if (s_[pos_] != ':') return fail("expected `:`", pos_);
      ++pos_;
      skip_ws();
      // The key is moved in before its value is read. The offset stored later is that of the
      // value, not of the key.
      out.members.push_back(Member{std::move(key), Value{}});
      if (!value(out.members.back().value, depth)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object", pos_);
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') return fail("trailing comma", pos_);
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `}`", pos_);
    }
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 14 * 16 + 9 = 233.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string", pos_);
      const char c = s_[pos_];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail("invalid escape", pos_);
      out = out * 16 + digit;
      ++pos_;
    }
    return true;
  }

  // Appends to out, so callers pass an empty string. The cursor must be on the opening quote and
  // ends just past the closing one.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string", pos_);
      // Unsigned, since a byte of 0x80 or more could be negative as a char and be taken for a
      // control character below.
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return fail("EOF while parsing a string", pos_);
        const char e = s_[pos_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t unit;
            if (!hex4(unit)) return false;
            // A low surrogate is valid only as the second half of a pair, so it is refused when it
            // comes first.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              if (s_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape", pos_);
              pos_ += 2;
              std::uint32_t low;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(out, unit);
            break;
          }
          // The cursor is already past the escape letter, so step back one to point at it.
          default: return fail("invalid escape", pos_ - 1);
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      // Multi-byte characters are checked as a unit and copied unchanged, so the stored text stays
      // valid UTF-8.
      const text::Decoded d = text::decode_utf8(s_, pos_);
      if (!d.valid) return fail("invalid unicode code point", pos_);
      out.append(s_.substr(pos_, d.length));
      pos_ += d.length;
    }
  }

  // First walks the strict JSON grammar, then converts the literal. The walk is needed because
  // from_chars alone would accept forms that JSON forbids, such as "01" or "1.".
  bool number(Value& out) {
    const std::size_t start = pos_;
    bool negative = false, integer = true;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ >= s_.size()) return fail("EOF while parsing a value", pos_);
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') return fail("invalid number", pos_);
    } else if (digits() == 0) {
      return fail("invalid number", pos_);
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (digits() == 0) return fail(pos_ >= s_.size() ? "EOF while parsing a value" : "invalid number", pos_);
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail(pos_ >= s_.size() ? "EOF while parsing a value" : "invalid number", pos_);
    }
    const std::string_view literal = s_.substr(start, pos_ - start);
    // Kept as written so that describe() can show a float exactly as it stood in the input.
    out.text = std::string(literal);
    double f = 0.0;
    const auto fres = std::from_chars(literal.data(), literal.data() + literal.size(), f);
    // from_chars reports overflow and underflow with the same code and leaves f alone, so the
    // literal has to be examined to tell them apart.
    if (fres.ec == std::errc::result_out_of_range) {
      // Underflow to zero is fine; overflow is not.
      if (magnitude_is_large(literal)) return fail("number out of range", start);
      f = 0.0;
    }
    out.float_value = f;
    // Float is the fallback type. An integer that fits no 64-bit type keeps it:
    // 18446744073709551616 is one above the unsigned maximum and stays a Float with its literal in
    // text.
    out.type = Type::Float;
    if (integer) {
      if (!negative) {
        std::uint64_t u;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), u);
        if (r.ec == std::errc{}) {
          out.type = Type::Unsigned;
          out.unsigned_value = u;
        }
      } else {
        std::int64_t i;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), i);
        if (r.ec == std::errc{}) {
          out.type = i == 0 ? Type::Unsigned : Type::Negative;  // -0 is the integer 0
          out.negative_value = i;
          out.unsigned_value = 0;
        }
      }
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  ParseError error_;
};

}  // namespace

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column + (offset < text.size() ? 1 : 0));
}

// The parser only views text, while the returned Value owns its strings and can outlive it. A
// partly filled Value is dropped on failure.
Result<Value> parse(std::string_view text) {
  Parser parser(text);
  Value value;
  if (!parser.run(value)) {
    const auto& e = parser.error();
    return EngineError::format(e.what + " at " + position(text, e.offset));
  }
  return value;
}

std::string describe(const Value& v) {
  switch (v.type) {
    case Type::Null: return "null";
    case Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Type::Unsigned: return "integer `" + std::to_string(v.unsigned_value) + "`";
    case Type::Negative: return "integer `" + std::to_string(v.negative_value) + "`";
    case Type::Float: return "floating point `" + v.text + "`";
    case Type::String: return "string " + text::quote_literal(v.text);
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

}  // namespace korvex::json
