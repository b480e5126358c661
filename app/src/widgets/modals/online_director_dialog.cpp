/*
 * Shows the director's activity log in a modal layer, with a chip that toggles the online director
 * and a key that requests a refresh. Each change signal from the controller runs rebuild, which
 * makes the head and control rows anew, while the list, its model and its delegate live as long as
 * the dialog. The model holds its own copy of the first log entries and resets only when they
 * differ. The delegate measures and paints rows through one layout function, so a wrapped message
 * gets the height it is drawn with.
 */
#include "widgets/modals/online_director_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/set_architect/architect_kit.h"

namespace kavrel::widgets {

namespace {

// One log row: the time in the accent, the source as a small amber tag, and the message wrapped.
class DirectorLogDelegate final : public QStyledItemDelegate {
 public:
  DirectorLogDelegate(const SteeringLook& look, QObject* parent) : QStyledItemDelegate(parent), look_(look) {}
  // Stores a copy and repaints nothing itself; rebuild lays the list out again when it has rows.
  void setLook(const SteeringLook& look) { look_ = look; }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Parts parts = layout(option.rect.width(), index);
    p->save();
    // The part rectangles are relative to the row's corner, so the painter moves there. The save
    // and restore pair keeps this shift, the pens and the fonts out of the next row.
    p->translate(option.rect.topLeft());
    p->setFont(timeFont());
    p->setPen(look_.accent);
    p->drawText(parts.time, Qt::AlignLeft | Qt::AlignTop, index.data(DirectorLogModel::timeRole).toString());
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(modalAlpha(look_.amber, 0.14));
    p->drawRoundedRect(parts.tag, 4, 4);
    p->setFont(tagFont());
    p->setPen(look_.amber);
    p->drawText(parts.tag, Qt::AlignCenter, index.data(DirectorLogModel::sourceRole).toString());
    p->setFont(messageFont());
    p->setPen(look_.c.text);
    p->drawText(parts.message, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, index.data(DirectorLogModel::messageRole).toString());
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Widths below 320, including an empty rectangle, are measured as 320.
    const int width = std::max(option.rect.width(), 320);
    const Parts parts = layout(width, index);
    // The lower of message and tag sets the height, so an empty message still leaves room for the
    // tag. A message ending at 34 and a tag ending at 20 give 34 + 8 = 42.
    return {width, static_cast<int>(std::max(parts.message.bottom(), parts.tag.bottom())) + 8};
  }

 private:
  struct Parts {
    QRectF time, tag, message;
  };
  static QFont timeFont() { return modalMonoFont(10.5, 600); }
  static QFont tagFont() { return navSansFont(9.5, 700); }
  static QFont messageFont() { return navSansFont(11.5, 500); }
  Parts layout(int width, const QModelIndex& index) const {
    Parts parts;
    const QFontMetricsF timeMetrics(timeFont());
    // Measured on a sample rather than on the row's own time, so the tags start at the same x in
    // every row.
    parts.time = QRectF(4, 4, timeMetrics.horizontalAdvance(QStringLiteral("00:00:00")) + 2, timeMetrics.height());
    const QFontMetricsF tagMetrics(tagFont());
    const double tagWidth = tagMetrics.horizontalAdvance(index.data(DirectorLogModel::sourceRole).toString()) + 12;
    parts.tag = QRectF(parts.time.right() + 8, 4, tagWidth, tagMetrics.height() + 4);
    // The message takes what the time and tag leave. If the tag ends at 130 in a row 452 wide, the
    // message starts at 138 and is 452 - 138 - 4 = 310 wide; a long source can't push it below 40.
    const double left = parts.tag.right() + 8;
    // The height of 10000 is only headroom, so that wrapping is limited by the width alone.
    const QRectF box(left, 4, std::max(40.0, width - left - 4), 10000);
    const QRectF used = QFontMetricsF(messageFont())
                            .boundingRect(box, Qt::TextWordWrap, index.data(DirectorLogModel::messageRole).toString());
    // Only the height comes from the measurement. Keeping the full box width makes paint wrap at
    // the same places as the measurement did.
    parts.message = QRectF(left, 4, box.width(), used.height());
    return parts;
  }
  SteeringLook look_;
};

}  // namespace

// ---- DirectorLogModel ----

