/*
 * Draws the suite as a child layer of the host window and keeps its controls in step with the
 * controller and four services. Opening closes an earlier suite, then builds the frame, then the
 * selected tab, and only then listens for notifications. A notification or a change of tab, deck,
 * pad or theme ends in the stored bindings being run, after a rebuild where the set of controls
 * may differ. Frame bindings sit at the front of that list and rebuildTab cuts off what follows
 * them. Closing hides the layer at once and leaves deletion to the event loop.
 */
#include "widgets/pro_suite/pro_dj_suite_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "design/kavrel_design.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "widgets/pro_suite/pro_suite_tabs.h"
#include "widgets/sections/section_parts.h"

namespace kavrel::widgets {

using app::KavrelDeckId;
using design::KavrelDesign;
using design::tokenColor;

namespace {

constexpr int kScrimAlpha = 140;

// The panel: the surface colour, a 1-px border and a corner radius of 10.
class SuitePanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    // The palette is fetched at paint time, so a new theme needs just a repaint here, unlike the
    // colours that are written into style sheets.
    const design::KavrelPalette& p = KavrelDesign::of(this).p();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokenColor(p.edge), 1));
    painter.setBrush(tokenColor(p.surface));
    // A 1-px pen is centred on its path, so the half-pixel inset puts the border on whole pixels
    // inside the widget: at 1080 × 700 the path runs from 0.5 to 1079.5 and the stroke covers 0 to
    // 1080.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
  // Clicks on the panel never reach the scrim.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
};

// A scroll area that shows the panel through it (the application's style sheet fills them).
void seeThrough(QScrollArea* area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
  // The viewport is a widget of its own with its own background, so clearing the scroll area alone
  // would still leave a filled rectangle over the panel.
  area->viewport()->setAutoFillBackground(false);
  area->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
}

// HexArgb writes the alpha first, so translucent colours keep it in the style sheet: an opaque red
// gives "color: #ffff0000;".
QString colourRule(QRgb colour) { return QStringLiteral("color: %1;").arg(tokenColor(colour).name(QColor::HexArgb)); }

}  // namespace

ProDjSuiteDialog* ProDjSuiteDialog::openOver(const QWidget* widget) {
  if (widget == nullptr || widget->window() == nullptr) return nullptr;
  // A closed suite stays a child of the window until its deferred deletion runs, so those marked
  // closing_ are passed over. Searching direct children is enough because the constructor parents
  // the suite to the window itself.
  for (auto* suite : widget->window()->findChildren<ProDjSuiteDialog*>(QString(), Qt::FindDirectChildrenOnly))
    if (!suite->closing_) return suite;
  return nullptr;
}

ProDjSuiteDialog* ProDjSuiteDialog::open(QWidget* context, app::KavrelController& controller, int initialTab) {
  if (context == nullptr) return nullptr;
  QWidget* host = context->window();
  // The earlier suite hides and emits closed synchronously here, so its listeners have run before
  // the new one exists.
  if (ProDjSuiteDialog* earlier = openOver(host)) earlier->closeSuite();
  return new ProDjSuiteDialog(host, controller, initialTab);
}

