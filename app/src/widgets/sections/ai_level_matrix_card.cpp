/*
 * Shows and edits, per intensity level, which moves, transition signatures and scratch techniques
 * the AI may use. State runs in a circle: readSnapshot copies the director's settings into snap_,
 * the keys paint from snap_, and a tap on a setting writes to the director and leaves snap_ alone.
 * A change signal from the director or the controller then calls refresh, which reads a new
 * snapshot and either restyles the existing keys or builds the content again. Level tabs are the
 * exception: they change the card's own choice and call refresh directly.
 */
#include "widgets/sections/ai_level_matrix_card.h"

#include <QHBoxLayout>
#include <QMetaMethod>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

using app::AiActionKind;
using app::DjScratchChild;
using app::DjTransitionSignature;
using app::KavrelAiActionLevel;
using app::KavrelController;

namespace {

// The order of the tabs. snap_.tabCounts uses the same index, so entry i of one belongs to entry i
// of the other.
constexpr std::array<KavrelAiActionLevel, 3> kTabLevels = app::AiLevelActionMatrix::kLevels;

QString box(bool on) { return on ? QStringLiteral("☑") : QStringLiteral("☐"); }
QString enableWord(bool on) { return on ? QStringLiteral("Disable") : QStringLiteral("Enable"); }

template <class E>
bool has(const std::vector<E>& set, E value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The sizes are unsigned, while the counters and totals in the headings and tabs are plain int.
int count(std::size_t n) { return static_cast<int>(n); }

}  // namespace

QString AiLevelActionsMatrixCard::levelWord(KavrelAiActionLevel level) { return aiActionLevelLabel(level); }

// The snapshot must be read before the first build, which takes the level from it and asks the new
// keys for their labels and states. The signals are connected last, when there is content for
// refresh to work on.
AiLevelActionsMatrixCard::AiLevelActionsMatrixCard(KavrelController& controller, QWidget* parent)
    : SectionPanel(QStringLiteral("settings_ai_level_matrix_card"), parent), controller_(controller) {
  setAccessibleName(QStringLiteral("AI Actions Per-Level Repertoire"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(0);
  readSnapshot();
  build();
  connect(&controller_, &KavrelController::changed, this, &AiLevelActionsMatrixCard::refresh);
  app::DirectorPort* d = controller_.aiActionDirector();
  const app::Listenable director = d ? d->matrixChanges() : app::Listenable{};
  // The director's signal is known only at run time as a QMetaMethod, and connecting one needs the
  // receiver as a QMetaMethod as well. The lookup is by text, so refresh must remain a slot
  // without parameters under this exact name; otherwise no connection is made. Without a director
  // the card follows the controller's signal alone.
  if (director.object && director.signal.isValid())
    connect(director.object, director.signal, this,
            metaObject()->method(metaObject()->indexOfSlot("refresh()")));
}

// Picks the level to show: a chosen tab wins, then the live level, then balanced. The result is
// never off, because off has no tab of its own. With nothing chosen and the live level off, the
// card shows balanced; once a tab is chosen, a change of the live level no longer moves the card.
KavrelAiActionLevel AiLevelActionsMatrixCard::effectiveLevel() const {
  if (chosen_ && *chosen_ != KavrelAiActionLevel::off) return *chosen_;
  const KavrelAiActionLevel live = controller_.state().aiActionLevel;
  return live == KavrelAiActionLevel::off ? KavrelAiActionLevel::balanced : live;
}

void AiLevelActionsMatrixCard::readSnapshot() {
  // Without a director the card shows every level's defaults.
  app::DirectorPort* d = controller_.aiActionDirector();
  const app::AiLevelActionMatrix defaults;
  // Both lambdas hide whether the data comes from the director or from the defaults, so the code
  // below need not tell the two cases apart.
  auto actionsOf = [&](KavrelAiActionLevel l) { return d ? d->enabledActionsForLevel(l) : defaults.enabledActionsForLevel(l); };
  auto signaturesOf = [&](KavrelAiActionLevel l) {
    return d ? d->enabledSignaturesForLevel(l) : defaults.enabledSignaturesForLevel(l);
  };
  snap_.level = effectiveLevel();
  snap_.actions = actionsOf(snap_.level);
  snap_.signatures = signaturesOf(snap_.level);
  snap_.scratch = d ? d->enabledScratchChildrenForLevel(snap_.level) : defaults.enabledScratchChildrenForLevel(snap_.level);
  // Without a director the toggle reads as off.
  snap_.hamster = d && d->hamsterScratchStyle();
  // The shown level's sets were fetched just above, so their sizes are reused; the other tabs need
  // a query of their own. A level with 5 moves and 3 signatures enabled is stored as the pair (5,
  // 3).
  for (std::size_t i = 0; i < kTabLevels.size(); ++i)
    snap_.tabCounts[i] = kTabLevels[i] == snap_.level
                             ? std::make_pair(count(snap_.actions.size()), count(snap_.signatures.size()))
                             : std::make_pair(count(actionsOf(kTabLevels[i]).size()),
                                              count(signaturesOf(kTabLevels[i]).size()));
}

void AiLevelActionsMatrixCard::refresh() {
  readSnapshot();
  // A change of level needs a new build, because the level is part of the object names and is
  // fixed in the closures. A change of theme does too, because the texts get their colours once,
  // during build. Everything else is read from snap_ when needed, so restyling is enough, and the
  // key being tapped stays alive.
  if (snap_.level != builtLevel_ || controller_.state().daylightTheme != builtDaylight_) {
    build();
    return;
  }
  for (const auto& restyle : restyle_) restyle();
}

// Changes what the card shows, not the level the AI works at; that takes the activate key.
void AiLevelActionsMatrixCard::choose(KavrelAiActionLevel level) {
  chosen_ = level;
  refresh();
}

// Makes one key and registers how to bring it up to date. The label, state and face come as
// functions rather than values, so a later refresh picks up the new snapshot without making the
// key again.
DeckKey* AiLevelActionsMatrixCard::key(QWidget* parent, const QString& name, std::function<QString()> label,
                                       std::function<std::optional<bool>()> toggled, DeckKey::FaceFn face,
                                       std::function<void()> tap) {
  // label() has to be called here, before the next statement moves the function into the restyle
  // closure.
  DeckKey* k = makeSectionKey(parent, name, label(), std::move(face), std::move(tap));
  auto restyle = [k, label = std::move(label), toggled = std::move(toggled)] {
    k->setSemanticLabel(label());
    k->setToggled(toggled());
    // Labels and counts can change the width, so the minimum follows the text: a natural width of
    // 81.2 rounds up to 82 and gives 86.
    k->setMinimumWidth(static_cast<int>(std::ceil(k->naturalWidth())) + 4);
    k->refreshLook();
  };
  // Run once now so the new key starts with the right state, then kept for later refreshes.
  restyle();
  restyle_.push_back(std::move(restyle));
  return k;
}

void AiLevelActionsMatrixCard::build() {
  ++builds_;
  builtLevel_ = snap_.level;
  builtDaylight_ = controller_.state().daylightTheme;
  // The closures hold plain pointers to the old keys and headings, so they must go before those
  // widgets do.
  restyle_.clear();
  // The key whose tap led here may sit in the old content: it goes once the tap has returned.
  if (content_) {
    // Deletion waits for the event loop, so the old content is hidden and taken out of the layout
    // at once; otherwise both versions would share the card until then.
    content_->hide();
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // The closures below capture c by reference and outlive this call. That holds because c refers
  // to the controller itself, not to a local object.
  KavrelController& c = controller_;
  // A copy for the closures: content built for one level goes on reading and writing that level
  // until the next build replaces it.
  const KavrelAiActionLevel level = builtLevel_;
  const QString levelName = app::aiActionLevelName(level);
  const SectionColours colours = sectionColoursOf(c);
  setLook(colours.well, colours.edge, 1);
  // Looks the colours up when a face is painted, whereas `colours` above is a copy from build time
  // and serves the texts.
  auto palette = [&c] { return sectionColoursOf(c); };
  auto word = [level] { return levelWord(level); };
  auto text = [&](const QString& name, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* t = new SectionText(name, parent);
    t->setStyle(colour, font);
    return t;
  };

  // 1. Header: title and line, the hamster toggle at the other end.
  {
    auto* header = new QWidget(content_);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    auto* title = text(QStringLiteral("settings_ai_matrix_title"), deckSansFont(13, 700), colours.ink, header);
    title->setText(QStringLiteral("AI Actions Per-Level Repertoire — Subtle · Club · Wild"));
    title->setWrapping(true);
    words->addWidget(title);
    auto* line = text(QStringLiteral("settings_ai_matrix_subtitle"), deckSansFont(10.5, 500), colours.muted, header);
    line->setText(QStringLiteral("Check off exactly which mid-track AI moves and transition techniques KavrelDJ is "
                                 "allowed to perform on each intensity level."));
    line->setWrapping(true);
    words->addWidget(line);
    h->addLayout(words, 1);
    auto hamsterText = [this] { return box(snap_.hamster) + QStringLiteral(" Hamster Scratch (#223)"); };
    // The tap sends the inverse of the snapshot's value; the box changes when the director reports
    // back and refresh reads it again.
    h->addWidget(key(
                     header, QStringLiteral("settings_ai_hamster_toggle"),
                     [] { return QStringLiteral("Toggle Hamster Scratch Polarity"); },
                     [this] { return std::optional<bool>(snap_.hamster); },
                     [this, palette, hamsterText](const design::PressVisual& v) {
                       const SectionColours p = palette();
                       return sectionChipFace(p, hamsterText(), snap_.hamster, p.amber, v, 10);
                     },
                     [this, &c] { if (app::DirectorPort* d = c.aiActionDirector()) d->setHamsterScratchStyle(!snap_.hamster); }),
                 0, Qt::AlignTop);
    column->addWidget(header);
  }

  // 2. Level tabs and the level buttons.
  {
    auto* row = new QWidget(content_);
    auto* flow = new FlowLayout(row, 8, 8);
    for (std::size_t i = 0; i < kTabLevels.size(); ++i) {
      const KavrelAiActionLevel tab = kTabLevels[i];
      // With 5 moves and 3 signatures enabled, the tab reads "(5/… moves · 3/… mixes)", where the
      // totals come from the lists of everything that can be configured.
      auto tabText = [this, i, tab] {
        return levelWord(tab) + QStringLiteral(" (%1/%2 moves · %3/%4 mixes)")
                                    .arg(snap_.tabCounts[i].first)
                                    .arg(app::configurableActionKinds().size())
                                    .arg(snap_.tabCounts[i].second)
                                    .arg(app::kDjTransitionSignatureCount);
      };
      flow->addWidget(key(
          row, QStringLiteral("settings_ai_matrix_tab_") + app::aiActionLevelName(tab),
          [tab] { return QStringLiteral("Configure ") + levelWord(tab) + QStringLiteral(" AI Actions"); },
          [this, tab] { return std::optional<bool>(snap_.level == tab); },
          [this, &c, palette, tab, tabText](const design::PressVisual& v) {
            const SectionColours p = palette();
            DeckKeyFace f = sectionChipFace(p, tabText(), snap_.level == tab, p.deckA, v, 10.5);
            // Two marks that can sit on different tabs: the chip's on state shows which level is
            // being edited, the dot which level is live.
            if (c.state().aiActionLevel == tab) {
              f.icon = DeckKeyIcon::dot;
              f.iconSize = 7;
              f.iconGap = 6;
              f.iconColour = p.amber;
            }
            return f;
          },
          [this, tab] { choose(tab); }));
    }
    auto isLive = [&c, level] { return c.state().aiActionLevel == level; };
    // Makes the edited level the live one. Its label, state and colour compare against the
    // controller's current level, so the key also shows when that level is already in use.
    flow->addWidget(key(
        row, QStringLiteral("settings_ai_matrix_activate_level"),
        [word] { return QStringLiteral("Use ") + word() + QStringLiteral(" Now"); },
        [isLive] { return std::optional<bool>(isLive()); },
        [palette, isLive, word](const design::PressVisual& v) {
          const SectionColours p = palette();
          const bool live = isLive();
          const QString text = live ? QStringLiteral("ACTIVE ON BOOTH") : QStringLiteral("Activate ") + word();
          return sectionChipFace(p, text, live, p.amber, v, 10.5);
        },
        [&c, level] { c.setAiActionLevel(level); }));
    struct Button {
      const char* name;
      const char* label;
      std::function<QString()> text;
      std::function<void()> tap;
    };
    const std::array<Button, 3> buttons{
        Button{"settings_ai_matrix_select_all_actions", "Check All Moves", [] { return QStringLiteral("Check All"); },
               [&c, level] {
                 // Checks the moves and the signatures but leaves the scratch techniques as they
                 // are. The director is fetched at tap time, and without one the tap does nothing.
                 if (app::DirectorPort* d = c.aiActionDirector()) d->setAllActionsForLevel(level, true);
                 if (app::DirectorPort* d = c.aiActionDirector()) d->setAllSignaturesForLevel(level);
               }},
        Button{"settings_ai_matrix_clear_all_actions", "Uncheck Mid-Track Moves",
               [] { return QStringLiteral("Uncheck Moves"); },
               [&c, level] { if (app::DirectorPort* d = c.aiActionDirector()) d->setAllActionsForLevel(level, false); }},
        Button{"settings_ai_matrix_reset_level", "Reset Level Defaults",
               [word] { return QStringLiteral("Reset ") + word() + QStringLiteral(" Defaults"); },
               [&c, level] { if (app::DirectorPort* d = c.aiActionDirector()) d->resetLevelMatrixDefaults(level); }},
    };
    // The array is local to this block, so each closure copies what it needs from the button. The
    // empty optional marks a plain push key, which has no on or off state.
    for (const Button& b : buttons) {
      const QString label = QString::fromUtf8(b.label);
      flow->addWidget(key(
          row, QString::fromLatin1(b.name), [label] { return label; }, [] { return std::optional<bool>(); },
          [palette, text = b.text](const design::PressVisual& v) {
            const SectionColours p = palette();
            return sectionChipFace(p, text(), false, p.ink, v, 10.5);
          },
          b.tap));
    }
    column->addWidget(row);
  }

  // 3–5. The three sections: a heading and one check chip per entry.
  auto section = [&](const QString& name, std::function<QString()> heading, auto entries, auto tint,
                     auto chipName, auto chipText, auto semanticLabel, auto isOn, auto flip) {
    auto* head = text(name, deckMonoFont(9.5, 700), colours.muted, content_);
    head->setText(heading());
    // Headings contain a count, so they are registered beside the keys and get their new text on
    // the same refresh.
    restyle_.push_back([head, heading] { head->setText(heading()); });
    column->addSpacing(4);
    column->addWidget(head);
    auto* chips = new QWidget(content_);
    auto* flow = new FlowLayout(chips, 6, 6);
    // Each closure takes its own copy of the entry, because the loop variable is gone by the time
    // a key is painted or tapped.
    for (auto entry : entries) {
      flow->addWidget(key(
          chips, chipName(entry), [semanticLabel, isOn, entry] { return semanticLabel(entry, isOn(entry)); },
          [isOn, entry] { return std::optional<bool>(isOn(entry)); },
          [palette, tint, chipText, isOn, entry](const design::PressVisual& v) {
            const SectionColours p = palette();
            // Read once per paint, so the check mark and the chip's colour agree.
            const bool on = isOn(entry);
            return sectionChipFace(p, box(on) + QLatin1Char(' ') + chipText(entry), on, tint(p), v, 9.5);
          },
          [flip, isOn, entry] { flip(entry, !isOn(entry)); }));
    }
    column->addWidget(chips);
  };
  const QString upperWord = word().toUpper();
  auto headingOf = [upperWord](const char* title, std::function<int()> enabled, int total) {
    // Copies the title pointer, the counter and the total. The pointer stays valid because the
    // titles passed in are string literals. With 5 of 14 entries enabled on a level called Wild,
    // the text ends in "(5/14 ENABLED ON WILD)".
    return [=] {
      return QString::fromUtf8(title) +
             QStringLiteral(" (%1/%2 ENABLED ON %3)").arg(enabled()).arg(total).arg(upperWord);
    };
  };

  // The first of three calls that differ just in their entries, tint, wording and director method.
  // Object names include the level, so the same move has a different name on each level.
  section(
      QStringLiteral("settings_ai_matrix_moves_heading"),
      headingOf("MID-TRACK AI PERFORMANCE MOVES", [this] { return count(snap_.actions.size()); },
                count(app::configurableActionKinds().size())),
      app::configurableActionKinds(), [](const SectionColours& p) { return p.amber; },
      [levelName](AiActionKind k) {
        return QStringLiteral("settings_ai_action_") + levelName + QLatin1Char('_') + app::aiActionKindName(k);
      },
      [](AiActionKind k) { return app::aiActionKindTag(k) + QStringLiteral(" · ") + app::aiActionKindLabel(k); },
      [word](AiActionKind k, bool on) {
        // Names what a tap will do, not the current state: an enabled entry reads "Disable … on"
        // followed by the level.
        return enableWord(on) + QLatin1Char(' ') + app::aiActionKindLabel(k) + QStringLiteral(" on ") + word();
      },
      [this](AiActionKind k) { return has(snap_.actions, k); },
      [&c, level](AiActionKind k, bool on) { if (app::DirectorPort* d = c.aiActionDirector()) d->setActionEnabledForLevel(level, k, on); });

  section(
      QStringLiteral("settings_ai_matrix_signatures_heading"),
      headingOf("AUTO-DJ TRANSITION SIGNATURES", [this] { return count(snap_.signatures.size()); },
                app::kDjTransitionSignatureCount),
      app::allTransitionSignatures(), [](const SectionColours& p) { return p.deckA; },
      [levelName](DjTransitionSignature s) {
        return QStringLiteral("settings_ai_sig_") + levelName + QLatin1Char('_') + app::transitionSignatureName(s);
      },
      [](DjTransitionSignature s) { return app::transitionSignatureLabel(s); },
      [word](DjTransitionSignature s, bool on) {
        return enableWord(on) + QLatin1Char(' ') + app::transitionSignatureLabel(s) +
               QStringLiteral(" transition on ") + word();
      },
      [this](DjTransitionSignature s) { return has(snap_.signatures, s); },
      [&c, level](DjTransitionSignature s, bool on) { if (app::DirectorPort* d = c.aiActionDirector()) d->setSignatureEnabledForLevel(level, s, on); });

  // The total and the entries come from separate sources, a constant and a list, so they have to
  // agree for the heading's count to be right.
  section(
      QStringLiteral("settings_ai_matrix_scratch_heading"),
      headingOf("SCRATCH TECHNIQUE VOCABULARY", [this] { return count(snap_.scratch.size()); },
                app::kDjScratchChildCount),
      app::allScratchChildren(), [](const SectionColours& p) { return p.deckB; },
      [levelName](DjScratchChild t) {
        return QStringLiteral("settings_ai_scratch_") + levelName + QLatin1Char('_') + app::scratchChildName(t);
      },
      [](DjScratchChild t) { return app::scratchChildLabel(t); },
      [word](DjScratchChild t, bool on) {
        return enableWord(on) + QLatin1Char(' ') + app::scratchChildLabel(t) + QStringLiteral(" scratch on ") + word();
      },
      [this](DjScratchChild t) { return has(snap_.scratch, t); },
      [&c, level](DjScratchChild t, bool on) { if (app::DirectorPort* d = c.aiActionDirector()) d->setScratchChildEnabledForLevel(level, t, on); });

  // A child added to a parent that is already visible starts out hidden, so a rebuild needs this
  // call to bring up the finished content at once.
  content_->show();
}

QWidget* makeAiLevelActionsMatrixCard(KavrelController& controller, QWidget* parent) {
  return new AiLevelActionsMatrixCard(controller, parent);
}

}  // namespace kavrel::widgets
