#pragma once
// The page of a studio section: the groove view for the studio, the remix lab, the vocal booth,
// the booth settings, and the library pane for the sections no page of their own draws (perform,
// library, AI wing). Given a section it shows that one; given none it follows the controller's
// active section and swaps its page when that changes.

#include <QWidget>

#include <optional>

#include "controller/controller_state.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class StudioSectionRouter : public QWidget {
  Q_OBJECT
 public:
  StudioSectionRouter(app::KavrelController& controller, std::optional<app::KavrelStudioSection> section,
                      QWidget* parent = nullptr);
  // The section the page shows.
  app::KavrelStudioSection shownSection() const { return shown_; }
  QWidget* page() const { return page_; }

  // The page built for `section` (the library pane for sections without a page of their own).
  static QWidget* buildPage(app::KavrelController& controller, app::KavrelStudioSection section, QWidget* parent);

 private slots:
  void follow();

 private:
  void showSection(app::KavrelStudioSection section);
  app::KavrelController& controller_;
  std::optional<app::KavrelStudioSection> fixed_;
  app::KavrelStudioSection shown_ = app::KavrelStudioSection::perform;
  QWidget* page_ = nullptr;
};

}  // namespace kavrel::widgets
