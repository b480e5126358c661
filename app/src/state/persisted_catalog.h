#pragma once
// The start-up read of the persisted library catalog ("library_catalog.json"): where it lies, the
// one-time removal of the rows that earlier versions kept for streamed previews (written back at
// once), and the decoded document for the library to read its tracks from. Synchronous, UI thread.

#include <QString>
#include <QVariantMap>

#include <optional>

#include "state/streaming_controller.h"

namespace kavrel::app {

// Above this size the catalog is left to the library's background reader.
inline constexpr qint64 kLargeCatalogBytes = 512 * 1024;

struct PersistedCatalogLoad {
  // Removed legacy rows and the error texts of a failed rewrite.
  LegacyCleanupReport report;
  // The cleaned document; none without a readable catalog or for a large one.
  std::optional<QVariantMap> document;
  bool largeCatalog = false;
};

// `override` (trimmed) when it is not blank, else "library_catalog.json" in the data folder, the
// folder being created when missing; empty when that folder cannot be made.
QString effectiveLibraryCatalogPath(const QString& override, const QString& dataFolder);

// Reads the catalog at `path` (nothing without a path or a file, and for a file larger than
// kLargeCatalogBytes); removes the legacy streamed rows (`dataFolder` holds the old stream cache)
// and, when any went, writes the cleaned catalog back, a failure of that write becoming one error
// text of the report. A file that is not a JSON object reads as no catalog.
PersistedCatalogLoad loadPersistedCatalogSync(const QString& path, const QString& dataFolder);

}  // namespace kavrel::app
