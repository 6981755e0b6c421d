/*
 * Feeds every argument decoder absent, null, mistyped, out-of-range and raw-byte input and
 * compares the exact failure text. Each table row's body becomes an Invocation, a type-erased
 * Decoder reduces the result to "ok" or its error, and the loop compares that with the expected
 * wording. A second test checks the decoded values, which the table throws away. The command name
 * "cmd" and the key "k" are written into the expected messages, so they must change together with
 * the helpers.
 */
#include "shell/args.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using shell::Invocation;

// The text "<bytes>" is a marker, not JSON: it gives the call a raw payload of three bytes. Other
// text is parsed, and a parse error is reported with the body that caused it, so a typo in a table
// row is not mistaken for a decoder failure.
Invocation call_with(const std::string& body) {
  Invocation call;
  call.command = "cmd";
  if (body == "<bytes>") {
    call.payload = std::vector<std::uint8_t>{1, 2, 3};
  } else {
    auto parsed = shell::parse_args(body);
    EXPECT_EQ(parsed.error, "") << body;
    call.payload = parsed.value;
  }
  return call;
}

// Decodes key "k" and gives the failure text, or "ok".
using Decoder = std::function<std::string(const Invocation&)>;
// Lets decoders with different result types share one table column. It needs a result that tests
// true on success and otherwise has error(). Only the outer result is tested, so an optional
// decoder that succeeds with no value still reads "ok".
template <class F>
Decoder decoder(F decode) {
  return [decode](const Invocation& call) -> std::string {
    auto result = decode(call, "k");
    return result ? "ok" : result.error();
  };
}

// The pointers own nothing: they refer to literals or to the constants below, which outlive the
// table. The expected text is "ok", a whole message, or only the reason part of an "invalid args"
// message.
struct Case {
  const char* type;
  Decoder decode;
  const char* body;
  const char* expected;
};

// Both of these whole messages begin with "command ", which is how the loop tells them from bare
// reasons.
const std::string kMissing = "command cmd missing required key k";
const std::string kBytes = "command cmd expected a value for key k but the IPC call used a bytes payload";
std::string invalid(const std::string& reason) { return "invalid args `k` for command `cmd`: " + reason; }

}  // namespace

