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
#include "widgets/dock/dock_kit.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/set_architect/architect_kit.h"
#include "widgets/set_architect/set_architect_dialog.h"

namespace kavrel::widgets {

using app::KavrelSetBrief;

namespace {

const char* const kCuration[] = {"All", "Curated", "Hits Only"};
const char* const kSources[] = {"All Songs", "External", "Originals"};
const char* const kGenres[] = {"All Genres",        "Deep Tech",   "Melodic Techno", "Peak-Time Techno",
                               "Progressive House", "Bass Groove", "Drum & Bass"};
struct ArchitectTempoPreset {
  const char* label;
  double min, max;
};
const ArchitectTempoPreset kTempoPresets[] = {{"Deep 118–124", 118, 124},
                                     {"House 122–128", 122, 128},
                                     {"Peak 126–134", 126, 134},
                                     {"Rave 128–140", 128, 140},
                                     {"Wide 90–175", 90, 175}};
constexpr int kSliderBpmMin = 80;
constexpr int kSliderBpmMax = 185;

QString tabText(const char* s) { return QString::fromUtf8(s); }

// A slider in tenths whose handle sits at `value` clamped into its range.
QSlider* architectTenthsSlider(QWidget* parent, const QString& key, double low, double high, double value) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(key);
  slider->setRange(static_cast<int>(std::lround(low * 10)), static_cast<int>(std::lround(high * 10)));
  const double shown = std::isfinite(value) ? std::clamp(value, low, high) : low;
  slider->setValue(static_cast<int>(std::lround(shown * 10)));
  return slider;
}

}  // namespace

// ---- Music ----

QWidget* SetArchitectDialog::buildCrateScopeSelector(const SteeringLook& look) {
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  const QStringList selected = crates.aiSetScopeIds();
  const bool any = !selected.isEmpty();
  auto* section = new QFrame(body_);
  section->setObjectName(QStringLiteral("architect_crate_scope_section"));
  section->setStyleSheet(QStringLiteral("QFrame#architect_crate_scope_section { border: 1px solid %1; border-radius: 8px; }")
                             .arg((any ? look.accent : look.c.line).name()));
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(10, 8, 10, 8);
  auto* head = new QHBoxLayout;
  const QString title = any ? QStringLiteral("Source Crates (") + QString::number(selected.size()) + QStringLiteral(" selected · ") +
                                  crates.activeScopeSummaryLabel() + QStringLiteral(")")
                            : QStringLiteral("Source Crates (All Songs — or pick 1+ crates)");
  head->addWidget(steeringText(section, QStringLiteral("architect_scope_title"), title,
                               any ? look.accent : look.c.text, navSansFont(12, 700)),
                  1);
  head->addWidget(steeringButton(section, QStringLiteral("architect_open_crates_btn"), QStringLiteral("✦ AI Suggest / Manage Crates"),
                                 false, look, [this] { library::AiCrateAssistantDialog::show(this, controller_, 0); }));
  v->addLayout(head);
  auto* chips = new DockWrap(6, 6, section);
  chips->addWidget(steeringChip(chips, QStringLiteral("architect_scope_all_songs"), QStringLiteral("All Songs"), !any, look,
                                [this] { app::CrateCuratorService::of(controller_).clearAiSetScopes(); }));
  const std::vector<app::AiSetScopeOption> options = crates.availableAiSetScopes();
  const auto& colours = design::KavrelDesign::of(this).p().waveform.stemColors;
  for (const app::AiSetScopeOption& o : options) {
    const bool on = selected.contains(o.id);
    SteeringLook tinted = look;
    tinted.accent = design::tokenColor(colours[static_cast<std::size_t>(std::abs(o.colorSlot) % 6)]);
    const QString id = o.id;
    chips->addWidget(steeringChip(chips, QStringLiteral("architect_scope_chip_") + id,
                                  o.label + QStringLiteral(" (") + QString::number(o.trackCount) + QStringLiteral(")"), on,
                                  tinted, [this, id] { app::CrateCuratorService::of(controller_).toggleAiSetScope(id); }));
  }
  v->addWidget(chips);
  if (options.empty())
    v->addWidget(steeringText(section, QStringLiteral("architect_scope_hint"),
                              QStringLiteral("No crates created yet — click \"AI Suggest / Manage Crates\" to auto-organize your "
                                             "library or build custom crates."),
                              look.c.secondary, navSansFont(11)));
  return section;
}

