// The set architect's music tab with its crate scope section, and the performance and review tabs.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "autodj/setplan/set_brief_filter.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/library_keys.h"
#include "crates/crate_curator_service.h"
#include "design/kavrel_design.h"
#include "design/keyed_column.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/set_architect/architect_kit.h"
#include "widgets/set_architect/set_architect_dialog.h"

namespace kavrel::widgets {

using app::KavrelSetBrief;

namespace {

// As with the sources and genres below, the label itself is stored in the brief and compared to
// light its chip, so changing the wording changes the stored value.
const char* const kCuration[] = {"All", "Curated", "Hits Only"};
const char* const kSources[] = {"All Songs", "External", "Originals"};
const char* const kGenres[] = {"All Genres",        "Deep Tech",   "Melodic Techno", "Peak-Time Techno",
                               "Progressive House", "Bass Groove", "Drum & Bass"};
// The limits are in BPM and go into the brief exactly as written here, without passing through the
// sliders' rounding.
struct ArchitectTempoPreset {
  const char* label;
  double min, max;
};
// The ranges overlap, and a tap replaces both limits at once. All of them lie inside the span of
// the sliders, so the handles can show them exactly.
const ArchitectTempoPreset kTempoPresets[] = {{"Deep 118–124", 118, 124},
                                     {"House 122–128", 122, 128},
                                     {"Peak 126–134", 126, 134},
                                     {"Rave 128–140", 128, 140},
                                     {"Wide 90–175", 90, 175}};
// The span of both tempo sliders in BPM. A brief may hold a tempo outside it, in which case the
// handle rests at the nearer end.
constexpr int kSliderBpmMin = 80;
constexpr int kSliderBpmMax = 185;

QString tabText(const char* s) { return QString::fromUtf8(s); }

using design::PartSignature;

// A slider in tenths whose handle sits at `value` clamped into its range.
QSlider* architectTenthsSlider(QWidget* parent, const QString& key, double low, double high, double value) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(key);
  // Sliders hold whole numbers, so a tenth of a BPM is one step: 80 to 185 becomes 800 to 1850.
  slider->setRange(static_cast<int>(std::lround(low * 10)), static_cast<int>(std::lround(high * 10)));
  // A value that isn't finite falls back to the low end, since neither clamping nor rounding gives
  // a usable position for it. A tempo of 60 is drawn at 80, but the brief keeps 60 until a handle
  // moves.
  const double shown = std::isfinite(value) ? std::clamp(value, low, high) : low;
  // The caller connects its handlers after this returns, so placing the handle doesn't store
  // anything.
  slider->setValue(static_cast<int>(std::lround(shown * 10)));
  return slider;
}

}  // namespace

// ---- Music ----

