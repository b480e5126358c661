// Reading a typed booth command. The patterns are written in ECMAScript syntax and translated to
// the regular expression engine's: "\s" is the ECMAScript white space (no-break spaces and the
// other Unicode spaces included), "." stops at every line terminator, "\b" and "\d" stay ASCII.

#include "copilot/commands/command_brain_service.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "state/deck_state.h"

namespace kavrel::app {

namespace command_parse_detail {

// Splits a typed line into clauses and turns each into a ParsedBoothClause with a kind, decks,
// numbers and a label for display. The patterns are held as text, translated and compiled once,
// then reached by their Pattern index. Parse tries them in a fixed order and the first that fits
// decides the kind. Two values travel from clause to clause: the deck last spoken of, and the bar
// count that delays the following clause. An unfamiliar clause is kept with the kind "unknown",
// which execute looks for before it runs anything.
const QString kSpaceMembers = QStringLiteral(
    "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}");

// Walks the source once and remembers whether it is inside a character class. Outside one, "\s"
// becomes a whole class of its own; inside, as in "co[\s\-]?pilot", only the members are inserted,
// since a nested bracket pair would break the class.
QString translate(const QString& source) {
  QString out;
  bool inClass = false;
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source[i];
    // Escapes are taken as pairs before the bracket and dot tests, so the "\." in the loop pattern
    // stays a literal dot and an escaped bracket does not open or close a class.
    if (c == u'\\' && i + 1 < source.size()) {
      const QChar next = source[++i];
      if (next == u's')
        out += inClass ? kSpaceMembers : QStringLiteral("[") + kSpaceMembers + QStringLiteral("]");
      else
        out += c, out += next;
      continue;
    }
    if (inClass) {
      if (c == u']') inClass = false;
      out += c;
    } else if (c == u'[') {
      inClass = true;
      out += c;
    } else if (c == u'.') {
      out += QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");
    } else {
      out += c;
    }
  }
  return out;
}

// Each name is the position of its pattern in sources(), so the two lists must keep the same
// order; patternCount follows the last one and serves as the upper bound in matchPattern.
enum Pattern {
  separator,
  forBars,
  deckNamed,
  deckLone,
  instantDouble,
  sync,
  loop,
  killBass,
  stem,
  keyShift,
  section,
  assistance,
  tempoRange,
  playPause,
  load,
  patternCount
};

// Parse reads the capture groups by number, so adding or moving a group here means changing the
// captured() calls there. In the sync pattern, group 1 is the unit, 2 the deck and 3 the deck to
// follow.
const QStringList& sources() {
  static const QStringList list{
      QStringLiteral(R"(\s*(?:;|\bthen\b|\band\b)\s*)"),
      QStringLiteral(R"(\bfor\s+(\d{1,2})\s*bars?\b)"),
      QStringLiteral(R"(\b(?:deck\s+|on\s+|to\s+)([abcd])\b)"),
      QStringLiteral(R"(\b([abcd])\b)"),
      QStringLiteral(R"(\b(?:instant\s+)?double(?:s)?\s+(?:deck\s+)?([abcd])\s+(?:to|onto)\s+(?:deck\s+)?([abcd])\b)"),
      QStringLiteral(R"(\b(?:(bar|phrase|beat|tempo)\s+)?sync\s+(?:deck\s+)?([abcd])(?:\s+(?:to|with)\s+(?:deck\s+)?([abcd]))?\b)"),
      QStringLiteral(R"(\bloop\s+(\d+(?:\.\d+)?)\s*(bars?|beats?)?\b)"),
      QStringLiteral(R"(\b(kill|cut|drop)\s+(bass|low)\b)"),
      QStringLiteral(R"(\b(mute|kill|cut|unmute|restore)\s+(vocals?|drums?|bass|melody|inst(?:rumental)?)\b)"),
      QStringLiteral(R"(\b(?:shift\s+key|key\s+shift|pitch)\s*([+-]?\d{1,2})\b)"),
      QStringLiteral(R"(\b(?:cue|jump\s+to|go\s+to|chain(?:\s+\w+\s+to)?)\s+(intro|verse|build|drop|chorus|break(?:down)?|outro)\b)"),
      QStringLiteral(R"(\b(manual\s+mode|co[\s\-]?pilot|semi[\s\-]?assist|full\s+ai)\b)"),
      QStringLiteral(R"(\btempo\s+range\s+(\d{1,3})%?\b)"),
      QStringLiteral(R"(^\s*(play|start|pause|stop)\b)"),
      QStringLiteral(R"(^\s*load\s+(.+?)(?:\s+(?:to|on|into)\s+(?:deck\s+)?([abcd]))?\s*$)"),
  };
  return list;
}

// Compiles the whole list on the first call and keeps it for the life of the program. The index is
// not checked here; matchPattern checks its own before calling.
const QRegularExpression& re(int index) {
  static const std::vector<QRegularExpression> compiled = [] {
    std::vector<QRegularExpression> out;
    for (const QString& s : sources()) out.emplace_back(translate(s), QRegularExpression::CaseInsensitiveOption);
    return out;
  }();
  return compiled[std::size_t(index)];
}

// Searches anywhere in the text unless the pattern itself is anchored, as the play and load
// patterns are.
std::optional<QRegularExpressionMatch> find(int index, const QString& text) {
  QRegularExpressionMatch m = re(index).match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m;
}

QString letter(KavrelDeckId deck) { return deckLetter(deck); }

// "32", or "0.50" for a number with a fraction.
QString beatsText(double n) {
  return n == std::floor(n) && std::isfinite(n) ? QString::number(n, 'f', 0) : QString::number(n, 'f', 2);
}

}  // namespace command_parse_detail
using namespace command_parse_detail;

