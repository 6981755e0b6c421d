/*
 * Checks both ends of a call: parse_args turns the request text into an object or an error text,
 * and a Responder passes one Reply to its callback. Copies of a Responder share that single chance
 * to answer, and one dropped unanswered reports a failure itself.
 */
#include "shell/ipc.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Responder, DeliversExactlyOneReply) {
  std::vector<shell::Reply> got;
  shell::Responder responder([&](shell::Reply r) { got.push_back(std::move(r)); });
  shell::Responder copy = responder;
  EXPECT_TRUE(responder.reply(shell::Reply::null()));
  EXPECT_FALSE(copy.reply(shell::Reply::failure("late")));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, shell::Reply::Kind::Json);
  EXPECT_EQ(got[0].text, "null");
}

TEST(Responder, DroppedWithoutReplyFailsTheCall) {
  std::vector<shell::Reply> got;
  {
    // The inner scope destroys the responder before the checks, since its destruction is what
    // delivers the failure.
    shell::Responder responder([&](shell::Reply r) { got.push_back(std::move(r)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, shell::Reply::Kind::Failure);
}

TEST(ParseArgs, TopLevelByteListsAreCompact) {
  // A top-level list becomes binary only if its items all fit a byte, so 256 keeps "mixed" an
  // array while the empty list qualifies. The list inside "nested" stays an array although 1 and 2
  // would fit.
  auto parsed = shell::parse_args(R"({"data":[0,1,255],"empty":[],"mixed":[1,256,2],"nested":{"list":[1,2]}})");
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.value["data"].is_binary());
  EXPECT_EQ(parsed.value["data"].get_binary(), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_TRUE(parsed.value["empty"].is_binary());
  ASSERT_TRUE(parsed.value["mixed"].is_array());
  EXPECT_EQ(parsed.value["mixed"], nlohmann::json::parse("[1,256,2]"));
  EXPECT_EQ(parsed.value["nested"]["list"], nlohmann::json::parse("[1,2]"));
}

// Values nested deeper than the bound would exhaust the stack when copied or
// written later: the call is refused with the parser's message.
TEST(ParseArgs, RefusesNestingDeeperThanTheBound) {
  // The outer object is a level too: depth 511 makes 512 levels and passes, depth 512 makes 513
  // and is refused.
  const auto nested = [](std::size_t depth) {
    return "{\"value\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_EQ(shell::parse_args(nested(511)).error, "");
  EXPECT_EQ(shell::parse_args(nested(512)).error, "invalid JSON arguments: JSON nested deeper than 512 levels");
  EXPECT_EQ(shell::parse_args(nested(200'000)).error, "invalid JSON arguments: JSON nested deeper than 512 levels");
}

// Text that is not UTF-8 reaches the page with U+FFFD in its place; writing
// the reply never throws.
TEST(Reply, JsonOfTextThatIsNotUtf8) {
  EXPECT_EQ(shell::Reply::json(nlohmann::json("caf\xE9")).text, "\"caf\xEF\xBF\xBD\"");
}

TEST(ParseArgs, RejectsBodiesThatAreNotObjects) {
  EXPECT_NE(shell::parse_args("[1,2]").error, "");
  EXPECT_NE(shell::parse_args("{\"a\":").error, "");
  EXPECT_EQ(shell::parse_args("{}").error, "");
}