TEST(Args, EveryTypeAgainstAbsentNullWrongTypeOutOfRangeAndBytes) {
  const auto text = decoder(shell::args::text);
  const auto boolean = decoder(shell::args::boolean);
  const auto u32 = decoder(shell::args::u32);
  const auto bytes = decoder(shell::args::bytes);
  const auto opt_text = decoder(shell::args::optional_text);
  const auto opt_i32 = decoder(shell::args::optional_i32);
  const auto opt_u32 = decoder(shell::args::optional_u32);
  const auto opt_number = decoder(shell::args::optional_number);
  const auto record = decoder(shell::args::record);

  // The integer rows sit on the edges: 4294967295 is the largest u32 and passes while 4294967296
  // is one too many; -2147483648 is the smallest i32 and passes while 2147483648 is one past the
  // largest. An integer out of range reads "invalid value", while another JSON kind, or 1.5 for
  // u32, reads "invalid type". The optional decoders take absent and null as success but still
  // refuse wrong types and raw payloads.
  const std::vector<Case> cases = {
      {"text", text, R"({"k":"x"})", "ok"},
      {"text", text, "{}", kMissing.c_str()},
      {"text", text, R"({"k":null})", "invalid type: null, expected a string"},
      {"text", text, R"({"k":7})", "invalid type: integer `7`, expected a string"},
      {"text", text, "<bytes>", kBytes.c_str()},
      {"boolean", boolean, R"({"k":false})", "ok"},
      {"boolean", boolean, "{}", kMissing.c_str()},
      {"boolean", boolean, R"({"k":null})", "invalid type: null, expected a boolean"},
      {"boolean", boolean, R"({"k":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"boolean", boolean, "<bytes>", kBytes.c_str()},
      {"u32", u32, R"({"k":4294967295})", "ok"},
      {"u32", u32, "{}", kMissing.c_str()},
      {"u32", u32, R"({"k":null})", "invalid type: null, expected u32"},
      {"u32", u32, R"({"k":"7"})", "invalid type: string \"7\", expected u32"},
      {"u32", u32, R"({"k":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"u32", u32, R"({"k":-1})", "invalid value: integer `-1`, expected u32"},
      {"u32", u32, R"({"k":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"u32", u32, "<bytes>", kBytes.c_str()},
      {"bytes", bytes, R"({"k":[0,255]})", "ok"},
      {"bytes", bytes, "{}", kMissing.c_str()},
      {"bytes", bytes, R"({"k":null})", "invalid type: null, expected a sequence"},
      {"bytes", bytes, R"({"k":"abc"})", "invalid type: string \"abc\", expected a sequence"},
      {"bytes", bytes, R"({"k":[1,256]})", "invalid value: integer `256`, expected u8"},
      {"bytes", bytes, R"({"k":[1,"x"]})", "invalid type: string \"x\", expected u8"},
      {"bytes", bytes, "<bytes>", kBytes.c_str()},
      {"record", record, R"({"k":{"a":1}})", "ok"},
      {"record", record, "{}", kMissing.c_str()},
      {"record", record, R"({"k":null})", "invalid type: null, expected a map"},
      {"record", record, R"({"k":[1]})", "invalid type: sequence, expected a map"},
      {"record", record, "<bytes>", kBytes.c_str()},
      {"optional text", opt_text, "{}", "ok"},
      {"optional text", opt_text, R"({"k":null})", "ok"},
      {"optional text", opt_text, R"({"k":1})", "invalid type: integer `1`, expected a string"},
      {"optional text", opt_text, "<bytes>", kBytes.c_str()},
      {"optional i32", opt_i32, "{}", "ok"},
      {"optional i32", opt_i32, R"({"k":-2147483648})", "ok"},
      {"optional i32", opt_i32, R"({"k":null})", "ok"},
      {"optional i32", opt_i32, R"({"k":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"optional i32", opt_i32, R"({"k":true})", "invalid type: boolean `true`, expected i32"},
      {"optional i32", opt_i32, "<bytes>", kBytes.c_str()},
      {"optional u32", opt_u32, "{}", "ok"},
      {"optional u32", opt_u32, R"({"k":null})", "ok"},
      {"optional u32", opt_u32, R"({"k":-1})", "invalid value: integer `-1`, expected u32"},
      {"optional u32", opt_u32, R"({"k":"1"})", "invalid type: string \"1\", expected u32"},
      {"optional u32", opt_u32, "<bytes>", kBytes.c_str()},
      {"optional number", opt_number, "{}", "ok"},
      {"optional number", opt_number, R"({"k":null})", "ok"},
      {"optional number", opt_number, R"({"k":3})", "ok"},
      {"optional number", opt_number, R"({"k":1e308})", "ok"},
      {"optional number", opt_number, R"({"k":"1.5"})", "invalid type: string \"1.5\", expected f64"},
      {"optional number", opt_number, "<bytes>", kBytes.c_str()},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected;
    // For text with {"k":7} the reason starts with "invalid type", so it is wrapped into "invalid
    // args `k` for command `cmd`: invalid type: integer `7`, expected a string". "ok" and the
    // "command " messages are compared as they stand.
    const bool plain = expected == "ok" || expected.starts_with("command ");
    EXPECT_EQ(c.decode(call_with(c.body)), plain ? expected : invalid(expected)) << c.type << " with " << c.body;
  }
}

TEST(Args, DecodedValues) {
  auto call = call_with(R"({"t":"héllo","b":true,"n":42,"d":[7,8],"f":2.5,"i":-3})");
  EXPECT_EQ(*shell::args::text(call, "t"), "héllo");
  EXPECT_TRUE(*shell::args::boolean(call, "b"));
  EXPECT_EQ(*shell::args::u32(call, "n"), 42u);
  EXPECT_EQ(*shell::args::bytes(call, "d"), (std::vector<std::uint8_t>{7, 8}));
  // The first star opens the result, the second the optional inside it.
  EXPECT_EQ(**shell::args::optional_number(call, "f"), 2.5);
  // The same integer that decodes as u32 above must also be accepted as a floating-point number.
  EXPECT_EQ(**shell::args::optional_number(call, "n"), 42.0);
  EXPECT_EQ(**shell::args::optional_i32(call, "i"), -3);
  // An absent key is a success holding an empty optional, not an error.
  EXPECT_FALSE(shell::args::optional_text(call, "absent")->has_value());
}
