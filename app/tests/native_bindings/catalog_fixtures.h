// Library copies for tests of the catalog's writers: a catalog file of many tracks that a load
// keeps (their drive is not mounted), and the catalog copy a library database stores, read with
// sqlite3 without writing.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavrel::app::test {

// A catalog of `count` tracks on a drive that is not mounted, with `saveGeneration` when given.
inline QByteArray offlineCatalog(int count, std::optional<std::int64_t> saveGeneration = std::nullopt) {
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i)
    tracks.push_back({{"id", "t" + std::to_string(i)}, {"title", "Song " + std::to_string(i) + " (Extended Club Mix)"},
                      {"artist", "Artist " + std::to_string(i % 97)}, {"genre", "Tech House"}, {"durationS", 360}, {"bpm", 126},
                      {"assetPath", "/media/nobody/GONE/Music/Artist " + std::to_string(i % 97) + " - Song " + std::to_string(i) +
                                        " (Extended Club Mix).mp3"},
                      {"libraryUse", "play"}});
  nlohmann::ordered_json document{{"version", 1}, {"catalogSchemaVersion", 2}};
  if (saveGeneration) document["saveGeneration"] = *saveGeneration;
  document["tracks"] = std::move(tracks);
  return QByteArray::fromStdString(document.dump());
}

// The catalog copy stored in the library database at `database`; sqlite3's error when it fails.
inline QByteArray storedCatalogCopy(const QString& database) {
  QProcess sql;
  sql.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-readonly"), database, QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")});
  if (!sql.waitForFinished(20000) || sql.exitCode() != 0) return "sqlite3 failed: " + sql.readAllStandardError();
  return sql.readAllStandardOutput().trimmed();
}

}  // namespace kavrel::app::test
