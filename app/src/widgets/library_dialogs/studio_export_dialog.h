#pragma once
// The studio export dialog: a sidebar of the nine export targets by section, the chosen target's
// options, a summary of the project, the export's status while one runs or has a status, Cancel,
// and the start plate. It collects the choice into one StudioExportSpec and hands it to the
// studio's export port without waiting; everything about the export itself is the port's. Its
// choices live only while it is open: every opening starts from the opening values. It lies over
// the window on a black barrier at 72 %, the booth in sight behind it (see KModalDialog).

#include <QFuture>

#include "design/k_modal_dialog.h"
#include "widgets/library_dialogs/studio_export_spec.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets::library_dialogs {

class StudioExportDialog final : public design::KModalDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 740;
  static constexpr int kMaxHeight = 540;
  static constexpr int kEdge = 20;
  static constexpr int kSidebarWidth = 204;

  using QDialog::show;
  // Opens the dialog over `context`'s window on the controller's export port (or `port`); the
  // future finishes when it has closed.
  static QFuture<void> show(QWidget* context, app::KavrelController& controller);
  static QFuture<void> show(QWidget* context, app::KavrelController& controller, StudioExportPort& port);

  StudioExportDialog(app::KavrelController& controller, StudioExportPort& port, QWidget* parent = nullptr);

  // The request the start plate would send now.
  StudioExportSpec spec() const;
  // The description shown under the title of a target.
  static QString description(StudioExportTarget target);

 private:
  void rebuild();
  void choose(const std::function<void(StudioExportSpec&)>& change);
  QWidget* buildSidebar(QWidget* parent);
  QWidget* buildOptions(QWidget* parent);
  QWidget* buildStatus(QWidget* parent);

  app::KavrelController& controller_;
  StudioExportPort& port_;
  StudioExportSpec state_;
  QWidget* content_ = nullptr;
};

}  // namespace kavrel::widgets::library_dialogs
