/*
 * Explains why the audio engine cannot be used and offers the ways out. The engine status is
 * mapped to a form, the form picks the wording and whether a retry is offered, and the status also
 * gives technical lines, shown or copied with the home folder replaced. rebuild() makes the
 * content from the current status, details flag, width and design data; the toggle, a resize, a
 * design change or a new status can call it again. A status that keeps the form and the line count
 * is written into the existing labels instead.
 */
#include "shell/engine_unavailable_screen.h"

#include <QAccessible>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "design/k_buttons.h"
#include "design/k_layout.h"
#include "design/k_segmented.h"
#include "design/kavrel_design.h"
#include "shell/platform_bridge.h"

namespace kavrel::app {

using design::KavrelDesign;
using design::KavrelDesignData;
using design::KButton;
using design::KButtonEmphasis;
using design::KLabel;
using design::KPanel;
using design::KTextStyle;

// The retry flag is false for a missing or mismatched engine, whose texts ask for a reinstall, and
// true for the other two. noOutput leaves the switch for the return at the end, so a value outside
// the enum would get that text too.
EngineUnavailableCopy EngineUnavailableCopy::of(EngineUnavailableForm form) {
  switch (form) {
    case EngineUnavailableForm::missing:
      return {QStringLiteral("KavrelDJ's audio engine is missing."),
              QStringLiteral("A file that KavrelDJ needs was not found. Reinstalling KavrelDJ fixes this."), false};
    case EngineUnavailableForm::mismatch:
      return {QStringLiteral("KavrelDJ's audio engine does not match this version of the app."),
              QStringLiteral("Parts of KavrelDJ are from different versions. Reinstalling KavrelDJ fixes this."), false};
    case EngineUnavailableForm::telemetryLost:
      return {QStringLiteral("KavrelDJ lost contact with its audio engine."),
              QStringLiteral("Audio may have stopped. Try again, and restart KavrelDJ if this keeps happening."), true};
    case EngineUnavailableForm::noOutput:
      break;
  }
  return {QStringLiteral("KavrelDJ could not open an audio output."),
          QStringLiteral("Check that a speaker, headphones or an audio interface is connected and not in use by "
                         "another app, then try again."),
          true};
}

// The kind of status alone decides; the timeout is not read. What is not named here lands on
// noOutput: a failed start and a start that took too long both get the audio output text with its
// retry.
EngineUnavailableForm engineUnavailableForm(const EngineStatus& status, bool /*timedOut*/) {
  if (status.is<EngineTelemetryLost>()) return EngineUnavailableForm::telemetryLost;
  if (status.is<EngineLayoutMismatch>() || status.is<EngineSymbolMissing>()) return EngineUnavailableForm::mismatch;
  if (status.is<EngineLibraryMissing>()) return EngineUnavailableForm::missing;
  return EngineUnavailableForm::noOutput;
}

QStringList engineDetailLines(const EngineStatus& status, bool timedOut) {
  // A timed-out start is reported by this one fixed line in place of the status's own. Its 5 s
  // repeats KavrelApp::kStartTimeoutMs (5000), so the two have to change together.
  if (status.is<EngineStarting>() && timedOut)
    return {QStringLiteral(
        "starting: Awaiting successful native start and telemetry poll; no first audio frame within 5 s")};
  QStringList lines{status.kind() + QStringLiteral(": ") + status.technicalLine()};
  // A missing library adds a heading and one line per path: three candidate paths give five lines
  // in all. setStatus compares this count to decide between new texts and a rebuild.
  if (status.is<EngineLibraryMissing>()) {
    lines.append(QStringLiteral("searched paths:"));
    lines.append(status.as<EngineLibraryMissing>().candidatePaths);
  }
  return lines;
}

QString redactHome(const QString& text, const std::optional<QString>& home) {
  if (!home) return text;
  // Separators at the end are dropped so that the lookahead below can find one after the folder:
  // "/home/dj/" becomes "/home/dj", which then matches in "/home/dj/x". The limit of 3 keeps a
  // drive root such as "C:\" whole.
  QString h = *home;
  while (h.size() > 3 && (h.endsWith(QLatin1Char('/')) || h.endsWith(QLatin1Char('\\')))) h.chop(1);
  // An empty home would give a pattern that matches before each separator and at the end, turning
  // "a/b" into "a~/b~". A bare root names no user's folder. Both leave the text as it is.
  if (h.isEmpty() || h == QLatin1String("/") || h == QLatin1String("\\")) return text;
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  // A drive letter is enough, so "C:/Users/dj" counts as Windows-like without a backslash, and
  // "c:/users/DJ/x" still becomes "~/x".
  const bool windowsLike = drive.match(h).hasMatch() || h.contains(QLatin1Char('\\'));
  // The home is escaped because a path may hold characters that mean something in a pattern, such
  // as the dot or the backslash. The lookahead keeps longer names whole: with "/home/dj",
  // "/home/dj2/x" stays and "/home/dj/x" becomes "~/x". \z is the end of the whole text, not of a
  // line.
  QRegularExpression occurrence(QRegularExpression::escape(h) + QStringLiteral("(?=[/\\\\]|\\z)"));
  if (windowsLike) occurrence.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  out.replace(occurrence, QStringLiteral("~"));
  return out;
}

std::optional<QString> platformHome() {
  const KavrelPlatformBridge::HomeEnvironment env = KavrelPlatformBridge::processHomeEnvironment();
  return env.home ? env.home : env.userProfile;
}

namespace {

// A design-system text token in a colour and weight at a base size times the UI scale, never
// below 11.
KTextStyle unavailableTextStyle(const KavrelDesignData& d, const design::KavrelTextToken& token, const QColor& color,
                                int weight, double baseSize) {
  KTextStyle style = d.text(token, color, weight);
  // At a scale of 0.8 a base size of 12 gives 9.6 and is raised to 11, while 22 gives 17.6 and
  // stays.
  style.size = std::max(11.0, baseSize * d.scale);
  return style;
}

// A text block as tall as the block its font metrics give at the width it gets: the style's
// line height can be shorter than the font's line spacing, and wrapped lines would then be cut
// at the top and the bottom.
class UnavailableText final : public KLabel {
 public:
  using KLabel::KLabel;
  // The rectangle is practically endless in height, so the text is limited by its width alone. The
  // result is rounded up, as a cut fraction would clip the last line, and the width is at least 1
  // for a layout that asks with 0.
  int heightForWidth(int w) const override {
    const QRectF block =
        QFontMetricsF(textStyle().font()).boundingRect(QRectF(0, 0, std::max(1, w), 1e6), Qt::TextWordWrap, text());
    return std::max(KLabel::heightForWidth(w), static_cast<int>(std::ceil(block.height())));
  }
  // The hint's height is worked out again at the hint's own width, so that it agrees with
  // heightForWidth.
  QSize sizeHint() const override {
    QSize size = KLabel::sizeHint();
    size.setHeight(heightForWidth(size.width()));
    return size;
  }
};

KLabel* unavailableLabel(const QString& text, const KTextStyle& style, QWidget* parent) {
  auto* label = new UnavailableText(text, parent);
  label->setTextStyle(style);
  label->setAlign(Qt::AlignLeft);
  // The wrapped height follows the width the layout gives; the word-wide minimum would make the
  // scroll area reserve the height of one word per line.
  label->setMinimumSize(1, 1);
  return label;
}

}  // namespace

// Either callback may be empty; actions() then leaves its button out. The outer layout has to
// exist before rebuild(), which adds the content to it. This first build goes by the width the
// widget has now, and resizeEvent corrects it if the final width is on the other side of the
// limit.
EngineUnavailableScreen::EngineUnavailableScreen(EngineStatus status, bool timedOut, std::function<void()> tryAgain,
                                                 std::function<void()> quit, QWidget* parent)
    : QWidget(parent), status_(std::move(status)), timedOut_(timedOut), tryAgain_(std::move(tryAgain)), quit_(std::move(quit)) {
  setObjectName(QStringLiteral("EngineUnavailableScreen"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

QStringList EngineUnavailableScreen::details() const {
  const std::optional<QString> home = platformHome();
  QStringList lines;
  // Each line is redacted by itself, because a home folder that ends a line is followed by a line
  // break in a joined text, which the pattern in redactHome does not accept.
  for (const QString& line : engineDetailLines(status_, timedOut_)) lines.append(redactHome(line, home));
  return lines;
}

std::vector<EngineUnavailableScreen::Action> EngineUnavailableScreen::actions() const {
  // A retry needs both a form that allows it and a callback to run.
  const bool offerRetry = EngineUnavailableCopy::of(form()).retry && static_cast<bool>(tryAgain_);
  // The emphasis goes to Try again, else Quit, else Copy details. A mismatch with a quit callback
  // gives [Copy details, Quit] with Quit as primary, even if a retry callback was passed.
  const QString primary = offerRetry ? QStringLiteral("Try again") : quit_ ? QStringLiteral("Quit") : QStringLiteral("Copy details");
  std::vector<Action> list;
  list.push_back({QStringLiteral("Copy details"), [this] { copyDetails(); }, false});
  if (quit_) list.push_back({QStringLiteral("Quit"), quit_, false});
  if (offerRetry) list.push_back({QStringLiteral("Try again"), tryAgain_, false});
  // The primary is found by its label, so the texts chosen above and those in the list must stay
  // the same. It is the last entry in each combination, which the narrow layout in rebuild()
  // relies on.
  for (Action& a : list) a.primary = a.label == primary;
  return list;
}

void EngineUnavailableScreen::copyDetails() const {
  QStringList report{EngineUnavailableCopy::of(form()).headline, QString()};
  report.append(details());
  const QString text = redactHome(report.join(QLatin1Char('\n')), platformHome());
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

void EngineUnavailableScreen::setDetailsShown(bool shown) {
  if (shown == detailsShown_) return;
  detailsShown_ = shown;
  rebuild();
}

// Moves a new status into the screen with as little change as it can. The old form has to be read
// before status_ is replaced, since form() is worked out from status_.
void EngineUnavailableScreen::setStatus(EngineStatus status, bool timedOut) {
  const EngineUnavailableForm before = form();
  status_ = std::move(status);
  timedOut_ = timedOut;
  // With the details hidden both lists are empty, so their counts agree and the short label is the
  // one text to change. The headline and the explanation depend on the form alone and need no
  // update when it is the same.
  const QStringList lines = detailsShown_ ? details() : QStringList{};
  if (form() != before || lines.size() != detailLines_.size()) {
    rebuild();
    return;
  }
  if (shortLabel_ != nullptr) shortLabel_->setText(status_.shortLabel());
  // The counts were found equal above, so each line has its label; rebuild() added them in the
  // order of details().
  for (int i = 0; i < lines.size(); ++i) detailLines_[i]->setText(lines[i]);
}

void EngineUnavailableScreen::rebuild() {
  if (content_ != nullptr) {
    // Rebuilt from a press inside the old content too: it goes once the press has ended.
    outer_->removeWidget(content_);
    content_->hide();
    // Without a parent the old content can no longer be found by object name under this screen
    // while it waits for its deletion.
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  // These pointers belong to the content that is going. shortLabel_ needs no reset, as it is set
  // again below.
  detailLines_.clear();
  // The layout used is remembered so that resizeEvent rebuilds just when the limit is crossed: 599
  // is narrow, 600 is wide.
  builtNarrow_ = isNarrow();
  const KavrelDesignData d = KavrelDesign::of(this);
  const design::KavrelPalette& p = d.p();
  const EngineUnavailableCopy copy = EngineUnavailableCopy::of(form());

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("engine_unavailable_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, and with no horizontal bar long texts wrap instead
  // of running out to the side.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette background = scroll->palette();
  background.setColor(QPalette::Window, design::tokenColor(p.background));
  scroll->setPalette(background);
  scroll->viewport()->setPalette(background);
  scroll->viewport()->setAutoFillBackground(true);
  auto* centre = new QWidget;
  centre->setPalette(background);
  centre->setAutoFillBackground(true);
  auto* centreLayout = new QHBoxLayout(centre);
  centreLayout->setContentsMargins(int(16 * d.scale), int(24 * d.scale), int(16 * d.scale), int(24 * d.scale));

  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(int(12 * d.scale));
  const QColor ink = design::tokenColor(p.ink);
  const QColor inkDim = design::tokenColor(p.inkDim);
  auto* shortLabel = unavailableLabel(status_.shortLabel(),
                                      unavailableTextStyle(d, design::text_tokens::readout, inkDim, 500, 12), column);
  shortLabel->setObjectName(QStringLiteral("engine_unavailable_label"));
  shortLabel_ = shortLabel;
  col->addWidget(shortLabel);
  auto* headline = unavailableLabel(copy.headline, unavailableTextStyle(d, design::text_tokens::headline, ink, 600, 22), column);
  headline->setObjectName(QStringLiteral("engine_unavailable_headline"));
  headline->setAccessibleName(copy.headline);
  headline->setAccessibleDescription(QStringLiteral("heading"));
  col->addWidget(headline);
  auto* explanation =
      unavailableLabel(copy.explanation, unavailableTextStyle(d, design::text_tokens::body, inkDim, 400, 14), column);
  explanation->setObjectName(QStringLiteral("engine_unavailable_explanation"));
  col->addWidget(explanation);

  auto* toggle = new KButton(detailsShown_ ? QStringLiteral("Hide technical details") : QStringLiteral("Show technical details"),
                             KButtonEmphasis::quiet, column);
  toggle->setObjectName(QStringLiteral("engine_unavailable_details_toggle"));
  // The press replaces the content that holds this very button, which is why the old content is
  // deleted later and not at once.
  toggle->setOnPressed([this] { setDetailsShown(!detailsShown_); });
  auto* toggleRow = new QHBoxLayout;
  toggleRow->addWidget(toggle);
  toggleRow->addStretch(1);
  col->addLayout(toggleRow);

  if (detailsShown_) {
    auto* lines = new QWidget;
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(int(2 * d.scale));
    const KTextStyle mono = unavailableTextStyle(d, design::text_tokens::readout, ink, 400, 12);
    // The labels are kept in the order of details() so that setStatus can write new lines by
    // index.
    for (const QString& line : details()) {
      auto* l = new QLabel(line, lines);
      l->setObjectName(QStringLiteral("engine_unavailable_detail_line"));
      l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      l->setWordWrap(true);
      l->setFont(mono.font());
      QPalette lp = l->palette();
      lp.setColor(QPalette::WindowText, ink);
      l->setPalette(lp);
      linesLayout->addWidget(l);
      detailLines_.append(l);
    }
    auto* detailsPanel = new KPanel(lines, false, 12 * d.scale, column);
    detailsPanel->setObjectName(QStringLiteral("engine_unavailable_details"));
    col->addWidget(detailsPanel);
  }

  auto* actionsBox = new QWidget(column);
  actionsBox->setObjectName(QStringLiteral("engine_unavailable_actions"));
  std::vector<Action> list = actions();
  QBoxLayout* actionsLayout = nullptr;
  if (builtNarrow_) {
    // Stacked, the primary action comes first: [Copy details, Quit, Try again] is shown as Try
    // again, Quit, Copy details. In a row it stays last, at the right end in a left-to-right
    // layout.
    std::reverse(list.begin(), list.end());
    actionsLayout = new QVBoxLayout(actionsBox);
  } else {
    actionsLayout = new QHBoxLayout(actionsBox);
    actionsLayout->addStretch(1);
  }
  actionsLayout->setContentsMargins(0, int(8 * d.scale), 0, 0);
  actionsLayout->setSpacing(int(8 * d.scale));
  for (const Action& a : list) {
    auto* b = new KButton(a.label, a.primary ? KButtonEmphasis::primary : KButtonEmphasis::secondary, actionsBox);
    b->setObjectName(QStringLiteral("engine_unavailable_action"));
    b->setProperty("primary", a.primary);
    b->setOnPressed(a.run);
    if (builtNarrow_) {
      b->setTouchSized(true);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    actionsLayout->addWidget(b);
  }
  col->addWidget(actionsBox);

  auto* panel = new KPanel(column, true, 24 * d.scale);
  panel->setObjectName(QStringLiteral("engine_unavailable_panel"));
  // The limit grows with the UI scale: 560 at 1.0, 840 at 1.5.
  panel->setMaximumWidth(int(560 * d.scale));
  // Not capped at its height hint: that hint is of unwrapped lines, and the wrapped texts need
  // the height for the width they get. The stretches around it take the spare height.
  panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* vcentre = new QVBoxLayout;
  vcentre->addStretch(1);
  vcentre->addWidget(panel);
  vcentre->addStretch(1);
  centreLayout->addStretch(0);
  centreLayout->addLayout(vcentre, 1);
  centreLayout->addStretch(0);
  centreLayout->setAlignment(vcentre, Qt::AlignHCenter);
  scroll->setWidget(centre);
  content_ = scroll;
  outer_->addWidget(scroll);
}

void EngineUnavailableScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), design::tokenColor(KavrelDesign::of(this).p().background));
}

void EngineUnavailableScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Resizes on the same side of the limit are left to the layouts, so the content and its scroll
  // position survive them.
  if (isNarrow() != builtNarrow_) rebuild();
}

bool EngineUnavailableScreen::event(QEvent* e) {
  // Colours, fonts and spacings are fixed when the content is built, so a design change needs new
  // content. update() repaints the background, which paintEvent reads afresh.
  if (e->type() == KavrelDesign::changeEventType()) {
    rebuild();
    update();
  }
  return QWidget::event(e);
}

EngineStartSurface::EngineStartSurface(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EngineStartSurface"));
  setAccessibleName(QStringLiteral("Starting the audio engine"));
  auto* layout = new QVBoxLayout(this);
  const double scale = KavrelDesign::of(this).scale;
  auto* mark = new design::KavrelMark(48 * scale, this);
  // The mark is decoration: its name is left empty, and the surface's own name says what is going
  // on.
  mark->setAccessibleName(QString());
  mark->setProperty("accessibleHidden", true);
  layout->addStretch(1);
  layout->addWidget(mark, 0, Qt::AlignCenter);
  layout->addStretch(1);
}

void EngineStartSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), design::tokenColor(KavrelDesign::of(this).p().background));
}

}  // namespace kavrel::app
