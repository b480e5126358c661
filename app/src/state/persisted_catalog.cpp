/*
 * Reads a small catalog on the calling thread as a chain of gates (size, decoding, an in-memory
 * prune, a write-back only when rows went), where a failure ends in an empty path, no document or
 * an error text.
 */
#include "state/persisted_catalog.h"

#include "state/durable_file.h"
#include "state/json_text.h"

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

PersistedCatalogLoad loadPersistedCatalogSync(const QString& path, const QString& dataFolder) {
  PersistedCatalogLoad out;
  if (path.isEmpty()) return out;
  QVariantMap document;
  try {
    if (!pathExists(path)) return out;
    // Checked before the read: exactly 524288 bytes still passes, while one byte more sets the
    // flag and leaves the document empty.
    if (fileLength(path) > kLargeCatalogBytes) {
      out.largeCatalog = true;
      return out;
    }
    const std::optional<QVariant> decoded = decodeJsonDocument(readWholeFile(path));
    if (!decoded || decoded->typeId() != QMetaType::QVariantMap) return out;
    document = decoded->toMap();
  } catch (const FileSystemError&) {
    return out;
  }
  int removed = 0;
  try {
    removed = StreamingController::pruneLegacyLibrary(document, dataFolder);
  } catch (const std::exception&) {
    return out;
  }
  out.report.removedRows = removed;
  if (removed > 0) {
    try {
      StreamingController::saveCleanedLibrarySync(path, document);
    } catch (const FileSystemError& e) {
      // A failed rewrite is only reported; the cleaned document is still returned below.
      out.report.errors.append(StreamingController::legacyCleanupError(path, e));
    }
  }
  out.document = std::move(document);
  return out;
}

}  // namespace kavrel::app
