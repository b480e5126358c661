/*
 * Shows one track in a scrolling column and sends the user's ratings, notes and deck actions on to
 * the controller. `track_` is the track as given, `shown_` the same track after cue and section
 * generation, which is what the buttons and the notes field act on. Edits go to the metadata
 * store, and the panel does not update itself from them directly: the store's change signal queues
 * rebuild(), which reads everything back. rebuild() replaces the parts above and below the notes
 * field and keeps the field itself, so that typing is not interrupted.
 */
#include "widgets/library/track_inspector_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "autodj/setplan/auto_cue_generator.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "library/catalog/volume_paths.h"
#include "library/discovery/library_discovery_engine.h"
#include "state/format_timestamp.h"
#include "theme/camelot_wheel.h"
#include "theme/kavrel_theme.h"
#include "widgets/library/library_kit.h"

namespace kavrel::widgets::library {

using app::KavrelController;
using app::KavrelDeckId;
using app::KavrelTrack;
using theme::CamelotWheel;

namespace {

const QColor kRed(0xE5484D);

QColor amber(bool daylight) { return daylight ? QColor(0xA26A02) : QColor(0xE8A33D); }
QColor mutedText(bool daylight) { return daylight ? QColor(0x565C66) : QColor(0x9DA3AE); }



// A label above a value on a framed tile.
class MetaTile final : public QWidget {
 public:
  // The text is painted, not held in child labels, so the accessible name and description carry it
  // for screen readers. The body uses the members because the parameters have already been moved
  // from.
  MetaTile(QString label, QString value, QColor valueColor, QColor background, QColor border, QWidget* parent)
      : QWidget(parent), label_(std::move(label)), value_(std::move(value)), valueColor_(valueColor), background_(background),
        border_(border) {
    setObjectName(QStringLiteral("inspector_tile_") + label_.toLower());
    setAccessibleName(label_);
    setAccessibleDescription(value_);
    setFixedHeight(40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, 1));
    p.setBrush(background_);
    // The half-pixel inset puts the 1 px outline on whole pixels inside the widget, where it is
    // neither blurred nor cut off at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setPen(QColor(0x9DA3AE));
    p.setFont(monoFont(7, QFont::Bold));
    p.drawText(QRectF(8, 4, width() - 16, 12), Qt::AlignLeft | Qt::AlignVCenter, label_);
    p.setPen(valueColor_);
    p.setFont(monoFont(11, QFont::ExtraBold));
    p.drawText(QRectF(8, 17, width() - 16, 19), Qt::AlignLeft | Qt::AlignVCenter, value_);
  }

 private:
  QString label_, value_;
  QColor valueColor_, background_, border_;
};

// The track's sections side by side, each as wide as its share of the summed weights. Gaps or
// overlaps between section times do not show. Sections and weights are copied from the same track
// at construction and match index by index; a changed track gets a new strip.
class SectionStrip final : public QWidget {
 public:
  SectionStrip(const KavrelTrack& track, bool daylight, QWidget* parent)
      : QWidget(parent), sections_(track.sections), weights_(sectionWeights(track)), daylight_(daylight) {
    setObjectName(QStringLiteral("inspector_section_strip"));
    setFixedHeight(22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double total = 0;
    for (int w : weights_) total += w;
    double x = 0;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      // With weights 320, 320 and 640 on a strip 256 px wide, the sections get 64, 64 and 128 px.
      const double w = total > 0 ? width() * weights_[i] / total : 0;
      const QRectF r(x, 0, w, height());
      const QColor c = sectionColor(sections_[i].label, daylight_);
      p.fillRect(r, alpha(c, daylight_ ? 0.18 : 0.28));
      p.setPen(QPen(alpha(c, 0.6), 1));
      p.drawLine(r.topRight(), r.bottomRight());
      QFont f = monoFont(7.5, QFont::Bold);
      const double need = QFontMetricsF(f).horizontalAdvance(sections_[i].label) + 4;
      // Shrinks the label in proportion to the room: one that needs 60 px in a 40 px section goes
      // from 7.5 to 5 points. It stops at 3 points, and the clip below cuts what still sticks out.
      if (need > w && w > 4) f.setPointSizeF(std::max(3.0, 7.5 * w / need));
      p.setFont(f);
      p.setPen(c);
      p.setClipRect(r);
      p.drawText(r, Qt::AlignCenter, sections_[i].label);
      // Without this the next section's fill and divider would be clipped to this section's
      // rectangle, as they are painted before the clip is set again.
      p.setClipping(false);
      x += w;
    }
  }

