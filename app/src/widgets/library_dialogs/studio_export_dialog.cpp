/*
 * Lets the user pick an export target and its options, then passes the result to the export port.
 * state_ holds the choices; a click changes it through choose(), and rebuild() makes all the
 * widgets anew from state_ and the port. The start plate sends spec() to runExport(), and progress
 * comes back through the port's change notification, which leads to rebuild() again. Widgets
 * therefore hold no state worth keeping between two rebuilds. The controller and the port are held
 * by reference and must outlive the dialog.
 */
#include "widgets/library_dialogs/studio_export_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "controller/kavrel_controller.h"
#include "widgets/library_dialogs/dialog_kit.h"

namespace kavrel::widgets::library_dialogs {

namespace {

// Sets the order of the sidebar's headings. Each text must equal a section in the target table
// exactly, since buildSidebar() compares the two; a target whose section is not listed here would
// get no row.
const char* const kSections[] = {"Record", "DJ Set", "Publish", "DAW", "Archive"};

QLabel* sectionLabel(const QString& text, const DialogColours& c, QWidget* parent) {
  QLabel* label = library::makeLabel(text, library::monoFont(8.5, QFont::ExtraBold), c.muted, parent);
  label->setContentsMargins(0, 6, 0, 0);
  return label;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new target lacks a text. A value
// outside the enum gives an empty string.
QString StudioExportDialog::description(StudioExportTarget target) {
  switch (target) {
    case StudioExportTarget::audio:
      return QStringLiteral("High-speed offline mixdown directly to local audio file with full transitions, stem lanes, and clip FX.");
    case StudioExportTarget::video:
      return QStringLiteral("Render an audio-reactive MP4 video mix with synchronized chapter markers and photosensitivity-safe visuals.");
    case StudioExportTarget::playlist:
      return QStringLiteral("Creates an extended .m3u8 playlist with BPM & Camelot tags ready for any player.");
    case StudioExportTarget::rekordbox:
      return QStringLiteral("Creates a new rekordbox playlist with all tracks and exact cue markers for this DJ set.");
    case StudioExportTarget::serato:
      return QStringLiteral("Creates a new binary .crate file for Serato DJ with ordered tracks and optional rendered edits.");
    case StudioExportTarget::clubUsb:
      return QStringLiteral("Open Club USB Manager to prepare a drive for Pioneer CDJ and Denon players.");
    case StudioExportTarget::mixcloud:
      return QStringLiteral("Generates a timed chapter tracklist ready for Mixcloud or YouTube.");
    case StudioExportTarget::ableton:
      return QStringLiteral("Exports multi-track warped clips and sample lanes as an Ableton Live .als project.");
    case StudioExportTarget::backup:
      return QStringLiteral("Saves a self-contained .kavrelproj.json archive of your timeline, mashup lanes, and stem edits.");
  }
  return {};
}

QFuture<void> StudioExportDialog::show(QWidget* context, app::KavrelController& controller) {
  return show(context, controller, studioExportPortOf(controller));
}

QFuture<void> StudioExportDialog::show(QWidget* context, app::KavrelController& controller, StudioExportPort& port) {
  // QPromise can be moved but not copied, so the handler shares it through a pointer, which also
  // keeps it alive after show() returns. If the dialog is destroyed without emitting finished, the
  // last reference goes with the connection and QPromise's destructor finishes the future as
  // cancelled, so a waiting caller is released.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // Without a context the dialog has no parent and stands on its own.
  QWidget* window = context ? context->window() : nullptr;
  auto* dialog = new StudioExportDialog(controller, port, window);
  // No pointer to the dialog is kept here, so it deletes itself on closing.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
  // open() returns without waiting for the user, so the future is normally still running when the
  // caller gets it.
  dialog->open();
  return promise->future();
}

// The barrier's alpha is rounded to the nearest step: 0.72 * 255 is 183.6, plus 0.5 is 184.1, cut
// to 184.
StudioExportDialog::StudioExportDialog(app::KavrelController& controller, StudioExportPort& port, QWidget* parent)
    : KModalDialog(parent, QColor(0, 0, 0, int(0.72 * 255 + 0.5))), controller_(controller), port_(port) {
  setObjectName(QStringLiteral("studio_export_layer"));
  // The starting size leaves room for the largest card with kEdge on both sides, 780 by 580.
  if (isWindow()) resize(900, 640);
  auto* card = new DialogPanel(DialogColours::of(controller_.state().daylightTheme), this);
  card->setObjectName(QStringLiteral("studio_export_dialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  // A port whose Listenable has no object sends no notifications; the dialog then rebuilds just on
  // its own choices.
  const app::Listenable changes = port_.changes();
  // The port's notifications rebuild the dialog (through a lambda: the signal's object may be any).
  if (changes.object) {
    // The port's signal is known only at run time as a meta-method, so it is joined to the relay's
    // changed() signal, which can then be connected to rebuild() in the typed way. "changed()" is
    // looked up by text: renaming that signal would break the connection at run time, not at
    // compile time. As a child of the dialog, the relay takes the connection down with it.
    auto* relay = new app::ValueNotifierBase(this);
    connect(changes.object, changes.signal, relay, relay->metaObject()->method(relay->metaObject()->indexOfSignal("changed()")));
    connect(relay, &app::ValueNotifierBase::changed, this, &StudioExportDialog::rebuild);
  }
  // The card must be set before the first rebuild(), which fills whatever card() returns.
  setCard(card);
  setCardPlacement(QSize(kMaxWidth, kMaxHeight), kEdge);
  rebuild();
}

// The frame rate is fixed here because no option offers it. The other fields go out as they stand,
// even those the chosen target does not show, such as the bit depth for a playlist.
StudioExportSpec StudioExportDialog::spec() const {
  StudioExportSpec out = state_;
  out.fps = 30;
  return out;
}

// The change is applied before the rebuild so that the new widgets show it. `change` may belong to
// the handler of the very plate that rebuild() replaces, so do not use it after that call.
void StudioExportDialog::choose(const std::function<void(StudioExportSpec&)>& change) {
  change(state_);
  rebuild();
}

void StudioExportDialog::rebuild() {
  // Read again on each rebuild, so the content takes the theme that holds at that moment.
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);
  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(18, 14, 18, 16);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->addWidget(makeText(QStringLiteral("⇪"), 15, QFont::Bold, c.accent, root));
  QLabel* title = makeText(QStringLiteral("Export · ") + port_.projectName(), 13, QFont::Bold, c.text, root);
  title->setObjectName(QStringLiteral("studio_export_title"));
  header->addWidget(title, 1);
  // Closing just rejects the dialog and does not call cancelExport(); a running export is left to
  // the port.
  header->addWidget(makeTextPlate(QStringLiteral("studio_export_close_btn"), QStringLiteral("×"),
                                  QStringLiteral("Close Export Dialog"), c.muted, false, true, [this] { reject(); }, root));
  column->addLayout(header);

  auto* bodyRow = new QHBoxLayout;
  bodyRow->setSpacing(14);
  bodyRow->addWidget(buildSidebar(root));
  auto* right = new QVBoxLayout;
  right->setSpacing(10);
  right->addWidget(buildOptions(root), 1);
  // The box also stays after a run for as long as the port keeps a status text. With no export and
  // an empty status it is left out and the options get the height.
  if (port_.isExporting() || !port_.exportStatus().isEmpty()) right->addWidget(buildStatus(root));
  auto* startRow = new QHBoxLayout;
  startRow->addStretch(1);
  const bool exporting = port_.isExporting();
  const QString startText =
      exporting ? QStringLiteral("Rendering...") : QStringLiteral("Export ") + studioExportTargetLabel(state_.target);
  // spec() is called at the click, not when the plate is built. The plate is disabled while
  // exporting, which relies on the port notifying when a run starts and ends.
  startRow->addWidget(makeTextPlate(QStringLiteral("studio_export_run_btn"), startText, QStringLiteral("Start Export"),
                                    c.accent, true, !exporting, [this] { port_.runExport(spec()); }, root));
  right->addLayout(startRow);
  bodyRow->addLayout(right, 1);
  column->addLayout(bodyRow, 1);
  replaceContent(card(), content_, root);
}

QWidget* StudioExportDialog::buildSidebar(QWidget* parent) {
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 4, 0);
  column->setSpacing(3);
  // Sections lead and targets follow, with the heading added at the first match. For "DJ Set" the
  // inner loop skips audio and video, adds the heading at playlist, then rows for playlist,
  // rekordbox, serato and clubUsb. A section without targets would show no heading.
  for (const char* section : kSections) {
    bool headed = false;
    for (const StudioExportTarget target : kStudioExportTargets) {
      if (studioExportTargetSection(target) != QLatin1String(section)) continue;
      if (!headed) column->addWidget(sectionLabel(QString::fromLatin1(section).toUpper(), c, list));
      headed = true;
      const bool chosen = state_.target == target;
      const QString label = studioExportTargetLabel(target);
      const bool isNew = target == StudioExportTarget::serato;
      // A click changes the target alone, so the other choices survive a switch: "flac" picked
      // under audio is still selected under rekordbox, which shows the same field.
      auto* plate = new PaintedPlate(QStringLiteral("export_target_") + studioExportTargetName(target), label,
                                     [this, target] { choose([target](StudioExportSpec& s) { s.target = target; }); }, list);
      plate->setSelectedState(chosen);
      // 204 - 8 gives a preferred width of 196, which with the column's right margin of 4 still
      // fits the fixed sidebar width. The Expanding policy lets the plate grow beyond it.
      plate->setHint(QSize(kSidebarWidth - 8, 30));
      plate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      // Everything is captured by value because the painter runs on later paints, when the locals
      // of this function are gone.
      plate->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual& v) {
        p.setPen(Qt::NoPen);
        // Selection wins over hover, so the chosen plate does not change its fill under the
        // pointer.
        p.setBrush(chosen ? library::alpha(c.accent, 0.18) : (v.hovered ? library::alpha(c.text, 0.05) : QColor(Qt::transparent)));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        const QFont font = library::sansFont(10.5, chosen ? QFont::Bold : QFont::Normal);
        p.setFont(font);
        p.setPen(chosen ? c.accent : c.text);
        const QRectF text = r.adjusted(10, 0, -8, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
        if (isNew) {
          // Measured in the font the label was drawn with, since the bold of a chosen row is
          // wider. With the text starting at 10 and a label 40 wide, the badge starts at 10 + 40 +
          // 6 = 56.
          const double x = text.left() + QFontMetricsF(font).horizontalAdvance(label) + 6;
          library::paintTintedPlate(p, QRectF(x, r.center().y() - 7, 30, 14), c.warning, 0.2, 0.7, 4,
                                    library::monoFont(7, QFont::ExtraBold), QStringLiteral("NEW"));
        }
      });
      column->addWidget(plate);
    }
  }
  column->addStretch(1);
  QScrollArea* scroll = makeClearScroll(QStringLiteral("studio_export_sidebar"), list, parent);
  scroll->setFixedWidth(kSidebarWidth);
  return scroll;
}

// Builds the pane from small helpers that append to `column`, so the order of the calls is the
// order on screen. The helpers capture by reference and may run only during this call; the click
// handlers they create outlive it and so copy what they need.
QWidget* StudioExportDialog::buildOptions(QWidget* parent) {
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);
  auto* pane = new QWidget;
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 6, 0);
  column->setSpacing(8);
  const StudioExportTarget target = state_.target;
  QLabel* title = makeText(studioExportTargetLabel(target), 14, QFont::Bold, c.text, pane);
  title->setObjectName(QStringLiteral("studio_export_target_title"));
  column->addWidget(title);
  column->addWidget(makeText(description(target), 10.5, QFont::Normal, c.muted, pane, true));