void SetArchitectDialog::addCrateScopeSelector(design::KeyedColumn& v, const SteeringLook& look) {
  // Called by both the Night and the Music tab. The scope is read from and written to the crate
  // service; the brief isn't touched.
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  const QStringList selected = crates.aiSetScopeIds();
  const bool any = !selected.isEmpty();
  // Asked for only when something is selected, and otherwise left empty, so the signature still
  // changes when the selection is cleared.
  const QString summary = any ? crates.activeScopeSummaryLabel() : QString();
  const std::vector<app::AiSetScopeOption> options = crates.availableAiSetScopes();
  // The crate chips borrow the stem colours of the current design, which is why the colours
  // themselves go into the signature below.
  const auto& colours = design::KavrelDesign::of(this).p().waveform.stemColors;
  PartSignature signature;
  // The ids are joined with line breaks to make one value, so selecting another crate remakes the
  // section even if the summary reads the same.
  signature << selected.join(QChar(u'\n')) << summary;
  // Name, track count and colour are all visible on a chip, so a crate that gains a track or a
  // design that changes its colours remakes the section.
  for (const app::AiSetScopeOption& o : options)
    signature << o.id << o.label << o.trackCount << design::tokenColor(colours[static_cast<std::size_t>(std::abs(o.colorSlot) % 6)]);
  signature << look.daylight;
  v.part(QStringLiteral("crate scope"), signature, [&](QWidget* host) {
    auto* section = new QFrame(host);
    section->setObjectName(QStringLiteral("architect_crate_scope_section"));
    // The border and title take the accent while a scope is set. The rule names this frame only,
    // so the labels inside get no border.
    section->setStyleSheet(QStringLiteral("QFrame#architect_crate_scope_section { border: 1px solid %1; border-radius: 8px; }")
                               .arg((any ? look.accent : look.c.line).name()));
    auto* sv = new QVBoxLayout(section);
    sv->setContentsMargins(10, 8, 10, 8);
    auto* head = new QHBoxLayout;
    // With two crates selected the title reads "Source Crates (2 selected · ", then the service's
    // summary and a closing bracket.
    const QString title = any ? QStringLiteral("Source Crates (") + QString::number(selected.size()) + QStringLiteral(" selected · ") +
                                    summary + QStringLiteral(")")
                              : QStringLiteral("Source Crates (All Songs — or pick 1+ crates)");
    head->addWidget(steeringText(section, QStringLiteral("architect_scope_title"), title,
                                 any ? look.accent : look.c.text, navSansFont(12, 700)),
                    1);
    head->addWidget(steeringButton(section, QStringLiteral("architect_open_crates_btn"), QStringLiteral("✦ AI Suggest / Manage Crates"),
                                   false, look, [this] { library::AiCrateAssistantDialog::show(this, controller_, 0); }));
    sv->addLayout(head);
    auto* chips = new DockWrap(6, 6, section);
    // Stands for the absence of a scope: it is lit when nothing is selected, and tapping it clears
    // the selection instead of adding an entry.
    chips->addWidget(steeringChip(chips, QStringLiteral("architect_scope_all_songs"), QStringLiteral("All Songs"), !any, look,
                                  [this] { app::CrateCuratorService::of(controller_).clearAiSetScopes(); }));
    for (const app::AiSetScopeOption& o : options) {
      const bool on = selected.contains(o.id);
      // A copy of the look with only the accent exchanged, so each chip lights in its crate's
      // colour while the rest of the section keeps the shared accent.
      SteeringLook tinted = look;
      // Wraps the slot into the six colours and drops its sign before indexing: slot 8 takes
      // colour 2, and so does -8.
      tinted.accent = design::tokenColor(colours[static_cast<std::size_t>(std::abs(o.colorSlot) % 6)]);
      // Copied for the handler, because the list of options ends with this build while the chip
      // lives on.
      const QString id = o.id;
      chips->addWidget(steeringChip(chips, QStringLiteral("architect_scope_chip_") + id,
                                    o.label + QStringLiteral(" (") + QString::number(o.trackCount) + QStringLiteral(")"), on,
                                    tinted, [this, id] { app::CrateCuratorService::of(controller_).toggleAiSetScope(id); }));
    }
    sv->addWidget(chips);
    // Without any crates the row holds just "All Songs", so a hint explains how to get more.
    if (options.empty())
      sv->addWidget(steeringText(section, QStringLiteral("architect_scope_hint"),
                                 QStringLiteral("No crates created yet — click \"AI Suggest / Manage Crates\" to auto-organize your "
                                                "library or build custom crates."),
                                 look.c.secondary, navSansFont(11)));
    return section;
  });
}

