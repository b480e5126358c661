#pragma once
// One JSON document of the performance services in the data folder "$HOME/.kavreldj". Without a
// home folder there is no file: nothing is read and nothing written. A file that is not JSON or
// whose top level is not an object loads as nothing and is moved aside ("<name>.corrupt",
// "<name>.corrupt.<n>") before the next save, so that what it held is kept; a name that is no
// regular file (a link, a pipe) or a file that cannot be read loads as nothing and stays as it is,
// unsaved over for the run.
// Saves replace the file atomically; their failures are dropped (the caller keeps its values and
// the next save tries again).

#include <QByteArray>
#include <QString>

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

// The home folder the environment names: HOME when it is set, else USERPROFILE when that is set;
// empty otherwise (or when the one set is empty).
QString environmentHomeFolder();

// The folder new mix recordings go to in the home folder `home`: "<home>/Music/KavrelDJ Recordings".
QString mixRecordingsFolder(const QString& home);

class DataFolderFile {
 public:
  // `alsoUserProfile`: without HOME, USERPROFILE names the home folder.
  explicit DataFolderFile(const QString& fileName, bool alsoUserProfile = false);

  // "<home>/.kavreldj/<name>", or none without a home folder.
  const std::optional<QString>& path() const { return path_; }

  // The file's top-level object; false (and `out` untouched) when there is none to use.
  bool load(nlohmann::json& out);
  // Writes the bytes over the file (moving a damaged one aside first); false when that failed.
  bool save(const QByteArray& bytes);
  // Why the last save failed; none after one that went through.
  const std::optional<QString>& lastFailure() const { return lastFailure_; }
  // The document as compact UTF-8 JSON (invalid text replaced), keys in the order they were set.
  static QByteArray compactText(const nlohmann::ordered_json& document);

 private:
  std::optional<QString> path_;
  bool setAsidePending_ = false;
  // The file could not be read, and why: no save replaces it in this run.
  std::optional<QString> unread_;
  std::optional<QString> lastFailure_;
};

}  // namespace kavrel::app
