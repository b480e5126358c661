#include "shell/app_entry.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "ffi/native_library.h"
#include "shell/runtime_config.h"

namespace kavrel::app {
namespace {

struct AppState {
  RuntimeConfig config;
  std::unique_ptr<NativeLibrary> engine;
  std::unique_ptr<NativeLibrary> hardware;
  QString engine_error;
  QString hardware_error;
};

AppState* g_state = nullptr;

// Headless self-test: report whether the engine library answered and leave.
void run_smoke(const AppState& state) {
  QTimer::singleShot(0, [&state] {
    using VersionFn = unsigned (*)();
    VersionFn version = nullptr;
    if (state.engine) {
      version = reinterpret_cast<VersionFn>(state.engine->symbol("kavrel_engine_contract_version"));
    }
    if (version != nullptr && version() == 3u) {
      std::fputs("KAVREL_NATIVE_SMOKE engine=true\n", stdout);
      std::fflush(stdout);
      QCoreApplication::exit(0);
      return;
    }
    const char* status = state.engine ? "EngineSymbolMissing" : "EngineLibraryMissing";
    std::fprintf(stderr, "ENGINE_UNAVAILABLE %s\n", status);
    std::fflush(stderr);
    QCoreApplication::exit(3);
  });
}

}  // namespace
}  // namespace kavrel::app

extern "C" {

KAVREL_EXPORT int kavrel_app_main(void* main_window, int argc, char** argv) noexcept {
  using namespace kavrel::app;
  try {
    if (main_window == nullptr || g_state != nullptr) return 1;
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    auto state = std::make_unique<AppState>();
    state->config = RuntimeConfig::from_arguments(args);
    const QString dir = native_library_dir();
    state->engine = NativeLibrary::open(dir, QStringLiteral("kavrel_engine"), &state->engine_error);
    state->hardware =
        NativeLibrary::open(dir, QStringLiteral("kavrel_hardware"), &state->hardware_error);

    auto* window = static_cast<QMainWindow*>(main_window);
    auto* root = new QWidget(window);
    root->setObjectName(QStringLiteral("kavrelRoot"));
    window->setCentralWidget(root);

    g_state = state.release();
    if (g_state->config.smoke_mode) run_smoke(*g_state);
    return 0;
  } catch (...) {
    return 2;
  }
}

KAVREL_EXPORT void kavrel_app_shutdown(void) noexcept {
  delete kavrel::app::g_state;
  kavrel::app::g_state = nullptr;
}
}
