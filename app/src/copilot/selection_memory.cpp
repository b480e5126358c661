/*
 * Keeps play counts, follow counts, recent openers and decaying priors in maps keyed by a track's
 * memory key. The constructor sets up the background writer and reads the file at once, so the
 * object is filled before its first use. Changing a prior stamps it with the current time, raises
 * the revision and queues a save. A save encodes the document on the calling side and hands the
 * writer a finished copy, so the maps are never read from the writing side. Priors take part in
 * neither loading nor encoding, so they start empty with each object.
 */
#include "copilot/selection_memory.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/json_fields.h"
#include "settings/settings_files.h"
#include "state/stores/durable_file.h"
#include "performance/data_folder_file.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

namespace jf = json_fields;

namespace memory_detail {
// The range is wider below zero, so a track can be pushed down further than it can be raised.
constexpr double kPriorMin = -12;
constexpr double kPriorMax = 8;
constexpr std::int64_t kMsPerHour = 3'600'000;
}  // namespace memory_detail
using namespace memory_detail;

std::optional<QString> SelectionMemory::resolveFilePath(bool smokeMode) {
  // No path means nothing is loaded or saved; the memory then works from its maps alone.
  if (smokeMode) return std::nullopt;
  try {
    const QString home = environmentHomeFolder();
    if (home.isEmpty()) return std::nullopt;
    const QString folder = home + QStringLiteral("/.kavreldj");
    createFolders(folder);
    // Checked after creating, because a plain file of that name would leave no folder to write
    // into.
    if (!QFileInfo(folder).isDir()) return std::nullopt;
    return folder + QStringLiteral("/selection_memory.json");
  } catch (...) {
    return std::nullopt;
  }
}

SelectionMemory::SelectionMemory(std::optional<QString> filePath, std::function<std::int64_t()> nowMs, QObject* parent)
    : QObject(parent), path_(std::move(filePath)), clock_(std::move(nowMs)) {
  writer_ = new AsyncCatalogPersister(this);
  // One write at a time, the newest request kept: each goes through a temporary file renamed
  // over the memory file, so a crash leaves the old or the new content, never a cut one.
  writer_->setWriterForTesting([](const QString& path, const QByteArray& text) {
    writeAtomicSettingsFile(LocalSettingsFiles{QFileInfo(path).absolutePath()}, path, text);
  });
  load();
}

// The last save still reaches the file.
SelectionMemory::~SelectionMemory() { writer_->dispose(std::chrono::seconds(10)); }

bool SelectionMemory::saving() const { return writer_->saving() || writer_->hasPending(); }

