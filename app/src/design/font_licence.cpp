/*
 * Finds the fonts, adds them to Qt's font database and keeps a list of licence sources.
 * Function-local statics remember what was loaded and registered for the life of the process.
 * Registering stores only a function; the licence file is looked up and read on each call to
 * registeredLicences().
 */
#include "design/font_licence.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QSet>
#include <optional>

namespace kavrel::design {

namespace {

using LicenceSource = std::function<std::optional<LicenceEntry>()>;

std::vector<LicenceSource>& licenceSources() {
  static std::vector<LicenceSource> sources;
  return sources;
}

QSet<QString>& loadedFiles() {
  static QSet<QString> files;
  return files;
}

}  // namespace

QString fontDirectory() {
  const QByteArray env = qgetenv("KAVREL_FONT_DIR");
  // A variable that is set but empty counts as unset.
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  return QDir(QCoreApplication::applicationDirPath())
      .absoluteFilePath(QStringLiteral("../share/kavreldj/fonts"));
}

QStringList loadBundledFonts(const QString& dir) {
  const QDir fonts(dir.isEmpty() ? fontDirectory() : dir);
  QStringList families;
  const QStringList files =
      fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const QString path = fonts.absoluteFilePath(name);
    // Keeps the families of each loaded path, so a later call for the same directory can still
    // return them without adding the fonts again.
    static QHash<QString, QStringList> familiesOf;
    if (!loadedFiles().contains(path)) {
      QFile file(path);
      // A file that cannot be read or is rejected is not recorded as loaded, so the next call
      // tries it again.
      if (!file.open(QIODevice::ReadOnly)) continue;
      const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
      if (id < 0) continue;
      loadedFiles().insert(path);
      familiesOf.insert(path, QFontDatabase::applicationFontFamilies(id));
    }
    for (const QString& family : familiesOf.value(path)) {
      // Several files may carry the same family; it is listed once, at its first file in name
      // order.
      if (!families.contains(family)) families.append(family);
    }
  }
  return families;
}

void registerFontLicence() {
  static bool registered = false;
  // A second registration would make the licence appear twice.
  if (registered) return;
  registered = true;
  licenceSources().push_back([]() -> std::optional<LicenceEntry> {
    QFile file(QDir(fontDirectory()).absoluteFilePath(QStringLiteral("OFL.txt")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return LicenceEntry{{QStringLiteral("IBM Plex Sans"), QStringLiteral("IBM Plex Mono")},
                        QString::fromUtf8(file.readAll())};
  });
}

std::vector<LicenceEntry> registeredLicences() {
  std::vector<LicenceEntry> out;
  for (const auto& source : licenceSources()) {
    if (auto entry = source()) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace kavrel::design
