#pragma once
// The top card of a deck strip: deck badge, artwork, title, stars and time readout on the title
// row; key badge, tempo and the small keys (key lock, grid, load, instant double, quantize, slip)
// on the readout row. The time readout follows the deck's visual state on its own; the quantize
// and slip keys follow the deck's transport controls.

#include <QImage>
#include <QWidget>

#include <array>
#include <optional>
#include <memory>

#include "state/transport_session.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/deck/deck_strip_context.h"

namespace kavrel::widgets {

// The header's time text: formatted time (or "--:--" without telemetry or track, "LOADING…" while
// the engine still loads the deck's track), then " · " and the bars to the next cue while playing
// with a cue ahead.
QString deckHeaderTimeText(const DeckStripContext& ctx, bool hasTelemetry);
// The quantize key's label: "Q " and the division unless it is 1 beat or off; "Q" otherwise.
QString deckQuantizeKeyLabel(bool on, const QString& division);
QString deckQuantizeTooltip(const QString& letter, bool on, const QString& division);
// The deck "2×" copies from: B for deck A, A for every other deck.
KavrelDeckId instantDoubleSource(KavrelDeckId deck);

class DeckTimeReadout : public QWidget {
  Q_OBJECT
 public:
  DeckTimeReadout(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent);
  ~DeckTimeReadout() override;
  void setContext(const DeckStripContext& ctx);
  const QString& text() const { return text_; }
  double textWidth() const;
  int paintCount() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void recompute();
  app::KavrelController& controller_;
  KavrelDeckId deck_;
  DeckStripContext ctx_;
  std::unique_ptr<app::SelectedValue<app::DeckVisuals>> visuals_;
  QString text_;
  bool accent_ = false;
  int paints_ = 0;
};

class DeckStripHeader : public QWidget {
  Q_OBJECT
 public:
  DeckStripHeader(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent);
  ~DeckStripHeader() override;
  void setContext(const DeckStripContext& ctx);
  int preferredHeight() const;
  bool showsStars() const { return showStars_; }
  bool showsTime() const { return showTime_; }
  DeckTimeReadout* timeReadout() const { return time_; }
  DeckKey* key(const QString& name) const;
  QString title() const;
  // Beside the title while a load over the track the room hears is pending: "LOADING… " and the
  // title of the track on its way (empty otherwise).
  QString loadingTitle() const;
  QString keyBadgeText() const;
  QString bpmText() const;
  // Where the artwork thumbnail and the deck badge are painted (empty without a decodable
  // picture).
  QRectF artworkBox() const { return thumbBox_; }
  QRectF deckBadgeBox() const { return badgeBox_; }
  int paintCount() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // What the card itself paints (the keys, stars and time readout paint on their own); the card
  // repaints only when this changes.
  struct Look {
    bool daylight = false;
    DeckColours colours;
    qint64 thumb = 0;
    QRectF thumbBox, badgeBox, titleBox, keyBadgeBox, bpmBox;
    QString title, loading, keyBadge, bpm;
    double titleSize = 0, growth = 0, squeeze = 1;
    bool fourDeck = false, harmonicMatch = false;
    QColor badgeFill, badgeBorder, camelot;
    bool operator==(const Look&) const = default;
  };
  Look look() const;
  void refreshQuantizeKey();
  void layoutRows();
  double titleRowHeight() const;
  double readoutRowHeight() const;

  app::KavrelController& controller_;
  KavrelDeckId deck_;
  DeckStripContext ctx_;
  QByteArray artworkBytes_;
  QImage thumb_;
  bool hasArtwork_ = false;
  int paints_ = 0;
  std::optional<Look> painted_;
  int starRating_ = -1;
  QColor starDim_;
  bool showStars_ = false;
  bool showTime_ = false;
  std::array<DeckKey*, 5> stars_{};
  DeckTimeReadout* time_ = nullptr;
  DeckKey *keyLock_ = nullptr, *grid_ = nullptr, *load_ = nullptr, *double_ = nullptr, *quantize_ = nullptr,
          *slip_ = nullptr;
  std::unique_ptr<app::SelectedValue<app::DeckTransportControls>> controls_;
  QRectF thumbBox_, badgeBox_, titleBox_, keyBadgeBox_, bpmBox_;
  double squeeze_ = 1;
};

}  // namespace kavrel::widgets
