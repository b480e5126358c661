#pragma once
// The full-window explanation shown when the audio engine cannot be used, and the quiet surface
// shown while a restart asked for by Try again is starting.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "state/engine_status.h"

class QLabel;
class QVBoxLayout;

namespace kavrel::design {
class KLabel;
}

namespace kavrel::app {

enum class EngineUnavailableForm { missing, mismatch, noOutput, telemetryLost };

struct EngineUnavailableCopy {
  QString headline;
  QString explanation;
  bool retry = false;
  static EngineUnavailableCopy of(EngineUnavailableForm form);
};

EngineUnavailableForm engineUnavailableForm(const EngineStatus& status, bool timedOut);
// The technical detail lines of a status, unredacted.
QStringList engineDetailLines(const EngineStatus& status, bool timedOut);
// `text` with each occurrence of the home folder (followed by a separator or the end of the
// text) replaced by "~"; case is ignored for a Windows-like home.
QString redactHome(const QString& text, const std::optional<QString>& home);
// HOME, else USERPROFILE; none when neither is set.
std::optional<QString> platformHome();

class EngineUnavailableScreen : public QWidget {
  Q_OBJECT
 public:
  struct Action {
    QString label;
    std::function<void()> run;
    bool primary = false;
  };

  EngineUnavailableScreen(EngineStatus status, bool timedOut, std::function<void()> tryAgain,
                          std::function<void()> quit, QWidget* parent = nullptr);

  EngineUnavailableForm form() const { return engineUnavailableForm(status_, timedOut_); }
  QStringList details() const;
  std::vector<Action> actions() const;
  // The report [headline, "", details…] on the clipboard as plain text.
  void copyDetails() const;
  // A new status of the same kind and form (the lost-poll count rising, another start
  // status): the texts change in place; the details flag and every button stay.
  void setStatus(EngineStatus status, bool timedOut);
  bool detailsShown() const { return detailsShown_; }
  void setDetailsShown(bool shown);
  bool isNarrow() const { return width() < 600; }
  const EngineStatus& status() const { return status_; }
  bool timedOut() const { return timedOut_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void rebuild();

  EngineStatus status_;
  bool timedOut_;
  std::function<void()> tryAgain_;
  std::function<void()> quit_;
  bool detailsShown_ = false;
  bool builtNarrow_ = false;
  QVBoxLayout* outer_ = nullptr;
  QWidget* content_ = nullptr;
  design::KLabel* shortLabel_ = nullptr;
  QList<QLabel*> detailLines_;
};

class EngineStartSurface : public QWidget {
  Q_OBJECT
 public:
  explicit EngineStartSurface(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace kavrel::app