void SetArchitectDialog::buildMusicTab(QVBoxLayout* v, const SteeringLook& look) {
  QWidget* host = body_;
  const KavrelSetBrief brief = controller_.state().setBrief;
  v->addWidget(buildCrateScopeSelector(look));

  // What the brief leaves of the scope's tracks now.
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  const app::AiSetCandidatePool pool = crates.resolveAiSetCandidatePool(controller_.catalog().tracks());
  KavrelSetBrief shown = brief;
  shown.vibePrompt = vibeText();
  const bool scoped = crates.hasAiSetCrateScope();
  app::SetBriefFilterInputs inputs;
  inputs.catalogRating = [this](const app::KavrelTrack& t) -> std::optional<int> {
    const int stars = controller_.starRatingForTrack(t.id);
    return stars > 0 ? std::optional<int>(stars) : std::nullopt;
  };
  if (scoped) inputs.scopeLabel = crates.activeScopeSummaryLabel();
  inputs.typedPrompt = controller_.state().boothWhisper;
  const app::SetBriefFilterResult result = app::SetBriefFilter::count(pool.tracks(), shown, inputs);
  const bool matched = result.matchedCount > 0;
  QString banner;
  if (matched) {
    banner = QString::number(result.matchedCount) + QStringLiteral(" matching full songs");
    if (scoped) banner += QStringLiteral(" in ") + crates.activeScopeSummaryLabel();
    banner += QStringLiteral(" (") + QString::number(result.excludedCount) + QStringLiteral(" samples/stems excluded)");
  } else {
    banner = result.emptyMessage.value_or(QStringLiteral("0 matching full songs"));
  }
  QLabel* preview = steeringText(host, QStringLiteral("architect_match_preview_banner"), banner,
                                 matched ? look.accent : look.amber, navSansFont(12, 700));
  preview->setProperty("warning", !matched);
  v->addWidget(preview);

  v->addWidget(steeringHeading(host, QStringLiteral("Hit Filter & Track Source"), look));
  auto* source = new DockWrap(6, 6, host);
  for (const char* m : kCuration) {
    const QString label = tabText(m);
    source->addWidget(steeringChip(source, QStringLiteral("architect_curation_") + app::slugKey(label), label,
                                   brief.curationMode == label, look, [this, label] {
                                     KavrelSetBrief b = controller_.state().setBrief;
                                     b.curationMode = label;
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
  v->addWidget(source);

  v->addWidget(steeringHeading(host, QStringLiteral("Minimum Star Rating & Unrated Tracks"), look));
  auto* stars = new DockWrap(6, 6, host);
  for (int n = 0; n <= 5; ++n) {
    const QString label = n == 0 ? QStringLiteral("Any ★") : QString::number(n) + QStringLiteral("★+");
    stars->addWidget(steeringChip(stars, QStringLiteral("architect_stars_") + QString::number(n), label, brief.minStars == n, look,
                                  [this, n] {
                                    KavrelSetBrief b = controller_.state().setBrief;
                                    b.minStars = n;
                                    if (n >= 4) b.includeUnrated = false;
                                    updateBrief(b);
                                  }));
  }
  stars->addWidget(steeringChip(stars, QStringLiteral("architect_include_unrated_chip"), QStringLiteral("Include Unrated"),
                                brief.includeUnrated, look, [this] {
                                  KavrelSetBrief b = controller_.state().setBrief;
                                  b.includeUnrated = !b.includeUnrated;
                                  updateBrief(b);
                                }));
  v->addWidget(stars);

  v->addWidget(steeringText(host, QStringLiteral("architect_tempo_range_text"),
                            QStringLiteral("Tempo Range: ") + QString::number(brief.bpmMin, 'f', 2) + QStringLiteral(" – ") +
                                QString::number(brief.bpmMax, 'f', 2) + QStringLiteral(" BPM"),
                            look.accent, navSansFont(12, 700)));
  QSlider* low = architectTenthsSlider(host, QStringLiteral("architect_bpm_min_slider"), kSliderBpmMin, kSliderBpmMax, brief.bpmMin);
  QSlider* high = architectTenthsSlider(host, QStringLiteral("architect_bpm_max_slider"), kSliderBpmMin, kSliderBpmMax, brief.bpmMax);
  // The two handles of one range: neither passes the other, and each change stores both in whole BPM.
  const auto store = [this, low, high](bool lowMoved) {
    if (low->value() > high->value()) (lowMoved ? low : high)->setValue((lowMoved ? high : low)->value());
    KavrelSetBrief b = controller_.state().setBrief;
    b.bpmMin = static_cast<double>(std::lround(low->value() / 10.0));
    b.bpmMax = static_cast<double>(std::lround(high->value() / 10.0));
    updateBrief(b);
  };
  for (QSlider* s : {low, high}) {
    connect(s, &QSlider::sliderPressed, this, [this] { holdRebuild(true); });
    connect(s, &QSlider::sliderReleased, this, [this] { holdRebuild(false); });
    connect(s, &QSlider::valueChanged, this, [store, s, low] { store(s == low); });
    v->addWidget(s);
  }
  auto* presets = new DockWrap(6, 6, host);
  for (const ArchitectTempoPreset& p : kTempoPresets) {
    const double min = p.min, max = p.max;
    presets->addWidget(steeringButton(presets, QStringLiteral("architect_tempo_") + app::slugKey(tabText(p.label)), tabText(p.label),
                                      false, look, [this, min, max] {
                                        KavrelSetBrief b = controller_.state().setBrief;
                                        b.bpmMin = min;
                                        b.bpmMax = max;
                                        updateBrief(b);
                                      }));
  }
  v->addWidget(presets);

  v->addWidget(steeringHeading(host, QStringLiteral("Genre Focus"), look));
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
  v->addWidget(genres);
}

// ---- Performance ----

void SetArchitectDialog::buildPerformanceTab(QVBoxLayout* v, const SteeringLook& look) {
  QWidget* host = body_;
  const KavrelSetBrief brief = controller_.state().setBrief;
  v->addWidget(steeringHeading(host, QStringLiteral("AI Live Action Level"), look));
  auto* levels = new DockWrap(6, 6, host);
  // This tab's own words for the levels, in their order.
  static const char* const levelTexts[] = {"Off", "Subtle", "Balanced", "Wild"};
  for (std::size_t i = 0; i < std::size(app::kAiActionLevels); ++i) {
    const app::KavrelAiActionLevel level = app::kAiActionLevels[i];
    levels->addWidget(steeringChip(levels, QStringLiteral("architect_level_") + app::aiActionLevelName(level),
                                   tabText(levelTexts[i]), controller_.state().aiActionLevel == level, look,
                                   [this, level] { controller_.setAiActionLevel(level); }));
  }
  v->addWidget(levels);

  v->addWidget(steeringHeading(host, QStringLiteral("Mix Pace"), look));
  auto* paces = new DockWrap(6, 6, host);
  for (const app::KavrelMixPace pace : {app::KavrelMixPace::relaxed, app::KavrelMixPace::club, app::KavrelMixPace::quick}) {
    const QString label = app::mixPaceLabel(pace);
    paces->addWidget(steeringChip(paces, QStringLiteral("architect_pace_") + label.toLower(), label, brief.pace == pace, look,
                                  [this, pace] {
                                    KavrelSetBrief b = controller_.state().setBrief;
                                    b.pace = pace;
                                    updateBrief(b);
                                  }));
  }
  v->addWidget(paces);

  const auto surpriseText = [](double amount) {
    return QStringLiteral("Track Surprise (") + QString::number(std::lround(amount * 100)) + QStringLiteral("% Adventurous)");
  };
  QLabel* surprise = steeringText(host, QStringLiteral("architect_surprise_text"), surpriseText(brief.surpriseAmount),
                                  look.c.text, navSansFont(12, 700));
  v->addWidget(surprise);
  auto* slider = new QSlider(Qt::Horizontal, host);
  slider->setObjectName(QStringLiteral("architect_surprise_slider"));
  slider->setRange(0, 1000);
  slider->setValue(static_cast<int>(std::lround(std::clamp(brief.surpriseAmount, 0.0, 1.0) * 1000)));
  connect(slider, &QSlider::sliderPressed, this, [this] { holdRebuild(true); });
  connect(slider, &QSlider::sliderReleased, this, [this] { holdRebuild(false); });
  connect(slider, &QSlider::valueChanged, this, [this, surprise, surpriseText](int value) {
    KavrelSetBrief b = controller_.state().setBrief;
    b.surpriseAmount = value / 1000.0;
    surprise->setText(surpriseText(b.surpriseAmount));
    updateBrief(b);
  });
  v->addWidget(slider);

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
    auto* row = new QWidget(host);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->addWidget(steeringText(row, {}, tabText(r.title), look.c.text, navSansFont(12, 600)));
    texts->addWidget(steeringText(row, {}, tabText(r.subtitle), look.c.secondary, navSansFont(10.5)));
    h->addLayout(texts, 1);
    const auto field = r.field;
    auto* toggle = new ModalSwitch(QString::fromLatin1(r.key), tabText(r.title), [this, field](bool on) {
      KavrelSetBrief b = controller_.state().setBrief;
      b.*field = on;
      updateBrief(b);
    }, row);
    toggle->setOn(brief.*field, look.accent, look.c.line);
    h->addWidget(toggle);
    v->addWidget(row);
  }
}

// ---- Review ----

QString SetArchitectDialog::slotNumberText(int position) {
  return QStringLiteral("#") + QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

QString SetArchitectDialog::starText(int rating) {
  return rating < 1 ? QStringLiteral("— ") : QString(QChar(0x2605)).repeated(rating) + QStringLiteral(" ");
}

QString SetArchitectDialog::tempoText(double bpm) {
  return std::isfinite(bpm) && bpm >= 40 && bpm <= 240 ? QString::number(bpm, 'f', 2) : QStringLiteral("—");
}

void SetArchitectDialog::buildReviewTab(QVBoxLayout* v, const SteeringLook& look) {
  QWidget* host = body_;
  const std::vector<app::KavrelPlannedSlot> queue = controller_.plannedSetQueue();
  auto* head = new QWidget(host);
  auto* hh = new QHBoxLayout(head);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->addWidget(steeringText(head, QStringLiteral("architect_review_header"),
                             QStringLiteral("Planned Set Queue (") + QString::number(queue.size()) + QStringLiteral(" tracks · ") +
                                 QString::number(controller_.harmonicHealthPercent()) + QStringLiteral("% Key)"),
                             look.c.text, navSansFont(12.5, 700)),
                1);
  hh->addWidget(steeringButton(head, QStringLiteral("architect_polish_keys_btn"), QStringLiteral("Polish Keys"), false, look, [this] {
    controller_.polishWeakHarmonicLinks();
    rebuild();
  }));
  hh->addWidget(steeringButton(head, QStringLiteral("architect_save_playlist_btn"), QStringLiteral("Save as Playlist"), false, look,
                               [this] { controller_.saveCurrentSetAsPlaylist(playlistName_->text()); }));
  hh->addWidget(steeringButton(head, QStringLiteral("architect_copy_tracklist_btn"), QStringLiteral("Copy Tracklist"), false, look,
                               [this] { controller_.copyTracklistToClipboard(); }));
  v->addWidget(head);

  v->addWidget(steeringHeading(host, QStringLiteral("Playlist Save Name"), look));
  v->addWidget(playlistName_);
  playlistName_->show();

  if (queue.empty()) {
    const std::optional<QString>& status = controller_.statusNotice();
    QLabel* banner = steeringText(host, QStringLiteral("architect_plan_failure_banner"),
                                  status && !status->isEmpty() ? *status
                                                               : QStringLiteral("No full songs match your current Music tab filters."),
                                  look.amber, navSansFont(12, 700));
    banner->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; border-radius: 6px; padding: 8px; }")
                              .arg(look.amber.name(), modalAlpha(look.amber, 0.1).name(QColor::HexArgb)));
    v->addWidget(banner);
    return;
  }
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const app::KavrelPlannedSlot& slot = queue[i];
    auto* row = new QWidget(host);
    row->setObjectName(QStringLiteral("architect_slot_row_") + QString::number(i));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 1, 0, 1);
    h->addWidget(steeringText(row, QStringLiteral("slot_number"), slotNumberText(static_cast<int>(i) + 1), look.accent,
                              modalMonoFont(11), false));
    auto* name = new WizardElidedLabel(slot.track.title + QStringLiteral(" · ") + slot.track.artist, navSansFont(11.5, 600),
                                       look.c.text, row);
    h->addWidget(name, 1);
    // Fixed columns, so that the figures line up down the queue.
    const auto column = [h](QLabel* label, int width, Qt::Alignment align) {
      label->setFixedWidth(width);
      label->setAlignment(align | Qt::AlignVCenter);
      h->addWidget(label);
    };
    column(steeringText(row, QStringLiteral("slot_stars"), starText(controller_.starRatingForTrack(slot.track.id)), look.amber,
                        navSansFont(11), false),
           64, Qt::AlignRight);
    column(steeringText(row, QStringLiteral("slot_tempo"), tempoText(slot.track.bpm), look.c.secondary, modalMonoFont(11), false), 56,
           Qt::AlignRight);
    column(steeringText(row, QStringLiteral("slot_key"), slot.track.camelotKey, look.c.secondary, modalMonoFont(11), false), 34,
           Qt::AlignRight);
    column(steeringText(row, QStringLiteral("slot_move"), slot.plannedMove ? app::mixMoveLabel(*slot.plannedMove) : QStringLiteral("—"),
                        look.accentA, navSansFont(11), false),
           96, Qt::AlignLeft);
    v->addWidget(row);
  }
}

}  // namespace kavrel::widgets