  // A row of choice plates: value, shown text, selected.
  auto choiceRow = [&](const QStringList& values, const QString& suffix, const QString& current,
                       const std::function<void(StudioExportSpec&, const QString&)>& apply) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (const QString& value : values) {
      // The plate is selected when `value` equals `current` exactly, so callers must format
      // `current` like the entries of `values`; without a match none is selected. The suffix is
      // for display and is not passed to `apply`: the plate "16-bit" hands over "16".
      row->addWidget(makeChoicePlate(QStringLiteral("export_opt_") + value, value.toUpper() + suffix, value + suffix,
                                     value == current, c,
                                     [this, value, apply] { choose([&](StudioExportSpec& s) { apply(s, value); }); }, pane));
    }
    row->addStretch(1);
    column->addLayout(row);
  };
  // Audio, rekordbox and serato share this one field, so a format chosen for one holds for all
  // three.
  auto formatRow = [&] {
    choiceRow({QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("flac")}, QString(), state_.audioFormat,
              [](StudioExportSpec& s, const QString& v) { s.audioFormat = v; });
  };
  // Serves check marks, whose change flips a flag, and radio marks, whose change sets a fixed
  // value and so may be clicked twice without effect.
  auto mark = [&](const QString& key, const QString& text, bool on, bool radio,
                  const std::function<void(StudioExportSpec&)>& change) {
    column->addWidget(makeMarkRow(key, text, on, radio, c, [this, change] { choose(change); }, pane));
  };
  auto fileNumbers = [&] {
    // Flips the value found in the spec at the click rather than the one the row was drawn with.
    mark(QStringLiteral("export_add_file_numbers"), QStringLiteral("Add file numbers (01 - , 02 - ...)"), state_.addFileNumbers,
         false, [](StudioExportSpec& s) { s.addFileNumbers = !s.addFileNumbers; });
  };
  auto trackEdits = [&] {
    mark(QStringLiteral("export_include_track_edits"), QStringLiteral("Include track edits (render trimmed / stem-edited clips)"),
         state_.includeTrackEdits, false, [](StudioExportSpec& s) { s.includeTrackEdits = !s.includeTrackEdits; });
  };
  auto warning = [&](const QString& text) {
    QLabel* label = makeText(QStringLiteral("⚠ ") + text, 10, QFont::DemiBold, c.warning, pane, true);
    label->setObjectName(QStringLiteral("studio_export_closed_program_warning"));
    column->addWidget(label);
  };

  // Title, description and summary appear for each target; the last four cases add no options of
  // their own.
  switch (target) {
    case StudioExportTarget::audio:
      column->addWidget(sectionLabel(QStringLiteral("FORMAT"), c, pane));
      formatRow();
      // Bit depth is offered for wav alone. Choosing another format hides the row but keeps the
      // number, so it is back when wav is chosen again.
      if (state_.audioFormat == QLatin1String("wav")) {
        column->addWidget(sectionLabel(QStringLiteral("BIT DEPTH"), c, pane));
        choiceRow({QStringLiteral("16"), QStringLiteral("24"), QStringLiteral("32")}, QStringLiteral("-bit"),
                  QString::number(state_.bitDepth), [](StudioExportSpec& s, const QString& v) { s.bitDepth = v.toInt(); });
      }
      break;
    case StudioExportTarget::video:
      column->addWidget(sectionLabel(QStringLiteral("RESOLUTION"), c, pane));
      choiceRow({QStringLiteral("1280x720"), QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, QString(),
                QStringLiteral("%1x%2").arg(state_.width).arg(state_.height), [](StudioExportSpec& s, const QString& v) {
                  // Splits at the "x": "3840x2160" gives 3840 and 2160. Both sides are set in one
                  // change, so the selected plate always matches a listed pair.
                  s.width = v.section(u'x', 0, 0).toInt();
                  s.height = v.section(u'x', 1, 1).toInt();
                });
      break;
    case StudioExportTarget::rekordbox:
      // The two radio marks write the same cueMode, so choosing one clears the other at the
      // rebuild.
      mark(QStringLiteral("export_rb_hot_cues"), QStringLiteral("Add Hot Cues (Mix In / Drop / Mix Out)"),
           state_.cueMode == QLatin1String("hot"), true, [](StudioExportSpec& s) { s.cueMode = QStringLiteral("hot"); });
      mark(QStringLiteral("export_rb_memory_cues"), QStringLiteral("Add Memory Cues"), state_.cueMode == QLatin1String("memory"),
           true, [](StudioExportSpec& s) { s.cueMode = QStringLiteral("memory"); });
      fileNumbers();
      trackEdits();
      column->addWidget(sectionLabel(QStringLiteral("EDIT AUDIO FORMAT"), c, pane));
      formatRow();
      warning(QStringLiteral("Please make sure rekordbox is closed before importing the XML library."));
      break;
    case StudioExportTarget::serato:
      fileNumbers();
      trackEdits();
      column->addWidget(sectionLabel(QStringLiteral("EDIT AUDIO FORMAT"), c, pane));
      formatRow();
      warning(QStringLiteral("Please make sure Serato DJ is closed before adding this .crate file."));
      break;
    case StudioExportTarget::playlist:
      fileNumbers();
      break;
    case StudioExportTarget::clubUsb:
    case StudioExportTarget::mixcloud:
    case StudioExportTarget::ableton:
    case StudioExportTarget::backup:
      break;
  }

  auto* summary = new DialogPanel(c, pane);
  summary->setObjectName(QStringLiteral("studio_export_summary"));
  auto* line = new QHBoxLayout(summary);
  line->setContentsMargins(12, 8, 12, 8);
  QLabel* clips = library::makeLabel(QStringLiteral("TRACKS / CLIPS: %1").arg(port_.clipCount()),
                                     library::monoFont(9, QFont::Bold), c.muted, summary);
  clips->setObjectName(QStringLiteral("studio_export_summary_clips"));
  line->addWidget(clips);
  line->addStretch(1);
  // The tempo is rounded to one decimal, 127.96 showing as 128.0. The key is filled in last, so a
  // "%" in it is not taken for a placeholder.
  QLabel* master = library::makeLabel(QStringLiteral("MASTER: %1 BPM · %2").arg(port_.masterBpm(), 0, 'f', 1).arg(port_.masterKey()),
                                      library::monoFont(9, QFont::Bold), c.text, summary);
  master->setObjectName(QStringLiteral("studio_export_summary_master"));
  line->addWidget(master);
  column->addWidget(summary);
  column->addStretch(1);
  return makeClearScroll(QStringLiteral("studio_export_options"), pane, parent);
}