 private:
  std::vector<app::TrackSection> sections_;
  std::vector<int> weights_;
  bool daylight_;
};

}  // namespace

// Lengths in tenths of a second, one weight per section in the same order. A 32 s section weighs
// 320. One whose end is not after its start counts as 1 s and weighs 10, so it still gets a
// sliver; from 1000 s up the weight stays at 10000.
std::vector<int> sectionWeights(const KavrelTrack& track) {
  std::vector<int> out;
  // At least 1, as std::clamp below needs its upper bound to be no less than its lower bound of 1.
  // A track of unknown length 0 therefore has each section weigh 10.
  const double duration = std::max(1.0, track.durationS);
  for (const app::TrackSection& s : track.sections) {
    const double length = std::clamp(s.endS - s.startS, 1.0, duration);
    out.push_back(std::clamp(static_cast<int>(std::lround(length * 10)), 1, 10000));
  }
  return out;
}

// Matches parts of the label without regard to case, and the first hit wins: "Pre-Chorus" takes
// the chorus colour, "BREAKDOWN" the break colour, and "Build to Drop" the drop colour because
// that test comes first. Labels such as INTRO and OUTRO fall through to the neutral grey.
QColor sectionColor(const QString& label, bool daylight) {
  const QString l = label.toUpper();
  if (l.contains(QStringLiteral("DROP")) || l.contains(QStringLiteral("CHORUS"))) return daylight ? QColor(0xA8392F) : QColor(0xD96459);
  if (l.contains(QStringLiteral("BUILD"))) return daylight ? QColor(0x966A12) : QColor(0xD9A641);
  if (l.contains(QStringLiteral("BREAK")) || l.contains(QStringLiteral("BRIDGE"))) return daylight ? QColor(0x5342A3) : QColor(0x8170D6);
  if (l.contains(QStringLiteral("VERSE"))) return daylight ? QColor(0x1D5FA7) : QColor(0x4E9CE6);
  return daylight ? QColor(0x5A6270) : QColor(0x7B8596);
}

// The order of the tests decides the reason given. An excluded track with one star is put down to
// the rating, and an excluded track with any other rating, even 5, to its note. Otherwise ratings
// 0 to 3 get the general hint and 4 or more the priority line.
QString ratingLine(bool excluded, int rating) {
  if (excluded && rating == 1) return QStringLiteral("1-Star Skip · AI Sets will NEVER play this track");
  if (excluded) return QStringLiteral("Note flagged skip · excluded from AI Sets");
  if (rating < 4) return QStringLiteral("1-Star skips in AI Sets · 4-5 Stars boost priority");
  return QStringLiteral("%1-Star Priority · boosted in AI Sets").arg(rating);
}

