/*
 * A modal dialog that scans for BLE-MIDI devices, offers to connect or disconnect them and lists
 * the controllers of the hardware session. The constructor builds the fixed frame once, and
 * refresh() then fills in the status and remakes the list from the current state of the BLE and
 * hardware controllers. Button presses call the BLE controller directly and leave the widgets
 * alone; the view follows when a changed signal runs refresh(). Scanning starts at the end of the
 * constructor and is stopped by done() or, failing that, by the destructor.
 */
#include "widgets/setup/bluetooth_controller_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"
#include "hardware/ble_midi_controller.h"
#include "hardware/hardware_controller.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

// Decides colours only: refresh() uses it to choose between normal and amber, and no button is
// blocked by it.
bool adapterUsable(const QString& state) { return state == QLatin1String("poweredOn") || state == QLatin1String("idle"); }

// What the pairing help's last line and the system plate call the computer: the Apple names on
// macOS, the running platform elsewhere.
QString appleOrPlatform(const char* appleName) {
#if defined(Q_OS_MACOS)
  return QString::fromUtf8(appleName);
#else
  (void)appleName;
  return runningPlatformName();
#endif
}

// The names must match the enumerators, since sessionLine() prints them after
// "HardwareInputState.". The switch has no default, so compilers that warn about unhandled
// enumerators can point out a new one; a value outside the enumeration falls through to "absent".
const char* inputStateName(app::HardwareInputState s) {
  switch (s) {
    case app::HardwareInputState::open: return "open";
    case app::HardwareInputState::notDispatched: return "notDispatched";
    case app::HardwareInputState::closed: return "closed";
    case app::HardwareInputState::error: return "error";
    case app::HardwareInputState::absent: return "absent";
  }
  return "absent";
}

// A round 8 by 8 pixel lamp. The colour is also kept as a dynamic property, which makes it
// readable through a plain QWidget pointer, as this class is local to the file.
class StatusDot : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
  void setColour(const QColor& c) {
    colour_ = c;
    setProperty("colour", c);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(rect());
  }

 private:
  QColor colour_;
};

}  // namespace

// Any state not listed here, an empty one included, reads as still initialising.
QString BluetoothControllerDialog::adapterLabel(const QString& state) {
  if (state == QLatin1String("poweredOn")) return QStringLiteral("Bluetooth Ready");
  if (state == QLatin1String("poweredOff")) return QStringLiteral("Bluetooth Off — enable in System Settings");
  if (state == QLatin1String("unauthorized"))
    return QStringLiteral("Bluetooth Permission Required — enable in Privacy & Security");
  if (state == QLatin1String("unsupported")) return QStringLiteral("Bluetooth MIDI unavailable on this platform");
  if (state == QLatin1String("resetting")) return QStringLiteral("Bluetooth Resetting…");
  return QStringLiteral("Initializing Bluetooth…");
}

// Missing and empty strings are treated alike: the model falls back to the id, and the preset to
// the candidate, then to "Unmatched". A device with id "x1", transport "usb", a closed input and
// nothing else gives "• x1 (usb) — Unmatched [HardwareInputState.closed]".
QString BluetoothControllerDialog::sessionLine(const app::HardwareDevice& d) {
  const QString model = d.model && !d.model->isEmpty() ? *d.model : d.id;
  const QString preset = d.presetId && !d.presetId->isEmpty()                 ? *d.presetId
                         : d.candidatePreset && !d.candidatePreset->isEmpty() ? *d.candidatePreset
                                                                               : QStringLiteral("Unmatched");
  // All four values go into a single arg() call, which substitutes in one pass, so a "%2" inside a
  // device's model name is left as text instead of being replaced.
  return QStringLiteral("• %1 (%2) — %3 [HardwareInputState.%4]")
      .arg(model, d.transport, preset, QLatin1String(inputStateName(d.input.state)));
}

QFuture<void> BluetoothControllerDialog::show(QWidget* context, app::KavrelController& controller) {
  return show(context, controller, app::BleMidiController::instance(), controller.hardware());
}

