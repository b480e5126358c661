/*
 * Draws one track of the library as a card and turns presses on it into changes in the controller
 * and its stores. The child controls carry input, names and boxes, while the row paints their
 * faces itself. A bind copies the inputs, reads rating, love, note, crates and key relation into
 * members, then renames the controls, places them and asks for a repaint. Placing fills the cell
 * rectangles that painting later reads, so a new column has to be added to both. The free
 * functions above it hold the arithmetic of layout choice, height and cells.
 */
#include "widgets/library/track_row.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_curator_service.h"
#include "design/kavrel_design.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/catalog/volume_paths.h"
#include "library/view/library_view_state.h"
#include "theme/camelot_wheel.h"
#include "design/k_pressable.h"
#include "widgets/library/library_kit.h"
#include "widgets/library/paint_stamps.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "design/menu_text.h"

namespace kavrel::widgets::library {

using app::KavrelController;
using app::KavrelDeckId;
using app::KavrelTrack;
using theme::CamelotWheel;

namespace {

constexpr double kTitleSize = 10.5;
constexpr double kDetailSize = 8.5;
constexpr double kLoadGap = 3;

// A slot outside the palette falls back to the first colour, so -1 and 99 both give entry 0.
QColor slotColour(int slot, bool daylight) {
  const auto& palette = daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
  const auto& colours = palette.waveform.stemColors;
  const int i = slot >= 0 && slot < int(colours.size()) ? slot : 0;
  return design::tokenColor(colours[std::size_t(i)]);
}

// Unlike slotColour this wraps instead of falling back: slot 7 gives entry 1, and so does -7. The
// index is not checked against the palette, so stemColors must hold at least six entries.
QColor crateSlotColour(int colorSlot, const QWidget* scope) {
  const auto& colours = design::KavrelDesign::of(scope).p().waveform.stemColors;
  return design::tokenColor(colours[std::size_t(std::abs(colorSlot) % 6)]);
}


// An emoji without a glyph of its own, the empty one included, becomes the note sign. Only the
// painted face goes through this mapping; the tooltip set in bind shows the emoji as it came.
QString vibeGlyph(const QString& emoji) {
  if (emoji == QStringLiteral("🔥")) return QStringLiteral("▲");
  if (emoji == QStringLiteral("⚡")) return QStringLiteral("ϟ");
  if (emoji == QStringLiteral("🌙")) return QStringLiteral("☾");
  if (emoji == QStringLiteral("💎")) return QStringLiteral("◆");
  return QStringLiteral("♪");
}

double loadColumnWidth(bool fourDeck) { return fourDeck ? 188 : 144; }

// The faces the rows draw their texts in, each with its laid-out texts.
struct RowFaces {
  TextStamps title{sansFont(kTitleSize, QFont::DemiBold)};
  TextStamps badge{monoFont(7, QFont::ExtraBold)};
  TextStamps detail{sansFont(kDetailSize)};
  TextStamps mono{monoFont(8.5, QFont::DemiBold)};
  TextStamps figure{monoFont(9, QFont::Bold)};
  TextStamps key{monoFont(8.5, QFont::ExtraBold)};
  TextStamps plate{monoFont(8, QFont::Bold)};
  TextStamps star{sansFont(10.5, QFont::Bold)};
  TextStamps vibe{sansFont(10, QFont::Bold)};
  TextStamps heart{sansFont(11, QFont::Bold)};
  TextStamps note{sansFont(9, QFont::Bold)};
  // Built at the first call and then shared by the rows, so the fonts are not made during static
  // initialisation, before the application object exists.
  static RowFaces& get() {
    static RowFaces faces;
    return faces;
  }
};

// A rounded plate of `colour`, filled at `fill` and bordered at `border`, with `label` centred.
void tintedPlate(QPainter& p, const QRectF& r, QColor colour, double fill, double border, const QString& label) {
  p.setPen(QPen(alpha(colour, border), 1));
  p.setBrush(alpha(colour, fill));
  // The half-pixel inset keeps the one-pixel border inside the box; on the bare edge half of the
  // line would fall outside it and be cut off by the clip that paintControls sets.
  drawRoundedStamp(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 4);
  p.setPen(colour);
  RowFaces::get().plate.draw(p, r, Qt::AlignCenter, label);
}

// A pressable box of the row: the row paints its face.
design::KPressable* rowControl(std::function<void()> onPressed, QWidget* row) {
  auto* control = new design::KPressable(row);
  control->setOnPressed(std::move(onPressed));
  return control;
}

}  // namespace

// Wide needs both the flag and the room. A row 459 wide is narrow, one from 460 up to 618 is
// medium whatever the flag says, and one of 800 is still medium when wideTable is false.
TrackRowLayout trackRowLayoutFor(double rowWidth, bool wideTable) {
  if (rowWidth < 460) return TrackRowLayout::narrow;
  if (wideTable && rowWidth >= 618) return TrackRowLayout::wide;
  return TrackRowLayout::medium;
}

namespace {
// The width of the button line at full size, measured before a row exists. A label that advances
// 30.2 counts as ceil(40.2) = 41. Two decks give four plates and three gaps; four decks add two
// plates as wide as "C" and make it five gaps, 15 in total.
double naturalLoadWidth(bool fourDeck) {
  const QFontMetricsF fm(monoFont(8, QFont::Bold));
  double w = 0;
  int n = 0;
  for (const char* label : {"Load A", "Load B", "+ Set", "✓ 9C"}) {
    w += std::ceil(fm.horizontalAdvance(QString::fromUtf8(label)) + 10);
    ++n;
  }
  if (fourDeck) {
    w += 2 * std::ceil(fm.horizontalAdvance(QStringLiteral("C")) + 10);
    n += 2;
  }
  return w + (n - 1) * kLoadGap;
}
}  // namespace

double trackRowHeight(TrackRowLayout layout, bool compactDensity, double rowWidth, bool fourDeck) {
  const double pad = compactDensity ? 2 : 3.5;
  const double margin = compactDensity ? 1.5 : 2.5;
  const double titleBlock = 28;
  switch (layout) {
    case TrackRowLayout::wide: return kWideRowExtent;
    case TrackRowLayout::medium: return titleBlock + 2 * pad + margin;
    case TrackRowLayout::narrow: {
      const double inner = rowWidth - 10 - 14;
      const double starsAndNote = 5 * kStarWidth + 4 + 20;
      const bool wraps = starsAndNote + 4 + naturalLoadWidth(fourDeck) > inner;
      return titleBlock + 4 + 22 + (wraps ? 26 : 0) + 2 * pad + margin;
    }
  }
  return kWideRowExtent;
}

// Fixed cells take their width first and flexible ones share the rest by weight; the width of a
// flexible cell is ignored but its gap counts. In an area 200 wide, {0,0,4}, {5,44,0}, {5,4,0} use
// 58 for fixed widths and gaps, so the first gets 142 and the others start at 147 and 196. If the
// fixed part is wider than the area, flexible cells shrink to zero and the later cells run past
// the right edge.
std::vector<QRectF> placeCells(const std::vector<TableCell>& cells, const QRectF& area) {
  double fixed = 0;
  int flex = 0;
  for (const TableCell& c : cells) {
    fixed += c.gap + (c.flex > 0 ? 0 : c.width);
    flex += c.flex;
  }
  const double unit = flex > 0 ? std::max(0.0, area.width() - fixed) / flex : 0;
  std::vector<QRectF> out;
  double x = area.left();
  for (const TableCell& c : cells) {
    x += c.gap;
    const double w = c.flex > 0 ? unit * c.flex : c.width;
    out.emplace_back(x, area.top(), w, area.height());
    x += w;
  }
  return out;
}

// Pressing the star that equals the current rating clears it: the third star gives 3, and 0 when
// the rating is already 3. The clamp sends presses in the inset before the first star to star 1
// and those after the last to star 5.
int ratingForStarPress(double x, int currentRating) {
  const int index = std::clamp(static_cast<int>(std::floor(x / kStarWidth)), 0, 4);
  const int stars = index + 1;
  return stars == currentRating ? 0 : stars;
}

// The five stars; reacts to the pointer going down (the row paints them). The cells carry their
// keys for finding.
class TrackRow::StarGroup final : public QWidget {
 public:
  static constexpr double kInset = 2;
  explicit StarGroup(TrackRow* row) : QWidget(row), row_(row) {
    setCursor(Qt::PointingHandCursor);
    for (int i = 0; i < 5; ++i) {
      auto* cell = new QWidget(this);
      // The cells exist to be found by name, so they let the pointer through; the press must land
      // on the group, whose handler works out the star from x.
      cell->setAttribute(Qt::WA_TransparentForMouseEvents);
      cells_.push_back(cell);
    }
  }
  // The rating kept here is the one the next press is compared with, so it has to follow the store
  // through bind. The cells are named from 1, for example track_row_star_<id>_5 for the last.
  void bind(const QString& trackId, const QString& title, int rating) {
    rating_ = rating;
    const QString prefix = QStringLiteral("track_row_star_") + trackId + QLatin1Char('_');
    for (int i = 0; i < 5; ++i) cells_[std::size_t(i)]->setObjectName(prefix + QChar(u'1' + i));
    setAccessibleName(QStringLiteral("Rate ") + title + QStringLiteral(" 1 to 5 stars, current rating ") +
                      QString::number(rating));
  }
  static double groupWidth() { return 5 * kStarWidth + 2 * kInset; }
  // The stars in the group's own box.
  void paintStars(QPainter& p, QColor filled, QColor empty) const {
    TextStamps& face = RowFaces::get().star;
    for (int i = 0; i < 5; ++i) {
      const QRectF r(kInset + i * kStarWidth, 0, kStarWidth, height());
      p.setPen(i < rating_ ? filled : empty);
      face.draw(p, r, Qt::AlignCenter, i < rating_ ? QStringLiteral("★") : QStringLiteral("☆"));
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    for (int i = 0; i < 5; ++i)
      cells_[std::size_t(i)]->setGeometry(int(kInset + i * kStarWidth), 0, int(kStarWidth), height());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    e->accept();
    // paintStars starts the first star kInset from the left edge, so the same offset comes off
    // before the division; otherwise the hit areas would lie beside the painted stars.
    const int next = ratingForStarPress(e->position().x() - kInset, rating_);
    // A copy, so the track handed to the store stays the same even if the row is bound to another
    // one while the rating is being set.
    const KavrelTrack track = row_->in_.track;
    KavrelController& controller = row_->controller_;
    controller.catalog().metadata().setRating(track, next);
  }

 private:
  TrackRow* row_;
  std::vector<QWidget*> cells_;
  int rating_ = 0;
};

TrackRow::TrackRow(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("track_row"));
  buildPlates();
}

// Runs once per row. The handlers capture the row and read in_ at the moment of the press, so bind
// can give the row another track without setting them again. An empty onSelect or onInspect makes
// the press do nothing.
void TrackRow::buildPlates() {
  title_ = rowControl([this] {
    if (in_.onSelect) in_.onSelect();
  }, this);
  vibeBtn_ = rowControl([this] { controller_.libraryBrowse().cycleTrackVibeEmoji(in_.track.id); }, this);
  heart_ = rowControl([this] { controller_.catalog().metadata().toggleFavorite(in_.track); }, this);
  noteBtn_ = rowControl([this] {
    if (in_.onInspect) in_.onInspect();
  }, this);
  stars_ = new StarGroup(this);
  auto load = [this](KavrelDeckId deck) { return [this, deck] { controller_.loadTrack(deck, in_.track); }; };
  const auto loadButton = [this](const QString& label, std::function<void()> press) {
    design::KPressable* button = rowControl(std::move(press), this);
    button->setSemanticLabel(label);
    button->setAccessibleName(label);
    // One width per entry of loads_, in the same order. These labels never change, so they are
    // measured once here; the crate plate is the exception.
    loadWidths_.push_back(std::ceil(RowFaces::get().plate.metrics().horizontalAdvance(label) + 10));
    return button;
  };
  // The order A, B, set, crate, C, D is a contract: bind writes the width at index 3 and hides
  // indices 4 and 5, place() takes the first four in two-deck mode, and the name and colour tables
  // are indexed the same way.
  loads_.push_back(loadButton(QStringLiteral("Load A"), load(KavrelDeckId::a)));
  loads_.push_back(loadButton(QStringLiteral("Load B"), load(KavrelDeckId::b)));
  loads_.push_back(loadButton(QStringLiteral("+ Set"), [this] { controller_.enqueueTrackToPlannedSet(in_.track); }));
  crate_ = rowControl([this] { openCrateMenu(); }, this);
  loads_.push_back(crate_);
  // Holds the place of the crate plate, whose label depends on the track; bind fills in the real
  // width before placing.
  loadWidths_.push_back(0);
  loads_.push_back(loadButton(QStringLiteral("C"), load(KavrelDeckId::c)));
  loads_.push_back(loadButton(QStringLiteral("D"), load(KavrelDeckId::d)));
}

namespace {

// The inputs a row shows (all but its actions).
bool sameShownInputs(const TrackRowInputs& a, const TrackRowInputs& b) {
  return a.daylight == b.daylight && a.deckA == b.deckA && a.deckB == b.deckB && a.deckC == b.deckC && a.deckD == b.deckD &&
         a.highlighted == b.highlighted && a.wideTable == b.wideTable && a.rowWidth == b.rowWidth && a.fourDeck == b.fourDeck &&
         a.referenceKey == b.referenceKey && a.track == b.track;
}

}  // namespace

void TrackRow::bind(const TrackRowInputs& inputs) {
  // A row bound again to what it shows (the same track and facts, as a new view often has them at
  // the same place) takes the new actions and leaves its names and its face as they are.
  const bool sameInputs = bound_ && sameShownInputs(in_, inputs);
  // The values read from the stores or derived from them, as opposed to the inputs. With these
  // compared too, a new rating or crate is shown even when the same inputs are bound again. A new
  // painted member belongs in this tuple.
  const auto facts = [this] {
    return std::make_tuple(rating_, loved_, note_, plays_, skip_, external_, compact_, version_, vibe_, slot_, keyEmphasis_,
                           matchLabel_, crateLabel_, crateColor_, crateSelected_, inCrate_, layout_);
  };
  // Taken before in_ and the members are overwritten, as sameInputs is; later there would be
  // nothing old left to compare with.
  const auto shown = facts();
  in_ = inputs;
  const KavrelTrack& t = in_.track;
  const app::TrackMetadataStore& store = controller_.catalog().metadata();
  const app::TrackUserMetadata meta = store.metaFor(t);
  rating_ = store.ratingFor(t);
  loved_ = store.isFavorite(t);
  note_ = meta.notes;
  plays_ = meta.playCount;
  skip_ = store.isExcludedFromAiSets(t);
  external_ = isOnExternalVolume(t.assetPath);
  compact_ = controller_.libraryView().densityMode() == app::LibraryDensityMode::compact;
  version_ = app::TrackMetaCache::of(t)->mixVersion;
  vibe_ = controller_.libraryBrowse().vibeEmojiForTrack(t);
  slot_ = slotColour(app::LibraryBrowseState::crateStemSlotForTrack(t), in_.daylight);
  // Full strength and no label are the defaults when the reference key or the track's key is
  // empty. Otherwise the confidence of the relation becomes the opacity that paintKey draws with.
  keyEmphasis_ = 1;
  matchLabel_.clear();
  if (!in_.referenceKey.isEmpty() && !t.camelotKey.isEmpty()) {
    const theme::HarmonicRelation relation = CamelotWheel::classifyRelation(in_.referenceKey, t.camelotKey);
    keyEmphasis_ = relation.confidence;
    matchLabel_ = relation.label;
  }
  // Decided by the width given in the inputs and not by the widget's own, so the layout changes at
  // a bind and not at a resize.
  layout_ = trackRowLayoutFor(in_.rowWidth, in_.wideTable);

  const LibraryColours c = LibraryColours::of(in_.daylight);
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  const std::vector<app::DjCrate> containing = crates.cratesContaining(t);
  crateSelected_ = crates.selectedTrackIds().contains(t.id);
  inCrate_ = !containing.empty();
  // Selection for the batch wins over membership: a selected track reads "✓ Sel" even if it lies
  // in crates, an unselected one in two crates reads "✓ 2C", and one in none reads "+ Crate".
  crateLabel_ = crateSelected_ ? QStringLiteral("✓ Sel")
                : inCrate_     ? QStringLiteral("✓ ") + QString::number(containing.size()) + QLatin1Char('C')
                               : QStringLiteral("+ Crate");
  // A track in several crates takes the colour of the first one returned; a selected or unsorted
  // track takes the accent.
  crateColor_ = !crateSelected_ && inCrate_ ? crateSlotColour(containing.front().colorSlot, this) : c.accent;
  // Every fact has to be read before this test. By now in_ already holds the new actions, so
  // leaving here skips the renaming, placing and repaint but not the callbacks.
  if (sameInputs && facts() == shown) return;
  bound_ = true;

  const QString& id = t.id;
  // The row reads to assistive tools as its title with the tempo and key it shows.
  setAccessibleName(t.title);
  setAccessibleDescription(t.formattedBpm() + QStringLiteral(" BPM, key ") +
                           CamelotWheel::displayCode(t.camelotKey, t.keyConfidence));
  title_->setObjectName(QStringLiteral("track_row_title_") + id);
  // The compact wide row has a column of its own for the artist, so the title control is named by
  // the title alone there; elsewhere its box also covers the line with the artist.
  title_->setSemanticLabel(layout_ == TrackRowLayout::wide && compact_
                               ? QStringLiteral("Select ") + t.title
                               : QStringLiteral("Select ") + t.title + QStringLiteral(" by ") + t.artist);
  vibeBtn_->setObjectName(QStringLiteral("track_row_vibe_") + id);
  vibeBtn_->setToolTip(QStringLiteral("Cycle vibe tag (") + vibe_ + QStringLiteral(")"));

  heart_->setObjectName(QStringLiteral("track_row_love_") + id);
  heart_->setSemanticLabel(loved_ ? QStringLiteral("Remove love from ") + t.title : QStringLiteral("Love ") + t.title);
  heart_->setToolTip(loved_ ? QStringLiteral("Un-love (restores prior stars)")
                            : QStringLiteral("Love (♥ sets 5★ & Peak Time Thumpers)"));

  noteBtn_->setObjectName(QStringLiteral("track_row_note_") + id);
  const bool hasNote = !note_.trimmed().isEmpty();
  noteBtn_->setSemanticLabel((hasNote ? QStringLiteral("Edit DJ note for ") : QStringLiteral("Add DJ note for ")) + t.title);
  noteBtn_->setToolTip(hasNote ? QStringLiteral("DJ Note: ") + note_ : QStringLiteral("Add DJ Note / Inspect Cues"));

  stars_->bind(id, t.title, rating_);

  // Indexed like loads_. The null entry stands at the crate plate's index, which the loop skips
  // because that plate is named separately below.
  const char* loadKeys[] = {"track_row_load_a_", "track_row_load_b_", "track_row_set_", nullptr, "track_row_load_c_",
                            "track_row_load_d_"};
  for (std::size_t i = 0; i < loads_.size(); ++i)
    if (loads_[i] != crate_) loads_[i]->setObjectName(QLatin1String(loadKeys[i]) + id);
  crate_->setObjectName(QStringLiteral("track_row_crate_") + id);
  crate_->setSemanticLabel(QStringLiteral("Sort ") + t.title + QStringLiteral(" into crates"));
  loadWidths_[3] = std::ceil(RowFaces::get().plate.metrics().horizontalAdvance(crateLabel_) + 10);
  loads_[4]->setVisible(in_.fourDeck);
  loads_[5]->setVisible(in_.fourDeck);
  // Called outright because a new track or layout can come without a change of size, and then no
  // resize event would move the cells.
  place();
  update();
}

void TrackRow::resizeEvent(QResizeEvent*) { place(); }

void TrackRow::place() {
  const double pad = compact_ ? 2 : 3.5;
  const double margin = compact_ ? 1.5 : 2.5;
  // The margin is taken off the bottom, so the card ends above the next row and the gap belongs to
  // the widget. The inner area starts 10 from the left: 3 for the colour strip and 7 of padding.
  card_ = QRectF(0, 0, width(), std::max(0.0, height() - margin));
  const QRectF inner = card_.adjusted(3 + 7, pad, -7, -pad);
  // The columns that some layouts lack are emptied first; painting takes an empty rectangle as
  // absent. Without this, a row going from wide to narrow would still draw its old genre or time.
  artistRect_ = genreRect_ = versionRect_ = matchRect_ = energyRect_ = timeRect_ = playsRect_ = QRectF();
  std::vector<design::KPressable*> loads;
  std::vector<double> widths;
  for (std::size_t i = 0; i < loads_.size(); ++i)
    if (i < 4 || in_.fourDeck) {
      loads.push_back(loads_[i]);
      widths.push_back(loadWidths_[i]);
    }
  // Shrinks plates and gaps together when they don't fit. A line of 200 in an area of 150 gets
  // scale 0.75, while the height falls more gently, to 20 * (0.75 + 0.25 * 0.8) = 19. A line that
  // fits is never stretched.
  auto placeLoadsLine = [&](const QRectF& area, bool alignRight) {
    double total = (loads.size() - 1) * kLoadGap;
    for (double w : widths) total += w;
    const double scale = total > area.width() && total > 0 ? area.width() / total : 1.0;
    double x = alignRight ? area.right() - total * scale : area.left();
    const double h = 20 * std::min(1.0, scale * 1.0 + (1 - scale) * 0.8);
    for (std::size_t i = 0; i < loads.size(); ++i) {
      const double w = widths[i] * scale;
      loads[i]->setGeometry(QRectF(x, area.center().y() - h / 2, w, h).toRect());
      x += w + kLoadGap * scale;
    }
  };
  const bool wide = layout_ == TrackRowLayout::wide;
  stars_->setVisible(true);
  heart_->setVisible(wide);
  // The compact wide title starts at the very left edge of its cell, where the vibe icon would
  // cover it; the other layouts indent the title by 17 to clear the 14-wide icon.
  vibeBtn_->setVisible(!(wide && compact_));
  if (wide) {
    const bool showArtist = compact_;
    const bool showGenre = compact_ && in_.rowWidth >= 820;
    const bool showMatch = in_.rowWidth >= 740;
    // The rectangles are read back below by a running index, so cells and reads must keep the same
    // order and the same conditions. An optional cell pushed but not read would shift all columns
    // after it.
    std::vector<TableCell> cells = {{0, 0, compact_ ? 3 : 4}};
    if (showArtist) cells.push_back({6, 0, 2});
    if (showGenre) cells.push_back({6, 92, 0});
    cells.insert(cells.end(), {{5, 72, 0}, {4, 44, 0}, {5, 4, 0}, {3, 38, 0}});
    if (showMatch) cells.push_back({4, 46, 0});
    cells.insert(cells.end(), {{5, 24, 0},
                               {4, 36, 0},
                               {5, 5 * kStarWidth + 2 * StarGroup::kInset, 0},
                               {2, 18, 0},
                               {2, 20, 0},
                               {4, 20, 0},
                               {5, loadColumnWidth(in_.fourDeck), 0}});
    const std::vector<QRectF> r = placeCells(cells, inner);
    std::size_t i = 0;
    titleRect_ = r[i++];
    if (showArtist) artistRect_ = r[i++];
    if (showGenre) genreRect_ = r[i++];
    versionRect_ = r[i++];
    bpmRect_ = r[i++];
    keyBarRect_ = r[i++];
    keyBadgeRect_ = r[i++];
    if (showMatch) matchRect_ = r[i++];
    energyRect_ = r[i++];
    timeRect_ = r[i++];
    const QRectF starsRect = r[i++];
    const QRectF heartRect = r[i++];
    const QRectF noteRect = r[i++];
    playsRect_ = r[i++];
    const QRectF loadRect = r[i++];
    stars_->setGeometry(QRectF(starsRect.left(), starsRect.center().y() - 9, starsRect.width(), 18).toRect());
    heart_->setGeometry(QRectF(heartRect.left(), heartRect.center().y() - 9, 18, 18).toRect());
    noteBtn_->setGeometry(QRectF(noteRect.left(), noteRect.center().y() - 10, 20, 20).toRect());
    placeLoadsLine(loadRect, true);
  } else if (layout_ == TrackRowLayout::medium) {
    const bool showStars = in_.rowWidth >= 560;
    double loadsW = (loads.size() - 1) * kLoadGap;
    for (double w : widths) loadsW += w;
    // The button cell gets exactly the natural width of its plates, so they stay at full size and
    // the title alone gives way as the row narrows. Below 560 the stars go too, which leaves the
    // title more room.
    std::vector<TableCell> cells = {{0, 0, 4}};
    if (showStars) cells.push_back({5, StarGroup::groupWidth(), 0});
    cells.insert(cells.end(), {{showStars ? 3.0 : 5.0, 20, 0}, {5, 44, 0}, {5, 4, 0}, {3, 38, 0}, {6, loadsW, 0}});
    const std::vector<QRectF> r = placeCells(cells, inner);
    std::size_t i = 0;
    titleRect_ = r[i++];
    stars_->setVisible(showStars);
    if (showStars) {
      const QRectF s = r[i++];
      stars_->setGeometry(QRectF(s.left(), s.center().y() - 9, s.width(), 18).toRect());
    }
    const QRectF noteRect = r[i++];
    noteBtn_->setGeometry(QRectF(noteRect.left(), noteRect.center().y() - 10, 20, 20).toRect());
    bpmRect_ = r[i++];
    keyBarRect_ = r[i++];
    keyBadgeRect_ = r[i++];
    placeLoadsLine(r[i++], false);
  } else {
    const QRectF line1(inner.left(), inner.top(), inner.width(), 28);
    const std::vector<QRectF> r = placeCells({{0, 0, 1}, {5, 44, 0}, {5, 4, 0}, {3, 38, 0}}, line1);
    titleRect_ = r[0];
    bpmRect_ = r[1];
    keyBarRect_ = r[2];
    keyBadgeRect_ = r[3];
    const double y2 = line1.bottom() + 4;
    stars_->setGeometry(QRectF(inner.left(), y2 + 2, StarGroup::groupWidth(), 18).toRect());
    noteBtn_->setGeometry(QRectF(inner.left() + StarGroup::groupWidth() + 4, y2 + 1, 20, 20).toRect());
    const double used = StarGroup::groupWidth() + 4 + 20 + 4;
    double loadsW = (loads.size() - 1) * 4.0;
    for (double w : widths) loadsW += w;
    // Both groups on one line when they fit, else the buttons wrap to a line of their own.
    const bool wraps = used + loadsW > inner.width();
    // The second line is 22 high with 4 below it, hence the 26 down to the wrapped line. Wrapped
    // buttons get the full inner width and shrink only if even that is too little.
    const QRectF area = wraps ? QRectF(inner.left(), y2 + 26, inner.width(), 22)
                              : QRectF(inner.left() + used, y2, inner.width() - used, 22);
    placeLoadsLine(area, true);
  }
  // The title plate covers the title block; the vibe icon sits at its start.
  const QRectF titleLine(titleRect_.left(), titleRect_.top(), titleRect_.width(), wide ? titleRect_.height() : 28);
  title_->setGeometry(titleLine.toRect());
  if (vibeBtn_->isVisible()) {
    const double top = wide && !compact_ ? titleLine.top() + 2 : titleLine.top() + 1;
    vibeBtn_->setGeometry(QRectF(titleLine.left(), top, 14, 14).toRect());
    // The title control covers the same spot; the icon has to lie above it, or a press on it would
    // select the track instead of cycling the vibe.
    vibeBtn_->raise();
  }
}

// Badges are laid from the right and the title gets what they leave. With compactLine the whole
// height is one line, without the analysed mark and the second line; otherwise a 28-high block is
// centred, 15 for the title line and 13 below it.
void TrackRow::paintTitleBlock(QPainter& p, const QRectF& r, bool compactLine) {
  const LibraryColours c = LibraryColours::of(in_.daylight);
  const KavrelTrack& t = in_.track;
  RowFaces& faces = RowFaces::get();
  const double lineH = compactLine ? r.height() : 15;
  const double top = compactLine ? r.top() : r.top() + (r.height() - 28) / 2;
  double left = r.left() + (compactLine ? 0 : 17);
  // Badges from the right: analysed mark, location, skip.
  double right = r.right();
  auto badge = [&](const QString& text, QColor ink, bool filled, QColor fill, QColor border) {
    const double w = faces.badge.of(text).advance + 8;
    const QRectF b(right - w, top + (lineH - 13) / 2, w, 13);
    if (filled) {
      p.setPen(border.isValid() ? QPen(border, 0.9) : Qt::NoPen);
      p.setBrush(fill);
      drawRoundedStamp(p, b, 3);
    }
    p.setPen(ink);
    faces.badge.draw(p, b, Qt::AlignCenter, text);
    // Moves the free edge past the badge and a gap of 3, so the order of the calls is the order
    // from right to left. A text that advances 30 makes a badge of 38 and takes 41 from the title.
    right -= w + 3;
  };
  if (!compactLine) {
    if (t.isAnalyzed) badge(QStringLiteral("✓"), c.accent, false, {}, {});
    else badge(QStringLiteral("···"), c.muted, false, {}, {});
  }
  const QColor loc = external_ ? c.accent : slot_;
  badge(external_ ? QStringLiteral("SSD") : QStringLiteral("LOCAL"), loc, true, alpha(loc, 0.14), {});
  if (skip_) {
    const QColor skipFill(0xE06D44);
    badge(rating_ == 1 ? QStringLiteral("1-STAR SKIP") : QStringLiteral("SKIP"), c.skip, true, alpha(skipFill, 0.16),
          alpha(skipFill, 0.55));
  }
  p.setPen(skip_ ? c.muted : c.text);
  const QRectF titleText(left, top, std::max(0.0, right - left), lineH);
  faces.title.draw(p, titleText, Qt::AlignLeft | Qt::AlignVCenter, t.title);
  if (compactLine) return;
  QString second = t.artist + QStringLiteral(" · ") + t.genre;
  if (in_.wideTable) {
    if (!note_.trimmed().isEmpty()) second += QStringLiteral(" · NOTE: ") + note_;
  } else {
    // An energy of zero on a track not yet analysed means no value, so a dash is shown; once
    // analysed, the rating is shown whatever it is.
    const bool known = t.isAnalyzed || t.energy > 0;
    second += QStringLiteral(" · NRG ") + (known ? QString::number(t.energyRating()) + QStringLiteral("/10") : QStringLiteral("—")) +
              QStringLiteral(" · ") + t.formattedDuration();
  }
  p.setPen(c.muted);
  const QRectF line2(r.left(), top + 15, r.width(), 13);
  faces.detail.draw(p, line2, Qt::AlignLeft | Qt::AlignVCenter, second);
}

void TrackRow::paintKey(QPainter& p, const QRectF& bar, const QRectF& badge) {
  const KavrelTrack& t = in_.track;
  // The opacity must not leak into the cells painted after the key, hence the save and restore
  // around it.
  p.save();
  p.setOpacity(keyEmphasis_);
  const QRectF barRect(bar.left(), bar.center().y() - 8, 4, 16);
  p.setPen(Qt::NoPen);
  p.setBrush(CamelotWheel::vividColorFor(t.camelotKey, in_.daylight));
  drawRoundedStamp(p, barRect, 2);
  const QRectF b(badge.left(), badge.center().y() - 8, badge.width(), 16);
  p.setPen(QPen(CamelotWheel::vividBadgeBorderFor(t.camelotKey, in_.daylight), CamelotWheel::badgeBorderWidthFor(t.camelotKey)));
  p.setBrush(CamelotWheel::vividBadgeBgFor(t.camelotKey, in_.daylight));
  drawRoundedStamp(p, b.adjusted(0.5, 0.5, -0.5, -0.5), 4);
  p.setPen(CamelotWheel::badgeTextFor(t.camelotKey, in_.daylight));
  RowFaces::get().key.draw(p, b, Qt::AlignCenter, CamelotWheel::displayCode(t.camelotKey, t.keyConfidence));
  p.restore();
}

// The faces of the row's controls, each in its own box and look (hover lightens some).
void TrackRow::paintControls(QPainter& p) {
  const LibraryColours c = LibraryColours::of(in_.daylight);
  RowFaces& faces = RowFaces::get();
  const auto box = [](const QWidget* w) { return QRectF(w->geometry()); };
  // Asks isHidden and not isVisible: a child counts as visible only while its ancestors are shown
  // too, so a row rendered off screen would otherwise lose its controls.
  if (!vibeBtn_->isHidden()) {
    p.setPen(slot_);
    faces.vibe.draw(p, box(vibeBtn_), Qt::AlignCenter, vibeGlyph(vibe_));
  }
  if (!heart_->isHidden()) {
    p.setPen(loved_ ? c.loved : alpha(c.muted, heart_->visual().hovered ? 0.85 : 0.4));
    faces.heart.draw(p, box(heart_), Qt::AlignCenter, loved_ ? QStringLiteral("♥") : QStringLiteral("♡"));
  }
  {
    const QRectF r = box(noteBtn_);
    const bool hasNote = !note_.trimmed().isEmpty();
    const bool hovered = noteBtn_->visual().hovered;
    if (hasNote) {
      p.setPen(QPen(alpha(c.accent, 0.6), 1));
      p.setBrush(alpha(c.accent, hovered ? 0.28 : 0.16));
    } else {
      p.setPen(hovered ? QPen(alpha(c.border, 0.5), 1) : Qt::NoPen);
      p.setBrush(Qt::NoBrush);
    }
    drawRoundedStamp(p, r.adjusted(1, 1, -1, -1), 4);
    p.setPen(hasNote ? c.accent : alpha(c.muted, 0.65));
    faces.note.draw(p, r, Qt::AlignCenter, hasNote ? QStringLiteral("✎") : QStringLiteral("▢"));
  }
  if (!stars_->isHidden()) {
    p.save();
    // paintStars works in the group's own coordinates, so the painter is moved to the group's
    // corner for that call.
    p.translate(stars_->pos());
    stars_->paintStars(p, rating_ == 1 ? c.skip : c.star, alpha(c.muted, 0.35));
    p.restore();
  }
  // Indexed like loads_; the empty colour stands at the crate plate, which uses crateColor_. The
  // set button shares its colour with deck C.
  const QColor loadColours[] = {in_.deckA, in_.deckB, in_.deckC, QColor(), in_.deckC, in_.deckD};
  for (std::size_t i = 0; i < loads_.size(); ++i) {
    design::KPressable* button = loads_[i];
    if (button->isHidden()) continue;
    const QRectF r = box(button);
    // Each call replaces the clip before it. It keeps a label inside its plate when the line has
    // been scaled down, and it has to be switched off after the loop.
    p.setClipRect(r);
    if (button == crate_) {
      const bool strong = crateSelected_ || inCrate_;
      tintedPlate(p, r, crateColor_, strong ? 0.24 : button->visual().hovered ? 0.22 : 0.12, 0.6, crateLabel_);
    } else {
      // The semantic label is also the visible text of these plates, so rewording it for assistive
      // tools changes the face, and the width measured in buildPlates has to match it.
      tintedPlate(p, r, loadColours[i], 0.14, 0.55, button->semanticLabel());
    }
  }
  p.setClipping(false);
}

void TrackRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LibraryColours c = LibraryColours::of(in_.daylight);
  const KavrelTrack& t = in_.track;
  RowFaces& faces = RowFaces::get();
  QColor fill = c.rowFill;
  if (in_.highlighted) {
    // A linear blend of the row fill towards deck A. In the dark look a red of 0.2 against 1.0
    // gives 0.2 * 0.84 + 0.16 = 0.328. The result is opaque, since no alpha is passed on.
    const double mix = in_.daylight ? 0.12 : 0.16;
    fill = QColor::fromRgbF(fill.redF() * (1 - mix) + in_.deckA.redF() * mix, fill.greenF() * (1 - mix) + in_.deckA.greenF() * mix,
                            fill.blueF() * (1 - mix) + in_.deckA.blueF() * mix);
  }
  p.setPen(in_.highlighted ? QPen(in_.deckA, 1.3) : QPen(alpha(c.border, 0.85), 0.9));
  p.setBrush(fill);
  drawRoundedStamp(p, card_.adjusted(0.5, 0.5, -0.5, -0.5), 6);
  p.setPen(Qt::NoPen);
  p.setBrush(slot_);
  drawRoundedStamp(p, QRectF(card_.left() + 1, card_.top() + 3, 3, card_.height() - 6), 1.5);

