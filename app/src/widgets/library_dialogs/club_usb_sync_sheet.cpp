/*
 * Draws a dimmed sheet over its parent for choosing a USB drive, a player profile, crates and
 * player settings, and for starting a check or a sync. Nearly all state lives in the manager: the
 * controls send their choice to the manager or the controller and do not redraw themselves. The
 * controller's changed signal calls refresh(), which compares a text signature of the shown values
 * with the one stored at the last build and rebuilds the whole body when they differ. Only the
 * open state of the warnings list belongs to the sheet, so that control rebuilds directly. A
 * rebuild replaces the body's widgets but carries the scroll position over.
 */
#include "widgets/library_dialogs/club_usb_sync_sheet.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "crates/club_usb/club_usb_manager.h"
#include "widgets/library_dialogs/dialog_kit.h"

namespace kavrel::widgets::library_dialogs {

using app::ClubUsbExportStage;
using app::ClubUsbTargetProfile;

namespace {

// The plates appear in this order from the left. A profile that is not listed gets no plate, and
// if it is the current one, no plate shows as chosen.
constexpr ClubUsbTargetProfile kProfiles[] = {ClubUsbTargetProfile::pioneerDualDb, ClubUsbTargetProfile::denonEngineDj,
                                              ClubUsbTargetProfile::universalBoth};

// The two panels: side by side from `ClubUsbSyncSheet::kSideBySideWidth` on, else stacked with the
// crates first.
class PanelsRow final : public QWidget {
 public:
  explicit PanelsRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("club_usb_panels"));
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
  }
  QBoxLayout* box() const { return layout_; }
  // Decides by the width the scroll area shows rather than its own (which the panels' minimum
  // widths side by side would hold above the limit).
  void follow(QWidget* viewport, int inset) {
    // Stored before the filter goes in, because each later resize subtracts it again. The direct
    // apply() covers the width the viewport already has, for which no further resize event need
    // come.
    inset_ = inset;
    viewport->installEventFilter(this);
    apply(viewport->width() - inset_);
  }
  void apply(int available) {
    // The limit itself counts as wide enough: an available width equal to it gives side by side,
    // one pixel less stacks the panels.
    const auto direction = available >= ClubUsbSyncSheet::kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (layout_->direction() != direction) layout_->setDirection(direction);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast holds because follow() installs this filter on widgets only. The new width is
    // already set when a resize event arrives. Returning false lets the event go on to the scroll
    // area, which needs it for its own layout.
    if (event->type() == QEvent::Resize) apply(static_cast<QWidget*>(watched)->width() - inset_);
    return false;
  }

 private:
  QBoxLayout* layout_;
  int inset_ = 0;
};

// Makes one selectable tile with the drive's name above a coloured badge. Everything the painter
// needs is copied out of `drive` first, so the tile does not depend on the drive object after this
// call.
PaintedPlate* driveTile(const app::ClubUsbDrive& drive, bool chosen, const DialogColours& c, std::function<void()> onTap,
                        QWidget* parent) {
  auto* tile = new PaintedPlate(QStringLiteral("club_usb_drive_") + drive.id, drive.label, std::move(onTap), parent);
  tile->setSelectedState(chosen);
  tile->setHint(QSize(220, 54));
  tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QString badge = app::clubUsbDriveDisplay(drive);
  const QColor badgeColour = drive.isClubCompatible() ? c.warning : c.danger;
  // The badge is painted and has no widget of its own, so these properties are the way to read its
  // text and colour from outside the painter.
  tile->setProperty("badge", badge);
  tile->setProperty("badgeColour", badgeColour);
  const QString label = drive.label;
  // Captures by value, including a copy of the colours behind the reference `c`, since painting
  // goes on long after the arguments are gone. `chosen` is therefore fixed for the tile's life; a
  // new choice shows through new tiles.
  tile->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual& v) {
    p.setPen(QPen(chosen ? c.accent : c.border, chosen ? 2 : 1));
    p.setBrush(chosen ? library::alpha(c.accent, 0.12) : (v.hovered ? library::alpha(c.text, 0.04) : QColor(Qt::transparent)));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 9, 9);
    p.setPen(c.text);
    p.setFont(library::sansFont(11, QFont::Bold));
    // The label keeps to the upper half and the pill to the lower. At a height of 54 the label
    // runs from 6 to 27 and the pill from 29 to 47.
    p.drawText(r.adjusted(12, 6, -12, -r.height() / 2), Qt::AlignLeft | Qt::AlignVCenter, label);
    const QFont font = library::monoFont(8.5, QFont::Bold);
    // The pill is as wide as its text plus 14, but leaves 12 free at each side of the tile: at a
    // width of 220 it stops at 196, and the badge is then elided to 186.
    const double w = std::min(r.width() - 24, QFontMetricsF(font).horizontalAdvance(badge) + 14);
    const QRectF pill(r.left() + 12, r.center().y() + 2, w, 18);
    library::paintTintedPlate(p, pill, badgeColour, 0.16, 0.6, 5, font, library::elided(font, badge, w - 10));
  });
  return tile;
}

}  // namespace

