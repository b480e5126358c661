// The live tracklist server of the library tools: started and stopped from the library and history
// page, serving the controller's tempo, decks, crates and play history.
#include <QNetworkInterface>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/lan_tracklist_server.h"
#include "crates/tools/pro_library_edit_service.h"

namespace kavrel::app {

namespace {

// The first IPv4 address of a running, non-loopback interface; "localhost" without one.
QString lanAddressText() {
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries())
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback()) return entry.ip().toString();
  }
  return QStringLiteral("localhost");
}

}  // namespace

LanTracklistView ProLibraryEditService::lanTracklistView() const {
  LanTracklistView view;
  view.masterBpm = controller_.state().masterBpm;
  view.trackCount = qint64(controller_.catalog().crateTracks().size());
  view.crates = CrateCuratorService::of(controller_).crates();
  const auto title = [this](KavrelDeckId id) {
    const KavrelDeckState& d = controller_.deck(id);
    return d.track ? d.track->title : QString();
  };
  view.deckA = title(KavrelDeckId::a);
  view.deckB = title(KavrelDeckId::b);
  view.history = history_;
  return view;
}

bool ProLibraryEditService::lanServerRunning() const { return lanServer_ && lanServer_->isListening(); }

void ProLibraryEditService::toggleLanAndLiveTracklistServer() {
  if (lanServer_) {
    lanServer_->close();
    lanServer_->deleteLater();
    lanServer_ = nullptr;
    lanServerPort.reset();
    lanServerStatus = QStringLiteral("Offline");
    emit changed();
    return;
  }
  auto* server = new LanTracklistServer([this] { return lanTracklistView(); }, this);
  QString error;
  const QHostAddress address = lanAllInterfaces_ ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::LocalHost);
  if (!server->listen(address, &error)) {
    delete server;
    lanServerStatus = QStringLiteral("Unavailable (") + error + QLatin1Char(')');
    emit changed();
    return;
  }
  lanServer_ = server;
  lanServerPort = server->port();
  const QString host = lanAllInterfaces_ ? lanAddressText() : QStringLiteral("localhost");
  lanServerStatus = QStringLiteral("Live on http://%1:%2/").arg(host).arg(*lanServerPort);
  emit changed();
}

void ProLibraryEditService::setLanServerOnAllInterfaces(bool on) {
  if (on == lanAllInterfaces_) return;
  lanAllInterfaces_ = on;
  if (lanServer_) {
    toggleLanAndLiveTracklistServer();
    toggleLanAndLiveTracklistServer();
    return;
  }
  emit changed();
}

}  // namespace kavrel::app