// Filters first by crate scope, then by the brief, and shows the resulting count above the
// controls that change it. Each control stores one change in the brief, and the next build counts
// again.
void SetArchitectDialog::buildMusicTab(design::KeyedColumn& v, const SteeringLook& look) {
  const KavrelSetBrief brief = controller_.state().setBrief;
  const bool daylight = look.daylight;
  addCrateScopeSelector(v, look);

  // What the brief leaves of the scope's tracks now.
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  // Narrows the catalog to the selected crates before the brief's filter runs. This and the count
  // are done on every build of the tab, even when the banner then turns out unchanged and is kept.
  const app::AiSetCandidatePool pool = crates.resolveAiSetCandidatePool(controller_.catalog().tracks());
  // The count uses a copy of the brief with the text now in the instruction field, so the banner
  // reflects words not yet saved and the stored brief stays as it is.
  KavrelSetBrief shown = brief;
  shown.vibePrompt = vibeText();
  const bool scoped = crates.hasAiSetCrateScope();
  app::SetBriefFilterInputs inputs;
  inputs.catalogRating = [this](const app::KavrelTrack& t) -> std::optional<int> {
    // The controller gives 0 for no stars, which is passed on as no rating, so the filter can tell
    // an unrated track from a low rating.
    const int stars = controller_.starRatingForTrack(t.id);
    return stars > 0 ? std::optional<int>(stars) : std::nullopt;
  };
  // Left unset without a scope, so the filter isn't given a label for crates nobody chose.
  if (scoped) inputs.scopeLabel = crates.activeScopeSummaryLabel();
  inputs.typedPrompt = controller_.state().boothWhisper;
  // Only counts the tracks. Nothing is planned or queued from here; that is left to the footer
  // buttons.
  const app::SetBriefFilterResult result = app::SetBriefFilter::count(pool.tracks(), shown, inputs);
  const bool matched = result.matchedCount > 0;
  QString banner;
  if (matched) {
    // With 42 matches and 7 exclusions and no scope this reads "42 matching full songs (7
    // samples/stems excluded)"; a scope puts its summary before the bracket.
    banner = QString::number(result.matchedCount) + QStringLiteral(" matching full songs");
    if (scoped) banner += QStringLiteral(" in ") + crates.activeScopeSummaryLabel();
    banner += QStringLiteral(" (") + QString::number(result.excludedCount) + QStringLiteral(" samples/stems excluded)");
  } else {
    // The filter's own message, when it has one, says more about why nothing matched than the
    // plain zero.
    banner = result.emptyMessage.value_or(QStringLiteral("0 matching full songs"));
  }
  // The finished text serves as the signature, so the many inputs of the count needn't be listed;
  // a new count with the same outcome keeps the label.
  v.part(QStringLiteral("match banner"), PartSignature() << banner << matched << daylight, [&](QWidget* host) {
    QLabel* preview = steeringText(host, QStringLiteral("architect_match_preview_banner"), banner,
                                   matched ? look.accent : look.amber, navSansFont(12, 700));
    // Marks the empty case as a property too, so it can be read from the widget without comparing
    // colours.
    preview->setProperty("warning", !matched);
    return preview;
  });

  v.part(QStringLiteral("source heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Hit Filter & Track Source"), look); });
  // Two independent choices share one wrapping row, so both stored values are in the signature and
  // one chip of each group can be lit at the same time.
  v.part(QStringLiteral("sources"), PartSignature() << brief.curationMode << brief.songSource << daylight, [&](QWidget* host) {
    auto* source = new DockWrap(6, 6, host);
    for (const char* m : kCuration) {
      const QString label = tabText(m);
      source->addWidget(steeringChip(source, QStringLiteral("architect_curation_") + app::slugKey(label), label,
                                     brief.curationMode == label, look, [this, label] {
                                       KavrelSetBrief b = controller_.state().setBrief;
                                       b.curationMode = label;
                                       // Hits are chosen by rating, so unrated tracks are switched
                                       // off along with it. Going back to another mode doesn't
                                       // switch them on again.
                                       if (label == QLatin1String("Hits Only")) b.includeUnrated = false;
                                       updateBrief(b);
                                     }));
    }
    for (const char* m : kSources) {
      const QString label = tabText(m);
      source->addWidget(steeringChip(source, QStringLiteral("architect_source_") + app::slugKey(label), label,
                                     brief.songSource == label, look, [this, label] {
                                       KavrelSetBrief b = controller_.state().setBrief;
                                       b.songSource = label;
                                       updateBrief(b);
                                     }));
    }
    return source;
  });

  v.part(QStringLiteral("stars heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Minimum Star Rating & Unrated Tracks"), look); });
  v.part(QStringLiteral("stars"), PartSignature() << brief.minStars << brief.includeUnrated << daylight, [&](QWidget* host) {
    auto* stars = new DockWrap(6, 6, host);
    // Runs from 0, which stands for no minimum, to 5, so the number is both the stored value and
    // the end of the chip's object name.
    for (int n = 0; n <= 5; ++n) {
      const QString label = n == 0 ? QStringLiteral("Any ★") : QString::number(n) + QStringLiteral("★+");
      stars->addWidget(steeringChip(stars, QStringLiteral("architect_stars_") + QString::number(n), label, brief.minStars == n, look,
                                    [this, n] {
                                      KavrelSetBrief b = controller_.state().setBrief;
                                      b.minStars = n;
                                      // A minimum of 4 or 5 also turns unrated tracks off, while 0
                                      // to 3 leave that setting alone. Lowering the minimum later
                                      // doesn't bring it back; the chip after the stars does.
                                      if (n >= 4) b.includeUnrated = false;
                                      updateBrief(b);
                                    }));
    }
    stars->addWidget(steeringChip(stars, QStringLiteral("architect_include_unrated_chip"), QStringLiteral("Include Unrated"),
                                  brief.includeUnrated, look, [this] {
                                    KavrelSetBrief b = controller_.state().setBrief;
                                    // Flips only this flag, so unrated tracks can be allowed again
                                    // even with a high minimum or "Hits Only" selected.
                                    b.includeUnrated = !b.includeUnrated;
                                    updateBrief(b);
                                  }));
    return stars;
  });

  // Shared by the text and the sliders, so both are remade together when a preset or another
  // source changes the range.
  const PartSignature tempo = PartSignature() << brief.bpmMin << brief.bpmMax << daylight;
  // A part apart from the sliders, and no handler writes to it, so during a drag it keeps the old
  // range and shows the new one with the build on release.
  v.part(QStringLiteral("tempo text"), tempo, [&](QWidget* host) {
    return steeringText(host, QStringLiteral("architect_tempo_range_text"),
                        QStringLiteral("Tempo Range: ") + QString::number(brief.bpmMin, 'f', 2) + QStringLiteral(" – ") +
                            QString::number(brief.bpmMax, 'f', 2) + QStringLiteral(" BPM"),
                        look.accent, navSansFont(12, 700));
  });
  v.part(QStringLiteral("tempo sliders"), tempo, [&](QWidget* host) {
    // Both sliders live in one part because the handler of each needs a pointer to the other;
    // remade apart, one could be left pointing at a deleted slider.
    auto* pair = new QWidget(host);
    auto* pv = new QVBoxLayout(pair);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    QSlider* low = architectTenthsSlider(pair, QStringLiteral("architect_bpm_min_slider"), kSliderBpmMin, kSliderBpmMax, brief.bpmMin);
    QSlider* high = architectTenthsSlider(pair, QStringLiteral("architect_bpm_max_slider"), kSliderBpmMin, kSliderBpmMax, brief.bpmMax);
    // The two handles of one range: neither passes the other, and each change stores both in whole BPM.
    const auto store = [this, low, high](bool lowMoved) {
      // The handle that moved is put back to the other. With the low one dragged to 1300 and the
      // high one at 1280, low returns to 1280. That signals again and runs this once more with
      // equal values, so it ends there.
      if (low->value() > high->value()) (lowMoved ? low : high)->setValue((lowMoved ? high : low)->value());
      KavrelSetBrief b = controller_.state().setBrief;
      // 1284 stores 128 and 1285 stores 129. Since both limits are stored, moving one handle also
      // rounds the other and brings a limit from outside the slider span to its end.
      b.bpmMin = static_cast<double>(std::lround(low->value() / 10.0));
      b.bpmMax = static_cast<double>(std::lround(high->value() / 10.0));
      updateBrief(b);
    };
    for (QSlider* s : {low, high}) {
      // The hold keeps both sliders alive while the stored values change the signature they were
      // built with.
      connect(s, &QSlider::sliderPressed, this, [this] { holdRebuild(true); });
      connect(s, &QSlider::sliderReleased, this, [this] { holdRebuild(false); });
      // Connected after the handles are placed. The comparison tells the shared handler which one
      // moved, and so which one has to give way.
      connect(s, &QSlider::valueChanged, this, [store, s, low] { store(s == low); });
      pv->addWidget(s);
    }
    return pair;
  });
  // The buttons show no lit state, so the range isn't in their signature and a drag leaves them in
  // place.
  v.part(QStringLiteral("tempo presets"), PartSignature() << daylight, [&](QWidget* host) {
    auto* presets = new DockWrap(6, 6, host);
    for (const ArchitectTempoPreset& p : kTempoPresets) {
      const double min = p.min, max = p.max;
      presets->addWidget(steeringButton(presets, QStringLiteral("architect_tempo_") + app::slugKey(tabText(p.label)), tabText(p.label),
                                        false, look, [this, min, max] {
                                          KavrelSetBrief b = controller_.state().setBrief;
                                          // Takes effect on the sliders through the next build:
                                          // the changed range no longer matches their signature,
                                          // so they are remade at the new positions.
                                          b.bpmMin = min;
                                          b.bpmMax = max;
                                          updateBrief(b);
                                        }));
    }
    return presets;
  });

  v.part(QStringLiteral("genre heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Genre Focus"), look); });
  // Exactly the stored genre lights its chip; a brief holding a text outside the list lights none.
  v.part(QStringLiteral("genres"), PartSignature() << brief.genrePreset << daylight, [&](QWidget* host) {
    auto* genres = new DockWrap(6, 6, host);
    for (const char* g : kGenres) {
      const QString label = tabText(g);
      genres->addWidget(steeringChip(genres, QStringLiteral("architect_genre_") + app::slugKey(label), label,
                                     brief.genrePreset == label, look, [this, label] {
                                       KavrelSetBrief b = controller_.state().setBrief;
                                       b.genrePreset = label;
                                       updateBrief(b);
                                     }));
    }
    return genres;
  });
}

