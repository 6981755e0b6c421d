/*
 * Replaces the digest of each Korvex file with 64 zeros when the test build's environment variable
 * is exactly "1"; otherwise changes nothing.
 */
#include "catalogue_seams.h"

#ifdef OVREL_TEST_SEAMS
#include <cstdlib>
#include <string_view>
#endif

namespace tts {

void apply_catalogue_seams(DownloadCatalogue& catalogue) {
#ifdef OVREL_TEST_SEAMS
  const char* unpublished = std::getenv("OVREL_TEST_UNPUBLISHED_KORVEX_DIGESTS");
  if (!unpublished || std::string_view(unpublished) != "1") return;
  for (PublishedFile& file : catalogue.korvex_files) file.sha256 = std::string(64, '0');
#else
  (void)catalogue;
#endif
}

}  // namespace tts
