#include "widgets/sections/sections_services.h"

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"

namespace kavrel::widgets {

namespace {

double clampUnitValue(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
QString callNumber(double v) { return QString::number(v, 'g', 6); }

// Holds a controller's attached port; found among the controller's children by its name.
class SectionsServicesHolder final : public QObject {
 public:
  explicit SectionsServicesHolder(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("kavrel_sections_services"));
  }
  std::shared_ptr<SectionsServicesPort> port;
};

SectionsServicesHolder* holderOf(app::KavrelController& controller) {
  return controller.findChild<SectionsServicesHolder*>(QStringLiteral("kavrel_sections_services"),
                                                      Qt::FindDirectChildrenOnly);
}

}  // namespace

InMemorySectionsServices::InMemorySectionsServices(app::KavrelController* controller)
    : clips(seededClipSlots()), controller_(controller) {
}

std::vector<StudioClipSlot> InMemorySectionsServices::seededClipSlots() {
  static const char* roles[] = {"DRUMS", "BASS", "SYNTH", "VOX"};
  std::vector<StudioClipSlot> out;
  for (int i = 0; i < 16; ++i) {
    StudioClipSlot s;
    s.index = i;
    s.role = QString::fromLatin1(roles[i % 4]);
    s.label = QStringLiteral("%1 %2A").arg(s.role).arg(i / 4 + 1);
    s.lengthBars = i < 4 ? 4 : 8;
    s.captured = i < 8;
    out.push_back(s);
  }
  return out;
}

QStringList InMemorySectionsServices::callsOf(const QString& prefix) const {
  QStringList out;
  for (const QString& line : calls)
    if (line.startsWith(prefix)) out << line;
  return out;
}

void InMemorySectionsServices::toggleClipSlot(int index) {
  if (index < 0 || index >= static_cast<int>(clips.size())) return;
  calls << QStringLiteral("studio.toggleClipSlot(%1)").arg(index);
  StudioClipSlot& s = clips[static_cast<std::size_t>(index)];
  s.playing = !s.playing;
  s.captured = true;
  emit changed();
}

void InMemorySectionsServices::captureDeckLoopToClipSlot(int index) {
  if (index < 0 || index >= static_cast<int>(clips.size())) return;
  calls << QStringLiteral("studio.captureDeckLoopToClipSlot(%1)").arg(index);
  StudioClipSlot& s = clips[static_cast<std::size_t>(index)];
  s.playing = true;
  s.captured = true;
  const auto& track = controller_ != nullptr ? controller_->deck(app::KavrelDeckId::a).track : std::nullopt;
  QString label = track ? track->title : QStringLiteral("Live Loop %1").arg(index + 1);
  if (label.size() > 29) label = label.left(13) + QStringLiteral("…");
  s.label = label;
  emit changed();
}

void InMemorySectionsServices::setRemixGrooveTemplate(const QString& name) {
  calls << QStringLiteral("studio.setRemixGrooveTemplate(%1)").arg(name);
  grooveTemplate = name;
  emit changed();
}

void InMemorySectionsServices::setRemixTargetBpm(double bpm) {
  calls << QStringLiteral("studio.setRemixTargetBpm(%1)").arg(callNumber(bpm));
  if (std::isfinite(bpm)) targetBpm = std::clamp(bpm, 90.0, 175.0);
  emit changed();
}

void InMemorySectionsServices::bounceStemHouseRemix() {
  calls << QStringLiteral("studio.bounceStemHouseRemix");
  remixStatus = QStringLiteral("Rendering beat-warped stems + %1 @ %2 BPM...").arg(grooveTemplate).arg(qRound(targetBpm));
  emit changed();
}

void InMemorySectionsServices::setGuideVocalLevel(double value) {
  guideLevel = clampUnitValue(value);
  calls << QStringLiteral("studio.setGuideVocalLevel(%1)").arg(callNumber(guideLevel));
  if (controller_ != nullptr) controller_->setStemGain(app::KavrelDeckId::a, app::KavrelStemRole::vocals, guideLevel);
  emit changed();
}

bool InMemorySectionsServices::voiceFxOn(const QString& id) {
  for (std::size_t i = 0; i < kVoiceFxIds.size(); ++i)
    if (id == QLatin1String(kVoiceFxIds[i])) return voiceFx[i];
  return false;
}

void InMemorySectionsServices::toggleVoiceFx(const QString& id) {
  calls << QStringLiteral("studio.toggleVoiceFx(%1)").arg(id);
  for (std::size_t i = 0; i < kVoiceFxIds.size(); ++i)
    if (id == QLatin1String(kVoiceFxIds[i])) voiceFx[i] = !voiceFx[i];
  emit changed();
}

void InMemorySectionsServices::toggleDryMicTakeRecording() {
  calls << QStringLiteral("studio.toggleDryMicTakeRecording");
  if (recordingTake) {
    const int n = static_cast<int>(takes.size()) + 1;
    takes.insert(takes.begin(), StudioDryTake{QStringLiteral("Dry Take #%1").arg(n), QString(), 0});
  }
  recordingTake = !recordingTake;
  emit changed();
}

void InMemorySectionsServices::triggerVocalSwapVoiceDrop(const QString& phrase) {
  calls << QStringLiteral("studio.triggerVocalSwapVoiceDrop(%1)").arg(phrase);
  if (controller_ != nullptr) controller_->triggerVoiceDrop(phrase);
  emit changed();
}

void InMemorySectionsServices::renderPlannedSetMixdownWav() { calls << QStringLiteral("set.renderPlannedSetMixdownWav"); }

void InMemorySectionsServices::copyTracklistToClipboard() { calls << QStringLiteral("set.copyTracklistToClipboard"); }

SectionsServicesPort& sectionsServicesOf(app::KavrelController& controller) {
  SectionsServicesHolder* holder = holderOf(controller);
  if (holder == nullptr) holder = new SectionsServicesHolder(&controller);
  if (!holder->port) holder->port = std::make_shared<InMemorySectionsServices>(&controller);
  return *holder->port;
}

void setSectionsServices(app::KavrelController& controller, std::shared_ptr<SectionsServicesPort> port) {
  SectionsServicesHolder* holder = holderOf(controller);
  if (holder == nullptr) holder = new SectionsServicesHolder(&controller);
  holder->port = std::move(port);
}

}  // namespace kavrel::widgets
