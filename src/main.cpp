/*
 * Loads the dotenv settings first, then hands over to app::run.
 */
#include "app/dotenv.h"
#include "app/run.h"

int main(int argc, char** argv) {
  app::load_dotenv();
  app::run(argc, argv);
}
