/*
 * Bridges the controller's abstract co-pilot port to the concrete service. Calls arrive through
 * the CoPilotPort overrides, and the adapter holds nothing but a reference to the service. The
 * forward declaration is enough here, so including this header does not pull in the service's
 * definition.
 */
#pragma once
// The controller's co-pilot port served by the co-pilot service.

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class AssistanceCoPilotService;

class AssistanceCoPilotPort final : public CoPilotPort {
 public:
  explicit AssistanceCoPilotPort(AssistanceCoPilotService& service) : service_(service) {}

  void armPreTrigger(PreTriggerBoundary boundary, KavrelDeckId deck, const QString& label, PreTriggerKind kind,
                     const PreTriggerOptions& options) override;
  void queueSectionChain(KavrelDeckId deck, const QString& label, double startS) override;
  void processQuantizedBoundaryTick(KavrelDeckId deck, int barIndex) override;
  void clearDeckPreTriggersOnTrackSwap(KavrelDeckId deck) override;
  void stepFrame() override;
  std::optional<KavrelDeckId> resolveOnAirDeck() override;
  std::optional<QString> audibleKeyForDeck(KavrelDeckId deck) override;
  void syncAssistanceMode(bool autoDjOn) override;
  AssistanceMode assistanceMode() override;
  void setAssistanceMode(AssistanceMode mode) override;

 private:
  // Not owned: the service must outlive this port.
  AssistanceCoPilotService& service_;
};

}  // namespace kavrel::app