QString ClubUsbSyncSheet::diffLine(long long add, long long update, long long unchanged, long long estimatedBytes) {
  // Rounds to the nearest whole unit, so an estimate below half of kMiB reads "~0 MB" even when
  // there are tracks to add.
  const long long mb = std::llround(double(estimatedBytes) / double(app::ClubUsbManager::kMiB));
  return QStringLiteral("Sync Diff: +%1 add · %2 update · %3 unchanged (~%4 MB)").arg(add).arg(update).arg(unchanged).arg(mb);
}

QString ClubUsbSyncSheet::stageText(int stage) {
  // The stage travels as an int, so callers cast the enum on the way in and it is cast back here.
  // Only the completed stage has wording of its own; the rest use the shared labels.
  const auto s = static_cast<ClubUsbExportStage>(stage);
  if (s == ClubUsbExportStage::completed) return QStringLiteral("USB operation complete");
  return app::clubUsbExportStageLabel(s);
}

ClubUsbSyncSheet::ClubUsbSyncSheet(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("club_usb_drawer"));
  // The sheet is still hidden here, and Qt holds back the resize event of a hidden widget until it
  // is shown. So place() does not run before panel_ exists.
  if (parent) setGeometry(parent->rect());
  panel_ = new DialogPanel(DialogColours::of(controller_.state().daylightTheme), this);
  panel_->setObjectName(QStringLiteral("club_usb_panel"));
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  // The signal reports changes from now on, so the first body needs the explicit rebuild() below,
  // which also fills the stored signature. The connection ends with the sheet, its receiver.
  connect(&controller_, &app::KavrelController::changed, this, &ClubUsbSyncSheet::refresh);
  rebuild();
}

void ClubUsbSyncSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An opacity of 0.65 gives an alpha of 166 (165.75 rounded), so the parent stays dimly visible
  // around the panel.
  p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.65 * 255))));
}

void ClubUsbSyncSheet::resizeEvent(QResizeEvent*) { place(); }

// No layout manages the panel within the sheet, so this call on each resize is what keeps it
// centred and within its maximum size.
void ClubUsbSyncSheet::place() {
  panel_->setGeometry(centredPanel(size(), QSize(kMaxWidth, kMaxHeight), kEdge));
}

// Gathers the values that buildBody() shows into one string. Whatever the body newly displays must
// be added here too, or a change to it alone will not reach the screen.
QString ClubUsbSyncSheet::signature() const {
  const app::ClubUsbManager& m = controller_.clubUsb();
  QStringList parts;
  parts << QString::number(controller_.state().daylightTheme);
  for (const app::ClubUsbDrive& d : m.usbDrives())
    parts << d.id << d.label << app::clubUsbDriveDisplay(d) << QString::number(d.isClubCompatible());
  // Without a chosen drive an empty part stands in its place, so the parts after it keep their
  // position.
  const std::optional<app::ClubUsbDrive> chosen = m.selectedUsbDrive();
  parts << (chosen ? chosen->id : QString()) << QString::number(int(m.usbTargetProfile()));
  for (const app::ClubCrateCollection& crate : m.usbCrates()) parts << crate.id << crate.name << QString::number(crate.trackIds.size());
  // The body shows just the number of selected tracks, so the count is enough here.
  parts << m.selectedUsbCrateIds().join(u',') << QString::number(m.selectedUsbTrackIds().size());
  const app::ClubUsbSyncDiff diff = m.usbSyncDiff();
  // Uses the displayed text rather than the raw byte count, so a change that rounding hides causes
  // no rebuild. Six digits do the same for the fraction: 0.12345678 and 0.12345681 both give
  // 0.123457.
  parts << diffLine(diff.addCount, diff.updateCount, diff.unchangedCount, diff.estimatedBytes)
        << QString::number(m.usbStorageAfterSyncUsedFraction(), 'g', 6) << QString::number(m.usbStorageFits());
  const app::CdjMySettings& s = m.cdjMySettings();
  // The five switches are written as 0 or 1. With all of them on, brightness 3 and meter type 1,
  // this part reads "11111/3/1".
  parts << QStringLiteral("%1%2%3%4%5/%6/%7")
               .arg(s.quantize)
               .arg(s.masterTempo)
               .arg(s.hotCueAutoLoad)
               .arg(s.needleLock)
               .arg(s.autoCue)
               .arg(s.jogLcdBrightness)
               .arg(s.phaseMeterType);
  // Progress is part of the signature, so a running export rebuilds the body again and again. This
  // is why rebuild() must restore the scroll position.
  parts << QString::number(m.includePreRenderedStemEdits()) << QString::number(int(m.usbExportStage()))
        << m.usbStatusMessage() << QString::number(m.usbExportProgress(), 'g', 6);
  // A missing result adds no parts and a present one adds three, so the arrival of a result
  // changes the signature even if its texts are empty.
  if (const auto& v = m.usbVerification()) parts << v->summary() << QString::number(v->passed) << v->warnings.join(u'\n');
  parts << QString::number(warningsOpen_);
  // A control character separates the parts, since ordinary names do not contain it. Without a
  // separator "ab", "c" and "a", "bc" would look the same.
  return parts.join(QChar(0x1f));
}

