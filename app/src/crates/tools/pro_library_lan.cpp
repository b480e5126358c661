// The live tracklist server of the library tools: started and stopped from the library and history
// page, serving the controller's tempo, decks, crates and play history.
#include <QNetworkInterface>
#include <QStringList>

#include <chrono>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/lan_tracklist_server.h"
#include "crates/tools/pro_library_edit_service.h"

namespace kavrel::app {

namespace {

// The IPv4 addresses of the running, non-loopback interfaces: where other devices on the
// network reach this computer.
QStringList lanAddresses() {
  // Interfaces must be both up and running, so an enabled adapter without a connection is skipped.
  // A computer with several networks gives several addresses, and one without a network gives an
  // empty list.
  QStringList out;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries())
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback()) out << entry.ip().toString();
  }
  return out;
}

}  // namespace

// Builds a fresh snapshot by value on each call, so the server needs no access to the controller.
// An empty deck shows as an empty title.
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

// The pointer alone is not enough: a server object can exist without listening.
bool ProLibraryEditService::lanServerRunning() const { return lanServer_ && lanServer_->isListening(); }

void ProLibraryEditService::toggleLanAndLiveTracklistServer() {
  // The pointer decides the direction, not lanServerRunning(). A server that has stopped listening
  // is therefore cleaned up by the first call, and a second one starts anew.
  if (lanServer_) {
    lanServer_->close();
    // Deleted later, from the event loop, while the pointer is cleared now so that the next call
    // can start a new server.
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
    // The server was never stored in lanServer_, so nothing else refers to it and the next call
    // tries again.
    delete server;
    lanServerStatus = QStringLiteral("Unavailable (") + error + QLatin1Char(')');
    emit changed();
    return;
  }
  lanServer_ = server;
  lanServerPort = server->port();
  // Reachable on this computer as localhost either way; the addresses for other devices are
  // `lanServerNetworkAddresses`.
  lanServerStatus = QStringLiteral("Live on http://localhost:%1/").arg(*lanServerPort);
  emit changed();
}

QStringList ProLibraryEditService::lanServerNetworkAddresses() const {
  QStringList out;
  // There are no addresses to offer when the server listens on localhost alone.
  if (!lanServerRunning() || !lanAllInterfaces_ || !lanServerPort) return out;
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Listing the interfaces is repeated at most every five seconds, however often this is called. A
  // negative time marks the list as never read or out of date. The steady clock keeps the interval
  // right when the system time changes.
  if (lanAddressesReadMs_ < 0 || nowMs - lanAddressesReadMs_ >= 5000) {
    lanAddresses_ = lanAddresses();
    lanAddressesReadMs_ = nowMs;
  }
  for (const QString& ip : lanAddresses_) out << QStringLiteral("http://%1:%2/").arg(ip).arg(*lanServerPort);
  return out;
}

void ProLibraryEditService::setLanServerOnAllInterfaces(bool on) {
  if (on == lanAllInterfaces_) return;
  lanAllInterfaces_ = on;
  // Forces a new read of the addresses instead of waiting for the five seconds to pass.
  lanAddressesReadMs_ = -1;
  if (lanServer_) {
    // The listening address is chosen at start, so a running server has to be restarted: the first
    // call stops it and the second starts it with the new setting. Both emit changed(). A stopped
    // server stays stopped and just keeps the setting for later.
    toggleLanAndLiveTracklistServer();
    toggleLanAndLiveTracklistServer();
    return;
  }
  emit changed();
}

}  // namespace kavrel::app