  const bool wide = layout_ == TrackRowLayout::wide;
  paintTitleBlock(p, titleRect_.adjusted(0, 0, 0, 0) & QRectF(titleRect_.left(), titleRect_.top(), titleRect_.width(),
                                                               wide ? titleRect_.height() : 28),
                  wide && compact_);
  // The empty test is what hides columns: place() leaves the rectangles of absent ones empty, so
  // the calls below need no check of the layout.
  auto text = [&](const QRectF& r, const QString& s, QColor ink, Qt::Alignment align, TextStamps& face) {
    if (r.isEmpty()) return;
    p.setPen(ink);
    face.draw(p, r, align | Qt::AlignVCenter, s);
  };
  text(artistRect_, t.artist, c.muted, Qt::AlignLeft, faces.detail);
  text(genreRect_, t.genre.isEmpty() ? QStringLiteral("—") : t.genre, c.muted, Qt::AlignLeft, faces.detail);
  text(versionRect_, version_, c.muted, Qt::AlignLeft, faces.mono);
  // A medium cell is as tall as the whole inner area, so the tempo is held to the 28-high title
  // block to line up with it. The narrow cell was already made 28 high.
  const QRectF bpmArea = layout_ == TrackRowLayout::narrow ? bpmRect_ : QRectF(bpmRect_.left(), titleRect_.top(), bpmRect_.width(),
                                                                               wide ? titleRect_.height() : 28);
  text(bpmArea, t.formattedBpm(), c.text, Qt::AlignRight, faces.figure);
  const QRectF keyLine = layout_ == TrackRowLayout::narrow || !wide ? QRectF(0, titleRect_.top(), 0, 28) : titleRect_;
  paintKey(p, QRectF(keyBarRect_.left(), keyLine.top(), 4, keyLine.height()),
           QRectF(keyBadgeRect_.left(), keyLine.top(), keyBadgeRect_.width(), keyLine.height()));
  if (!matchRect_.isEmpty() && !matchLabel_.isEmpty()) {
    const QRectF b(matchRect_.left(), matchRect_.center().y() - 8, matchRect_.width(), 16);
    p.setPen(QPen(alpha(c.accent, 0.55), 0.9));
    p.setBrush(alpha(c.accent, 0.16));
    drawRoundedStamp(p, b, 4);
    text(b, matchLabel_, c.accent, Qt::AlignHCenter, faces.badge);
  }
  if (!energyRect_.isEmpty()) {
    const bool known = t.isAnalyzed || t.energy > 0;
    const int rating = t.energyRating();
    text(energyRect_, known ? QString::number(rating) : QStringLiteral("—"), known && rating >= 8 ? c.accent : c.muted,
         Qt::AlignHCenter, faces.figure);
  }
  text(timeRect_, t.formattedDuration(), c.muted, Qt::AlignRight, faces.mono);
  text(playsRect_, plays_ > 0 ? QString::number(plays_) : QStringLiteral("—"), c.muted, Qt::AlignHCenter, faces.mono);
  // Comes last because some faces, such as the vibe icon, lie within the title block painted
  // earlier.
  paintControls(p);
}