// ---- Performance ----

void SetArchitectDialog::buildPerformanceTab(design::KeyedColumn& v, const SteeringLook& look) {
  const KavrelSetBrief brief = controller_.state().setBrief;
  const bool daylight = look.daylight;
  v.part(QStringLiteral("level heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("AI Live Action Level"), look); });
  // The action level is kept in the controller's state next to the brief, so its chips call the
  // controller directly instead of sending a changed brief.
  const app::KavrelAiActionLevel current = controller_.state().aiActionLevel;
  v.part(QStringLiteral("levels"), PartSignature() << current << daylight, [&](QWidget* host) {
    auto* levels = new DockWrap(6, 6, host);
    // This tab's own words for the levels, in their order.
    static const char* const levelTexts[] = {"Off", "Subtle", "Balanced", "Wild"};
    // Words and levels are matched by index, so the two arrays must have the same length and
    // order; a fifth level needs a fifth word.
    for (std::size_t i = 0; i < std::size(app::kAiActionLevels); ++i) {
      const app::KavrelAiActionLevel level = app::kAiActionLevels[i];
      levels->addWidget(steeringChip(levels, QStringLiteral("architect_level_") + app::aiActionLevelName(level),
                                     tabText(levelTexts[i]), current == level, look,
                                     [this, level] { controller_.setAiActionLevel(level); }));
    }
    return levels;
  });

  v.part(QStringLiteral("pace heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Mix Pace"), look); });
  v.part(QStringLiteral("paces"), PartSignature() << brief.pace << daylight, [&](QWidget* host) {
    auto* paces = new DockWrap(6, 6, host);
    // Lists the paces by name, so this order is the order on screen whatever the enum's own order
    // is. A new pace has to be added here to be offered.
    for (const app::KavrelMixPace pace : {app::KavrelMixPace::relaxed, app::KavrelMixPace::club, app::KavrelMixPace::quick}) {
      const QString label = app::mixPaceLabel(pace);
      paces->addWidget(steeringChip(paces, QStringLiteral("architect_pace_") + label.toLower(), label, brief.pace == pace, look,
                                    [this, pace] {
                                      KavrelSetBrief b = controller_.state().setBrief;
                                      b.pace = pace;
                                      updateBrief(b);
                                    }));
    }
    return paces;
  });

  v.part(QStringLiteral("surprise"), PartSignature() << brief.surpriseAmount << daylight, [&](QWidget* host) {
    // Used for the first text and again on each slider change, so both round the same way: 0.354
    // gives 35%.
    const auto surpriseText = [](double amount) {
      return QStringLiteral("Track Surprise (") + QString::number(std::lround(amount * 100)) + QStringLiteral("% Adventurous)");
    };
    auto* box = new QWidget(host);
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(8);
    QLabel* surprise = steeringText(box, QStringLiteral("architect_surprise_text"), surpriseText(brief.surpriseAmount),
                                    look.c.text, navSansFont(12, 700));
    bv->addWidget(surprise);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("architect_surprise_slider"));
    // Works in thousandths of the 0 to 1 amount, finer than the whole percent in the text. An
    // amount of 0.35 sits at 350.
    slider->setRange(0, 1000);
    // Clamped first, so an amount of 1.4 shows the handle at 1000; the brief keeps its value until
    // the handle is moved.
    slider->setValue(static_cast<int>(std::lround(std::clamp(brief.surpriseAmount, 0.0, 1.0) * 1000)));
    connect(slider, &QSlider::sliderPressed, this, [this] { holdRebuild(true); });
    connect(slider, &QSlider::sliderReleased, this, [this] { holdRebuild(false); });
    // The text helper is captured by value because it is local to the builder, which has returned
    // by the time the slider moves.
    connect(slider, &QSlider::valueChanged, this, [this, surprise, surpriseText](int value) {
      KavrelSetBrief b = controller_.state().setBrief;
      b.surpriseAmount = value / 1000.0;
      // Written directly because builds wait until release; the label and the slider belong to the
      // same part, so the pointer lasts as long as the slider.
      surprise->setText(surpriseText(b.surpriseAmount));
      updateBrief(b);
    });
    bv->addWidget(slider);
    return box;
  });

  // Describes one on/off row, with a pointer to the brief's member it controls. A further switch
  // then needs only another entry in the table.
  struct SwitchRow {
    const char* key;
    const char* title;
    const char* subtitle;
    bool KavrelSetBrief::*field;
  };
  static const SwitchRow rows[] = {
      {"architect_harmonize_switch", "Strict Camelot Harmonic Blending", "Prefer same or ±1 Camelot step on all transitions",
       &KavrelSetBrief::harmonizePriority},
      {"architect_pitch_lock_switch", "Auto Tempo Sync + Key Lock",
       "Lock pitch while stretching tempo cleanly during phrase blends", &KavrelSetBrief::autoPitchLock},
  };
  for (const SwitchRow& r : rows) {
    // Reads the member this row points to, so one loop serves flags with different names.
    const bool on = brief.*(r.field);
    // The key names both the part and the switch. Each row is a part of its own, so flipping one
    // switch leaves the other's widgets alone.
    v.part(QString::fromLatin1(r.key), PartSignature() << on << daylight, [&](QWidget* host) {
      auto* row = new QWidget(host);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 2, 0, 2);
      auto* texts = new QVBoxLayout;
      texts->addWidget(steeringText(row, {}, tabText(r.title), look.c.text, navSansFont(12, 600)));
      texts->addWidget(steeringText(row, {}, tabText(r.subtitle), look.c.secondary, navSansFont(10.5)));
      h->addLayout(texts, 1);
      // The member pointer is taken out of the row so that the handler carries just this and not a
      // reference to the loop variable.
      const auto field = r.field;
      auto* toggle = new ModalSwitch(QString::fromLatin1(r.key), tabText(r.title), [this, field](bool value) {
        KavrelSetBrief b = controller_.state().setBrief;
        // Writes through the same pointer that was read above, into a fresh copy of the brief, so
        // the rest of it keeps its current values.
        b.*field = value;
        updateBrief(b);
      }, row);
      toggle->setOn(on, look.accent, look.c.line);
      h->addWidget(toggle);
      return row;
    });
  }
}

