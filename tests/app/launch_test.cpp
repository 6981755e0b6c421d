/*
 * Follows launch arguments from argv to the queue of books to open: dropping the program path,
 * repairing the encoding, filtering for EPUB names and taking queued paths. Each step is called
 * directly, with no app or window.
 */
#include <gtest/gtest.h>

#include "app/run.h"
#include "books/external_open.h"

TEST(LaunchPaths, FirstOccurrenceWinsAndTheProgramPathIsNeverOffered) {
  // The program path itself ends in .epub, so its absence from the result shows that it is dropped
  // by position and not by the filter.
  std::array<const char*, 5> argv{"/opt/x.epub", "a.epub", "b.EPUB", "a.epub", "notes.txt"};
  const auto paths = books::collect_epub_paths(app::launch_arguments(argv.size(), const_cast<char**>(argv.data())));
  EXPECT_EQ(paths, (std::vector<std::string>{"a.epub", "b.EPUB"}));
}

TEST(LaunchPaths, InvalidUtf8BecomesReplacementCharacters) {
  // The byte FF cannot occur in UTF-8; the expected EF BF BD is U+FFFD encoded.
  std::array<const char*, 2> argv{"ovrel", "bad\xff.epub"};
  EXPECT_EQ(app::launch_arguments(argv.size(), const_cast<char**>(argv.data())),
            (std::vector<std::string>{"bad\xEF\xBF\xBD.epub"}));
}

TEST(ExternalEpubPath, Filter) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\"/home/r/My Books/Emma.EPUB\"", "/home/r/My Books/Emma.EPUB"},
      {"  a.epub\u00a0", "a.epub"},
      {"\"\"a.epub\"\"", "a.epub"},
      {"file:///home/r/b%20c.epub", "/home/r/b c.epub"},
      {"file://localhost/x.epub?q=1#f", "/x.epub"},
      {"file://server/share/x.epub", std::nullopt},
      {"FILE:///x.epub", "FILE:///x.epub"},
      {"https://example.org/book.epub", "https://example.org/book.epub"},
      {".epub", ".epub"},
      {"a.epub.bak", std::nullopt},
      {"book", std::nullopt},
      {"pub", std::nullopt},
      {"   ", std::nullopt},
      {"file:///x%00.epub", std::nullopt},
      // One book, one name: the URL is parsed, not cut apart.
      {"file:///home/r/../b.epub", "/home/b.epub"},
      {"file:///home/r/%2e%2e/b.epub", "/home/b.epub"},
      {"file://LOCALHOST/x.epub", "/x.epub"},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(books::external_epub_path(argument), expected) << argument;
}

TEST(ExternalOpenQueue, TakingLeavesItEmptyAndTheReadyFlagSet) {
  books::ExternalOpenState state({"a.epub"});
  EXPECT_FALSE(state.listener_ready);
  // The true argument sets the ready flag; the later call with false finds the queue empty.
  EXPECT_EQ(*books::take_pending_paths(state, true), std::vector<std::string>{"a.epub"});
  EXPECT_TRUE(state.listener_ready);
  EXPECT_TRUE(books::take_pending_paths(state, false)->empty());
}
