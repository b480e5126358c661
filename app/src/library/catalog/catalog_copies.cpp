#include "library/catalog/catalog_copies.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "state/stores/durable_file.h"
#include "state/stores/store_file.h"
#include "state/stores/json_nesting.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

using json = nlohmann::json;

// Walks the text without building it: the nesting, the kind of the top value, and the two
// top-level members the load needs to compare and choose the copies.
class CatalogInspection final : public nlohmann::json_sax<json> {
 public:
  enum class Member { other, saveGeneration, tracks };

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t n) override {
    if (atTopMember(Member::saveGeneration) && n > 0) generation = n;
    return value();
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (atTopMember(Member::saveGeneration) && n > 0 && n <= number_unsigned_t(INT64_MAX)) generation = std::int64_t(n);
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth == 0) topIsObject = true;
    return open();
  }
  bool key(string_t& name) override {
    if (depth == 1) {
      member = name == kCatalogSaveGenerationKey ? Member::saveGeneration : name == "tracks" ? Member::tracks : Member::other;
      // A later member of the same name replaces an earlier one, as in the parsed document.
      if (member == Member::saveGeneration) generation = 0;
      if (member == Member::tracks) tracksAreArray = false;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (atTopMember(Member::tracks)) tracksAreArray = true;
    return open();
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = QString::fromUtf8(e.what());
    return false;
  }

  bool tooDeep = false;
  bool topIsObject = false;
  bool tracksAreArray = false;
  std::int64_t generation = 0;
  QString error;

 private:
  bool atTopMember(Member wanted) const { return depth == 1 && member == wanted; }
  bool value() {
    if (depth == 1) member = Member::other;
    return true;
  }
  bool open() {
    if (depth == 1) member = Member::other;
    if (++depth > kMaxJsonNesting) {
      tooDeep = true;
      return false;
    }
    return true;
  }
  bool close() {
    --depth;
    return true;
  }

  int depth = 0;
  Member member = Member::other;
};

bool usableCopy(const CatalogText& database) { return database.isObject() && database.hasTrackArray; }

}  // namespace

CatalogText inspectCatalogText(QByteArray bytes) {
  CatalogText out;
  // The text is kept as the readers after this one take it: a lone surrogate escape (a cut emoji,
  // as other JSON writers and earlier versions wrote it) as U+FFFD.
  bytes = withLoneSurrogatesReplaced(bytes);
  CatalogInspection inspection;
  bool complete = false;
  try {
    complete = json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &inspection);
  } catch (const std::exception& e) {
    inspection.error = QString::fromUtf8(e.what());
  }
  if (inspection.tooDeep) {
    out.state = CatalogText::State::tooDeep;
    out.error = QString::fromUtf8(JsonNestingError().what());
  } else if (!complete || !inspection.topIsObject) {
    out.state = CatalogText::State::notObject;
    out.error = inspection.error.isEmpty() ? QStringLiteral("not a JSON object") : inspection.error;
    if (bytes.trimmed().isEmpty()) out.error = QStringLiteral("it is empty");
    // The parser quotes the text it stopped at, which may be most of the file.
    constexpr qsizetype kMaxErrorText = 160;
    if (out.error.size() > kMaxErrorText) out.error = out.error.left(kMaxErrorText) + QStringLiteral("…");
  } else {
    out.state = CatalogText::State::object;
    out.saveGeneration = inspection.generation;
    out.hasTrackArray = inspection.tracksAreArray;
  }
  out.bytes = std::move(bytes);
  return out;
}

bool beginsAsCatalog(QByteArrayView text) {
  qsizetype i = 0;
  const auto skipSpace = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  };
  skipSpace();
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  skipSpace();
  return text.sliced(i).startsWith(QByteArrayView("\"version\""));
}

bool holdsCatalog(const CatalogText& text) {
  return (text.isObject() && text.hasTrackArray) || beginsAsCatalog(text.bytes);
}

CatalogText readCatalogFileText(const QString& path) {
  CatalogText out;
  try {
    if (path.isEmpty() || !pathExists(path)) return out;
    CatalogText read = inspectCatalogText(readWholeFile(path));
    if (holdsCatalog(read) || !QFileInfo(path).isSymLink()) return read;
    out.state = CatalogText::State::unreached;
    out.error = QStringLiteral("link to %1: it holds no catalog, and the library is not saved over it")
                    .arg(QFileInfo(path).symLinkTarget());
    return out;
  } catch (const FileSystemError& e) {
    out.state = CatalogText::State::unreached;
    out.error = unreachedReason(path, e);
    return out;
  }
}

QString unreachedReason(const QString& path, const FileSystemError& error) {
  const QString reason = error.osError() != 0 ? QString::fromLocal8Bit(std::strerror(error.osError())) : error.message();
  const QFileInfo info(path);
  if (!info.isSymLink()) return reason;
  return QStringLiteral("link to %1: %2").arg(info.symLinkTarget(), reason);
}