// The future finishes when the dialog emits finished, whatever the result code. A null context is
// allowed and gives a dialog without a parent.
QFuture<void> BluetoothControllerDialog::show(QWidget* context, app::KavrelController& controller, app::BleMidiController& ble,
                                              app::HardwareController& hardware) {
  // QPromise can only be moved, so a shared pointer lets the lambda below hold it and keeps it
  // alive after this function returns. If the dialog is destroyed without emitting finished, the
  // last reference goes with the connection, and QPromise's destructor cancels the future so that
  // it does not stay pending.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QWidget* window = context ? context->window() : nullptr;
  auto* dialog = new BluetoothControllerDialog(controller, ble, hardware, window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
  dialog->open();
  return promise->future();
}

// Finds the dialog that show() opened from any widget of the same window. Searching direct
// children is enough because show() uses the window itself as parent. The visibility test passes
// over a dialog that is closed but not yet deleted.
BluetoothControllerDialog* BluetoothControllerDialog::openOver(const QWidget* widget) {
  if (widget == nullptr || widget->window() == nullptr) return nullptr;
  for (auto* dialog : widget->window()->findChildren<BluetoothControllerDialog*>(QString(), Qt::FindDirectChildrenOnly))
    if (dialog->isVisible()) return dialog;
  return nullptr;
}

BluetoothControllerDialog::BluetoothControllerDialog(app::KavrelController& controller, app::BleMidiController& ble,
                                                     app::HardwareController& hardware, QWidget* parent)
    : KModalDialog(parent), controller_(controller), ble_(ble), hardware_(hardware) {
  setObjectName(QStringLiteral("bt_dialog"));
  if (isWindow()) resize(900, 760);
  // The order matters: refresh() writes to widgets that build() creates, so build() comes before
  // the connections. The scan starts last, so that a change it signals at once already reaches
  // refresh(). Using this as the context object ends the connections with the dialog, although the
  // three controllers are only referenced and may live on.
  build();
  connect(&ble_, &app::BleMidiController::changed, this, [this] { refresh(); });
  connect(&hardware_, &app::HardwareController::changed, this, [this] { refresh(); });
  connect(&controller_, &app::KavrelController::changed, this, [this] { refresh(); });
  refresh();
  ble_.startScan();
}

// Covers deletion without done(), for instance when the parent window is destroyed while the
// dialog is open. After done() the flag is set and the scan is not stopped a second time.
BluetoothControllerDialog::~BluetoothControllerDialog() {
  if (!stopped_) ble_.stopScan();
}

// QDialog's accept() and reject() both end here, so the close button, which calls reject(), stops
// the scan too. The flag is set before stopScan(), so a nested call would skip it.
void BluetoothControllerDialog::done(int result) {
  if (!stopped_) {
    stopped_ = true;
    ble_.stopScan();
  }
  KModalDialog::done(result);
}

// Creates the parts that stay for the dialog's lifetime and stores the ones refresh() changes
// later: the dot, status text, scan button, error box and list layout. Texts left empty here are
// filled by the first refresh().
void BluetoothControllerDialog::build() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  auto* card = new QWidget(this);
  card->setObjectName(QStringLiteral("bt_dialog_card"));
  card->setAttribute(Qt::WA_StyledBackground);
  // The #bt_dialog_card selector keeps the border and background off the child widgets, which
  // would otherwise inherit the rule. HexArgb is needed because QColor::name() drops the alpha by
  // default.
  card->setStyleSheet(QStringLiteral("#bt_dialog_card { background: %1; border: 1px solid %2; border-radius: 18px; }")
                          .arg(c.surface.name(), theme::consoleAlpha(c.deckA, 0.45).name(QColor::HexArgb)));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(18, 16, 18, 16);
  v->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->addWidget(wizardLabel(QStringLiteral("✱"), navSansFont(20, 700), c.deckA, card));
  auto* title = wizardLabel(QStringLiteral("Bluetooth DJ Controllers (DDJ-FLX4 / BLE-MIDI)"), navSansFont(16, 800), c.text, card);
  title->setWordWrap(true);
  header->addWidget(title, 1);
  auto* close = wizardButton("bt_dialog_close", AccountButtonLook::tab, QStringLiteral("✕"), c.text, c, card);
  close->setSemanticLabel(QStringLiteral("Close Bluetooth pairing dialog"));
  close->setFixedWidth(36);
  close->setTap([this] { reject(); });
  header->addWidget(close);
  v->addLayout(header);

  auto* help = wizardBox(QStringLiteral("bt_pairing_help"), theme::consoleAlpha(c.deckA, 0.08), c.border, 1, card);
  auto* h = new QVBoxLayout(help);
  h->setContentsMargins(12, 10, 12, 10);
  h->setSpacing(4);
  auto* howTo = wizardLabel(QStringLiteral("How to pair your Pioneer DJ DDJ-FLX4 via Bluetooth:"), navSansFont(13, 700), c.text, help);
  howTo->setWordWrap(true);
  h->addWidget(howTo);
  for (const QString& line :
       {QStringLiteral("1. Power the FLX4 via its USB-C power port (unplug the USB data cable so Bluetooth advertises)."),
        QStringLiteral("2. Click Connect next to DDJ-FLX4 below (accept the OS pairing prompt if shown)."),
        QStringLiteral("3. Wireless Bluetooth carries MIDI controls & LEDs; audio plays through your ") + appleOrPlatform("Mac/iOS") +
            QStringLiteral(" output.")}) {
    auto* l = wizardLabel(line, navSansFont(12.5), c.muted, help);
    l->setWordWrap(true);
    h->addWidget(l);
  }
  v->addWidget(help);

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  dot_ = new StatusDot(card);
  dot_->setObjectName(QStringLiteral("bt_status_dot"));
  statusRow->addWidget(dot_);
  status_ = wizardLabel(QString(), navSansFont(13, 600), c.text, card);
  status_->setObjectName(QStringLiteral("bt_status_text"));
  // A long adapter state ("Bluetooth Permission Required — …") wraps beside the plates, never cut.
  status_->setWordWrap(true);
  status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  status_->setMinimumWidth(80);
  statusRow->addWidget(status_, 1);
  scan_ = wizardButton("bt_scan_toggle", AccountButtonLook::tab, QStringLiteral("SCAN"), c.deckA, c, card);
  // The press asks the BLE controller whether it is scanning now and does not go by the button's
  // text, so the two cannot disagree about which action runs.
  scan_->setTap([this] { ble_.scanning() ? ble_.stopScan() : ble_.startScan(); });
  statusRow->addWidget(scan_);
  system_ = wizardButton("bt_system_midi_btn", AccountButtonLook::tab, QStringLiteral("SYSTEM BT MIDI"), c.deckA, c, card);
  system_->setSemanticLabel(QStringLiteral("Open ") + appleOrPlatform("Apple") + QStringLiteral(" System Bluetooth MIDI window"));
  system_->setTap([this] { ble_.openSystemBluetoothMidi(); });
  statusRow->addWidget(system_);
  v->addLayout(statusRow);

  error_ = wizardLabel(QString(), navSansFont(12.5), c.amber, card);
  error_->setObjectName(QStringLiteral("bt_error_box"));
  error_->setWordWrap(true);
  v->addWidget(error_);

  auto* scroll = new QScrollArea(card);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeDockScrollTransparent(scroll);
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("bt_device_list"));
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 4, 0);
  listLayout_->setSpacing(8);
  scroll->setWidget(list_);
  v->addWidget(scroll, 1);
  // Hands the card to the base class; placeCard() gets it back through card().
  setCard(card);
}

