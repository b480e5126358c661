#include "performance/data_folder_file.h"

#include <QFileInfo>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "state/stores/durable_file.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

QString environmentHomeFolder() {
  if (qEnvironmentVariableIsSet("HOME")) return qEnvironmentVariable("HOME");
  if (qEnvironmentVariableIsSet("USERPROFILE")) return qEnvironmentVariable("USERPROFILE");
  return {};
}

QString mixRecordingsFolder(const QString& home) { return home + QStringLiteral("/Music/KavrelDJ Recordings"); }

DataFolderFile::DataFolderFile(const QString& fileName, bool alsoUserProfile) {
  const char* home = std::getenv("HOME");
  if ((!home || !*home) && alsoUserProfile) home = std::getenv("USERPROFILE");
  if (home && *home) path_ = QString::fromLocal8Bit(home) + QStringLiteral("/.kavreldj/") + fileName;
}

bool DataFolderFile::load(nlohmann::json& out) {
  if (!path_) return false;
  // Temporary files of writes a crash cut short.
  removeStoreLeftovers(*path_);
  if (!pathExists(*path_)) return false;
  QByteArray bytes;
  try {
    bytes = readStoreFile(*path_);
  } catch (const FileSystemError& e) {
    // A name that is no regular file, or a file that cannot be read, is left as it is: nothing is
    // set aside or saved over it in this run.
    unread_ = QStringLiteral("it could not be read (%1), and nothing is saved over it in this run").arg(e.reason());
    return false;
  }
  try {
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    nlohmann::json document = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (document.is_object()) {
      out = std::move(document);
      return true;
    }
  } catch (const nlohmann::json::exception&) {
  } catch (const JsonNestingError&) {
  }
  setAsidePending_ = true;
  return false;
}

QByteArray DataFolderFile::compactText(const nlohmann::ordered_json& document) {
  const std::string text = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QByteArray(text.data(), qsizetype(text.size()));
}

bool DataFolderFile::save(const QByteArray& bytes) {
  if (!path_) return false;
  if (unread_) {
    lastFailure_ = unread_;
    return false;
  }
  try {
    if (setAsidePending_) {
      if (pathExists(*path_)) setFileAside(*path_);
      setAsidePending_ = false;
    }
    createFolders(QFileInfo(*path_).path());
    writeStoreFile(*path_, bytes);
    lastFailure_.reset();
    return true;
  } catch (const FileSystemError& e) {
    lastFailure_ = e.reason();
    return false;
  }
}

}  // namespace kavrel::app
