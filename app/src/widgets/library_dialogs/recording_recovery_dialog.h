#pragma once
// The recovery of recordings an earlier run left unfinished: one row per pending recording of the
// controller's diagnostics service with RECOVER (finalise into a playable file) and DISMISS, and a
// close button that lowers the prompt. It keeps no state of its own and rebuilds whenever the
// service notifies. The layer puts it over the whole window on black at 55 %; Escape is not its.

#include <QString>
#include <QWidget>

#include <cstdint>

namespace kavrel::app {
class DiagnosticsSnapshotService;
class KavrelController;
}  // namespace kavrel::app

namespace kavrel::widgets::library_dialogs {

class RecordingRecoveryDialog final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 480;

  RecordingRecoveryDialog(app::KavrelController& controller, QWidget* parent = nullptr);

  // The file name of an audio path: the text after its last "/" (all of it without one).
  static QString displayName(const QString& audioPath);
  // "0 KB", "N KB" (to the nearest, halves up) below 1 MiB, else "N.N MB".
  static QString sizeText(std::int64_t bytes);
  // "FORMAT · mm:ss · size".
  static QString readout(const QString& format, double durationS, std::int64_t bytes);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  app::KavrelController& controller_;
  app::DiagnosticsSnapshotService& diagnostics_;
  QWidget* content_ = nullptr;
};

// The full-window layer with the dialog centred on it.
QWidget* makeRecordingRecoveryLayer(app::KavrelController& controller, QWidget* parent);

}  // namespace kavrel::widgets::library_dialogs
