// KavrelDJ: opens the main window and hosts the UI application, which it loads at run time.
#include <dlfcn.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/ble_midi_bridge.h"
#include "shell/method_channel.h"
#include "shell/standard_error_redirect.h"
#include "window/main_window_frame.h"

namespace {

using AppMainFn = int (*)(void*, void*, int, char**);
using AppShutdownFn = void (*)();

std::string app_library_path() {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFile::encodeName(QFileInfo(exe).absolutePath() + QStringLiteral("/lib/libkavrel_app.so"))
      .toStdString();
}

// Smoke mode: an argument after the program path equal to "--smoke-exit".
bool smoke_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--smoke-exit") == 0) return true;
  return false;
}

// Keeps the system from idle sleep while the application runs: a logind inhibitor whose
// descriptor is held until exit. Without logind or a system bus nothing happens and nothing is
// printed.
class IdleSleepInhibitor {
 public:
  void acquire() {
    const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty() && !QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")) &&
        !QFileInfo::exists(QStringLiteral("/var/run/dbus/system_bus_socket")))
      return;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
      call << QStringLiteral("sleep:idle") << QStringLiteral("KavrelDJ")
           << QStringLiteral("KavrelDJ real-time audio engine, controller I/O, and Auto-DJ supervision")
           << QStringLiteral("block");
      watcher_ = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 5000));
      QObject::connect(watcher_.get(), &QDBusPendingCallWatcher::finished, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (!reply.isError()) held_ = reply.value();  // a copy of the descriptor, closed with it
      });
    }
    qInstallMessageHandler(previous);
  }

 private:
  std::unique_ptr<QDBusPendingCallWatcher> watcher_;
  QDBusUnixFileDescriptor held_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KavrelDJ"));
  QApplication::setQuitOnLastWindowClosed(true);
  const bool smoke = smoke_mode(argc, argv);

  IdleSleepInhibitor inhibitor;
  if (!smoke) inhibitor.acquire();

  // From window set-up until the UI says "ready", smoke mode sends standard error to standard
  // output, so that only the UI's result line reaches standard error.
  auto saved = std::make_shared<kavrel::app::StandardErrorRedirect>();
  if (smoke) saved->redirectTo(1);

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("KavrelDJ"));
  // Qt grows a window to a new minimum size at once, so its frame is read before the minimum is
  // set: a new window (Qt's default size is below the minimum) opens at the default size rather
  // than at the bare minimum.
  const QRect read = window.geometry();
  window.setMinimumSize(kavrel::runner::kMainWindowMinimumSize);
  const QScreen* screen = QApplication::primaryScreen();
  window.setGeometry(kavrel::runner::mainWindowFrame(read, screen != nullptr ? screen->availableGeometry() : QRect()));

  kavrel::app::KavrelChannels channels;
  if (smoke) {
    channels.setHandler(QString::fromLatin1(kavrel::app::kKavrelSmokeChannel),
                        [saved](const QString& method, const QVariant&, kavrel::app::KavrelMethodReply reply) {
                          if (method != QLatin1String("ready")) {
                            reply(kavrel::app::KavrelMethodResult::notImplemented());
                            return;
                          }
                          saved->restore();
                          reply(kavrel::app::KavrelMethodResult::success());
                        });
  } else {
    kavrel::runner::KavrelBleMidiBridge::shared().registerOn(&channels);
  }

  const std::string path = app_library_path();
  void* app = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (app == nullptr) {
    saved->restore();
    std::fprintf(stderr, "KavrelDJ: cannot load the UI application: %s\n", dlerror());
    return 2;
  }
  auto app_main = reinterpret_cast<AppMainFn>(dlsym(app, "kavrel_app_main"));
  auto app_shutdown = reinterpret_cast<AppShutdownFn>(dlsym(app, "kavrel_app_shutdown"));
  if (app_main == nullptr || app_shutdown == nullptr) {
    saved->restore();
    std::fprintf(stderr, "KavrelDJ: the UI application lacks its entry point\n");
    return 2;
  }

  // The UI receives the process arguments without the program path.
  std::vector<char*> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (app_main(&window, &channels, static_cast<int>(args.size()), args.data()) != 0) {
    saved->restore();
    std::fprintf(stderr, "KavrelDJ: the UI application failed to start\n");
    return 2;
  }
  window.show();
  const int code = QApplication::exec();
  app_shutdown();
  if (!smoke) kavrel::runner::KavrelBleMidiBridge::shared().registerOn(nullptr);
  saved->restore();
  // The UI library stays mapped until exit: Qt may still hold its meta-objects.
  return code;
}
