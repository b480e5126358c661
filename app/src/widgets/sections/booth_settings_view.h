#pragma once
// The booth settings page: audio output routing, the club maximizer and the two virtual-vinyl
// options, the Link clock chip, the AI level actions matrix, the pro DJ suite tabs, the tool
// buttons (club USB, MIDI learn, getting-started wizard, theme, sign-out) and the diagnostics card.

#include <QWidget>

#include <array>

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DeckKey;
class SectionPanel;
class SectionText;
class WorkspaceServicesPort;

class BoothSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit BoothSettingsView(app::KavrelController& controller, QWidget* parent = nullptr);

 private slots:
  void refresh();
  void refreshDiagnostics();

 private:
  app::KavrelController& controller_;
  WorkspaceServicesPort& services_;
  SectionText* title_ = nullptr;
  SectionText* version_ = nullptr;
  std::array<DeckKey*, 3> routings_{};
  SectionPanel* mastering_ = nullptr;
  std::array<DeckKey*, 4> masteringChips_{};
  SectionPanel* suite_ = nullptr;
  SectionText* suiteHeading_ = nullptr;
  std::array<DeckKey*, 8> suiteKeys_{};
  std::array<DeckKey*, 4> tools_{};
  DeckKey* signOut_ = nullptr;
  SectionPanel* diagnostics_ = nullptr;
  SectionText* speedWatch_ = nullptr;
  DeckKey* snapshot_ = nullptr;
  SectionText* saved_ = nullptr;
};

}  // namespace kavrel::widgets
