/*
 * Holds the bridge's process-wide state in one function-local object and serves the smoke
 * start-up, the data folder and the chooser. `initialize` stores the configuration that `config`
 * later hands out, and `appSupportDir` passes the environment, the temporary folder and the stored
 * cache to `resolveAppSupportDir`, which works on its parameters alone. The smoke reply and the
 * chosen files reach the caller later, through callbacks run from the event loop. The state has no
 * lock.
 */
#include "shell/platform_bridge.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include "shell/method_channel.h"

namespace kavrel::app {

namespace {

struct BridgeStatics {
  std::optional<KavrelRuntimeConfig> config;
  bool initialized = false;
  std::optional<QString> appSupportDirCache;
};

// Built on the first call, so it does not depend on the order of static initialisation. Callers
// write through the returned reference.
BridgeStatics& bridgeStatics() {
  static BridgeStatics statics;
  return statics;
}

// Keeps "unset" apart from "set but empty": an empty HOME gives an empty string, not nullopt, and
// `resolveAppSupportDir` treats the two differently.
std::optional<QString> bridgeEnvironmentValue(const char* name) {
  if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
  return qEnvironmentVariable(name);
}

}  // namespace

void KavrelPlatformBridge::initialize(const KavrelRuntimeConfig& config, KavrelChannels* channels,
                                      std::function<void(std::optional<QString>)> done) {
  BridgeStatics& s = bridgeStatics();
  s.config = config;
  // A test configuration returns before the flag is set, so a later call with a normal
  // configuration still counts as the first.
  if (s.initialized || config.isTestEnvironment) {
    done(std::nullopt);
    return;
  }
  s.initialized = true;
  if (!config.smokeExit) {
    done(std::nullopt);
    return;
  }
  if (channels == nullptr) {
    done(QStringLiteral("No method channels to send \"ready\" on"));
    return;
  }
  // The channel answers from the event loop, so `done` runs after `initialize` has returned; that
  // is why it is moved into the callback.
  channels->invoke(QString::fromLatin1(kKavrelSmokeChannel), QStringLiteral("ready"), QVariant(),
                   [done = std::move(done)](const KavrelMethodResult& result) {
                     switch (result.kind) {
                       case KavrelMethodResult::Kind::success:
                         done(std::nullopt);
                         return;
                       case KavrelMethodResult::Kind::error:
                         // With an empty message the pattern leaves a space at the end, which
                         // `trimmed` removes: code "E1" alone gives "ready" failed: E1.
                         done(QStringLiteral("\"ready\" failed: %1 %2").arg(result.errorCode, result.errorMessage).trimmed());
                         return;
                       case KavrelMethodResult::Kind::notImplemented:
                         done(QStringLiteral("\"ready\" is not implemented on %1").arg(QLatin1String(kKavrelSmokeChannel)));
                         return;
                     }
                   });
}

KavrelRuntimeConfig KavrelPlatformBridge::config() {
  const BridgeStatics& s = bridgeStatics();
  // The fallback is not stored here, so a later `setCurrent` still shows until `initialize` has
  // run.
  return s.config ? *s.config : KavrelRuntimeConfig::current();
}

KavrelPlatformBridge::HomeEnvironment KavrelPlatformBridge::processHomeEnvironment() {
  return {bridgeEnvironmentValue("HOME"), bridgeEnvironmentValue("USERPROFILE")};
}

QString KavrelPlatformBridge::resolveAppSupportDir(const HomeEnvironment& env, const QString& tempDir,
                                                   std::optional<QString>& cache) {
  if (cache && !cache->trimmed().isEmpty()) return *cache;
  // USERPROFILE stands in only for an absent HOME, not for an empty one.
  const std::optional<QString> home = env.home ? env.home : env.userProfile;
  // A blank home or "/" goes to the temporary folder. HOME set to "" with USERPROFILE set also
  // ends there, since the empty HOME still wins.
  if (home) {
    const QString trimmed = home->trimmed();
    if (!trimmed.isEmpty() && trimmed != QLatin1String("/")) {
      const QString path = trimmed + QStringLiteral("/.kavreldj");
      const QFileInfo info(path);
      bool ok = info.isDir();
      // `mkdir` is tried only when nothing has that name. A regular file called ".kavreldj" leaves
      // `ok` false, and the temporary folder is used.
      if (!ok && !info.exists()) ok = QDir().mkdir(path);
      if (ok) {
        cache = path;
        return path;
      }
    }
  }
  const QString fallback = tempDir + QStringLiteral("/kavreldj");
  if (!QFileInfo(fallback).isDir()) (void)QDir().mkdir(fallback);
  return fallback;
}

QString KavrelPlatformBridge::appSupportDir() {
  return resolveAppSupportDir(processHomeEnvironment(), QDir::tempPath(), bridgeStatics().appSupportDirCache);
}

void KavrelPlatformBridge::pickAudio(bool folder, QWidget* parent, std::function<void(QStringList)> done) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (folder) {
    dialog->setWindowTitle(QStringLiteral("Select Music Folder for KavrelDJ"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setWindowTitle(QStringLiteral("Select Audio Track or Playlist"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Audio and playlists (*.mp3 *.wav *.m4a *.aac *.mp4 *.flac *.aif *.aiff *.m3u "
                                           "*.m3u8 *.xml)"),
                            QStringLiteral("All files (*)")});
  }
  // Shared because the lambda's own captures are const; it lets only the first `finished` call
  // `done`.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int code) {
    if (*answered) return;
    *answered = true;
    QStringList chosen;
    if (code == QDialog::Accepted) {
      // Read inside the slot, while the dialog still exists: it deletes itself once closed.
      const QStringList files = dialog->selectedFiles();
      if (!files.isEmpty() && !files.first().trimmed().isEmpty())
        chosen.append(QFileInfo(files.first().trimmed()).absoluteFilePath());
    }
    done(chosen);
  });
  dialog->open();
}

void KavrelPlatformBridge::resetForTests() { bridgeStatics() = BridgeStatics{}; }

}  // namespace kavrel::app