QStringList CommandBrainService::patternSources() { return sources(); }

std::optional<QStringList> CommandBrainService::matchPattern(int index, const QString& text) {
  if (index < 0 || index >= patternCount) return std::nullopt;
  const std::optional<QRegularExpressionMatch> m = find(index, text);
  if (!m) return std::nullopt;
  QStringList groups;
  // Runs on to the pattern's full group count, so the list has the same length for every match and
  // groups that took no part are empty: "sync a" gives "sync a", "", "a", "".
  for (int i = 0; i <= m->lastCapturedIndex() || i <= re(index).captureCount(); ++i) groups << m->captured(i);
  return groups;
}

KavrelDeckId CommandBrainService::_letterToDeck(const QString& text) {
  const QString upper = text.toUpper();
  if (upper == u"B") return KavrelDeckId::b;
  if (upper == u"C") return KavrelDeckId::c;
  if (upper == u"D") return KavrelDeckId::d;
  return KavrelDeckId::a;
}

// A letter after "deck", "on" or "to" goes before a lone one, which could be an ordinary word:
// "play a bit on c" means deck C, though "a" stands first. Without either, the deck of the earlier
// clauses stays.
KavrelDeckId CommandBrainService::_extractDeck(const QString& clause, KavrelDeckId current) {
  if (const auto m = find(deckNamed, clause)) return _letterToDeck(m->captured(1));
  if (const auto m = find(deckLone, clause)) return _letterToDeck(m->captured(1));
  return current;
}

KavrelDeckId CommandBrainService::_defaultActiveDeck(KavrelController& controller) {
  return AssistanceCoPilotService::of(controller).resolveOnAirDeckId().value_or(KavrelDeckId::a);
}