QWidget* StudioExportDialog::buildStatus(QWidget* parent) {
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);
  const bool exporting = port_.isExporting();
  auto* box = new DialogPanel(c, parent);
  box->setObjectName(QStringLiteral("studio_export_status"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 8, 12, 10);
  auto* line = new QHBoxLayout;
  // The colour depends just on whether an export runs; any text left afterwards has the warning
  // colour, whatever the outcome.
  QLabel* status = makeText(port_.exportStatus(), 10.5, QFont::DemiBold, exporting ? c.accent : c.warning, box, true);
  status->setObjectName(QStringLiteral("studio_export_status_text"));
  line->addWidget(status, 1);
  if (exporting)
    line->addWidget(makeTextPlate(QStringLiteral("studio_export_cancel_btn"), QStringLiteral("Cancel"),
                                  QStringLiteral("Cancel Export"), c.danger, false, true, [this] { port_.cancelExport(); }, box));
  column->addLayout(line);
  auto* bar = new FillBar(port_.exportProgress(), c.accent, library::alpha(c.muted, 0.25), 6, box);
  bar->setObjectName(QStringLiteral("studio_export_progress"));
  column->addWidget(bar);
  // The path is held back during a run, as it would be that of an earlier export. An empty
  // optional adds no line.
  if (const std::optional<QString> path = port_.lastExportPath(); !exporting && path) {
    const QFont font = library::monoFont(8.5);
    // Shortened with the same font the label uses, so the 440 limit fits what is drawn; the
    // tooltip carries the full path.
    QLabel* label = library::makeLabel(library::elided(font, *path, 440), font, c.muted, box);
    label->setObjectName(QStringLiteral("studio_export_last_path"));
    label->setToolTip(*path);
    column->addWidget(label);
  }
  return box;
}

}  // namespace kavrel::widgets::library_dialogs
