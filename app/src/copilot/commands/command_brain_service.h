#pragma once
// Typed booth commands: a line of plain words split into clauses ("sync b to a then loop 8 bars"),
// each read into one kind with its deck and arguments, and performed at once or, after a
// for-N-bars phrase, as a quantized pre-trigger. Stateless.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "state/deck_action_bus.h"

namespace kavrel::app {

class KavrelController;

struct ParsedBoothClause {
  QString text;
  QString label;
  QString kind;
  std::optional<KavrelDeckId> deck;
  std::optional<KavrelDeckId> secondDeck;
  std::optional<double> value;
  std::optional<int> forBars;
  std::optional<QString> argument;
  int afterBars = 0;
  bool operator==(const ParsedBoothClause&) const = default;
};

struct CommandBrainResult {};

class CommandBrainService {
 public:
  static std::vector<ParsedBoothClause> parse(const QString& text, KavrelController& controller);
  static CommandBrainResult execute(const QString& text, KavrelController& controller);

  static KavrelDeckId _letterToDeck(const QString& letter);
  static KavrelDeckId _extractDeck(const QString& clause, KavrelDeckId current);
  static KavrelDeckId _defaultActiveDeck(KavrelController& controller);

  // The clause separator and the classification patterns as written (ECMAScript syntax), and
  // the match of one of them: the groups of the first match (an unmatched group empty), none
  // without a match.
  static QStringList patternSources();
  static std::optional<QStringList> matchPattern(int index, const QString& text);
  // The clause as one compact JSON object (null for absent fields).
  static QByteArray toJson(const ParsedBoothClause& clause);
};

}  // namespace kavrel::app