// An out-of-range tab is clamped, so 9 opens tab 7 and -1 opens tab 0. The texts come before
// buildFrame because the first tab may hold fields on them, and the connections come after it
// because onNotified works on the scroll area that buildFrame creates.
ProDjSuiteDialog::ProDjSuiteDialog(QWidget* host, app::KavrelController& controller, int initialTab)
    : QWidget(host),
      controller_(controller),
      fx_(app::ProDjDeckFxService::of(controller)),
      library_(app::ProLibraryEditService::of(controller)),
      pads_(app::PerformancePadsService::of(controller)),
      routines_(app::RoutinePackService::of(controller)),
      tabIndex_(std::clamp(initialTab, 0, kTabCount - 1)) {
  setObjectName(QStringLiteral("pro_dj_suite_dialog"));
  setAccessibleName(QStringLiteral("KAVREL PRO DJ SUITE"));
  setFocusPolicy(Qt::StrongFocus);
  // One text for each ProSuiteField value, whose number is the array index. They belong to the
  // dialog rather than to a tab, so typed text outlives the fields that rebuildTab throws away.
  for (SuiteText*& t : texts_) t = new SuiteText(this);
  // Read once: later changes of the service do not rewrite what the DJ types.
  text(ProSuiteField::dmxHost).setText(library_.dmxTargetHost);
  text(ProSuiteField::videoText).setText(library_.customText);

  buildFrame();
  connect(&controller_, &app::KavrelController::changed, this, &ProDjSuiteDialog::onNotified);
  connect(&fx_, &app::ProDjDeckFxService::changed, this, &ProDjSuiteDialog::onNotified);
  connect(&library_, &app::ProLibraryEditService::changed, this, &ProDjSuiteDialog::onNotified);
  connect(&pads_, &app::PerformancePadsService::changed, this, &ProDjSuiteDialog::onNotified);
  connect(&routines_, &app::RoutinePackService::changed, this, &ProDjSuiteDialog::onNotified);
  // The services go with the controller (whose disposal drops its own connections): the suite
  // closes before a control could reach them.
  connect(&fx_, &QObject::destroyed, this, &ProDjSuiteDialog::closeSuite);
  // A child widget does not follow its parent's size by itself; the filter lets the suite see the
  // host's resize events and keep covering it.
  host->installEventFilter(this);
  setGeometry(host->rect());
  placePanel();
  // A child added to a window that is already visible stays hidden until it is shown. Raising puts
  // it above its siblings, and taking the focus lets Escape arrive at keyPressEvent.
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void ProDjSuiteDialog::buildFrame() {
  panel_ = new SuitePanel(this);
  panel_->setObjectName(QStringLiteral("pro_suite_panel"));
  auto* column = new QVBoxLayout(panel_);
  // The 1-px side margins keep the scroll areas off the panel's painted border.
  column->setContentsMargins(1, 12, 1, 10);
  column->setSpacing(8);

  // Header: title, deck pills, the time display and CLOSE.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(14, 0, 14, 0);
  header->setSpacing(6);
  title_ = new QLabel(QStringLiteral("KAVREL PRO DJ SUITE"), panel_);
  title_->setObjectName(QStringLiteral("pro_suite_title"));
  title_->setFont(suiteCaptionFont(15));
  title_->setStyleSheet(colourRule(KavrelDesign::of(this).p().ink));
  header->addWidget(title_);
  header->addSpacing(10);
  // The deck is captured by value, since the loop variable is gone by the time a pill is pressed
  // or refreshed.
  for (KavrelDeckId d : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
    header->addWidget(pill([this, d] { return deck_ == d; }, QStringLiteral("DECK ") + app::deckLetter(d),
                           [this, d] { setDeck(d); }));
  header->addStretch(1);
  header->addWidget(pill([this] { return fx_.showElapsedTime; },
                         [this] { return fx_.showElapsedTime ? QStringLiteral("TIME: ELAPSED") : QStringLiteral("TIME: REMAIN"); },
                         [this] { fx_.toggleTimeDisplayMode(); }, QStringLiteral("pro_suite_time_mode")));
  header->addWidget(action(QStringLiteral("CLOSE"), [this] { closeSuite(); }, QStringLiteral("pro_suite_close")));
  column->addLayout(header);

  // Tab strip: one horizontally scrolling row of eight pills.
  auto* strip = new QScrollArea(panel_);
  strip->setObjectName(QStringLiteral("pro_suite_tab_strip"));
  seeThrough(strip);
  strip->setWidgetResizable(true);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* stripRow = new QWidget(strip);
  stripRow->setObjectName(QStringLiteral("pro_suite_tab_row"));
  stripRow->setStyleSheet(QStringLiteral("#pro_suite_tab_row { background: transparent; }"));
  auto* stripLayout = new QHBoxLayout(stripRow);
  stripLayout->setContentsMargins(14, 0, 14, 0);
  stripLayout->setSpacing(6);
  // The tab table must hold at least kTabCount entries, as it is indexed here without a check.
  for (int i = 0; i < kTabCount; ++i)
    stripLayout->addWidget(pill([this, i] { return tabIndex_ == i; }, proSuiteTabs()[static_cast<std::size_t>(i)].title,
                                [this, i] { setTabIndex(i); }, QStringLiteral("pro_suite_tab_%1").arg(i)));
  stripLayout->addStretch(1);
  strip->setWidget(stripRow);
  // The height is taken once the pills are in the row, as an empty row would have no useful size
  // hint; from then on it is fixed.
  strip->setFixedHeight(stripRow->sizeHint().height() + 4);
  column->addWidget(strip);

  // Body: the selected tab's column, scrolling, with a 14-px inset.
  scroll_ = new QScrollArea(panel_);
  scroll_->setObjectName(QStringLiteral("pro_suite_body"));
  seeThrough(scroll_);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll_, 1);
  // What is bound so far belongs to the frame and stays; the tab's bindings come after.
  frameBindings_ = bindings_.size();
  rebuildTab();
}

void ProDjSuiteDialog::rebuildTab(bool keepScroll) {
  // The old column's bindings go first: its widgets live on until the deferred deletion, so their
  // owner pointers alone would not yet stop them from being refreshed.
  bindings_.resize(frameBindings_);
  // Read before the old column is taken out, because the bar's range depends on the widget in the
  // scroll area.
  const int scrolled = keepScroll ? scroll_->verticalScrollBar()->value() : 0;
  if (QWidget* old = scroll_->takeWidget()) {
    // The old column may hold the control whose press led here: it goes once the event is over.
    old->hide();
    old->deleteLater();
  }
  const ProSuiteTab& tab = proSuiteTabs()[static_cast<std::size_t>(tabIndex_)];
  // Remembers the set of controls this column is built for; onNotified compares against it. A tab
  // without a shape function gets an empty string and is never rebuilt by a notification.
  shape_ = tab.shape ? tab.shape(*this) : QString();
  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("pro_suite_tab_body_%1").arg(tabIndex_));
  // The object name must be set first, as the rule selects by it. For tab 3 it reads
  // "#pro_suite_tab_body_3 { ... }", which confines the transparency to the holder and leaves the
  // controls inside it alone.
  holder->setStyleSheet(QStringLiteral("#%1 { background: transparent; }").arg(holder->objectName()));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(0);
  content_ = tab.build(*this);
  content_->setParent(holder);
  layout->addWidget(content_);
  // Takes up the spare height, so a short tab stays at the top instead of being spread over the
  // body.
  layout->addStretch(1);
  scroll_->setWidget(holder);
  // The scroll bar limits the value to its own range, so a place beyond the end of a shorter
  // column becomes that column's end.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

void ProDjSuiteDialog::onNotified() {
  // Notifications can still arrive between closeSuite and the deferred deletion.
  if (closing_) return;
  const ProSuiteTab& tab = proSuiteTabs()[static_cast<std::size_t>(tabIndex_)];
  // A rebuild runs the new tab's bindings but not the frame's, so the refresh below is needed in
  // both cases.
  if (tab.shape && tab.shape(*this) != shape_) rebuildTab();
  refreshAll();
}

// Entries whose owner has been deleted turn null through QPointer and are skipped; they leave the
// list at the next rebuildTab.
void ProDjSuiteDialog::refreshAll() {
  // A refresh never adds bindings; the list is walked by index all the same.
  for (std::size_t i = 0; i < bindings_.size(); ++i)
    if (bindings_[i].owner) bindings_[i].refresh();
}

// Running the refresh before storing it gives a new control its right look at once. The closure
// may hold raw pointers to the owner and its children, because it is not called again after the
// owner is gone. A null owner would get just this first run.
void ProDjSuiteDialog::bind(QObject* owner, std::function<void()> refresh) {
  refresh();
  bindings_.push_back({owner, std::move(refresh)});
}

void ProDjSuiteDialog::setTabIndex(int index) {
  index = std::clamp(index, 0, kTabCount - 1);
  if (index == tabIndex_) return;
  tabIndex_ = index;
  // Another tab starts at its top, so the scrolled place is not kept. The refresh that follows
  // moves the highlight in the tab strip, since tabIndex_ belongs to the dialog and no service
  // announces its change.
  rebuildTab(false);
  refreshAll();
}

// The answer holds for the moment of the call. Fetch it again in each reading rather than storing
// it, and handle null for an empty deck.
const app::KavrelTrack* ProDjSuiteDialog::track() const {
  const auto& track = controller_.deck(deck_).track;
  return track ? &*track : nullptr;
}

void ProDjSuiteDialog::setDeck(KavrelDeckId deck) {
  if (deck == deck_) return;
  deck_ = deck;
  // The tab's controls are built for one deck, so they are made anew, at the same scrolled place.
  rebuildTab();
  refreshAll();
}

void ProDjSuiteDialog::setSamplerPad(int pad) {
  if (pad == samplerPad_) return;
  samplerPad_ = pad;
  rebuildTab();
  refreshAll();
}

// Setting closing_ first makes the call one-shot, even if hiding or a listener of closed leads
// back here. Listeners still find a live object, but openOver no longer answers it. Deletion is
// deferred because the call often comes from the press of a pill inside this dialog.
void ProDjSuiteDialog::closeSuite() {
  if (closing_) return;
  closing_ = true;
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  hide();
  emit closed();
  deleteLater();
}

// Centres the panel and shrinks it to fit a small window: a 1280 × 800 layer puts it at (100, 50)
// in full size, a 900 × 600 one fills it from (0, 0).
void ProDjSuiteDialog::placePanel() {
  const int w = std::min(kPanelWidth, width());
  const int h = std::min(kPanelHeight, height());
  panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

bool ProDjSuiteDialog::event(QEvent* e) {
  // Captions and fields take their colours when built: a new theme builds the tab again.
  if (e->type() == KavrelDesign::changeEventType() && scroll_ != nullptr && !closing_) {
    title_->setStyleSheet(colourRule(KavrelDesign::of(this).p().ink));
    rebuildTab();
    refreshAll();
  }
  return QWidget::event(e);
}

bool ProDjSuiteDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    placePanel();
  }
  // The event is passed on rather than consumed, so the host handles its own resize as usual.
  return QWidget::eventFilter(watched, event);
}

void ProDjSuiteDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Black at alpha 140 of 255, about 55 percent, so the window behind stays visible but dimmed.
  painter.fillRect(rect(), QColor(0, 0, 0, kScrimAlpha));
}

void ProDjSuiteDialog::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placePanel();
}

void ProDjSuiteDialog::mousePressEvent(QMouseEvent* e) {
  // Accepting stops the press from travelling on to the host window. Both the position and the
  // panel's geometry are in the suite's coordinates, so they compare without mapping.
  e->accept();
  if (!panel_->geometry().contains(e->position().toPoint())) closeSuite();
}

// Qt hands a key that the focused child ignores to its parents, so Escape can close the suite
// while the focus is in one of its controls.
void ProDjSuiteDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    closeSuite();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---- Row builders ----

QWidget* ProDjSuiteDialog::label(const QString& text) {
  auto* l = new QLabel(text);
  l->setFont(suiteCaptionFont(10));
  l->setStyleSheet(colourRule(KavrelDesign::of(this).p().inkDim));
  return l;
}

SuitePill* ProDjSuiteDialog::pill(std::function<bool()> active, std::function<QString()> label,
                                  std::function<void()> onPressed, const QString& key) {
  auto* p = new SuitePill(label(), std::move(onPressed));
  if (!key.isEmpty()) p->setObjectName(key);
  // The pill is both the owner and the captured pointer, so the binding cannot run on a deleted
  // pill. bind also calls both readings at once, which sets the active look from the start.
  bind(p, [p, active = std::move(active), label = std::move(label)] { p->setLook(active(), label()); });
  return p;
}

