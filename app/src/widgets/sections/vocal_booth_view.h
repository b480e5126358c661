#pragma once
// The vocal booth page: one-click karaoke and clean censor on deck A, the microphone talkover
// mode and ducking depth, the lighting bridge protocol and drop strobe, the studio strip (guide
// vocal, voice effects, dry takes), the MC voice drops, and deck A's timed lyrics with the word
// being sung lit at the telemetry rate.

#include <QWidget>

#include <array>
#include <vector>

#include "controller/neighbour_ports.h"

class QScrollArea;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DeckKey;
class SectionPanel;
class SectionSlider;
class SectionText;
class StudioLiveToolsPort;

enum class LyricWordState { upcoming, current, past };

// A word is current from its start until 0.35 s after its end, past after that.
LyricWordState lyricWordState(const app::TimedLyricWord& word, double t);

// Deck A's timed words flowing in wrapped lines; repaints only when a word changes state.
class LyricsBody : public QWidget {
  Q_OBJECT
 public:
  explicit LyricsBody(app::KavrelController& controller, QWidget* parent = nullptr);
  void setWords(std::vector<app::TimedLyricWord> words);
  const std::vector<app::TimedLyricWord>& words() const { return words_; }
  // Re-reads deck A's playhead; repaints when a word's state changed.
  void followPlayhead();
  const std::vector<LyricWordState>& states() const { return states_; }
  int repaints() const { return repaints_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // Word boxes for a width, in word order.
  std::vector<QRectF> layoutFor(double width) const;
  app::KavrelController& controller_;
  std::vector<app::TimedLyricWord> words_;
  std::vector<LyricWordState> states_;
  int repaints_ = 0;
};

class VocalBoothView : public QWidget {
  Q_OBJECT
 public:
  explicit VocalBoothView(app::KavrelController& controller, QWidget* parent = nullptr);
  LyricsBody* lyrics() const { return lyrics_; }

 private slots:
  void refresh();
  void refreshStudioStrip();
  void followFrame();

 private:
  app::KavrelController& controller_;
  StudioLiveToolsPort& services_;
  SectionText* title_ = nullptr;
  DeckKey* karaoke_ = nullptr;
  DeckKey* censor_ = nullptr;
  SectionText* talkoverText_ = nullptr;
  std::array<DeckKey*, 4> talkover_{};
  SectionText* duckText_ = nullptr;
  SectionSlider* duck_ = nullptr;
  SectionText* lightingText_ = nullptr;
  std::array<DeckKey*, 4> protocols_{};
  DeckKey* strobe_ = nullptr;
  SectionPanel* studio_ = nullptr;
  SectionText* guideText_ = nullptr;
  SectionSlider* guide_ = nullptr;
  std::array<DeckKey*, 6> fx_{};
  DeckKey* dryTake_ = nullptr;
  SectionText* dropsText_ = nullptr;
  std::vector<DeckKey*> drops_;
  SectionPanel* lyricsPanel_ = nullptr;
  SectionText* lyricsTitle_ = nullptr;
  SectionText* lyricsLighting_ = nullptr;
  SectionText* invitation_ = nullptr;
  QScrollArea* lyricsScroll_ = nullptr;
  LyricsBody* lyrics_ = nullptr;
};

}  // namespace kavrel::widgets
