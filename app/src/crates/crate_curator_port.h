#pragma once
// The controller's crates port served by the crate service of that controller.

#include <memory>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class CrateCuratorService;

class CrateCuratorPort final : public CratesPort {
 public:
  explicit CrateCuratorPort(CrateCuratorService& service) : service_(service) {}
  // Builds the port over the controller's service (the service is made, and its file read, now).
  static CratesFactory factory();

  std::optional<QString> activeCrateId() const override;
  int changeCounter() const override;
  std::vector<KavrelTrack> tracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) override;
  std::shared_ptr<void> onChanged(std::function<void()> listener) override;
  void flushPendingSave() override;
  std::optional<SaveFailure> lastSaveFailure() const override;
  SharedTrackList aiSetCandidatePool(const SharedTrackList& pool) override;
  std::optional<QString> aiSetScopeLabel() const override;
  int aiSetScopeRevision() const override;

 private:
  CrateCuratorService& service_;
};

}  // namespace kavrel::app
