#include "shell/app_entry.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/owned_continuation.h"
#include "ffi/ui_worker.h"
#include "hardware/ble_midi_controller.h"
#include "design/font_licence.h"
#include "shell/application_neighbours.h"
#include "shell/kavrel_app.h"
#include "shell/library_lock_wait.h"
#include "shell/method_channel.h"
#include "shell/platform_bridge.h"
#include "shell/runtime_config.h"
#include "shell/standard_error_redirect.h"
#include "shell/ui_stall_probe.h"

namespace kavrel::app {
namespace {

struct AppEntryState {
  KavrelRuntimeConfig config;
  std::unique_ptr<KavrelController> controller;
  QPointer<KavrelApp> root;
  std::unique_ptr<QTimer> smokePoll;
  // While the smoke test waits for the engine, the sound libraries below it (ALSA, JACK, PortAudio)
  // print their own diagnostics on standard error; the caller reads standard error for the one
  // result line, so that chatter goes to /dev/null until the result is known.
  std::unique_ptr<StandardErrorRedirect> quietStandardError;
};

AppEntryState* g_appEntry = nullptr;

void writeSmokeLine(std::FILE* stream, const QByteArray& line) {
  std::fputs(line.constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// Polls the engine every 25 ms beside the frame ticker until the smoke result is known, prints
// it, disposes the controller and ends the event loop with the result's exit code.
void runSmokeWait(AppEntryState& state) {
  EngineSessionController& session = state.controller->engineSession();
  (void)session.poll();
  state.smokePoll = std::make_unique<QTimer>();
  state.smokePoll->setTimerType(Qt::PreciseTimer);
  QObject::connect(state.smokePoll.get(), &QTimer::timeout, [&session] { (void)session.poll(); });
  state.smokePoll->start(25);
  auto* watcher = new QFutureWatcher<EngineSmokeResult>();
  QObject::connect(watcher, &QFutureWatcher<EngineSmokeResult>::finished, watcher, [watcher, &state] {
    watcher->deleteLater();
    state.smokePoll.reset();
    state.quietStandardError.reset();
    const QFuture<EngineSmokeResult> future = watcher->future();
    EngineSmokeResult result;
    if (future.isCanceled() || future.resultCount() == 0) {
      result = {3, QStringLiteral("ENGINE_UNAVAILABLE the engine session went away before it reported")};
    } else {
      result = future.result();
    }
    if (result.message)
      writeSmokeLine(stderr, result.message->toUtf8());
    else
      writeSmokeLine(stdout, QByteArrayLiteral("KAVREL_NATIVE_SMOKE engine=true"));
    state.controller->dispose();
    QCoreApplication::exit(result.exitCode);
  });
  watcher->setFuture(session.waitForSmokeResult());
}

void buildUi(AppEntryState& state, QMainWindow* window, std::shared_ptr<StartedEngine> startedEngine = nullptr,
             std::shared_ptr<LibraryLock> libraryLock = nullptr) {
  if (state.config.smokeExit) {
    state.quietStandardError = std::make_unique<StandardErrorRedirect>();
    state.quietStandardError->silence();
  }
  KavrelControllerOptions options = applicationControllerOptions(state.config.smokeExit);
  options.bindings.startedEngine = std::move(startedEngine);
  options.libraryLock = std::move(libraryLock);
  state.controller = std::make_unique<KavrelController>(std::move(options));
  // Built before the screens, so the mixer's and the decks' AI marks find it.
  (void)state.controller->aiActionDirector();
  auto* root = new KavrelApp(*state.controller);
  window->setCentralWidget(root);
  state.root = root;
  if (state.config.smokeExit) runSmokeWait(state);
}

void reportBuildFailure(const char* what) {
  std::fprintf(stderr, "KavrelDJ: the UI could not be built: %s\n", what);
  std::fflush(stderr);
  QCoreApplication::exit(2);
}

// What the UI is built over: the started engine and the library's lock, each once it is there.
struct StartInputs {
  std::optional<std::shared_ptr<StartedEngine>> engine;
  std::optional<std::shared_ptr<LibraryLock>> libraryLock;
};

void buildUiWhenReady(QPointer<QMainWindow> window, StartInputs& inputs) {
  if (!inputs.engine || !inputs.libraryLock) return;
  if (g_appEntry == nullptr || window.isNull() || g_appEntry->controller) return;
  try {
    buildUi(*g_appEntry, window.data(), std::move(*inputs.engine), std::move(*inputs.libraryLock));
  } catch (const std::exception& e) {
    reportBuildFailure(e.what());
  } catch (...) {
    reportBuildFailure("unknown error");
  }
}

// Creating and starting the engine opens the audio device and takes a few hundred milliseconds:
// it runs on a worker while the event loop maps the window. Meanwhile the library's lock is taken,
// or waited for while another process saves the library; the UI is built over the started engine
// once both are there. Smoke mode, which reads and writes no library, starts the engine where the
// controller is built.
void buildUiOverStartedEngine(QPointer<QMainWindow> window) {
  if (g_appEntry->config.smokeExit) {
    buildUi(*g_appEntry, window.data());
    return;
  }
  auto inputs = std::make_shared<StartInputs>();
  // The threads the engine and its audio back end start take their creator's name: the worker
  // carries the application's, as the UI thread that used to start the engine did.
  QFuture<std::shared_ptr<StartedEngine>> started = startUiWorker<std::shared_ptr<StartedEngine>>(
      [] { return StartedEngine::start(NativeLoader()); }, "KavrelDJ");
  thenOn(started, QCoreApplication::instance(), [window, inputs](QFuture<std::shared_ptr<StartedEngine>> done) {
    inputs->engine = done.resultCount() > 0 ? done.result() : nullptr;
    buildUiWhenReady(window, *inputs);
  });
  takeLibraryLockForStart(*window, applicationCatalogPath(), [window, inputs](std::shared_ptr<LibraryLock> lock) {
    inputs->libraryLock = std::move(lock);
    buildUiWhenReady(window, *inputs);
  });
}

}  // namespace
}  // namespace kavrel::app

extern "C" {

KAVREL_EXPORT int kavrel_app_main(void* main_window, void* channels, int argc, char** argv) noexcept {
  using kavrel::app::g_appEntry;
  try {
    if (main_window == nullptr || g_appEntry != nullptr) return 1;
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    auto state = std::make_unique<kavrel::app::AppEntryState>();
    state->config = kavrel::app::KavrelRuntimeConfig::fromEnvironment(args);
    kavrel::app::KavrelRuntimeConfig::setCurrent(state->config);
    kavrel::app::watchUiStalls();
    kavrel::design::registerFontLicence();
    (void)kavrel::design::loadBundledFonts();
    g_appEntry = state.release();

    QPointer<QMainWindow> window = static_cast<QMainWindow*>(main_window);
    kavrel::app::BleMidiController::installChannels(static_cast<kavrel::app::KavrelChannels*>(channels));
    kavrel::app::KavrelPlatformBridge::initialize(
        g_appEntry->config, static_cast<kavrel::app::KavrelChannels*>(channels),
        [window](const std::optional<QString>& error) {
          if (g_appEntry == nullptr || window.isNull()) return;
          if (error) {
            // Without "ready" the runner's standard error may still be redirected; the failure
            // ends the run instead of leaving it waiting.
            std::fprintf(stderr, "KavrelDJ: start-up failed: %s\n", error->toUtf8().constData());
            std::fflush(stderr);
            QCoreApplication::exit(3);
            return;
          }
          try {
            kavrel::app::buildUiOverStartedEngine(window);
          } catch (const std::exception& e) {
            kavrel::app::reportBuildFailure(e.what());
          }
        });
    return 0;
  } catch (...) {
    return 2;
  }
}

KAVREL_EXPORT void kavrel_app_shutdown(void) noexcept {
  try {
    // In a normal run nothing disposes the controller: it goes with the process. Smoke mode has
    // disposed it already.
    if (kavrel::app::g_appEntry == nullptr) return;
    delete kavrel::app::g_appEntry->root.data();
    delete kavrel::app::g_appEntry;
    kavrel::app::g_appEntry = nullptr;
  } catch (...) {
  }
}
}
