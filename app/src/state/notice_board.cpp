#include "state/notice_board.h"

#include <algorithm>
#include <iterator>

namespace kavrel::app {

bool NoticeBoard::post(const StatusNotice& notice, NoticeHome home, bool leads) {
  bool changed = false;
  // A result of an action says it went well; a routine status says nothing of how an action went
  // (the auto-DJ's next mix under way is no answer to the card that failed before it), so it ends
  // nothing. A success told by a routine status is told with endSubject.
  if (!notice.subject.isEmpty() && notice.kind == StatusKind::result) changed = endSubject(notice.subject);
  switch (notice.kind) {
    case StatusKind::progress:
      return changed;
    case StatusKind::result:
    case StatusKind::refusal: {
      // A library notice of the start or of a save in the background stands in the list, as its
      // failures do: it answers no action of the DJ's.
      if (home == NoticeHome::library && !leads) {
        if (std::any_of(failures_.begin(), failures_.end(),
                        [&](const StandingNotice& n) { return n.home == home && n.text == notice.text; }))
          return changed;
        failures_.push_back(StandingNotice{nextId_++, notice.text, notice.kind, notice.subject, home, false});
        return true;
      }
      // The same answer again keeps its place; a press or a dismiss in between made it new.
      if (answer_ && answer_->text == notice.text && answer_->kind == notice.kind && answer_->home == home) return changed;
      leadId_ = nextId_;
      answer_ = StandingNotice{nextId_++, notice.text, notice.kind, notice.subject, home, true};
      return true;
    }
    case StatusKind::failure: {
      if (leads && answer_) {
        answer_.reset();
        changed = true;
      }
      const auto same = std::find_if(failures_.begin(), failures_.end(),
                                     [&](const StandingNotice& n) { return n.home == home && n.text == notice.text; });
      if (same != failures_.end()) {
        // Told again: it stays where it stands, and leads again when the DJ's action told it.
        if (leads && !same->leads) same->leads = true;
        if (leads && same->id != leadId_) {
          leadId_ = same->id = nextId_++;
          changed = true;
        }
        return changed;
      }
      if (!notice.subject.isEmpty())
        changed |= std::erase_if(failures_, [&](const StandingNotice& n) { return n.subject == notice.subject; }) > 0;
      if (leads) leadId_ = nextId_;
      failures_.push_back(StandingNotice{nextId_++, notice.text, notice.kind, notice.subject, home, leads});
      return true;
    }
  }
  return changed;
}

bool NoticeBoard::dismiss(std::uint64_t id) {
  if (answer_ && answer_->id == id) {
    answer_.reset();
    return true;
  }
  return std::erase_if(failures_, [id](const StandingNotice& n) { return n.id == id; }) > 0;
}

bool NoticeBoard::dismissText(NoticeHome home, const QString& text) {
  bool changed = false;
  if (answer_ && answer_->home == home && answer_->text == text) {
    answer_.reset();
    changed = true;
  }
  changed |= std::erase_if(failures_, [&](const StandingNotice& n) { return n.home == home && n.text == text; }) > 0;
  return changed;
}

bool NoticeBoard::rewrite(NoticeHome home, const QString& from, const QString& to) {
  if (from == to) return false;
  bool changed = false;
  if (answer_ && answer_->home == home && answer_->text == from) {
    answer_->text = to;
    changed = true;
  }
  for (StandingNotice& n : failures_)
    if (n.home == home && n.text == from) {
      n.text = to;
      changed = true;
    }
  return changed;
}

bool NoticeBoard::endSubject(const QString& subject) {
  if (subject.isEmpty()) return false;
  bool changed = false;
  // A refusal of the same action is outdated too (a mix refused, then one that runs).
  if (answer_ && answer_->kind == StatusKind::refusal && answer_->subject == subject) {
    answer_.reset();
    changed = true;
  }
  changed |= std::erase_if(failures_, [&](const StandingNotice& n) { return n.subject == subject; }) > 0;
  return changed;
}

bool NoticeBoard::endAnswer(std::uint64_t upTo) {
  if (!answer_ || answer_->id > upTo) return false;
  answer_.reset();
  return true;
}

void NoticeBoard::clear() {
  answer_.reset();
  failures_.clear();
}

std::optional<StandingNotice> NoticeBoard::lead() const {
  if (leadId_ == 0) return std::nullopt;
  if (answer_ && answer_->id == leadId_) return answer_;
  for (const StandingNotice& n : failures_)
    if (n.id == leadId_) return n;
  return std::nullopt;
}

std::vector<StandingNotice> NoticeBoard::ordered() const {
  std::vector<StandingNotice> out;
  const std::optional<StandingNotice> first = lead();
  if (first) out.push_back(*first);
  std::vector<StandingNotice> rest;
  if (answer_ && (!first || answer_->id != first->id)) rest.push_back(*answer_);
  for (const StandingNotice& n : failures_)
    if (!first || n.id != first->id) rest.push_back(n);
  const auto rank = [](NoticeHome h) {
    switch (h) {
      case NoticeHome::transport:
        return 0;
      case NoticeHome::recording:
        return 1;
      case NoticeHome::action:
        return 2;
      case NoticeHome::library:
        return 3;
    }
    return 4;
  };
  std::stable_sort(rest.begin(), rest.end(), [&](const StandingNotice& a, const StandingNotice& b) {
    if (rank(a.home) != rank(b.home)) return rank(a.home) < rank(b.home);
    return a.id < b.id;
  });
  std::move(rest.begin(), rest.end(), std::back_inserter(out));
  return out;
}

QStringList NoticeBoard::texts(NoticeHome home) const {
  std::vector<const StandingNotice*> found;
  if (answer_ && answer_->home == home) found.push_back(&*answer_);
  for (const StandingNotice& n : failures_)
    if (n.home == home) found.push_back(&n);
  std::sort(found.begin(), found.end(), [](const StandingNotice* a, const StandingNotice* b) { return a->id < b->id; });
  QStringList out;
  for (const StandingNotice* n : found) out << n->text;
  return out;
}

}  // namespace kavrel::app