// ---- Review ----

QString SetArchitectDialog::slotNumberText(int position) {
  // The width of 2 is a minimum filled with zeros and not a limit, so longer numbers aren't cut.
  return QStringLiteral("#") + QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

QString SetArchitectDialog::starText(int rating) {
  // A rating of 3 gives three stars and a space. Zero and negative numbers take the dash, so the
  // repeat count is at least 1.
  return rating < 1 ? QStringLiteral("— ") : QString(QChar(0x2605)).repeated(rating) + QStringLiteral(" ");
}

QString SetArchitectDialog::tempoText(double bpm) {
  // Both ends count as valid: 240 gives "240.00", while 240.5 and 0 give the dash.
  return std::isfinite(bpm) && bpm >= 40 && bpm <= 240 ? QString::number(bpm, 'f', 2) : QStringLiteral("—");
}

// Shows the planned queue as the controller holds it now, one part per slot, or a banner when it
// is empty. The playlist name field appears only here, beside the button that uses it.
void SetArchitectDialog::buildReviewTab(design::KeyedColumn& v, const SteeringLook& look) {
  // A copy of the queue for this build, so the rows and the count in the header come from the same
  // state.
  const std::vector<app::KavrelPlannedSlot> queue = controller_.plannedSetQueue();
  const bool daylight = look.daylight;
  // Composed outside the part because it is the signature: a different track count or key
  // percentage remakes the row.
  const QString header = QStringLiteral("Planned Set Queue (") + QString::number(queue.size()) + QStringLiteral(" tracks · ") +
                         QString::number(controller_.harmonicHealthPercent()) + QStringLiteral("% Key)");
  v.part(QStringLiteral("review head"), PartSignature() << header << daylight, [&](QWidget* host) {
    auto* head = new QWidget(host);
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->addWidget(steeringText(head, QStringLiteral("architect_review_header"), header, look.c.text, navSansFont(12.5, 700)), 1);
    hh->addWidget(steeringButton(head, QStringLiteral("architect_polish_keys_btn"), QStringLiteral("Polish Keys"), false, look, [this] {
      // The new build is asked for at once, so changed keys and the percentage show without
      // waiting for a notification.
      controller_.polishWeakHarmonicLinks();
      rebuild();
    }));
    hh->addWidget(steeringButton(head, QStringLiteral("architect_save_playlist_btn"), QStringLiteral("Save as Playlist"), false, look,
                                 [this] { controller_.saveCurrentSetAsPlaylist(playlistName_->text()); }));
    hh->addWidget(steeringButton(head, QStringLiteral("architect_copy_tracklist_btn"), QStringLiteral("Copy Tracklist"), false, look,
                                 [this] { controller_.copyTracklistToClipboard(); }));
    return head;
  });

  v.part(QStringLiteral("playlist heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Playlist Save Name"), look); });
  // The one field made in the constructor is placed here again, so a name typed earlier is still
  // in it after visits to other tabs.
  v.place(playlistName_);

  // Reached after a plan that found nothing as well as before any plan was made.
  if (queue.empty()) {
    const std::optional<QString>& status = controller_.statusNotice();
    // Prefers the controller's current notice when it has text, and falls back to a general reason
    // if it is missing or empty.
    const QString text = status && !status->isEmpty() ? *status : QStringLiteral("No full songs match your current Music tab filters.");
    v.part(QStringLiteral("plan failure"), PartSignature() << text << daylight, [&](QWidget* host) {
      QLabel* banner = steeringText(host, QStringLiteral("architect_plan_failure_banner"), text, look.amber, navSansFont(12, 700));
      // The background is the amber at a tenth of its strength. It needs the form with alpha,
      // since the plain colour name would drop it and give a solid fill behind text of the same
      // colour.
      banner->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; border-radius: 6px; padding: 8px; }")
                                .arg(look.amber.name(), modalAlpha(look.amber, 0.1).name(QColor::HexArgb)));
      return banner;
    });
    // Leaves out only the slot rows; the caller still adds the stretch and ends the column, which
    // clears away rows of an earlier queue.
    return;
  }
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const app::KavrelPlannedSlot& slot = queue[i];
    const QString name = slot.track.title + QStringLiteral(" · ") + slot.track.artist;
    // The stars are looked up through the controller by track id and aren't taken from the slot,
    // so a rating changed after planning shows with the next build.
    const QString stars = starText(controller_.starRatingForTrack(slot.track.id));
    const QString tempo = tempoText(slot.track.bpm);
    // A slot without a planned move shows a dash, which keeps its column filled.
    const QString move = slot.plannedMove ? app::mixMoveLabel(*slot.plannedMove) : QStringLiteral("—");
    PartSignature signature;
    // Holds every text in the row except the number, which follows from the key. If two neighbours
    // swap places, those two rows are remade and the others stay.
    signature << name << stars << tempo << slot.track.camelotKey << move << daylight;
    v.part(QStringLiteral("slot ") + QString::number(i), signature, [&](QWidget* host) {
      auto* row = new QWidget(host);
      row->setObjectName(QStringLiteral("architect_slot_row_") + QString::number(i));
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 1, 0, 1);
      // Slots count from 0 in keys and object names but from 1 on screen, so slot 0 shows "#01".
      h->addWidget(steeringText(row, QStringLiteral("slot_number"), slotNumberText(static_cast<int>(i) + 1), look.accent,
                                modalMonoFont(11), false));
      // The only stretching item in the row. It takes what the fixed columns leave and is
      // shortened when a long title and artist don't fit.
      h->addWidget(new WizardElidedLabel(name, navSansFont(11.5, 600), look.c.text, row), 1);
      // Fixed columns, so that the figures line up down the queue.
      const auto column = [h](QLabel* label, int width, Qt::Alignment align) {
        // Without a fixed width each label would take its text's width, and the edges would shift
        // from row to row, as every row has its own layout.
        label->setFixedWidth(width);
        label->setAlignment(align | Qt::AlignVCenter);
        h->addWidget(label);
      };
      // The four columns take 64, 56, 34 and 96 pixels, 250 in all before spacing; the stars,
      // tempo and key align right, the move left.
      column(steeringText(row, QStringLiteral("slot_stars"), stars, look.amber, navSansFont(11), false), 64, Qt::AlignRight);
      column(steeringText(row, QStringLiteral("slot_tempo"), tempo, look.c.secondary, modalMonoFont(11), false), 56, Qt::AlignRight);
      column(steeringText(row, QStringLiteral("slot_key"), slot.track.camelotKey, look.c.secondary, modalMonoFont(11), false), 34,
             Qt::AlignRight);
      column(steeringText(row, QStringLiteral("slot_move"), move, look.accentA, navSansFont(11), false), 96, Qt::AlignLeft);
      return row;
    });
  }
}

}  // namespace kavrel::widgets
