// A stand-in for the UI application, loaded by the real runner in place of libkavrel_app.so. It
// reports which method channels the runner registered and drives the Bluetooth LE MIDI channel
// through a fixed sequence of calls, one line on standard output per observation, then ends the
// event loop. With KAVREL_PROBE_WINDOW set it reports the main window instead: once the window is
// on screen, the X server's geometry of it (read by xdotool), then it ends the event loop.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <memory>

#include "shell/method_channel.h"

namespace {

using kavrel::app::KavrelChannels;
using kavrel::app::KavrelMethodResult;

void probeLine(const QString& label, const QVariant& value) {
  QByteArray text;
  if (value.typeId() == QMetaType::QVariantMap)
    text = QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact);
  else
    text = QJsonDocument(QJsonObject::fromVariantMap({{"v", value}})).toJson(QJsonDocument::Compact);
  std::printf("%s %s\n", label.toUtf8().constData(), text.constData());
  std::fflush(stdout);
}

QVariantMap probeResult(const KavrelMethodResult& r) {
  switch (r.kind) {
    case KavrelMethodResult::Kind::success: return {{"kind", "success"}, {"value", r.value}};
    case KavrelMethodResult::Kind::error: return {{"kind", "error"}, {"code", r.errorCode}, {"message", r.errorMessage}};
    case KavrelMethodResult::Kind::notImplemented: break;
  }
  return {{"kind", "notImplemented"}};
}

// Calls `methods` on `channel` one after the other, then runs `done`.
void probeCalls(KavrelChannels* channels, const QString& channel, QStringList methods, std::function<void()> done) {
  if (methods.isEmpty()) {
    done();
    return;
  }
  const QString method = methods.takeFirst();
  channels->invoke(channel, method, {}, [=](KavrelMethodResult r) {
    probeLine(QStringLiteral("reply ") + method, probeResult(r));
    probeCalls(channels, channel, methods, done);
  });
}

// Waits for `window` to be exposed, prints "xgeometry" and xdotool's shell-form lines of its
// geometry (X=, Y=, WIDTH=, HEIGHT=, ...), then ends the event loop.
void probeWindow(QWidget* window) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, window] {
    if (window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) return;
    poll->deleteLater();
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                              QString::number(window->winId())});
    const bool done = xdotool.waitForFinished(30000);
    std::printf("xgeometry %s\n%s", done ? "read" : "failed", xdotool.readAllStandardOutput().constData());
    std::fflush(stdout);
    QCoreApplication::exit(done && xdotool.exitCode() == 0 ? 0 : 1);
  });
  poll->start(20);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kavrel_app_main(void* mainWindow, void* rawChannels, int argc, char** argv) noexcept {
  if (qEnvironmentVariableIsSet("KAVREL_PROBE_WINDOW")) {
    probeWindow(static_cast<QWidget*>(mainWindow));
    return 0;
  }
  auto* channels = static_cast<KavrelChannels*>(rawChannels);
  const QString smoke = QString::fromLatin1(kavrel::app::kKavrelSmokeChannel);
  const QString ble = QString::fromLatin1(kavrel::app::kKavrelBleMidiChannel);
  std::printf("channels smoke=%d ble=%d\n", channels->hasHandler(smoke) ? 1 : 0, channels->hasHandler(ble) ? 1 : 0);
  std::fflush(stdout);
  bool smokeMode = false;
  for (int i = 0; i < argc; ++i) smokeMode = smokeMode || std::strcmp(argv[i], "--smoke-exit") == 0;
  auto finish = [] { QTimer::singleShot(300, [] { QCoreApplication::exit(0); }); };
  if (smokeMode) {
    // Calls on the channel that is not there find no handler.
    probeCalls(channels, smoke, {QStringLiteral("ready")},
               [=] { probeCalls(channels, ble, {QStringLiteral("isSupported")}, finish); });
    return 0;
  }
  channels->setUiHandler(ble, [](const QString& method, const QVariant& args, kavrel::app::KavrelMethodReply reply) {
    probeLine(QStringLiteral("ui ") + method, args);
    reply(KavrelMethodResult::success());
  });
  probeCalls(channels, ble,
             {QStringLiteral("isSupported"), QStringLiteral("state"), QStringLiteral("startScan"),
              QStringLiteral("openSystemBluetoothMidi"), QStringLiteral("noSuchMethod")},
             [=] { probeCalls(channels, smoke, {QStringLiteral("ready")}, finish); });
  return 0;
}

extern "C" __attribute__((visibility("default"))) void kavrel_app_shutdown() noexcept {}
