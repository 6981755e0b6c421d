/*
 * Tests the commands that read an EPUB file and hash a list of bytes. Most cases go through
 * CommandHarness::call, so argument parsing, the work itself and the kind of reply are checked
 * together. The cases for FIFOs, huge files and devices call read_epub_task directly and look at
 * its result or error text. Error messages are compared in full, so a change of wording shows up
 * here.
 */
#include "books/book_files.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "command_harness.h"
#include "test_support/fifo.h"
#include "test_support/temp_folder.h"

namespace {

using books_test::CommandHarness;
using test_support::TempFolder;

// The JSON library escapes the path, so a name with a quote or a backslash still gives well-formed
// arguments.
std::string path_args(const std::filesystem::path& path) { return nlohmann::json{{"path", path.string()}}.dump(); }

// Passes a view of the text's own bytes, so the text has to live until the call returns.
std::string digest_of(std::string_view text) {
  return books::file_hash_task({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Only the extension decides what is accepted: three bytes that are no complete archive still come
// back as they are.
TEST(BookFiles, ReadsEpubWhateverTheCaseOfItsExtension) {
  TempFolder folder;
  CommandHarness harness;
  for (const char* name : {"a.epub", "b.EPUB", "c.ePuB"}) {
    const auto reply = harness.call(books::read_epub_file, "read_epub_file", path_args(folder.write(name, "PK\x03")));
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Bytes) << name << ": " << reply.text;
    EXPECT_EQ(reply.bytes, (std::vector<std::uint8_t>{'P', 'K', 3})) << name;
  }
  // An empty file is a successful read of zero bytes, not a failure.
  const auto empty = harness.call(books::read_epub_file, "read_epub_file", path_args(folder.write("empty.epub", "")));
  EXPECT_EQ(empty.kind, shell::Reply::Kind::Bytes);
  EXPECT_TRUE(empty.bytes.empty());
}

TEST(BookFiles, ReadFailures) {
  TempFolder folder;
  // These two files exist, so their cases can only fail on the extension: a trailing space or a
  // further ".txt" means the name does not end in ".epub".
  folder.write("x.epub ", "exists");
  folder.write("x.epub.txt", "exists");
  std::filesystem::create_directory(folder.path() / "folder.epub");
  folder.write("real", "not a book");
  // The whole string ends in ".epub" and passes the extension check, but a C call would stop at
  // the NUL and open "real", which exists. The path must be refused and not cut short.
  const std::string nul_path = (folder.path() / "real").string() + std::string(1, '\0') + ".epub";

  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {path_args(folder.path() / "x.epub "), "Only EPUB files are supported"},
      {path_args(folder.path() / "x.epub.txt"), "Only EPUB files are supported"},
      {R"({"path":""})", "Only EPUB files are supported"},
      {R"({"path":"file:///tmp/book.epub/"})", "Only EPUB files are supported"},
      {path_args(folder.path() / "missing.epub"), "No such file or directory (os error 2)"},
      {path_args(folder.path() / "folder.epub"), "Is a directory (os error 21)"},
      {nlohmann::json{{"path", nul_path}}.dump(), "file name contained an unexpected NUL byte"},
      {R"({})", "command read_epub_file missing required key path"},
      {R"({"path":7})",
       "invalid args `path` for command `read_epub_file`: invalid type: integer `7`, expected a string"},
  };
  CommandHarness harness;
  for (const auto& c : cases) {
    const auto reply = harness.call(books::read_epub_file, "read_epub_file", c.args);
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure) << c.args;
    EXPECT_EQ(reply.text, c.message) << c.args;
  }
}

TEST(BookFiles, LargeBookRoundTripsByteExact) {
  std::vector<std::uint8_t> bytes(10 * 1024 * 1024);
  // The fixed seed gives the same 10 MiB on every run; the cast below keeps the low eight bits of
  // each number.
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  TempFolder folder;
  const auto path = folder.write("big.epub", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});

  CommandHarness harness;
  const auto reply = harness.call(books::read_epub_file, "read_epub_file", path_args(path));
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Bytes) << reply.text;
  EXPECT_TRUE(reply.bytes == bytes);
}