SuitePill* ProDjSuiteDialog::pill(std::function<bool()> active, const QString& label, std::function<void()> onPressed,
                                  const QString& key) {
  return pill(std::move(active), [label] { return label; }, std::move(onPressed), key);
}

// No binding is made, so label and look stay as built.
SuitePill* ProDjSuiteDialog::action(const QString& label, std::function<void()> onPressed, const QString& key) {
  auto* p = new SuitePill(label, std::move(onPressed));
  if (!key.isEmpty()) p->setObjectName(key);
  return p;
}

QWidget* ProDjSuiteDialog::sectionCard(const QString& title, QWidget* content) { return new SuiteCard(title, content); }

QWidget* ProDjSuiteDialog::sliderRow(const QString& label, std::function<void(double)> onChanged,
                                     std::function<QString()> valueText, std::function<double()> value, double min,
                                     double max) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  const design::KavrelPalette& p = KavrelDesign::of(this).p();
  auto* name = new QLabel();
  name->setFont(suiteCaptionFont(10));
  name->setStyleSheet(colourRule(p.inkDim));
  name->setFixedWidth(96);
  // Cut to the same 96 px as the fixed width; the tooltip carries the whole label.
  name->setText(QFontMetrics(name->font()).elidedText(label, Qt::ElideRight, 96));
  name->setToolTip(label);
  auto* slider = new SuiteSlider(min, max, std::move(onChanged));
  slider->setAccessibleName(label);
  auto* shown = new QLabel();
  shown->setFont(suiteCaptionFont(10));
  shown->setStyleSheet(colourRule(p.ink));
  shown->setFixedWidth(44);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  shown->setObjectName(QStringLiteral("pro_suite_value"));
  layout->addWidget(name);
  layout->addWidget(slider, 1);
  layout->addWidget(shown);
  // The row is the owner because slider and value label are its children and are destroyed with
  // it.
  bind(row, [slider, shown, valueText = std::move(valueText), value = std::move(value)] {
    slider->setShownValue(value());
    shown->setText(valueText());
  });
  return row;
}

