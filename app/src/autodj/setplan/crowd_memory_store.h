#pragma once
// The DJ's crowd memories (saved planned queues of a night at a venue), newest first, kept in
// "crowd_memories.json" in the data folder so that they outlive the session:
//
//   {"schemaVersion":1,"memories":[{"id":"mem_…","name":"…","venue":"…","trackIds":["…",…]},…]}
//
// Reading goes key by key: an entry that is not an object, has no id text or repeats an earlier id
// is skipped; a missing or blank name reads as "Saved Crowd Memory", a missing or blank venue as
// "Main Room Residency"; track ids that are not texts are dropped. A file that holds anything this
// reading had to leave out (or that is not JSON, or of another schema) is moved aside
// ("crowd_memories.json.corrupt", ".corrupt.<n>") before the next save writes over it. Every save
// replaces the whole file atomically; a failed save keeps the memories in memory and the next
// save tries again. UI thread only. (Its code lives in set_brief.cpp beside the brief's records.)

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "autodj/setplan/set_brief.h"
#include "performance/data_folder_file.h"

namespace kavrel::app {

class CrowdMemoryStore {
 public:
  static constexpr const char* kFileName = "crowd_memories.json";

  // Reads the file; without a home folder, or with `persist` off (smoke runs), nothing is read
  // or written and the memories live as long as the store.
  explicit CrowdMemoryStore(bool persist = true);

  const std::vector<KavrelCrowdMemoryEntry>& entries() const { return entries_; }
  // The first entry with that id, none when there is none.
  const KavrelCrowdMemoryEntry* find(const QString& id) const;
  // Saves a memory at the front and writes the file: the trimmed name ("Saved Crowd Memory" when
  // blank), the trimmed venue ("Main Room Residency" when blank) and the track ids in order. Its
  // id is "mem_" and the microseconds since the epoch, moved on past any id already held.
  const KavrelCrowdMemoryEntry& remember(const QString& name, const QString& venue, const QStringList& trackIds);

  // "<home>/.kavreldj/crowd_memories.json", none when nothing is kept on disk.
  const std::optional<QString>& path() const;
  // False when the last save could not write the file.
  bool lastSaveWorked() const { return lastSaveWorked_; }

 private:
  void load();
  void save();

  bool persist_;
  DataFolderFile file_;
  std::vector<KavrelCrowdMemoryEntry> entries_;
  // The file holds something the reading left out: it is kept aside before being written over.
  bool keepAsideBeforeSave_ = false;
  bool lastSaveWorked_ = true;
};

}  // namespace kavrel::app