TrackInspectorPanel::TrackInspectorPanel(KavrelController& controller, KavrelTrack track, std::function<void()> onClose,
                                         QWidget* parent)
    : QWidget(parent), controller_(controller), track_(std::move(track)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("track_inspector_panel"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Viewport and scroll area stay unfilled so that the plate painted by paintEvent shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  root->addWidget(scroll_);
  notes_ = new QPlainTextEdit(this);
  notes_->setObjectName(QStringLiteral("track_inspector_notes_field"));
  notes_->setPlaceholderText(QStringLiteral("e.g. House party opener, peak vocal, or \"don't play\"..."));
  notes_->setFixedHeight(44);
  notes_->setFont(sansFont(9.5));
  // Runs at each edit and stores the whole text under `shown_`. Code that sets the text itself has
  // to block this signal, as syncNoteField does, since `shown_` may still be the previous track
  // then, or no track at all during construction.
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
    controller_.catalog().metadata().setNotes(shown_, notes_->toPlainText());
  });
  // Queued, because the change may come from a star or heart that rebuild() is about to replace.
  // `pending_` folds several changes made before the event loop runs again into one rebuild, and
  // with `this` as context the queued call is dropped if the panel goes first.
  connect(&controller_.catalog().metadata(), &app::TrackMetadataStore::changed, this, [this] {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  });
  body_ = new QWidget;
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  // The column's order is fixed: 0 the upper part, 1 the notes heading, 2 the notes field, 3 the
  // actions, 4 the stretch. This empty widget and the one after the field hold slots 0 and 3 until
  // the first rebuild() fills them.
  column->addWidget(new QWidget(body_));
  column->addWidget(makeLabel(QStringLiteral("DJ NOTES (READ BY AI SET)"), monoFont(7.5, QFont::ExtraBold),
                         LibraryColours::of(controller_.state().daylightTheme).muted, body_));
  notes_->setParent(body_);
  column->addWidget(notes_);
  column->addWidget(new QWidget(body_));
  column->addStretch(1);
  scroll_->setWidget(body_);
  // Comes before rebuild() and records the track's id, so that rebuild() does not sync the field a
  // second time.
  syncNoteField();
  rebuild();
}

// The ids are compared before `track_` is overwritten. A newer copy of the same track leaves the
// notes field alone, with its caret; only another id loads another note.
void TrackInspectorPanel::setTrack(const KavrelTrack& track) {
  const bool other = track.id != track_.id;
  track_ = track;
  if (other) syncNoteField();
  rebuild();
}

// Loads the stored note of `track_` into the field. When the text already matches it returns
// early, which keeps the caret and the undo history.
void TrackInspectorPanel::syncNoteField() {
  syncedTrackId_ = track_.id;
  const QString stored = controller_.catalog().metadata().noteFor(track_);
  if (notes_->toPlainText() == stored) return;
  // Otherwise setPlainText would fire textChanged and write this note to the track still in
  // `shown_`.
  const QSignalBlocker block(notes_);
  notes_->setPlainText(stored);
  // setPlainText leaves the caret at the start. textCursor() returns a copy, so the moved caret
  // has to be set back.
  QTextCursor caret = notes_->textCursor();
  caret.movePosition(QTextCursor::End);
  notes_->setTextCursor(caret);
}

