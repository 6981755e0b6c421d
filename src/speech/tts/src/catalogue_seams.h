// What the end-to-end test variant may change in the download catalogue of
// its settings; the program changes nothing.
#pragma once

#include "tts/download.h"

namespace tts {

// In the test variant, OVREL_TEST_UNPUBLISHED_KORVEX_DIGESTS=1 makes every
// Korvex digest all zeros, as in a build that has none published.
void apply_catalogue_seams(DownloadCatalogue& catalogue);

}  // namespace tts
