#pragma once
// The booth assistant's side pane: the assistance mode switcher and, outside manual mode, the
// booth radar card, the steer controls, the transition lab card and the suggestion lanes. The
// pane is the one place that asks the co-pilot for its radar and its suggestions: both are
// computed on every build. Builds follow a derived record of the controller and the mixer (so a
// playing deck costs at most one build per 2 s) merged with the co-pilot, catalog and studio
// notifications. A build keeps every card whose contents are unchanged and makes only the
// others, so a notification that changes nothing shown costs no widget.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "copilot/copilot_types.h"
#include "state/value_notifier.h"

class QLineEdit;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
class AssistanceCoPilotService;
}  // namespace kavrel::app

namespace kavrel::design {
class KeyedColumn;
}

namespace kavrel::widgets {

// What the pane rebuilds for: two records differ exactly when the pane must rebuild.
struct CoPilotPanelDeckRecord {
  QString trackId;
  bool playing = false;
  long tempoStep = 0;
  QString key;
  int keyShift = 0;
  bool loop = false;
  bool vocalsAudible = false;
  bool faderOpen = false;
  bool lowPresent = false;
  long positionStep = -1;
  bool operator==(const CoPilotPanelDeckRecord&) const = default;
};

struct CoPilotPanelRecord {
  bool daylight = false;
  bool autoDjOn = false;
  int transitionStyle = 0;
  int aiActionLevel = 0;
  std::size_t librarySize = 0;
  QString firstTrackId;
  QString lastTrackId;
  long crossfaderStep = 0;
  CoPilotPanelDeckRecord a;
  CoPilotPanelDeckRecord b;
  bool operator==(const CoPilotPanelRecord&) const = default;

  static CoPilotPanelRecord of(app::KavrelController& controller);
};

class SemiAssistCoPilotPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPaneWidth = 344;

  explicit SemiAssistCoPilotPanel(app::KavrelController& controller, QWidget* parent = nullptr);
  ~SemiAssistCoPilotPanel() override;

  // Another controller: the record is selected anew; the typed prompt stays.
  void setController(app::KavrelController& controller);
  app::KavrelController& controller() { return *controller_; }

  // Builds done so far (the first one included), the cards and rows they made (a card kept from
  // the build before is not made again) and the record the selector holds.
  int buildCount() const { return builds_; }
  int madeCount() const;
  CoPilotPanelRecord record() const { return selector_->value(); }
  QLineEdit* promptField() const { return prompt_; }
  // Builds now when a build is pending (the pane otherwise builds on the next event-loop turn).
  void flushBuild();

 private:
  void attach();
  void scheduleBuild();
  void build();
  QWidget* buildModeSwitcher(app::AssistanceCoPilotService& copilot, bool daylight, QWidget* parent);
  QWidget* buildManualPlaceholder(bool daylight, QWidget* parent);
  void fillAssistList(app::AssistanceCoPilotService& copilot, const app::BoothRadarSnapshot& radar,
                      const app::CoPilotSuggestions& suggestions, bool daylight);
  // The prompt field back under the pane, out of the rows about to go.
  void parkPrompt();

  app::KavrelController* controller_ = nullptr;
  std::unique_ptr<app::SelectedValue<CoPilotPanelRecord>> selector_;
  std::vector<QMetaObject::Connection> serviceConnections_;
  QLineEdit* prompt_ = nullptr;  // made once; kept across builds and controllers
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
  // The switcher and the body below it; the assist list's rows (while it is shown).
  std::unique_ptr<design::KeyedColumn> column_;
  std::unique_ptr<design::KeyedColumn> assist_;
  int madeBefore_ = 0;
  bool pending_ = false;
  int builds_ = 0;
};

// The stateless cards, made by the pane on each build (public so they can be shown on their own).
QWidget* makeBoothRadarCard(app::KavrelController& controller, const app::BoothRadarSnapshot& radar,
                            app::AssistanceCoPilotService& copilot, bool daylight, QWidget* parent);
QWidget* makeSteerControls(app::AssistanceCoPilotService& copilot, QLineEdit* prompt, bool daylight, QWidget* parent);
QWidget* makeSuggestionCard(const app::CoPilotSuggestion& suggestion, app::KavrelController& controller,
                            app::AssistanceCoPilotService& copilot, bool daylight, QWidget* parent);
QWidget* makeTransitionLabCard(app::KavrelController& controller, bool daylight, QWidget* parent);

// The drop time JUMP DROP jumps to: the first section labelled with DROP, else 40 % of the deck.
double jumpDropTimeS(const app::KavrelController& controller, app::KavrelDeckId deck);

}  // namespace kavrel::widgets