// The menu is opened without waiting, so this returns before a choice is made. The track is
// therefore copied: the choice applies to the track the menu was opened for, even if the row has
// been bound to another since. The menu deletes itself when it closes.
void TrackRow::openCrateMenu() {
  if (!crate_->isVisible() || !window()) return;
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("track_row_crate_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const KavrelTrack track = in_.track;
  // The data string is the command that applyCrateChoice reads back; a new entry needs a branch
  // there, or choosing it does nothing.
  auto add = [&](const QString& text, const QString& value) {
    QAction* action = menu->addAction(design::menuText(text));
    action->setData(value);
    return action;
  };
  const std::vector<app::DjCrate> all = crates.crates();
  for (const app::DjCrate& crate : all) {
    const bool in = crates.isTrackInCrate(crate.id, track);
    add((in ? QStringLiteral("☑ ") : QStringLiteral("☐ ")) + crate.name, QStringLiteral("toggle:") + crate.id);
  }
  if (crates.activeCrateId()) add(QStringLiteral("Remove from current crate"), QStringLiteral("remove_active"));
  if (!all.empty()) menu->addSeparator();
  add(crates.selectedTrackIds().contains(track.id) ? QStringLiteral("✓ Selected for Batch Sort")
                                                   : QStringLiteral("Select for Batch Sort"),
      QStringLiteral("select_batch"));
  add(QStringLiteral("+ New Crate with this song"), QStringLiteral("new_with_track"));
  add(QStringLiteral("AI Crate Suggestions & Manager..."), QStringLiteral("open_ai_crates"));
  KavrelController* controller = &controller_;
  // A guarded pointer turns null if the row is destroyed, where a raw one would dangle.
  QPointer<QWidget> context = this;
  connect(menu, &QMenu::triggered, menu, [controller, track, context](QAction* action) {
    applyCrateChoice(*controller, track, action->data().toString(), context);
  });
  menu->popup(crate_->mapToGlobal(QPoint(0, crate_->height())));
}

// Works from its arguments alone and not from the state of a row. A value that matches no branch
// is ignored.
void TrackRow::applyCrateChoice(KavrelController& controller, const KavrelTrack& track, const QString& value, QWidget* context) {
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller);
  if (value.startsWith(QStringLiteral("toggle:"))) {
    // The prefix "toggle:" is 7 characters long, so the rest is the crate id, whatever characters
    // it holds.
    crates.toggleTrackInCrate(value.mid(7), track);
  } else if (value == QStringLiteral("remove_active")) {
    // The active crate is asked for again at the time of the choice, as it may have changed while
    // the menu was open; with none active nothing is removed.
    if (const auto active = crates.activeCrateId()) crates.removeTrackFromCrate(*active, track);
  } else if (value == QStringLiteral("select_batch")) {
    crates.toggleTrackSelection(track.id);
  } else if (value == QStringLiteral("new_with_track")) {
    app::NewCrate options;
    options.initialTracks = {track};
    // Named by the number of crates before the new one is made: with three present it becomes
    // "Crate 4". The track goes in through the options, so no second call is needed to add it.
    crates.createCrate(QStringLiteral("Crate %1").arg(crates.crates().size() + 1), options);
  } else if (value == QStringLiteral("open_ai_crates")) {
    (void)AiCrateAssistantDialog::show(context, controller, 0);
  }
}

}  // namespace kavrel::widgets::library