// Runs for any change the controller reports, including those that have nothing to do with USB.
// Skipping equal signatures spares the work and keeps the user's text selection in the status
// message.
void ClubUsbSyncSheet::refresh() {
  if (signature() != shown_) rebuild();
}

void ClubUsbSyncSheet::rebuild() {
  // Must be read before buildBody(), which points scroll_ at a new area. There is no area before
  // the first build, so that one starts at the top.
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  shown_ = signature();
  ++builds_;
  replaceContent(panel_, content_, buildBody());
  // The new scroll bar has no range until the layout has run, and setValue() clamps to the range,
  // so without this the position would fall back to 0. If the new body is shorter, the clamp lands
  // at its end: 300 becomes 120 when 120 is the new maximum.
  content_->layout()->activate();
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Builds the header, the scrolling body and the footer from the manager's present values. Header
// and footer sit outside the scroll area and so stay in view. The root has no parent yet;
// rebuild() hands it to replaceContent(). The one member set here is scroll_.
QWidget* ClubUsbSyncSheet::buildBody() {
  app::KavrelController* controller = &controller_;
  app::ClubUsbManager& m = controller_.clubUsb();
  // The handlers run after this method has returned, so they capture these pointers and copies of
  // ids or values, not the local references. The manager must outlive the sheet's controls.
  app::ClubUsbManager* manager = &m;
  const DialogColours c = DialogColours::of(controller_.state().daylightTheme);

  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(18, 14, 18, 14);
  column->setSpacing(10);

  // Header.
  auto* header = new QHBoxLayout;
  header->addWidget(makeText(QStringLiteral("⏏"), 16, QFont::Bold, c.accent, root));
  header->addWidget(makeText(QStringLiteral("Club USB / CDJ-3000 Sync Manager (Laptop-Free Standalone)"), 13, QFont::Bold,
                             c.text, root, true),
                    1);
  header->addWidget(makeTextPlate(QStringLiteral("club_usb_close_btn"), QStringLiteral("×"), QStringLiteral("Close Club USB"),
                                  c.muted, false, true, [controller] { controller->closeClubUsbManager(); }, root));
  column->addLayout(header);

  // Body.
  auto* body = new QWidget;
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(0, 0, 6, 0);
  rows->setSpacing(10);

  auto* driveHead = new QHBoxLayout;
  driveHead->addWidget(makeText(QStringLiteral("Target USB Drive"), 11, QFont::Bold, c.text, body), 1);
  driveHead->addWidget(makeTextPlate(QStringLiteral("club_usb_refresh_btn"), QStringLiteral("⟳ Refresh Drives"),
                                     QStringLiteral("Refresh Drives"), c.accent, false, true,
                                     [manager] { manager->refreshUsbDrives(); }, body));
  rows->addLayout(driveHead);
  const std::optional<app::ClubUsbDrive> chosen = m.selectedUsbDrive();
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
  for (const app::ClubUsbDrive& drive : m.usbDrives()) {
    // Copied for the handler, because `drive` refers to an entry of a list that may have changed
    // by the time of the press.
    const QString id = drive.id;
    // With no drive chosen the test stops at `chosen`, and no tile is marked.
    tiles->addWidget(driveTile(drive, chosen && chosen->id == drive.id, c, [manager, id] { manager->selectUsbDrive(id); }, body));
  }
  rows->addLayout(tiles);

  rows->addWidget(makeText(QStringLiteral("Player profile"), 11, QFont::Bold, c.text, body));
  QLabel* checklist = makeText(QStringLiteral("For CDJ-3000X, XDJ-AZ or OPUS-QUAD, export OneLibrary with rekordbox. For "
                                              "mixed CDJ-3000/NXS2 booths, use FAT32 + MBR. Test on the venue player and "
                                              "bring a backup."),
                               10, QFont::Normal, c.muted, body, true);
  checklist->setObjectName(QStringLiteral("club_usb_booth_checklist"));
  rows->addWidget(checklist);
  auto* profiles = new QHBoxLayout;
  for (const ClubUsbTargetProfile profile : kProfiles) {
    const QString label = app::clubUsbProfileDisplay(profile);
    profiles->addWidget(makeChoicePlate(QStringLiteral("club_usb_profile_") + app::clubUsbTargetProfileId(profile), label,
                                        label, m.usbTargetProfile() == profile, c,
                                        [manager, profile] { manager->setUsbTargetProfile(profile); }, body));
  }
  profiles->addStretch(1);
  rows->addLayout(profiles);

  // The two panels.
  auto* panels = new PanelsRow(body);
  auto* crates = new DialogPanel(c, panels);
  crates->setObjectName(QStringLiteral("club_usb_crates_panel"));
  auto* crateColumn = new QVBoxLayout(crates);
  crateColumn->setContentsMargins(12, 10, 12, 12);
  QLabel* crateHead = makeText(QStringLiteral("Crates & Playlists (%1 tracks)").arg(m.selectedUsbTrackIds().size()), 11,
                               QFont::Bold, c.text, crates);
  crateHead->setObjectName(QStringLiteral("club_usb_crates_heading"));
  crateColumn->addWidget(crateHead);
  // The mark comes from the manager's selection at build time. A press only asks the manager to
  // toggle the crate; the row itself is not flipped here.
  for (const app::ClubCrateCollection& crate : m.usbCrates()) {
    const QString id = crate.id;
    crateColumn->addWidget(makeMarkRow(QStringLiteral("club_usb_crate_") + crate.id,
                                       QStringLiteral("%1 (%2)").arg(crate.name).arg(crate.trackIds.size()),
                                       m.selectedUsbCrateIds().contains(crate.id), false, c,
                                       [manager, id] { manager->toggleUsbCrate(id); }, crates));
  }
  // The same diffLine() feeds the signature, so the text on screen and the text compared in
  // refresh() cannot drift apart.
  const app::ClubUsbSyncDiff diff = m.usbSyncDiff();
  QLabel* diffLabel = library::makeLabel(diffLine(diff.addCount, diff.updateCount, diff.unchangedCount, diff.estimatedBytes),
                                         library::monoFont(9), c.text, crates);
  diffLabel->setObjectName(QStringLiteral("club_usb_sync_diff"));
  diffLabel->setWordWrap(true);
  crateColumn->addWidget(diffLabel);
  auto* bar = new FillBar(m.usbStorageAfterSyncUsedFraction(), m.usbStorageFits() ? c.warning : c.danger,
                         library::alpha(c.muted, 0.25), 8, crates);
  bar->setObjectName(QStringLiteral("club_usb_storage_bar"));
  // Repeats as a property what the bar otherwise tells by colour alone: the danger colour means
  // the selection does not fit.
  bar->setProperty("fits", m.usbStorageFits());
  crateColumn->addWidget(bar);
  crateColumn->addStretch(1);
  panels->box()->addWidget(crates, 1);

  auto* settings = new DialogPanel(c, panels);
  settings->setObjectName(QStringLiteral("club_usb_settings_panel"));
  auto* settingColumn = new QVBoxLayout(settings);
  settingColumn->setContentsMargins(12, 10, 12, 12);
  settingColumn->addWidget(makeText(QStringLiteral("CDJ My Settings for new drives"), 11, QFont::Bold, c.text, settings));
  settingColumn->addWidget(makeText(QStringLiteral("Existing player settings stay on the drive. Set waveform color, key "
                                                   "display and brake speed on the player."),
                                    9.5, QFont::Normal, c.muted, settings, true));
  const app::CdjMySettings& s = m.cdjMySettings();
  using Changes = app::CdjMySettings::Changes;
  // Describes one on/off setting: its object name, its label, its present state, and a function
  // that makes a change naming that single field.
  struct Filter {
    const char* key;
    const char* label;
    bool on;
    std::function<Changes(bool)> change;
  };
  const Filter filters[] = {
      {"cdj_quantize", "Quantize", s.quantize, [](bool v) { return Changes{.quantize = v}; }},
      {"cdj_master_tempo", "Master Tempo", s.masterTempo, [](bool v) { return Changes{.masterTempo = v}; }},
      {"cdj_hot_cue_auto_load", "Auto-Load 8 Hot Cues", s.hotCueAutoLoad, [](bool v) { return Changes{.autoLoadHotCues = v}; }},
      {"cdj_needle_lock", "Needle Lock", s.needleLock, [](bool v) { return Changes{.needleLock = v}; }},
      {"cdj_auto_cue", "Auto Cue", s.autoCue, [](bool v) { return Changes{.autoCue = v}; }},
  };
  auto* chipRows = new QGridLayout;
  chipRows->setSpacing(6);
  int at = 0;
  for (const Filter& f : filters) {
    // The value to send is fixed at build time: a chip shown as on sends off. Two presses before
    // the next rebuild therefore send the same value twice instead of switching back.
    const bool next = !f.on;
    // Made now so that the handler holds the finished change and needs nothing from `filters`,
    // which ends with this method.
    const Changes change = f.change(next);
    PaintedPlate* chip = makeChoicePlate(QLatin1String(f.key), QLatin1String(f.label), QLatin1String(f.label), f.on, c,
                                         [manager, change] { manager->updateCdjMySettings(change); }, settings);
    // These chips are independent switches, not one choice out of a group, so the selected state
    // is cleared and the toggled state is set in its place.
    chip->setSelectedState(std::nullopt);
    chip->setToggled(f.on);
    // Fills two columns row by row; the fifth chip, with `at` 4, lands in row 2, column 0.
    chipRows->addWidget(chip, at / 2, at % 2);
    ++at;
  }
  settingColumn->addLayout(chipRows);
  auto* jog = new QHBoxLayout;
  jog->addWidget(makeText(QStringLiteral("Jog Brightness:"), 10, QFont::DemiBold, c.text, settings));
  // Offers levels 1 to 5. A stored level outside that range leaves all five plates unmarked.
  for (int level = 1; level <= 5; ++level)
    jog->addWidget(makeChoicePlate(QStringLiteral("cdj_jog_brightness_%1").arg(level), QString::number(level),
                                   QStringLiteral("Jog Brightness %1").arg(level), s.jogLcdBrightness == level, c,
                                   [manager, level] { manager->updateCdjMySettings(Changes{.jogLcdBrightness = level}); },
                                   settings));
  jog->addStretch(1);
  settingColumn->addLayout(jog);
  auto* phase = new QHBoxLayout;
  phase->addWidget(makeText(QStringLiteral("Phase Meter:"), 10, QFont::DemiBold, c.text, settings));
  // The index is the stored meter type, so the order of the labels must match the values 0 and 1
  // sent below.
  const char* phaseLabels[] = {"Type 1 (Bar)", "Type 2 (Beat)"};
  for (int type = 0; type <= 1; ++type)
    phase->addWidget(makeChoicePlate(QStringLiteral("cdj_phase_meter_%1").arg(type), QLatin1String(phaseLabels[type]),
                                     QLatin1String(phaseLabels[type]), s.phaseMeterType == type, c,
                                     [manager, type] { manager->updateCdjMySettings(Changes{.phaseMeterType = type}); },
                                     settings));
  phase->addStretch(1);
  settingColumn->addLayout(phase);
  settingColumn->addStretch(1);
  panels->box()->addWidget(settings, 1);
  rows->addWidget(panels);

  // Captured as shown, so a press sends the opposite of what the row displays.
  const bool stems = m.includePreRenderedStemEdits();
  rows->addWidget(makeMarkRow(QStringLiteral("club_usb_stem_edits_switch"),
                              QStringLiteral("Include Pre-Rendered Stem Edits for CDJ ([Acapella], [Instrumental], [Drums+Bass])"),
                              stems, false, c, [manager, stems] { manager->setIncludePreRenderedStemEdits(!stems); }, body));

  // Status panel.
  auto* status = new DialogPanel(c, body);
  status->setObjectName(QStringLiteral("club_usb_status_panel"));
  auto* statusColumn = new QVBoxLayout(status);
  statusColumn->setContentsMargins(12, 10, 12, 12);
  auto* statusLine = new QHBoxLayout;
  QLabel* stage = makeText(stageText(int(m.usbExportStage())), 11, QFont::Bold,
                           m.usbExportStage() == ClubUsbExportStage::failed ? c.danger : c.accent, status);
  stage->setObjectName(QStringLiteral("club_usb_stage"));
  statusLine->addWidget(stage);
  QLabel* message = makeText(m.usbStatusMessage(), 10, QFont::Normal, c.muted, status, true);
  message->setObjectName(QStringLiteral("club_usb_status_message"));
  // Lets the user select the message with the mouse and copy it, for example to report a failure.
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusLine->addWidget(message, 1);
  statusColumn->addLayout(statusLine);
  auto* progress = new FillBar(m.usbExportProgress(), c.accent, library::alpha(c.muted, 0.25), 8, status);
  progress->setObjectName(QStringLiteral("club_usb_progress"));
  statusColumn->addWidget(progress);
  // Until there is a result, neither the warnings row nor the result box appears. A result that
  // passed can still carry warnings, so the two are decided separately.
  if (const std::optional<app::ClubUsbVerificationResult>& v = m.usbVerification()) {
    if (!v->warnings.isEmpty()) {
      const bool open = warningsOpen_;
      statusColumn->addWidget(makeMarkRow(QStringLiteral("club_usb_verification_warnings"),
                                          QStringLiteral("Review %1 verification warnings").arg(v->warnings.size()), open,
                                          false, c,
                                          [this] {
                                            // This flag lives in the sheet and no controller
                                            // signal follows from it, hence the direct rebuild.
                                            // That stores a signature with the new flag, so the
                                            // next refresh() sees no difference on its account.
                                            warningsOpen_ = !warningsOpen_;
                                            rebuild();
                                          },
                                          status));
      if (open) {
        QLabel* list = makeText(v->warnings.join(u'\n'), 9.5, QFont::Normal, c.muted, status, true);
        list->setObjectName(QStringLiteral("club_usb_verification_warning_list"));
        list->setTextInteractionFlags(Qt::TextSelectableByMouse);
        statusColumn->addWidget(list);
      }
    }
    // A pass takes the warning colour rather than one for success; the drive badge and the storage
    // bar use the same pair.
    const QColor tone = v->passed ? c.warning : c.danger;
    QLabel* box = makeText(app::clubUsbProfileDisplay(m.usbTargetProfile()) + QStringLiteral(" file check · ") + v->summary(),
                           10, QFont::DemiBold, tone, status, true);
    box->setObjectName(QStringLiteral("club_usb_verification_box"));
    box->setProperty("passed", v->passed);
    box->setContentsMargins(10, 6, 10, 6);
    // The background needs the form with alpha, as the plain colour name would drop it and give a
    // solid fill.
    box->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; background: %2; }")
                           .arg(tone.name(), library::alpha(tone, 0.12).name(QColor::HexArgb)));
    statusColumn->addWidget(box);
  }
  rows->addWidget(status);
  rows->addStretch(1);
  scroll_ = makeClearScroll(QStringLiteral("club_usb_scroll"), body, root);
  // Until the scroll area has its size: the panel's width less the margins.
  panels->apply(panel_->width() - 36 - 6);
  // The 6 is the right margin of the body's layout, which the panels cannot use; change both
  // together. From here on the viewport's resizes decide the direction.
  panels->follow(scroll_->viewport(), 6);
  column->addWidget(scroll_, 1);

  // Footer.
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  // Can be pressed without a chosen drive, unlike the sync button. The returned value is dropped
  // here and for the sync, since the status panel reads the outcome from the manager when the body
  // is built.
  footer->addWidget(makeTextPlate(QStringLiteral("club_usb_verify_btn"), QStringLiteral("✓ Verify USB Before Gig"),
                                  QStringLiteral("Verify USB Before Gig"), c.accent, false, true,
                                  [manager] { (void)manager->verifyClubUsb(); }, root));
  // False without a drive as well as for an incompatible one, so a sync cannot be started from
  // here in either case.
  const bool canSync = chosen && chosen->isClubCompatible();
  footer->addWidget(makeTextPlate(QStringLiteral("club_usb_sync_btn"), QStringLiteral("⇅ Sync to Club USB"),
                                  QStringLiteral("Sync to Club USB"), c.accent, true, canSync,
                                  [manager] { (void)manager->exportClubUsb(); }, root));
  column->addLayout(footer);
  return root;
}

}  // namespace kavrel::widgets::library_dialogs