std::vector<ParsedBoothClause> CommandBrainService::parse(const QString& text, KavrelController& controller) {
  std::vector<ParsedBoothClause> out;
  const QString whole = text.trimmed();
  if (whole.isEmpty()) return out;
  QStringList clauses;
  // Two separators in a row leave an empty piece between them, as in "loop 8; then exit loop", and
  // so does one at either end; these pieces are dropped.
  for (const QString& piece : whole.split(re(separator))) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) clauses << trimmed;
  }
  if (clauses.isEmpty()) return out;

  KavrelDeckId current = _defaultActiveDeck(controller);
  int afterBars = 0;
  for (const QString& clause : clauses) {
    const QString lower = clause.toLower();
    ParsedBoothClause c;
    c.text = clause;
    std::optional<int> forBarsHere;
    // Read for every clause, whatever its kind, because the count also delays the clause that
    // follows. One or two digits fit, so "for 100 bars" is not taken as a count.
    if (const auto m = find(forBars, clause)) forBarsHere = m->captured(1).toInt();
    // Returns the letter for the label, but also moves the running deck and stores it in the
    // clause. A branch that names its deck by this call must therefore make it exactly where the
    // clause should take effect on the deck.
    auto extracted = [&] {
      current = _extractDeck(clause, current);
      c.deck = current;
      return letter(current);
    };

    // The order of the tests is part of the grammar, since a clause can fit several patterns and
    // the first one takes it.
    if (const auto m = find(instantDouble, clause)) {
      c.kind = QStringLiteral("instant_double");
      c.deck = _letterToDeck(m->captured(1));
      c.secondDeck = _letterToDeck(m->captured(2));
      // Later clauses follow the copy: in "double a to b then loop 4" the loop goes on deck B.
      current = *c.secondDeck;
      c.label = QStringLiteral("Instant Double ") + letter(*c.deck) + QStringLiteral(" → ") + letter(*c.secondDeck);
    } else if (const auto m = find(sync, clause)) {
      c.kind = QStringLiteral("sync");
      c.deck = _letterToDeck(m->captured(2));
      current = *c.deck;
      if (m->hasCaptured(3) && !m->captured(3).isEmpty()) c.secondDeck = _letterToDeck(m->captured(3));
      const QString word = m->captured(1).toLower();
      // The value is the sync mode that execute passes on: 1 for tempo, 3 for bar or phrase, 2 for
      // beat or no unit.
      c.value = word == u"tempo" ? 1 : (word == u"bar" || word == u"phrase") ? 3 : 2;
      c.label = QStringLiteral("Sync ") + letter(*c.deck) +
                (c.secondDeck ? QStringLiteral(" → ") + letter(*c.secondDeck) : QString()) + QStringLiteral(" (") +
                (word.isEmpty() ? QStringLiteral("BEAT") : word.toUpper()) + QStringLiteral(")");
    } else if (const auto m = find(loop, clause)) {
      c.kind = QStringLiteral("loop");
      bool ok = false;
      double n = m->captured(1).toDouble(&ok);
      if (!ok) n = 4;
      // Lengths are kept in beats: "loop 2 bars" is 8 beats, while "loop 2" is 2.
      if (m->captured(2).toLower().startsWith(QStringLiteral("bar"))) n *= 4;
      const QString d = extracted();
      // Holds the length between an eighth of a beat and 64 beats, so "loop 32 bars", 128 beats,
      // is stored as 64.
      c.value = std::clamp(n, 0.125, 64.0);
      c.label = QStringLiteral("Loop ") + beatsText(n) + QStringLiteral("B on ") + d;
    } else if (lower.contains(QStringLiteral("exit loop")) || lower.contains(QStringLiteral("unloop")) ||
               lower.contains(QStringLiteral("clear loop"))) {
      c.kind = QStringLiteral("exit_loop");
      c.label = QStringLiteral("Exit Loop on ") + extracted();
    } else if (find(killBass, clause)) {
      // Tested before the stem pattern, which also accepts "kill bass" and "cut bass". These
      // become a low EQ cut, whereas "mute bass" does not fit here and goes on to mute the bass
      // stem.
      c.kind = QStringLiteral("kill_bass");
      c.forBars = forBarsHere;
      c.label = QStringLiteral("Kill Bass on ") + extracted() +
                (forBarsHere ? QStringLiteral(" (%1B)").arg(*forBarsHere) : QString());
    } else if (const auto m = find(stem, clause)) {
      const QString verb = m->captured(1).toLower();
      const bool mute = verb == u"mute" || verb == u"kill" || verb == u"cut";
      c.kind = mute ? QStringLiteral("stem_mute") : QStringLiteral("stem_unmute");
      c.argument = m->captured(2).toLower();
      c.forBars = forBarsHere;
      c.label = (mute ? QStringLiteral("Mute ") : QStringLiteral("Restore ")) + m->captured(2).toUpper() +
                QStringLiteral(" on ") + extracted();
    } else if (const auto m = find(keyShift, clause)) {
      c.kind = QStringLiteral("key_shift");
      // Limited to an octave either way: "pitch +20" becomes 12.
      const int s = std::clamp(m->captured(1).toInt(), -12, 12);
      c.value = s;
      c.label = QStringLiteral("Key Shift ") + (s < 0 ? QString::number(s) : QStringLiteral("+") + QString::number(s)) +
                QStringLiteral(" st on ") + extracted();
    } else if (lower.contains(QStringLiteral("reset key"))) {
      // Shares its kind with the shift, with 0 semitones, so execute needs no separate case.
      c.kind = QStringLiteral("key_shift");
      c.value = 0;
      c.label = QStringLiteral("Reset Key on ") + extracted();
    } else if (lower.contains(QStringLiteral("echo out")) || lower.contains(QStringLiteral("echo throw"))) {
      c.kind = QStringLiteral("echo_out");
      // Shows the count taken over from the clause before, not one written in this clause.
      c.label = QStringLiteral("Echo Out on ") + extracted() +
                (afterBars >= 1 ? QStringLiteral(" (after %1B)").arg(afterBars) : QString());
    } else if (lower.contains(QStringLiteral("reverb wash")) || lower.contains(QStringLiteral("space wash"))) {
      c.kind = QStringLiteral("reverb_wash");
      c.label = QStringLiteral("Reverb Wash on ") + extracted();
    } else if (const auto m = find(section, clause)) {
      const bool chain = lower.contains(QStringLiteral("chain"));
      c.kind = chain ? QStringLiteral("chain_section") : QStringLiteral("cue_section");
      c.argument = m->captured(1).toUpper();
      c.label = (chain ? QStringLiteral("Chain ") : QStringLiteral("Cue ")) + *c.argument + QStringLiteral(" on ") +
                extracted();
    } else if (find(assistance, clause)) {
      c.kind = QStringLiteral("assistance_mode");
      const bool manual = lower.contains(QStringLiteral("manual"));
      // "semi-assist" and the co-pilot spellings contain neither word and so end up as co-pilot.
      const bool full = !manual && lower.contains(QStringLiteral("full"));
      c.argument = manual ? QStringLiteral("manual") : full ? QStringLiteral("fullAi") : QStringLiteral("coPilot");
      c.label = QStringLiteral("Assistance → ") +
                (manual ? QStringLiteral("MANUAL") : full ? QStringLiteral("FULL AI") : QStringLiteral("CO-PILOT"));
    } else if (const auto m = find(tempoRange, clause)) {
      c.kind = QStringLiteral("tempo_range");
      bool ok = false;
      double r = m->captured(1).toDouble(&ok);
      if (!ok) r = 10;
      // "tempo range 4" is raised to 6 and "tempo range 200" lowered to 100.
      r = std::clamp(r, 6.0, 100.0);
      c.value = r;
      c.label = QStringLiteral("Tempo Range ±") + QString::number(std::lround(r)) + QStringLiteral("% on ") + extracted();
    } else if (lower.contains(QStringLiteral("mix now")) || lower == u"mix") {
      c.kind = QStringLiteral("mix_now");
      c.label = QStringLiteral("Trigger Mix Now");
    } else if (const auto m = find(playPause, clause)) {
      const QString verb = m->captured(1).toLower();
      const bool play = verb == u"play" || verb == u"start";
      c.kind = play ? QStringLiteral("play") : QStringLiteral("pause");
      c.label = (play ? QStringLiteral("Play") : QStringLiteral("Pause")) + QStringLiteral(" Deck ") + extracted();
    } else if (const auto m = find(load, clause)) {
      c.kind = QStringLiteral("load_track");
      // The title group takes as little as it can, which lets a closing "to b" be read as the
      // deck: "load blue to b" searches for "blue" on deck B.
      c.argument = m->captured(1).trimmed();
      // Without a deck the track goes to the target deck, not to the one last spoken of. That deck
      // then becomes the running one, so "load blue then play" starts the deck just loaded.
      current = m->captured(2).isEmpty() ? AssistanceCoPilotService::of(controller).resolveTargetDeckId()
                                         : _letterToDeck(m->captured(2));
      c.deck = current;
      c.label = QStringLiteral("Load \"") + *c.argument + QStringLiteral("\" → Deck ") + letter(current);
    } else if (lower.contains(QStringLiteral("snapshot")) || lower.contains(QStringLiteral("diagnostics"))) {
      c.kind = QStringLiteral("snapshot");
      c.label = QStringLiteral("Export SNAPSHOT Diagnostics");
    } else {
      c.kind = QStringLiteral("unknown");
      c.argument = clause;
      c.label = QStringLiteral("Unrecognized clause: \"") + clause + QStringLiteral("\"");
      // Leaves before the hand-over below, so the pending bar count is neither given to this
      // clause nor cleared.
      out.push_back(std::move(c));
      continue;
    }
    // The count reaches one clause only and is then replaced by this clause's own, or by 0. In
    // "kill bass on a for 8 bars then echo out then play b" the echo waits 8 bars and the play has
    // no delay.
    c.afterBars = afterBars;
    afterBars = forBarsHere.value_or(0);
    out.push_back(std::move(c));
  }
  return out;
}

// Writes every key for every clause, in this order, with null for a value that is absent, so a
// reader can tell a missing number from 0.
QByteArray CommandBrainService::toJson(const ParsedBoothClause& c) {
  nlohmann::ordered_json j;
  auto text = [](const std::optional<QString>& v) { return v ? nlohmann::ordered_json(v->toStdString()) : nullptr; };
  auto deck = [](const std::optional<KavrelDeckId>& d) {
    return d ? nlohmann::ordered_json(deckLetter(*d).toStdString()) : nullptr;
  };
  j["text"] = c.text.toStdString();
  j["label"] = c.label.toStdString();
  j["kind"] = c.kind.toStdString();
  j["deck"] = deck(c.deck);
  j["secondDeck"] = deck(c.secondDeck);
  j["value"] = c.value ? nlohmann::ordered_json(*c.value) : nullptr;
  j["forBars"] = c.forBars ? nlohmann::ordered_json(*c.forBars) : nullptr;
  j["argument"] = text(c.argument);
  j["afterBars"] = c.afterBars;
  return QByteArray::fromStdString(j.dump());
}

}  // namespace kavrel::app
