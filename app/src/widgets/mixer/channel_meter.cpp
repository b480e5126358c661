/*
 * Each meter widget wraps a single KMeter, connects refresh() to change signals of the hub, and
 * hands the current values over in one setReadings call. The hub is held by reference, so it must
 * outlive both widgets. The constructors also run refresh() once, after meter_ exists, so that the
 * bars do not wait for the first signal.
 */
#include "widgets/mixer/channel_meter.h"

#include <QVBoxLayout>

#include "design/k_meter.h"
#include "state/deck_state.h"
#include "state/telemetry/telemetry_hub.h"
#include "widgets/mixer/mixer_readouts.h"

namespace kavrel::widgets {

namespace {

QVBoxLayout* bareMeterLayout(QWidget* host, design::KMeter* meter) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The alignment keeps the meter at its own size at the top centre; without it the layout would
  // stretch it over the host.
  layout->addWidget(meter, 0, Qt::AlignTop | Qt::AlignHCenter);
  return layout;
}

// A missing reading stays distinct from a known false, so the meter is told one of three things:
// nullopt, false or true.
std::optional<bool> meterClipOf(const app::Reading<bool>& clip) {
  return clip.hasValue() ? std::optional<bool>(clip.value()) : std::nullopt;
}

}  // namespace

ChannelMeter::ChannelMeter(app::TelemetryHub& hub, app::KavrelDeckId deck, double height,
                           std::function<void()> clearClip, bool showScale, QWidget* parent,
                           design::KOneShotTimers* timers)
    : QWidget(parent), hub_(hub), deck_(deck), clearClip_(std::move(clearClip)) {
  const QString label = QStringLiteral("Channel ") + app::deckLetter(deck);
  meter_ = new design::KMeter(label, height, showScale, this, timers);
  meter_->setObjectName(QStringLiteral("mixer.meter.") + app::deckLetter(deck));
  bareMeterLayout(this, meter_);
  connect(&hub_.channel(app::deckIndex(deck_)), &app::ValueNotifierBase::changed, this, &ChannelMeter::refresh);
  refresh();
}

void ChannelMeter::refresh() {
  const app::ChannelMeters& m = hub_.channel(app::deckIndex(deck_)).value();
  design::KMeterBar bar{loudestDb(m.postFaderPeak), loudestDb(m.postFaderRms), loudestDb(m.preFaderPeak)};
  meter_->setReadings({bar}, meterClipOf(m.clip), clearClip_);
}

QSize ChannelMeter::sizeHint() const { return meter_->sizeHint(); }

MasterMeter::MasterMeter(app::TelemetryHub& hub, double height, QWidget* parent, design::KOneShotTimers* timers)
    : QWidget(parent), hub_(hub) {
  meter_ = new design::KMeter(QStringLiteral("Master"), height, true, this, timers);
  meter_->setObjectName(QStringLiteral("mixer.meter.master"));
  bareMeterLayout(this, meter_);
  connect(&hub_.master(), &app::ValueNotifierBase::changed, this, &MasterMeter::refresh);
  // refresh() also tests the sequence against 0, so a change of either value has to rebuild the
  // bars.
  connect(&hub_.sequence(), &app::ValueNotifierBase::changed, this, &MasterMeter::refresh);
  refresh();
}

void MasterMeter::refresh() {
  const app::MasterTelemetry& master = hub_.master().value();
  const app::Reading<app::StereoDb> reading = masterPeakReading(master, hub_.sequence().value() != 0);
  design::KMeterBar left;
  design::KMeterBar right;
  // Without a reading both bars keep their default-constructed values.
  if (reading.hasValue()) {
    left.peak = reading.value().left;
    right.peak = reading.value().right;
  }
  meter_->setReadings({left, right}, meterClipOf(master.masterClip), {});
}

QSize MasterMeter::sizeHint() const { return meter_->sizeHint(); }

}  // namespace kavrel::widgets
