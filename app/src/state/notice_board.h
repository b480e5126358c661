#pragma once
// The notices that stand for the DJ, decided from each status's kind in one place: a routine
// status stands nowhere; a result or a refusal stands alone, until a newer one (or a newer failure
// of the DJ's) replaces it, the DJ presses a key or button, or dismisses it; every failure stands
// until it is dismissed or the same action goes well (a routine status never ends it). The booth's notices band shows them in the
// board's order. UI thread only.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "state/status_notice.h"

namespace kavrel::app {

// Whose notice it is: the band's strips say so in their dismiss tooltips, and a source's notices
// keep their place in the band's order.
enum class NoticeHome {
  // The DJ's own actions and the services they start.
  action,
  // The transport session's (a deck command the engine or the controller refused).
  transport,
  // The recorder's.
  recording,
  // The library's reads and saves, and the decks' loads.
  library,
};

struct StandingNotice {
  // Unique and rising: a later notice has a larger id.
  std::uint64_t id = 0;
  QString text;
  StatusKind kind = StatusKind::result;
  QString subject;
  NoticeHome home = NoticeHome::action;
  // The notice of something the DJ did: the newest such notice leads the band. A library notice
  // of the start or of a save in the background does not.
  bool leads = true;
  bool operator==(const StandingNotice&) const = default;
};

class NoticeBoard {
 public:
  // Takes in one status; true when what stands changed. A result status about a subject ends the
  // failures about it (a routine status never does); a result or a refusal replaces the standing one; a
  // failure stands beside the others (the same text from the same home once, one per subject)
  // and, when it leads, ends the standing result or refusal. A library notice that does not lead
  // (of the start, of a save in the background) stands beside the failures whatever its kind.
  bool post(const StatusNotice& notice, NoticeHome home = NoticeHome::action, bool leads = true);
  // The notice by its id, wherever it stands.
  bool dismiss(std::uint64_t id);
  // The notice of `home` that reads `text`.
  bool dismissText(NoticeHome home, const QString& text);
  // The notice of `home` that reads `from` reads `to` now, in its place; true when one did.
  bool rewrite(NoticeHome home, const QString& from, const QString& to);
  // The action about `subject` went well: its failures, and a refusal of it, end.
  bool endSubject(const QString& subject);
  // The DJ pressed a key or button: the standing result or refusal ends, when it was posted no
  // later than `upTo` (a status the press itself brought stays).
  bool endAnswer(std::uint64_t upTo = UINT64_MAX);
  void clear();

  // The result or refusal that stands.
  const std::optional<StandingNotice>& answer() const { return answer_; }
  // The newest notice of the DJ's, while it stands: it comes first in the band. Once it is gone
  // no other leads (the rest keep their order) until the DJ's next notice.
  std::optional<StandingNotice> lead() const;
  // Every standing notice in the band's order: the lead, then the transport's, the recorder's,
  // the other actions' and the library's, each oldest first.
  std::vector<StandingNotice> ordered() const;
  // The standing texts of one home, oldest first.
  QStringList texts(NoticeHome home) const;
  // The id of the newest notice posted so far (0 before any).
  std::uint64_t lastId() const { return nextId_ - 1; }

 private:
  std::optional<StandingNotice> answer_;
  std::vector<StandingNotice> failures_;
  std::uint64_t nextId_ = 1;
  // The id of the newest notice that leads (0 for none).
  std::uint64_t leadId_ = 0;
};

}  // namespace kavrel::app
