#pragma once
// Where the persisted library catalog ("library_catalog.json") lies.

#include <QString>

namespace kavrel::app {

// `override` (trimmed) when it is not blank, else "library_catalog.json" in the data folder, the
// folder being created when missing; empty when that folder cannot be made.
QString effectiveLibraryCatalogPath(const QString& override, const QString& dataFolder);

}  // namespace kavrel::app
