#pragma once
// The UI's way to the host system and the runner: the configuration in force, the data folder,
// the file and folder chooser, the hook before audio engine restarts, and the one-time start-up
// that tells the runner in smoke mode that the UI is up. Static members only; UI thread only.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "shell/runtime_config.h"

class QWidget;

namespace kavrel::app {

class KavrelChannels;

class KavrelPlatformBridge {
 public:
  // Stores `config` (also on a later call). The first call sends "ready" on the smoke channel of
  // `channels` when the configuration is in smoke mode and waits for the reply; `done` then runs
  // with no error, or with the error text of a failed call. Without smoke mode, or on a later
  // call, `done` runs at once.
  static void initialize(const KavrelRuntimeConfig& config, KavrelChannels* channels,
                         std::function<void(std::optional<QString> error)> done);

  // The configuration given to `initialize`, else the process configuration.
  static KavrelRuntimeConfig config();
  static bool isTestEnvironment() { return config().isTestEnvironment; }

  // The absolute path of the data folder, created on demand. Never fails.
  static QString appSupportDir();

  // Offers a chooser (a folder when `folder`, else an audio file or playlist) without blocking;
  // `done` gets an empty list when nothing was chosen, else one absolute path.
  static void pickAudio(bool folder, QWidget* parent, std::function<void(QStringList)> done);

  // The hook before every audio engine restart: nothing to do on this platform.
  static void reactivateAudioSession() {}

  // ---- The data-folder rules, with the environment and the temporary folder given ----
  struct HomeEnvironment {
    std::optional<QString> home;         // HOME, none when unset
    std::optional<QString> userProfile;  // USERPROFILE, none when unset
  };
  // One resolution: the cached path when `cache` holds one; else ".kavreldj" below the home
  // (created, one level), stored in `cache`; else "kavreldj" below `tempDir` (created when it
  // can be, never cached).
  static QString resolveAppSupportDir(const HomeEnvironment& env, const QString& tempDir, std::optional<QString>& cache);
  static HomeEnvironment processHomeEnvironment();

  // Forgets the stored configuration, the start-up flag and the data-folder cache (tests).
  static void resetForTests();
};

}  // namespace kavrel::app
