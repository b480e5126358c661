#include <QCoreApplication>

#include <cstring>

#include "../native_bindings/test_registry.h"
#include "waveform_fixtures.h"

// With "--cache-writer <folder> <size>" the program is the cache writer that the crash test kills;
// otherwise it runs the suites.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--cache-writer") == 0)
    return kavrel::app::test::runCacheWriter(argv[2], std::strtoull(argv[3], nullptr, 10));
  QCoreApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
