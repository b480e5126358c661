/*
 * Picks the catalog's path; a non-blank override returns before the data folder is looked at, so
 * that folder is created only for the default path.
 */
#include "state/stores/persisted_catalog.h"

#include "state/stores/durable_file.h"

namespace kavrel::app {

QString effectiveLibraryCatalogPath(const QString& override, const QString& dataFolder) {
  const QString trimmed = override.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  if (dataFolder.isEmpty()) return {};
  try {
    createFolders(dataFolder);
  } catch (const FileSystemError&) {
    return {};
  }
  return dataFolder + QStringLiteral("/library_catalog.json");
}

}  // namespace kavrel::app