namespace {

QRgb toneColour(const design::KavrelPalette& p, SuiteTone tone) {
  switch (tone) {
    case SuiteTone::primary: return p.ink;
    case SuiteTone::secondary: return p.inkDim;
    case SuiteTone::muted: return p.inkFaint;
    case SuiteTone::accent: return p.accent;
  }
  // Reached for a value outside the enumerators, which then takes the primary colour.
  return p.ink;
}

// A label that cuts its text to its width.
class ElidedLabel : public QLabel {
 public:
  // Keeps the whole text apart from the cut one that QLabel holds. The size hint follows the whole
  // text, so the layout is told before the cut is made again.
  void setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(text);
    updateGeometry();
    refit();
  }
  QString fullText() const { return full_; }
  // Zero width lets a layout squeeze the label as far as it needs, while the height stays that of
  // the font.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  // Measured on the whole text: a hint taken from the cut text would keep a label that was once
  // narrow from asking for its room back.
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(full_), QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    refit();
  }

 private:
  void refit() { setText(QFontMetrics(font()).elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

}  // namespace

QLabel* ProDjSuiteDialog::line(std::function<QString()> text, std::function<SuiteTone()> tone, int pixelSize, bool mono,
                               bool elide) {
  QLabel* l = elide ? new ElidedLabel() : new QLabel();
  QFont f;
  f.setFamilies(mono ? QStringList{QStringLiteral("IBM Plex Mono"), QStringLiteral("monospace")}
                     : QStringList{QStringLiteral("IBM Plex Sans"), QStringLiteral("sans-serif")});
  f.setPixelSize(pixelSize);
  l->setFont(f);
  // The line takes the width it is given instead of widening its row to fit a long text.
  if (elide) l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // No tone has the value -1, so the first refresh always sets a colour. A secondary line (1) then
  // gets its style sheet once, and later refreshes find 1 equal to 1 and skip the costly
  // restyling.
  l->setProperty("pro_suite_tone", -1);
  bind(l, [this, l, elide, text = std::move(text), tone = std::move(tone)] {
    const QString shown = text();
    // The cast holds because l was created as an ElidedLabel exactly when elide is set. Comparing
    // with l->text() would not work there, as that is the cut text.
    if (elide) static_cast<ElidedLabel*>(l)->setFullText(shown);
    else if (l->text() != shown) l->setText(shown);
    const int t = static_cast<int>(tone());
    if (l->property("pro_suite_tone").toInt() != t) {
      l->setProperty("pro_suite_tone", t);
      l->setStyleSheet(colourRule(toneColour(KavrelDesign::of(this).p(), static_cast<SuiteTone>(t))));
    }
  });
  return l;
}

QLabel* ProDjSuiteDialog::line(std::function<QString()> text, SuiteTone tone, int pixelSize, bool mono, bool elide) {
  return line(std::move(text), [tone] { return tone; }, pixelSize, mono, elide);
}

QWidget* ProDjSuiteDialog::textField(ProSuiteField field, const QString& hint) {
  const design::KavrelPalette& p = KavrelDesign::of(this).p();
  auto* box = new QFrame();
  box->setObjectName(QStringLiteral("pro_suite_field_box"));
  box->setFixedHeight(30);
  box->setStyleSheet(QStringLiteral("#pro_suite_field_box { border: 1px solid %1; border-radius: 6px; background: %2; }")
                         .arg(tokenColor(p.edge).name(), tokenColor(p.surface).name()));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(8, 0, 8, 0);
  auto* edit = new QLineEdit(box);
  edit->setFrame(false);
  edit->setPlaceholderText(hint);
  edit->setStyleSheet(QStringLiteral("background: transparent; border: none; ") + colourRule(p.ink));
  SuiteText& t = text(field);
  // Brings back what was typed before the tab was last rebuilt.
  edit->setText(t.text());
  // textEdited reports typing but not setText, so a text set from the program does not echo back
  // from the field.
  connect(edit, &QLineEdit::textEdited, &t, &SuiteText::setText);
  // The field is the connection's context, so the link ends with it while the text lives on. The
  // comparison leaves a field that already shows the text alone, which keeps the cursor in place
  // during typing.
  connect(&t, &SuiteText::changed, edit, [edit, &t] {
    if (edit->text() != t.text()) edit->setText(t.text());
  });
  layout->addWidget(edit);
  return box;
}

// ---- Layout helpers ----

QWidget* ProDjSuiteDialog::flow(const std::vector<QWidget*>& items, int gap) {
  auto* row = new QWidget();
  auto* layout = new FlowLayout(row, gap, 6);
  for (QWidget* w : items)
    if (w != nullptr) layout->addWidget(w);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Tells the enclosing layout that the height depends on the width, so lines that wrap get their
  // room. Null items are skipped, which lets a tab pass an optional control.
  policy.setHeightForWidth(true);
  row->setSizePolicy(policy);
  return row;
}

QWidget* ProDjSuiteDialog::gap(int px) {
  auto* spacer = new QWidget();
  spacer->setFixedSize(px, 1);
  return spacer;
}

// Ignoring the children's own widths and giving them the same stretch is what makes them equal:
// two cards in 510 px with a gap of 10 get 250 each. Top alignment keeps a short card from being
// stretched to its neighbour's height. Items must not be null here, and their size policy is
// changed.
QWidget* ProDjSuiteDialog::sideBySide(const std::vector<QWidget*>& items, int gap) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  for (QWidget* w : items) {
    QSizePolicy policy = w->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    w->setSizePolicy(policy);
    layout->addWidget(w, 1, Qt::AlignTop);
  }
  return row;
}

// An index past the last item, such as 3 for three items, gives none of them the extra stretch.
QWidget* ProDjSuiteDialog::row(const std::vector<QWidget*>& items, std::size_t stretch) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  for (std::size_t i = 0; i < items.size(); ++i) layout->addWidget(items[i], i == stretch ? 1 : 0, Qt::AlignVCenter);
  return row;
}

// Null items are skipped, so an optional row can be left out without leaving a gap.
QWidget* ProDjSuiteDialog::column(const std::vector<QWidget*>& items, int gap) {
  auto* col = new QWidget();
  auto* layout = new QVBoxLayout(col);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  for (QWidget* w : items)
    if (w != nullptr) layout->addWidget(w);
  return col;
}

}  // namespace kavrel::widgets
