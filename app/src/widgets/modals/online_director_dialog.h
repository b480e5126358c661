#pragma once
// The AI set director's decisions as a log, over the whole workspace while the controller's
// director dialog flag is set: the switch between the online director (hybrid lookahead) and the
// offline set director, a fresh lookahead on request, and the log newest first in a list that
// lays out only the rows in view. Everything is read again on each controller notification.

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "controller/controller_state.h"
#include "widgets/modals/modal_kit.h"

class QListView;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// The log entries as list rows (the display text is time, source and message).
class DirectorLogModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { timeRole = Qt::UserRole + 1, sourceRole, messageRole };
  using QAbstractListModel::QAbstractListModel;
  // At most `limit` of them, in their order; the model resets only for a different list.
  void setEntries(const std::vector<app::KavrelDirectorLogEntry>& entries, std::size_t limit);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<app::KavrelDirectorLogEntry> entries_;
};

class OnlineDirectorDialog : public ModalLayer {
  Q_OBJECT
 public:
  static constexpr int kPanelMaxWidth = 640;
  static constexpr int kPanelMaxHeight = 540;
  static constexpr double kScrim = 0.65;
  static constexpr std::size_t kListedEntries = 80;

  explicit OnlineDirectorDialog(app::KavrelController& controller, QWidget* parent = nullptr);
  const DirectorLogModel& model() const { return *model_; }

 public slots:
  void rebuild();

 private:
  app::KavrelController& controller_;
  DirectorLogModel* model_ = nullptr;
  QListView* list_ = nullptr;
};

}  // namespace kavrel::widgets
