/*
 * Pins down how calls from the page are decoded and answered: the URL path gives a command name,
 * the content type decides whether the body becomes JSON or raw bytes, and a Reply turns into a
 * status, headers and body. The other tests cover which URLs belong to the application, which JSON
 * values name a channel event, and the form of random keys. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include "shell/schemes.h"

namespace {

using json = nlohmann::json;

TEST(IpcScheme, CommandNamesArePercentDecodedFromThePath) {
  // No name comes from an empty path, a cut-off escape, a NUL or invalid UTF-8: "%2" lacks its
  // second hex digit, and FF occurs nowhere in UTF-8.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"/read_epub_file", "read_epub_file"},
      {"/plugin%3Afs%7Cread_file", "plugin:fs|read_file"},
      {"/caf%C3%A9", "café"},
      {"/", std::nullopt},
      {"/bad%2", std::nullopt},
      {"/nul%00", std::nullopt},
      {"/invalid%FF", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(shell::ipc_command(path), expected) << path;
}

TEST(IpcScheme, BodiesBecomeJsonArgumentsOrRawBytes) {
  const std::vector<std::uint8_t> text = {'{', '"', 'a', '"', ':', '[', '1', ',', '2', ']', '}'};
  auto parsed = shell::ipc_payload("application/json", text);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::get<json>(*parsed)["a"].is_binary());  // byte arrays stay compact

  // The type is matched whatever its case and parameters, and the bytes that parsed as JSON above
  // now come back unchanged.
  auto raw = shell::ipc_payload("Application/Octet-Stream; x=1", text);
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*raw), text);

  // An empty body is not JSON text, yet it counts as a call without arguments and gives {}.
  auto empty = shell::ipc_payload("application/json", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<json>(*empty), json::object());

  const std::vector<std::uint8_t> array = {'[', '1', ']'};
  EXPECT_EQ(shell::ipc_payload("application/json", array).error(), "command arguments must be a JSON object");
}

TEST(IpcScheme, RepliesMapToStatusTypeAndBody) {
  const auto ok = shell::ipc_response(shell::Reply::json(json{{"x", 1}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), "application/json");
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), R"({"x":1})");

  const auto bytes = shell::ipc_response(shell::Reply::raw({1, 2}));
  EXPECT_EQ(bytes.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, (std::vector<std::uint8_t>{1, 2}));

  const auto failed = shell::ipc_response(shell::Reply::failure("Command nope not found"));
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(std::string(failed.body.begin(), failed.body.end()), "Command nope not found");
}

TEST(AppScheme, OnlyTheApplicationOriginCounts) {
  EXPECT_TRUE(shell::is_app_url("app://localhost"));
  EXPECT_TRUE(shell::is_app_url("app://localhost/index.html"));
  // A bare prefix comparison would accept this one, so the host has to end right after
  // "localhost".
  EXPECT_FALSE(shell::is_app_url("app://localhost.evil/index.html"));
  EXPECT_FALSE(shell::is_app_url("app://other/"));
  EXPECT_FALSE(shell::is_app_url("https://localhost/"));
}

TEST(Channel, OnlyChannelReferencesNameAnEvent) {
  EXPECT_EQ(shell::channel_event(json("__CHANNEL__:12")), "__channel__:12");
  // At least one digit must follow the colon, and nothing but digits.
  EXPECT_FALSE(shell::channel_event(json("__CHANNEL__:")));
  EXPECT_FALSE(shell::channel_event(json("__CHANNEL__:1x")));
  EXPECT_FALSE(shell::channel_event(json(12)));
}

TEST(RandomKey, IsHexOfTheAskedLengthAndNeverRepeats) {
  const auto a = shell::random_key();
  // Two hex digits per byte: 64 characters hold 32 bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, shell::random_key());
}

}  // namespace