// Builds one row as a snapshot of d. Nothing in it updates later: a change of name, signal or
// connection shows because refresh() replaces the whole row. The device id is part of the object
// names, which keeps rows with different ids apart.
QWidget* BluetoothControllerDialog::deviceRow(const app::BleMidiDevice& d, QWidget* parent) {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  const std::optional<QString> recognised = app::BleMidiController::recognizedControllerLabel(d.name);
  // Being connected outranks being recognised, so a connected device has an amber edge whether or
  // not its name is known. An unconnected one gets the tinted edge if recognised and the plain
  // border if not.
  const QColor edge = d.connected ? c.amber : recognised ? theme::consoleAlpha(c.deckA, 0.6) : c.border;
  auto* row = wizardBox(QStringLiteral("bt_device_") + d.id, c.surface, edge, 1, parent);
  row->setProperty("edge", edge);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(12, 8, 12, 8);
  h->setSpacing(10);
  h->addWidget(wizardLabel(d.connected ? QStringLiteral("⇄") : QStringLiteral("✱"), navSansFont(16, 700),
                           d.connected ? c.amber : c.deckA, row));
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  // Names and details wrap in the row rather than run past the card.
  auto* name = wizardLabel(d.name, navSansFont(13.5, 700), c.text, row);
  name->setWordWrap(true);
  words->addWidget(name);
  // An unrecognised device with an rssi of -62 reads "BLE-MIDI Peripheral · -62 dBm"; a recognised
  // one starts with its label instead.
  const QString detail = recognised ? QStringLiteral("%1 · BLE-MIDI · %2 dBm").arg(*recognised).arg(d.rssi)
                                    : QStringLiteral("BLE-MIDI Peripheral · %1 dBm").arg(d.rssi);
  auto* detailLabel = wizardLabel(detail, navMonoFont(11.5), d.connected ? c.amber : c.muted, row);
  detailLabel->setObjectName(QStringLiteral("bt_detail_") + d.id);
  detailLabel->setWordWrap(true);
  words->addWidget(detailLabel);
  h->addLayout(words, 1);
  const QString key = QStringLiteral("bt_connect_") + d.id;
  // The temporary byte array from toUtf8() lives until the end of this statement, so the pointer
  // is valid for the call but must not be stored in a variable first.
  auto* action = wizardButton(key.toUtf8().constData(), AccountButtonLook::tab,
                              d.connecting  ? QStringLiteral("PAIRING…")
                              : d.connected ? QStringLiteral("DISCONNECT")
                                            : QStringLiteral("CONNECT"),
                              d.connected ? c.amber : c.deckA, c, row);
  action->setSemanticLabel((d.connected ? QStringLiteral("Disconnect ") : QStringLiteral("Connect ")) + d.name);
  action->setEnabledLook(!d.connecting);
  // The tap runs long after this function, when d may no longer exist, so the lambda takes copies
  // of the id and the connection flag. The action therefore matches the state the row was drawn
  // with.
  const QString id = d.id;
  const bool connected = d.connected;
  action->setTap([this, id, connected] { connected ? ble_.disconnectDevice(id) : ble_.connectDevice(id); });
  h->addWidget(action);
  return row;
}

