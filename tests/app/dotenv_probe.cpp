// Loads the .env found from the working folder and prints one variable.
#include <cstdio>
#include <cstdlib>

#include "app/dotenv.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  app::load_dotenv();
  const char* value = std::getenv(argv[1]);
  std::printf("%s", value ? value : "<unset>");
  return 0;
}