namespace {

const char* const kSideFileSuffixes[] = {"-wal", "-journal", "-shm"};

// Whether each side file of the database at `database` that exists is a regular file. Where one is
// not (a pipe, a folder, a link), the open of the database refuses it with its name, and nothing
// is done to the database or its side files before.
bool sideFilesAreFiles(const std::string& database) {
  for (const char* suffix : kSideFileSuffixes) {
    struct stat st {};
    if (::lstat((database + suffix).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
  }
  return true;
}

// The log's side files of the database at `database` (where SQLite keeps them: beside the file a
// link names) that have other names, given files of their own when `mayWrite`. The write-ahead
// log and the rollback journal hold committed or rolled-back pages: each is detached by a copy,
// never set aside. The shared-memory index holds nothing SQLite cannot rebuild: it is set aside.
std::optional<QString> sideFilesRefusal(const std::string& database, bool mayWrite) {
  for (const char* suffix : kSideFileSuffixes) {
    const std::string side = database + suffix;
    struct stat st {};
    if (::lstat(side.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) continue;
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(side))).fileName();
    if (!mayWrite)
      return QStringLiteral("%1 has other names (hard links), and a run without the library's lock leaves it as it is").arg(name);
    try {
      if (std::strcmp(suffix, "-shm") != 0) {
        detachStoreFileNative(side);
      } else {
        const QString path = QFile::decodeName(QByteArray::fromStdString(side));
        QString aside = path + QStringLiteral(".aside");
        for (int n = 1; pathExists(aside); ++n) aside = path + QStringLiteral(".aside.%1").arg(n);
        renameFile(path, aside);
      }
    } catch (const std::exception& e) {
      return QStringLiteral("%1 has other names (hard links), and a file of its own could not be made for it (%2); it is left as it is")
          .arg(name, QString::fromLocal8Bit(e.what()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> libraryDatabaseRefusal(const QString& path, bool mayWrite) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return QStringLiteral("it could not be inspected (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (S_ISLNK(st.st_mode)) {
    const QString target = QFileInfo(path).symLinkTarget();
    struct stat named {};
    int fd = -1;
    try {
      fd = openStoreForReading(name.toStdString(), true, std::uint64_t(INT64_MAX), named);
    } catch (const StoreFileError& e) {
      return QStringLiteral("it is a link to %1, which is no library database (%2); the link and what it names are left as they are")
          .arg(target, e.osError() != 0 ? QString::fromLocal8Bit(std::strerror(e.osError())) : QString::fromStdString(e.action()));
    }
    char header[16] = {};
    ssize_t n = 0;
    do n = ::pread(fd, header, sizeof header, 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // An empty file is a database yet to be made (the library moved to another drive); what an
    // SQLite file holds is looked at by the open, which refuses another program's database.
    if (named.st_size != 0 &&
        (n != ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", sizeof header) != 0))
      return QStringLiteral("it is a link to %1, which holds no library database; the link and what it names are left as they are")
          .arg(target);
    const std::string linked = QFile::encodeName(QFileInfo(path).canonicalFilePath()).toStdString();
    if (!sideFilesAreFiles(linked)) return std::nullopt;
    return sideFilesRefusal(linked, mayWrite);
  }
  if (!S_ISREG(st.st_mode)) return QString::fromStdString(notRegularFileReason(st.st_mode));
  if (!sideFilesAreFiles(name.toStdString())) return std::nullopt;
  if (st.st_nlink > 1 && !mayWrite)
    return QStringLiteral("it has other names (hard links), and a run without the library's lock leaves it as it is");
  // The log first: what it holds belongs to the database beside it.
  if (std::optional<QString> refused = sideFilesRefusal(name.toStdString(), mayWrite)) return refused;
  try {
    detachStoreFileNative(name.toStdString());
  } catch (const StoreFileError& e) {
    return QStringLiteral("it has other names (hard links), and a file of its own could not be made for it (%1); it is left as it is")
        .arg(QString::fromLocal8Bit(e.what()));
  }
  return std::nullopt;
}

CatalogSource newestCatalog(const CatalogText& database, const CatalogText& file) {
  const bool fromDatabase = usableCopy(database);
  if (!file.isObject()) return fromDatabase ? CatalogSource::database : CatalogSource::none;
  if (!fromDatabase) return CatalogSource::file;
  return file.saveGeneration > database.saveGeneration ? CatalogSource::file : CatalogSource::database;
}

std::int64_t loadedSaveGeneration(const CatalogText& database, const CatalogText& file) {
  return std::max(usableCopy(database) ? database.saveGeneration : 0, file.isObject() ? file.saveGeneration : 0);
}

nlohmann::ordered_json parseCatalogText(const QByteArray& bytes) {
  return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

}  // namespace kavrel::app
