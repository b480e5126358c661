// Fuzzes the readers of the application's own JSON documents over arbitrary bytes; the first
// byte picks the document: the library catalog (the copy check, the track and sidecar readers,
// and the document written back from what was read, which must read again), the track metadata
// store (read from a file, written back and read again to the same entries), the crates file,
// or the settings file. Damaged input may be refused, never crash or loop.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "crates/dj_crate.h"
#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/catalog_reading.h"
#include "library/catalog/track_metadata_store.h"
#include "library/catalog/volume_paths.h"
#include "settings/settings_store.h"
#include "state/stores/json_nesting.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace {

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "app_documents_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

void catalog(const QByteArray& bytes) {
  const CatalogText text = inspectCatalogText(bytes);
  if (!text.isObject()) return;
  const ojson document = parseCatalogText(text.bytes);
  CatalogState state;
  try {
    VolumeCache volumes;
    const CatalogRead read = readCatalogDocument(document, volumes);
    state.crateTracks = read.tracks.tracks;
    state.applySidecars(read.sidecars);
  } catch (const std::exception&) {
    return;  // an entry or a rating of the wrong type: the whole read is refused
  }
  // What the application writes back from what it read must read again.
  const QByteArray written = QByteArray::fromStdString(buildCatalogMap(state, state.crateTracks, nullptr).dump());
  const CatalogText again = inspectCatalogText(written);
  if (!again.isObject() || !again.hasTrackArray) std::abort();
  VolumeCache volumes;
  (void)readCatalogDocument(parseCatalogText(again.bytes), volumes);
}

void trackMetadata(const QByteArray& bytes) {
  const QString path = scratch().filePath(QStringLiteral("track_metadata.json"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(bytes);
  file.close();
  QStringList keys;
  QByteArray payload;
  {
    TrackMetadataStore store(path, {});
    keys = store.storedKeys();
    payload = QByteArray::fromStdString(store.buildPayload().dump());
  }
  // The store's own text reads back to the same entries.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(payload);
  file.close();
  TrackMetadataStore again(path, {});
  if (again.storedKeys() != keys) std::abort();
}

void crates(const QByteArray& bytes) {
  if (!jsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())))) return;
  const ojson document = ojson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (!document.is_object()) return;
  const DjCrateDocument read = readDjCrateDocument(document);
  // The crates written back read again whole.
  ojson list = ojson::array();
  for (const DjCrate& crate : read.crates) list.push_back(crate.toJson());
  const DjCrateDocument again = readDjCrateDocument(ojson{{"crates", list}});
  if (again.crates.size() != read.crates.size()) std::abort();
}

void settings(const QByteArray& bytes) {
  try {
    (void)SettingsDocument::decode(bytes);
  } catch (const SettingsFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)application();
  if (size == 0) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  switch (data[0] % 4) {
    case 0:
      catalog(bytes);
      break;
    case 1:
      trackMetadata(bytes);
      break;
    case 2:
      crates(bytes);
      break;
    default:
      settings(bytes);
      break;
  }
  return 0;
}
