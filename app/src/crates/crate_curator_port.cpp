/*
 * Forwards the controller's crate questions to the one crate service that belongs to that
 * controller. The port holds a bare reference and no state of its own, so it must not be used
 * after the service is gone.
 */
#include "crates/crate_curator_port.h"

#include "crates/crate_curator_service.h"

namespace kavrel::app {

CratesFactory CrateCuratorPort::factory() {
  return [](KavrelController& controller) -> std::shared_ptr<CratesPort> {
    return std::make_shared<CrateCuratorPort>(CrateCuratorService::of(controller));
  };
}

std::optional<QString> CrateCuratorPort::activeCrateId() const { return service_.activeCrateId(); }

int CrateCuratorPort::changeCounter() const { return int(service_.version()); }

std::vector<KavrelTrack> CrateCuratorPort::tracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) {
  return service_.tracksInCrate(crateId, tracks);
}

std::shared_ptr<void> CrateCuratorPort::onChanged(std::function<void()> listener) {
  // The connection lives on the heap because the token's deleter shares it and needs it for the
  // disconnect. A caller that discards the token unsubscribes at once.
  auto connection = std::make_shared<QMetaObject::Connection>(
      QObject::connect(&service_, &CrateCuratorService::changed, &service_, std::move(listener)));
  // Dropping the token ends the subscription (a service already gone has dropped it itself).
  return std::shared_ptr<void>(connection.get(), [connection](void*) { QObject::disconnect(*connection); });
}

void CrateCuratorPort::flushPendingSave() { service_.flushPendingSave(); }

std::optional<SaveFailure> CrateCuratorPort::lastSaveFailure() const { return service_.lastSaveFailure(); }

SharedTrackList CrateCuratorPort::aiSetCandidatePool(const SharedTrackList& pool) {
  // A named empty list makes both branches of the conditional lvalues, so a present pool is passed
  // by reference and not copied.
  static const std::vector<KavrelTrack> none;
  const AiSetCandidatePool resolved = service_.resolveAiSetCandidatePool(pool ? *pool : none);
  // Without a scope the caller gets its own pointer back, null included.
  if (resolved.isUnscoped()) return pool;
  return resolved.shared();
}

std::optional<QString> CrateCuratorPort::aiSetScopeLabel() const {
  if (!service_.hasAiSetCrateScope()) return std::nullopt;
  return service_.activeScopeSummaryLabel();
}

int CrateCuratorPort::aiSetScopeRevision() const { return int(service_.scopeVersion()); }

}  // namespace kavrel::app
