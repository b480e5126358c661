#pragma once
// One library track in detail: where it lies, its version and plays, title, artist and genre,
// its sections as a proportional strip with cue jumps for the first three, tempo, key, energy
// and length, the DJ's rating, love and notes, and four actions (deck A, deck B, the AI set,
// mix now). It keeps nothing but the text of its notes field: values come from the track and
// the user metadata, and changes go to the store or the controller. The notes field is loaded
// only when another track comes in, never under the caret.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "library/kavrel_track.h"

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets::library {

// The strip weight of each section: its length clamped to 1 s..the duration, times 10, rounded,
// clamped to 1..10000.
std::vector<int> sectionWeights(const app::KavrelTrack& track);
// The colour of a section by the words of its label.
QColor sectionColor(const QString& label, bool daylight);
// The line under the stars: its text and whether it warns (red).
QString ratingLine(bool excluded, int rating);

class TrackInspectorPanel final : public QWidget {
  Q_OBJECT
 public:
  TrackInspectorPanel(app::KavrelController& controller, app::KavrelTrack track, std::function<void()> onClose = {},
                      QWidget* parent = nullptr);
  // Shows another track in place; its stored note comes into the field.
  void setTrack(const app::KavrelTrack& track);
  // The track last given (before its cues and sections were completed).
  const app::KavrelTrack& track() const { return track_; }
  // The track as shown: its cues and sections completed.
  const app::KavrelTrack& shownTrack() const { return shown_; }
  QPlainTextEdit* notesField() const { return notes_; }
  QSize sizeHint() const override { return {274, 560}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  void syncNoteField();

  app::KavrelController& controller_;
  app::KavrelTrack track_;
  app::KavrelTrack shown_;
  std::function<void()> onClose_;
  std::optional<QString> syncedTrackId_;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QWidget* notesCaption_ = nullptr;
  bool pending_ = false;
};

}  // namespace kavrel::widgets::library