// Runs on each changed signal of the three controllers and once from the constructor. It reads
// everything afresh and keeps no earlier state, so it may run any number of times and in any order
// of signals.
void BluetoothControllerDialog::refresh() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  const QString state = ble_.bluetoothState();
  const bool usable = adapterUsable(state);
  // Amber stands for two cases, a connected device or an unusable adapter; the deck colour is left
  // for a usable adapter with nothing connected. The static_cast relies on build() having put a
  // StatusDot in dot_.
  static_cast<StatusDot*>(dot_)->setColour(!ble_.connectedIds().isEmpty() ? c.amber : usable ? c.deckA : c.amber);
  // An active scan hides the adapter's label, but the colour below still follows the adapter. A
  // scan reported while the state is "poweredOff" would show the scanning text in amber.
  status_->setText(ble_.scanning() ? QStringLiteral("Scanning for BLE-MIDI controllers…") : adapterLabel(state));
  status_->setProperty("colour", usable ? c.text : c.amber);
  setWizardLabelColour(status_, usable ? c.text : c.amber);
  scan_->setText(ble_.scanning() ? QStringLiteral("STOP SCAN") : QStringLiteral("SCAN"));
  scan_->setSemanticLabel(ble_.scanning() ? QStringLiteral("Stop Bluetooth scan") : QStringLiteral("Scan for Bluetooth controllers"));
  scan_->setSelected(ble_.scanning());
  // No error and an empty error message are treated the same: the box is hidden and takes no room
  // in the layout.
  const QString error = ble_.error().value_or(QString());
  error_->setVisible(!error.isEmpty());
  error_->setText(error);
  error_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; padding: 8px; }")
                            .arg(c.amber.name(), theme::consoleAlpha(c.amber, 0.12).name(QColor::HexArgb), theme::consoleAlpha(c.amber, 0.5).name(QColor::HexArgb)));

  // The list is made anew; the old rows go once the event loop is back (a press may be inside one).
  while (QLayoutItem* item = listLayout_->takeAt(0)) {
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The stretch at the end of the list has no widget, and only its item is deleted.
    if (QWidget* old = item->widget()) retireView(old);
    delete item;
  }
  if (!ble_.devices().isEmpty()) {
    for (const app::BleMidiDevice& d : ble_.devices()) listLayout_->addWidget(deviceRow(d, list_));
  } else {
    auto* note = wizardLabel(QStringLiteral("No wireless BLE-MIDI controllers found yet.\nMake sure your DDJ-FLX4 is powered via the "
                                            "power-only USB-C port and Bluetooth is ON."),
                             navSansFont(12.5), c.muted, list_);
    note->setObjectName(QStringLiteral("bt_empty_note"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    listLayout_->addWidget(note);
  }
  // These come from the hardware controller, not from the BLE scan, so they can appear below the
  // empty note. With no session devices the heading is left out as well.
  const QList<app::HardwareDevice>& session = hardware_.devices();
  if (!session.isEmpty()) {
    auto* heading = wizardLabel(QStringLiteral("Active Hardware Session Controllers (%1)").arg(session.size()), navSansFont(13, 700),
                                c.text, list_);
    heading->setObjectName(QStringLiteral("bt_session_heading"));
    heading->setWordWrap(true);
    listLayout_->addWidget(heading);
    for (const app::HardwareDevice& d : session) {
      auto* line = wizardLabel(sessionLine(d), navMonoFont(11.5), c.muted, list_);
      line->setObjectName(QStringLiteral("bt_session_line"));
      line->setWordWrap(true);
      listLayout_->addWidget(line);
    }
  }
  // Takes up the spare height so that the rows stay at the top. The loop above removes it on the
  // next refresh, so stretches do not pile up.
  listLayout_->addStretch(1);
}

void BluetoothControllerDialog::placeCard() {
  // Without a card there is nothing to place, which is the case until build() reaches setCard().
  if (card()) placeCentredCard(card(), this, kCardWidth, kCardMaxHeight, 48);
}

}  // namespace kavrel::widgets