void DirectorLogModel::setEntries(const std::vector<app::KavrelDirectorLogEntry>& entries, std::size_t limit) {
  const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(limit, entries.size()));
  // This form of std::equal also compares the lengths. Rebuild runs on every controller change,
  // and without this check each one would reset the view even when the log stayed the same.
  if (std::equal(entries.begin(), end, entries_.begin(), entries_.end())) return;
  beginResetModel();
  entries_.assign(entries.begin(), end);
  endResetModel();
}

int DirectorLogModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant DirectorLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::KavrelDirectorLogEntry& e = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case timeRole: return e.timeText;
    case sourceRole: return e.source;
    case messageRole: return e.text;
    // The delegate paints from the three separate roles; this joined line serves whatever reads
    // the model through the standard role.
    case Qt::DisplayRole: return e.timeText + QLatin1Char(' ') + e.source + QLatin1Char(' ') + e.text;
    default: return {};
  }
}

// ---- OnlineDirectorDialog ----

OnlineDirectorDialog::OnlineDirectorDialog(app::KavrelController& controller, QWidget* parent)
    : ModalLayer(QStringLiteral("online_director_dialog"), kPanelMaxWidth, kPanelMaxHeight, parent), controller_(controller) {
  setScrimOpacity(kScrim);
  model_ = new DirectorLogModel(this);
  list_ = new QListView(content());
  list_->setObjectName(QStringLiteral("online_director_log_list"));
  list_->setModel(model_);
  // setItemDelegate takes no ownership, so the list is made the delegate's parent and frees it.
  list_->setItemDelegate(new DirectorLogDelegate(SteeringLook::of(controller_), list_));
  // Wrapped messages give rows different heights; uniform sizes would apply one row's height to
  // all.
  list_->setUniformItemSizes(false);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWordWrap(true);
  list_->hide();
  connect(&controller_, &app::KavrelController::changed, this, &OnlineDirectorDialog::rebuild);
  // The signal reports only later changes, so the first content is built by hand.
  rebuild();
}

void OnlineDirectorDialog::rebuild() {
  const SteeringLook look = SteeringLook::of(controller_);
  setPanelLook(look.c.panel, modalAlpha(look.accent, 0.55), 1.2);
  static_cast<DirectorLogDelegate*>(list_->itemDelegate())->setLook(look);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  QVBoxLayout* v = contentLayout();
  // Hidden first, because with an empty log the list is not put back into the layout and would
  // otherwise stay visible over the text.
  list_->hide();
  // The list is used again below, so it is passed as the widget to keep while the rest of the
  // layout is cleared.
  clearSteeringLayout(v, {list_});
  QWidget* host = content();

  auto* head = new QHBoxLayout;
  head->addWidget(steeringText(host, {}, QStringLiteral("◎"), look.accent, navSansFont(15, 700), false));
  head->addWidget(steeringText(host, QStringLiteral("online_director_title"), QStringLiteral("AI Set Director · Activity Log"),
                               look.c.text, modalDisplayFont(15)),
                  1);
  head->addWidget(steeringCloseKey(host, QStringLiteral("online_director_close_btn"), look,
                                   [this] { controller_.closeOnlineDirectorDialog(); }));
  v->addLayout(head);

  const bool on = controller_.state().onlineDirectorOn;
  auto* row = new QHBoxLayout;
  // The chip's text names the current mode, not the one a press would switch to.
  row->addWidget(steeringChip(host, QStringLiteral("online_director_toggle_chip"),
                              on ? QStringLiteral("Online Director Active") : QStringLiteral("Offline SetDirector"), on, look,
                              [this] { controller_.toggleOnlineDirector(); }));
  row->addStretch(1);
  row->addWidget(steeringButton(host, QStringLiteral("online_director_refresh_btn"), QStringLiteral("⟳ Refresh Lookahead"), true, look,
                                [this] { controller_.requestOnlineDirectorRefresh(); }));
  v->addLayout(row);

  // Filled before the branch below, which picks the list or the hint by the row count.
  model_->setEntries(controller_.directorActivityLog(), kListedEntries);
  if (model_->rowCount() == 0) {
    QLabel* empty = steeringText(host, QStringLiteral("online_director_empty_text"),
                                 QStringLiteral("No director decisions logged yet — start or plan an AI DJ set."), look.c.secondary,
                                 navSansFont(12));
    empty->setAlignment(Qt::AlignCenter);
    v->addWidget(empty, 1);
  } else {
    v->addWidget(list_, 1);
    list_->show();
    // The model may have skipped its reset, so the row layout is forced here to measure and draw
    // with the current look and width.
    list_->doItemsLayout();
  }
}

}  // namespace kavrel::widgets
