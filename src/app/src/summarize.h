#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// An extractive summary: the text's best sentences (at most `max_sentences`),
// ranked by how often their content words occur in the text (English stop
// words left out), in their order in the text, joined by one space. Each
// sentence keeps the white space that followed it. A text without letters or
// digits gives the empty text.
std::string summarize(std::string_view text, std::size_t max_sentences);

}  // namespace app