void TrackInspectorPanel::paintEvent(QPaintEvent*) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c.border, 1));
  p.setBrush(c.surface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Reads track, store and theme afresh and makes new widgets from them, so that no part has to be
// updated in place. It may be called directly, as setTrack does, or from the queue.
void TrackInspectorPanel::rebuild() {
  // Cleared first, so that a change arriving from here on queues another rebuild.
  pending_ = false;
  // Kept apart from `track_`, which stays as it was given, so that each rebuild starts from the
  // same input.
  shown_ = app::AutoCueGenerator::ensureCuesAndSections(track_);
  if (syncedTrackId_ != track_.id) syncNoteField();
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  const app::TrackMetadataStore& store = controller_.catalog().metadata();
  const KavrelTrack& t = shown_;
  const int rating = store.ratingFor(t);
  const int plays = store.playCountFor(t);
  const bool loved = store.isFavorite(t);
  const bool excluded = store.isExcludedFromAiSets(t);
  const QColor deckA = theme::KavrelTheme::deckColor(0, daylight);
  const QColor deckB = theme::KavrelTheme::deckColor(1, daylight);

  // The part above the notes and the actions below them are made anew; the notes field stays
  // (and keeps its focus and caret).
  auto* bodyColumn = static_cast<QVBoxLayout*>(body_->layout());
  auto* upper = new QWidget(body_);
  upper->setObjectName(QStringLiteral("inspector_upper"));
  auto* column = new QVBoxLayout(upper);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  // Header: location, version, plays, close.
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  const bool external = isOnExternalVolume(t.assetPath);
  auto* where = makeLabel(external ? QStringLiteral("EXT SSD") : QStringLiteral("LOCAL"), monoFont(7.5, QFont::ExtraBold),
                     external ? amber(daylight) : deckA, upper);
  where->setObjectName(QStringLiteral("inspector_location"));
  head->addWidget(where);
  auto* version = makeLabel(app::LibraryDiscoveryEngine::extractMixVersion(t.title), monoFont(8, QFont::DemiBold), c.muted, upper);
  version->setObjectName(QStringLiteral("inspector_version"));
  // The small minimum with the stretch lets a long version text be squeezed; at its full width it
  // would push the plays and the close button out of a panel that has no horizontal scroll bar.
  version->setMinimumWidth(10);
  head->addWidget(version, 1);
  auto* playText = makeLabel(plays < 1 ? QStringLiteral("Unplayed") : QStringLiteral("Played %1x").arg(plays), monoFont(8, QFont::Bold),
                        c.muted, upper);
  playText->setObjectName(QStringLiteral("inspector_plays"));
  head->addWidget(playText);
  if (onClose_) {
    auto close = onClose_;
    auto* button = new PaintedPlate(QStringLiteral("track_inspector_close_btn"), QStringLiteral("Close Track Inspector"),
                                    [close] { close(); }, upper);
    button->setFixedSize(24, 24);
    button->setPainter([c](QPainter& p, const QRectF& r, const design::PressVisual&) {
      p.setPen(c.muted);
      p.setFont(sansFont(11, QFont::Bold));
      p.drawText(r, Qt::AlignCenter, QStringLiteral("✕"));
    });
    head->addWidget(button);
  }
  column->addLayout(head);
  auto* title = makeLabel(t.title, sansFont(13, QFont::Bold), c.text, upper);
  title->setObjectName(QStringLiteral("inspector_title"));
  title->setWordWrap(true);
  // Room for two wrapped lines: a line spacing of 20 gives a height of 42. Further lines are cut
  // off.
  title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
  column->addWidget(title);
  auto* artist = makeLabel(t.artist + QStringLiteral(" · ") + t.genre, sansFont(9.5), c.muted, upper);
  artist->setObjectName(QStringLiteral("inspector_artist"));
  column->addWidget(artist);

  if (!t.sections.empty()) {
    column->addWidget(new SectionStrip(t, daylight, upper));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(4);
    KavrelController* controller = &controller_;
    // Chips for the first three sections only; the strip above shows all of them.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, t.sections.size()); ++i) {
      const app::TrackSection& s = t.sections[i];
      const QString stamp = app::formatTimestamp(s.startS);
      const QColor colour = sectionColor(s.label, daylight);
      const double start = s.startS;
      // The handlers below outlive this call and the next change of `shown_`, so each keeps a copy
      // of the track and the plain controller pointer, not references to locals.
      const KavrelTrack shown = t;
      auto* chip = new PaintedPlate(QStringLiteral("inspector_cue_") + s.label, QStringLiteral("Jump to %1 at %2").arg(s.label, stamp),
                                    [controller, shown, start] {
                                      const app::KavrelDeckState& a = controller->deck(KavrelDeckId::a);
                                      // Deck A loads the track only when it holds another one or
                                      // none, so a jump within the loaded track is just a seek.
                                      // The load has to come before the seek, which acts on
                                      // whatever the deck holds.
                                      if (!a.track || a.track->id != shown.id) controller->loadTrack(KavrelDeckId::a, shown);
                                      controller->seekDeck(KavrelDeckId::a, start);
                                    },
                                    upper);
      const QString label = s.label + QStringLiteral(" ") + stamp;
      chip->setHint(QSize(pillWidth({}, label), 22));
      chip->setFixedHeight(22);
      chip->setPainter([colour, label](QPainter& p, const QRectF& r, const design::PressVisual& v) {
        paintTintedPlate(p, r, colour, v.pressed ? 0.24 : 0.14, 0.55, 5, monoFont(7.5, QFont::Bold), label);
      });
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
  }

  auto* tiles = new QGridLayout;
  tiles->setSpacing(6);
  const QColor tileFill = alpha(c.rowFill, 0.9), tileBorder = alpha(c.border, 0.8);
  tiles->addWidget(new MetaTile(QStringLiteral("BPM"), t.formattedBpm(), c.text, tileFill, tileBorder, upper), 0, 0);
  tiles->addWidget(new MetaTile(QStringLiteral("KEY"), CamelotWheel::displayCode(t.camelotKey), CamelotWheel::colorFor(t.camelotKey, daylight),
                                CamelotWheel::badgeBgFor(t.camelotKey, daylight), CamelotWheel::badgeBorderFor(t.camelotKey, daylight), upper),
                   0, 1);
  tiles->addWidget(new MetaTile(QStringLiteral("ENERGY"), QStringLiteral("%1/10").arg(t.energyRating()), amber(daylight), tileFill,
                                tileBorder, upper),
                   1, 0);
  tiles->addWidget(new MetaTile(QStringLiteral("TIME"), t.formattedDuration(), c.text, tileFill, tileBorder, upper), 1, 1);
  column->addLayout(tiles);

  // The rating box.
  auto* box = new QFrame(upper);
  box->setObjectName(QStringLiteral("inspector_rating_box"));
  box->setProperty("excluded", excluded);
  // The selector names the box by its id, so the border does not spread to the star buttons and
  // the label inside it.
  box->setStyleSheet(QStringLiteral("#inspector_rating_box { border: 1px solid %1; border-radius: 6px; }")
                         .arg(excluded ? QStringLiteral("rgba(229,72,77,0.7)") : c.border.name()));
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(6, 4, 6, 4);
  boxColumn->setSpacing(2);
  auto* stars = new QHBoxLayout;
  stars->setSpacing(0);
  app::TrackMetadataStore* writable = &controller_.catalog().metadata();
  // Pressing the star of the current rating clears it: at rating 3, star 3 sets 0 and star 5 sets
  // 5. The `rating` caught here is the one at build time, which holds because a change in the
  // store brings new stars.
  for (int n = 1; n <= 5; ++n) {
    const KavrelTrack shown = t;
    auto* star = new PaintedPlate(QStringLiteral("inspector_star_%1").arg(n), QStringLiteral("Rate %1 stars").arg(n),
                                  [writable, shown, n, rating] { writable->setRating(shown, n == rating ? 0 : n); }, box);
    star->setFixedSize(24, 24);
    const bool filled = rating >= n;
    // A rating of 1 fills a single star and paints it red, as it means skip; from 2 up the filled
    // stars are amber. Unfilled stars are faint grey.
    const QColor ink = filled ? (rating == 1 ? kRed : amber(daylight)) : alpha(mutedText(daylight), 0.45);
    star->setPainter([filled, ink](QPainter& p, const QRectF& r, const design::PressVisual&) {
      p.setPen(ink);
      p.setFont(sansFont(13, QFont::Bold));
      p.drawText(r, Qt::AlignCenter, filled ? QStringLiteral("★") : QStringLiteral("☆"));
    });
    stars->addWidget(star);
  }
  stars->addStretch(1);
  const KavrelTrack shown = t;
  auto* heart = new PaintedPlate(QStringLiteral("inspector_fav_btn"), loved ? QStringLiteral("Remove favorite") : QStringLiteral("Favorite track"),
                                 [writable, shown] { writable->toggleFavorite(shown); }, box);
  heart->setFixedSize(24, 24);
  const QColor heartInk = loved ? kRed : mutedText(daylight);
  heart->setPainter([loved, heartInk](QPainter& p, const QRectF& r, const design::PressVisual&) {
    p.setPen(heartInk);
    p.setFont(sansFont(13, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, loved ? QStringLiteral("♥") : QStringLiteral("♡"));
  });
  stars->addWidget(heart);
  boxColumn->addLayout(stars);
  // Follows the cases of ratingLine: red when excluded, muted for the hint, amber for priority. A
  // change to the limit of 4 has to be made in both.
  const QColor lineInk = excluded ? kRed : rating < 4 ? mutedText(daylight) : amber(daylight);
  auto* line = makeLabel(ratingLine(excluded, rating), sansFont(8.5, QFont::DemiBold), lineInk, box);
  line->setObjectName(QStringLiteral("inspector_rating_line"));
  line->setWordWrap(true);
  boxColumn->addWidget(line);
  column->addWidget(box);

  auto* lower = new QWidget(body_);
  lower->setObjectName(QStringLiteral("inspector_actions"));
  auto* actions = new QVBoxLayout(lower);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(6);

  KavrelController* controller = &controller_;
  // Captures by reference, as it is called only within this function. The painter it sets runs
  // later, at each paint, and so takes the label and the colour by value.
  auto action = [&](const QString& key, const QString& label, QColor colour, std::function<void()> onTap) {
    auto* button = new PaintedPlate(key, label, std::move(onTap), lower);
    button->setFixedHeight(28);
    button->setPainter([label, colour](QPainter& p, const QRectF& r, const design::PressVisual& v) {
      paintTintedPlate(p, r, colour, v.pressed ? 0.28 : 0.16, 0.7, 6, monoFont(8.5, QFont::ExtraBold), label);
    });
    return button;
  };
  auto* decks = new QHBoxLayout;
  decks->setSpacing(6);
  decks->addWidget(action(QStringLiteral("inspector_load_a_btn"), QStringLiteral("DECK A"), deckA,
                          [controller, shown] { controller->loadTrack(KavrelDeckId::a, shown); }),
                   1);
  decks->addWidget(action(QStringLiteral("inspector_load_b_btn"), QStringLiteral("DECK B"), deckB,
                          [controller, shown] { controller->loadTrack(KavrelDeckId::b, shown); }),
                   1);
  actions->addLayout(decks);
  auto* set = new QHBoxLayout;
  set->setSpacing(6);
  set->addWidget(action(QStringLiteral("inspector_add_set_btn"), QStringLiteral("+ ADD TO SET"), amber(daylight),
                        [controller, shown] { controller->enqueueTrackToPlannedSet(shown); }),
                 1);
  set->addWidget(action(QStringLiteral("inspector_mix_now_btn"), QStringLiteral("MIX NOW"), amber(daylight),
                        [controller, shown] {
                          // Read at the press, not at build, as the deck on air may have changed
                          // since. The track goes to the other deck, B when A is on air and
                          // otherwise A, and only then is the mix started, so that it has the new
                          // track to go to.
                          const KavrelDeckId live = controller->state().onAirDeck;
                          controller->loadTrack(live == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a, shown);
                          controller->triggerAutoMixNow();
                        }),
                 1);
  actions->addLayout(set);
  // Each slot is emptied and refilled before the next is touched. Taking slot 0 moves the notes
  // field from 2 to 1, and inserting the new upper part moves it back, so 3 still means the
  // actions.
  for (int slot : {0, 3}) {
    QLayoutItem* item = bodyColumn->takeAt(slot);
    if (item && item->widget()) {
      // deleteLater keeps an old widget alive until the event loop runs again, in case one of its
      // own handlers led here. Hiding it keeps it from showing over its replacement until then.
      item->widget()->hide();
      item->widget()->deleteLater();
    }
    // takeAt hands the layout item to the caller. Deleting the item does not delete its widget,
    // which is dealt with above.
    delete item;
    bodyColumn->insertWidget(slot, slot == 0 ? upper : lower);
  }
}

}  // namespace kavrel::widgets::library