TEST(BookFiles, HashVectors) {
  // SHA-256 as 64 lower-case hex digits, for the empty input and for "abc".
  EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  CommandHarness harness;
  // Through the command the digest is a JSON string, so the expected text includes its quotes.
  const auto empty = harness.call(books::calculate_file_hash, "calculate_file_hash", R"({"data":[]})");
  EXPECT_EQ(empty.text, "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"");
  // The second round shows that a call leaves nothing behind that changes the next digest; 97, 98,
  // 99 are the bytes of "abc".
  for (int i = 0; i < 2; ++i) {
    const auto abc = harness.call(books::calculate_file_hash, "calculate_file_hash", R"({"data":[97,98,99]})");
    EXPECT_EQ(abc.text, "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  }
}

// 256 is the first number that does not fit in a byte. It is refused by name and not wrapped to 0.
TEST(BookFiles, HashArgumentFailures) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {R"({})", "command calculate_file_hash missing required key data"},
      {R"({"data":[1,256]})",
       "invalid args `data` for command `calculate_file_hash`: invalid value: integer `256`, expected u8"},
      {R"({"data":"abc"})",
       "invalid args `data` for command `calculate_file_hash`: invalid type: string \"abc\", expected a sequence"},
  };
  CommandHarness harness;
  for (const auto& c : cases) {
    const auto reply = harness.call(books::calculate_file_hash, "calculate_file_hash", c.args);
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure) << c.args;
    EXPECT_EQ(reply.text, c.message) << c.args;
  }
}

// A FIFO would hold a blocking thread forever, and a huge file would not fit
// in memory: both are refused at once.
TEST(BookFiles, ReadsOnlyRegularFilesOfABoundedSize) {
  TempFolder folder;
  const auto fifo = folder.path() / "pipe.epub";
  ASSERT_TRUE(test_support::make_fifo(fifo));
  // Starts as a success, so if the call below never assigned it, the comparison would see "read"
  // and fail.
  base::Expected<std::vector<std::uint8_t>> read = std::vector<std::uint8_t>();
  EXPECT_TRUE(test_support::ends_in_time([&] { read = books::read_epub_task(fifo.string()); }, fifo));
  EXPECT_EQ(read ? "read" : read.error(), "Not a regular file");

  const auto huge = folder.write("huge.epub", "");
  // 64 << 30 is 64 GiB. The value is widened before the shift because the result does not fit in
  // an int.
  std::filesystem::resize_file(huge, std::uintmax_t{64} << 30);  // sparse
  read = books::read_epub_task(huge.string());
  EXPECT_EQ(read ? "read" : read.error(), "File too large (os error 27)");
}

// Kept apart: before the check, this read would fill the memory.
TEST(BookFiles, ADeviceBehindALinkIsNotABook) {
  TempFolder folder;
  // The link's own name ends in ".epub", so the refusal has to come from the type of the file it
  // points to.
  std::filesystem::create_symlink("/dev/zero", folder.path() / "zero.epub");
  const auto read = books::read_epub_task((folder.path() / "zero.epub").string());
  EXPECT_EQ(read ? "read" : read.error(), "Not a regular file");
}

TEST(BookFiles, BlockingWorkThatNeverRanReportsTheRuntimeText) {
  TempFolder folder;
  const auto path = folder.write("a.epub", "x");
  CommandHarness harness;
  // Shut down before the call, so the blocking work cannot start. The command must still answer,
  // or the harness would wait until its time limit.
  harness.runtime().shutdown();
  // The task number is left open because it can differ between runs; regex_match still requires
  // the whole text to fit.
  const std::regex cancelled("task [0-9]+ was cancelled");
  const auto read = harness.call(books::read_epub_file, "read_epub_file", path_args(path));
  EXPECT_EQ(read.kind, shell::Reply::Kind::Failure);
  EXPECT_TRUE(std::regex_match(read.text, cancelled)) << read.text;
  const auto hash = harness.call(books::calculate_file_hash, "calculate_file_hash", R"({"data":[1]})");
  EXPECT_TRUE(std::regex_match(hash.text, cancelled)) << hash.text;
}

}  // namespace
