#pragma once
// What the app hands the engine's club USB export: copied values only, so that a request can
// cross into a worker thread.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace kavrel::app {

// Object members in their written order.
using OrderedJsonFields = std::vector<std::pair<QString, QVariant>>;

struct ClubUsbExportRequest {
  // The library database the export reads.
  std::optional<QString> dbPath;
  bool includeStemEdits = false;
  // The players' settings, sent in this order; left out when empty.
  OrderedJsonFields mySettings;
  QStringList playlistIds;
  QString targetProfile;
  QString usbRoot;
};

}  // namespace kavrel::app