std::int64_t SelectionMemory::nowMs() const {
  if (clock_) return clock_();
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

// The same key serves the follow graph and the priors, and play counts are stored by key too, so a
// changed key formula would orphan what the file holds.
QString SelectionMemory::trackMemoryKey(const KavrelTrack& track) { return TrackMetaCache::of(track)->trackMemoryKey; }

// Returns a copy; a track nobody followed yet gives an empty map, not an error.
std::map<QString, int> SelectionMemory::followersOf(const KavrelTrack& track) const {
  const auto it = followGraph_.find(trackMemoryKey(track));
  return it == followGraph_.end() ? std::map<QString, int>{} : it->second;
}

double SelectionMemory::recordPriorFor(const KavrelTrack& track, std::int64_t nowMs) const {
  return recordPriorForKey(trackMemoryKey(track), nowMs);
}

double SelectionMemory::recordPriorForKey(const QString& key, std::int64_t nowMs) const {
  const auto it = priors_.find(key);
  if (it == priors_.end()) return 0;
  // An age below zero, after the clock was set back, counts as zero; a negative exponent would
  // make the prior grow.
  const double hours = std::max(0.0, double(nowMs - it->second.updatedMs) / double(kMsPerHour));
  // Loses 15% per hour towards zero from either side: a score of 4 reads 2.89 after two hours, and
  // -12 reads -10.2 after one. The stored score itself is not changed by reading.
  return std::clamp(it->second.score * std::pow(0.85, hours), kPriorMin, kPriorMax);
}

void SelectionMemory::adjustRecordPrior(const KavrelTrack& track, double delta) {
  // Read once, so the decay is computed up to the same instant that is stored as the new start.
  const std::int64_t now = nowMs();
  const QString key = trackMemoryKey(track);
  // The delta goes on the decayed value: 6 stored an hour ago counts as 5.1, and adding 4 gives
  // 9.1, held at 8.
  const double next = std::clamp(recordPriorForKey(key, now) + delta, kPriorMin, kPriorMax);
  priors_[key] = Prior{next, now};
  // Lets a caller that remembers the last number notice that the priors have changed.
  ++revision_;
  save();
}

void SelectionMemory::load() {
  if (!path_) return;
  // Temporary files of writes a crash cut short.
  removeStoreLeftovers(*path_);
  if (!pathExists(*path_)) return;
  try {
    const QByteArray bytes = readStoreFile(*path_);
    // Has to come before the parse, so that too deeply nested text is turned away before a
    // document is built from it.
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const nlohmann::json doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!doc.is_object()) return;
    // Each of the three parts is checked by itself: one that is missing or of the wrong type
    // leaves its member empty and the others still load.
    if (const auto plays = doc.find("djPlays"); plays != doc.end() && plays->is_object()) {
      for (const auto& [key, value] : plays->items())
        if (value.is_number()) djPlays_[jf::qs(key)] = jf::truncated<int>(value.get<double>());
    }
    if (const auto graph = doc.find("followGraph"); graph != doc.end() && graph->is_object()) {
      for (const auto& [key, inner] : graph->items()) {
        if (!inner.is_object()) continue;
        // Counts that are not above zero are dropped, and a track left without followers gets no
        // entry.
        std::map<QString, int> counts;
        for (const auto& [next, count] : inner.items())
          if (count.is_number() && count.get<double>() > 0) counts[jf::qs(next)] = jf::truncated<int>(count.get<double>());
        if (!counts.empty()) followGraph_[jf::qs(key)] = std::move(counts);
      }
    }
    if (const auto openers = doc.find("recentOpeners"); openers != doc.end() && openers->is_array()) {
      QStringList list;
      for (const nlohmann::json& entry : *openers) {
        // Keeps the first five entries of the file and ignores the rest.
        if (list.size() == 5) break;
        // An entry that is no string is kept as its JSON text, so the number 7 becomes "7".
        list.append(entry.is_string() ? jf::qs(entry.get<std::string>()) : jf::qs(entry.dump()));
      }
      // Assigned once complete, so an error partway leaves the openers empty, whereas the two maps
      // above keep the entries read before it.
      recentOpeners_ = list;
    }
  } catch (...) {
    // A file that cannot be read or decoded leaves what was read so far.
  }
}

// Fields come out in the order written here and map entries sorted by key, so equal memory gives
// equal bytes. A new field must be added both here and in load().
QByteArray SelectionMemory::encode() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["schemaVersion"] = 1;
  nlohmann::ordered_json plays = nlohmann::ordered_json::object();
  for (const auto& [key, count] : djPlays_) plays[jf::utf8(key)] = count;
  doc["djPlays"] = std::move(plays);
  nlohmann::ordered_json graph = nlohmann::ordered_json::object();
  for (const auto& [key, inner] : followGraph_) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [next, count] : inner) counts[jf::utf8(next)] = count;
    graph[jf::utf8(key)] = std::move(counts);
  }
  doc["followGraph"] = std::move(graph);
  nlohmann::ordered_json openers = nlohmann::ordered_json::array();
  for (const QString& key : recentOpeners_) openers.push_back(jf::utf8(key));
  doc["recentOpeners"] = std::move(openers);
  // Invalid UTF-8 in a key is replaced rather than thrown on, so one bad key cannot stop the save.
  return QByteArray::fromStdString(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SelectionMemory::save() {
  if (!path_) return;
  const QByteArray text = encode();
  // The nested functions hold just the encoded text, so changes made after this call wait for the
  // next save.
  writer_->saveSnapshot([text]() -> AsyncCatalogPersister::EncodeText { return [text] { return text; }; }, *path_);
}

}  // namespace kavrel::app
