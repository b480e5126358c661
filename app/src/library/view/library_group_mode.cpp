/*
 * Gives each group mode its fixed English label.
 */
#include "library/view/library_group_mode.h"

namespace kavrel::app {

QString displayLabel(KavrelLibraryGroupMode mode) {
  switch (mode) {
    case KavrelLibraryGroupMode::all: return QStringLiteral("All Songs");
    case KavrelLibraryGroupMode::genres: return QStringLiteral("Genres");
    case KavrelLibraryGroupMode::energy: return QStringLiteral("Energy");
    case KavrelLibraryGroupMode::keys: return QStringLiteral("Camelot Keys");
    case KavrelLibraryGroupMode::tempo: return QStringLiteral("BPM");
    case KavrelLibraryGroupMode::smartCrates: return QStringLiteral("Smart Crates");
  }
  // Reached only by a value that names no enumerator; without a default case, compilers can warn
  // when a new mode has no label.
  return {};
}

}  // namespace kavrel::app
