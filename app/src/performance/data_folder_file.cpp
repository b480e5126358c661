#include "performance/data_folder_file.h"

#include <QFileInfo>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "state/durable_file.h"
#include "state/json_nesting.h"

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
  if (!path_ || !pathExists(*path_)) return false;
  try {
    const QByteArray bytes = readWholeFile(*path_);
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    nlohmann::json document = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (document.is_object()) {
      out = std::move(document);
      return true;
    }
  } catch (const FileSystemError&) {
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
  try {
    if (setAsidePending_) {
      if (pathExists(*path_)) setFileAside(*path_);
      setAsidePending_ = false;
    }
    createFolders(QFileInfo(*path_).path());
    replaceFileAtomically(*path_, *path_ + QStringLiteral(".tmp"), bytes);
    return true;
  } catch (const FileSystemError&) {
    return false;
  }
}

}  // namespace kavrel::app
