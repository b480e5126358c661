/*
 * Shows a panel of interrupted recordings, one row per pending entry, each with a button to
 * finalize it and one to dismiss it. The diagnostics service owns the list; the panel stores no
 * copy and rebuilds its whole content whenever the service signals a change. Buttons only call the
 * service, so a row goes away through a later rebuild and not through the click itself. A free
 * function at the end wraps the panel in the dimmed layer that positions it.
 */
#include "widgets/library_dialogs/recording_recovery_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "state/format_timestamp.h"
#include "widgets/library_dialogs/dialog_kit.h"

namespace kavrel::widgets::library_dialogs {

namespace {
constexpr std::int64_t kMiB = 1024 * 1024;
}

QString RecordingRecoveryDialog::displayName(const QString& audioPath) {
  // Only forward slashes separate: "/sets/take.wav" gives "take.wav", a path without one comes
  // back whole, and a trailing slash gives an empty name.
  const qsizetype slash = audioPath.lastIndexOf(u'/');
  return slash < 0 ? audioPath : audioPath.mid(slash + 1);
}

QString RecordingRecoveryDialog::sizeText(std::int64_t bytes) {
  if (bytes <= 0) return QStringLiteral("0 KB");
  // Rounds to the nearest KB, so 511 bytes read "0 KB" and 512 read "1 KB". Just under the limit,
  // 1048575 bytes read "1024 KB"; one byte more switches to "1.0 MB".
  if (bytes < kMiB) return QStringLiteral("%1 KB").arg(static_cast<long long>(std::round(double(bytes) / 1024.0)));
  return QStringLiteral("%1 MB").arg(double(bytes) / double(kMiB), 0, 'f', 1);
}

QString RecordingRecoveryDialog::readout(const QString& format, double durationS, std::int64_t bytes) {
  return format + QStringLiteral(" · ") + app::formatTimestamp(durationS) + QStringLiteral(" · ") + sizeText(bytes);
}

RecordingRecoveryDialog::RecordingRecoveryDialog(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), diagnostics_(app::DiagnosticsSnapshotService::of(controller)) {
  setObjectName(QStringLiteral("recording_recovery_dialog"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // With this object as receiver, Qt drops the connection when the panel is destroyed, so a later
  // signal cannot reach a dead panel.
  connect(&diagnostics_, &app::DiagnosticsSnapshotService::changed, this, &RecordingRecoveryDialog::rebuild);
  rebuild();
}

// The width argument is ignored because the constructor fixes the width; the height follows the
// current content alone.
int RecordingRecoveryDialog::heightForWidth(int) const { return layout()->sizeHint().height(); }
QSize RecordingRecoveryDialog::sizeHint() const { return {kWidth, layout()->sizeHint().height()}; }

void RecordingRecoveryDialog::paintEvent(QPaintEvent*) {
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c.border, 1));
  p.setBrush(c.panel);
  // The one-pixel pen is centred on the path, so the half-pixel inset keeps the whole border
  // inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void RecordingRecoveryDialog::rebuild() {
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);
  // Title count and rows come from this one local list, so they agree. An empty list still builds
  // the panel, with "(0)" and no rows; nothing here closes it.
  const std::vector<app::RecoverableRecordingEntry> pending = diagnostics_.pendingRecoveries();
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 16, 20, 18);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->addWidget(makeText(QStringLiteral("⟲"), 16, QFont::Bold, c.accent, body));
  QLabel* title = makeText(QStringLiteral("Recover Interrupted Recordings (%1)").arg(pending.size()), 13, QFont::Bold, c.text, body);
  title->setObjectName(QStringLiteral("recording_recovery_title"));
  header->addWidget(title, 1);
  app::DiagnosticsSnapshotService* d = &diagnostics_;
  header->addWidget(makeTextPlate(QStringLiteral("recording_recovery_close_btn"), QStringLiteral("×"),
                                  QStringLiteral("Close Recording Recovery"), c.muted, false, true,
                                  [d] { d->closeRecoveryDialog(); }, body));
  column->addLayout(header);
  column->addWidget(makeText(QStringLiteral("KavrelDJ found unfinished 5-second recording checkpoints from an earlier "
                                            "session. Finalize to save a playable master file, or dismiss to discard."),
                             10.5, QFont::Normal, c.muted, body, true));

  for (std::size_t i = 0; i < pending.size(); ++i) {
    const app::RecoverableRecordingEntry& e = pending[i];
    auto* row = new QWidget(body);
    // Indexes restart at 0 on each rebuild, so an entry's object name can shift when an earlier
    // one goes. The marker path identifies the recording.
    row->setObjectName(QStringLiteral("recording_recovery_row_%1").arg(i));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Keep size and weight equal to those given to makeText below, so that the name is shortened
    // for the font it is shown in.
    const QFont nameFont = library::sansFont(11, QFont::DemiBold);
    QLabel* name = makeText(library::elided(nameFont, displayName(e.audioPath), 260), 11, QFont::DemiBold, c.text, row);
    name->setObjectName(QStringLiteral("recording_recovery_name_%1").arg(i));
    name->setToolTip(e.audioPath);
    QLabel* readoutLabel = library::makeLabel(readout(e.format, e.durationS, e.bytesWritten), library::monoFont(9),
                                              c.muted, row);
    readoutLabel->setObjectName(QStringLiteral("recording_recovery_readout_%1").arg(i));
    texts->addWidget(name);
    texts->addWidget(readoutLabel);
    line->addLayout(texts, 1);
    // The click handlers run after this method has returned and its list is gone, so they capture
    // a copy of the path, not the entry reference.
    const QString marker = e.markerPath;
    line->addWidget(makeTextPlate(QStringLiteral("recording_recover_finalize_%1").arg(i), QStringLiteral("RECOVER"),
                                  QStringLiteral("Finalize Recording"), c.accent, true, true,
                                  [d, marker] { d->finalizeRecovery(marker); }, row));
    line->addWidget(makeTextPlate(QStringLiteral("recording_recover_dismiss_%1").arg(i), QStringLiteral("DISMISS"),
                                  QStringLiteral("Dismiss Recording"), c.muted, false, true,
                                  [d, marker] { d->dismissRecovery(marker); }, row));
    column->addWidget(row);
  }
  replaceContent(this, content_, body);
  // Must follow the content swap, since the size hint is computed from the layout's current
  // content.
  updateGeometry();
  // The cast yields null under any other parent, and placement is skipped. The constructor's own
  // rebuild already gets here before the factory has called setPanel, so placePanel has to accept
  // a layer without its panel.
  if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->placePanel();
  update();
}

QWidget* makeRecordingRecoveryLayer(app::KavrelController& controller, QWidget* parent) {
  // The alpha works out as 0.55 * 255 = 140.25, cut to 140.
  auto* layer = new DialogLayer(QColor(0, 0, 0, int(0.55 * 255)), QSize(RecordingRecoveryDialog::kWidth, 100000), 16, parent);
  layer->setObjectName(QStringLiteral("recording_recovery_layer"));
  layer->setShrinkToPanel(true);
  layer->setPanel(new RecordingRecoveryDialog(controller, layer));
  return layer;
}

}  // namespace kavrel::widgets::library_dialogs
