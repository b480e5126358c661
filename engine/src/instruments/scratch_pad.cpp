#include "instruments/scratch_pad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "dsp/exact_ops.h"
#include "dsp/fast_paths.h"

namespace kavrel::engine {

namespace {

constexpr std::size_t kCaptureRing = 8, kRetireRing = 16, kGestureRing = 64;

double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

}  // namespace

std::unique_ptr<ScratchPcm> ScratchPcm::capture(std::uint64_t id, const float* left, std::size_t left_len,
                                                const float* right, std::size_t right_len, double rate,
                                                double playhead) {
  auto pcm = std::make_unique<ScratchPcm>();
  pcm->id = id;
  rate = std::isfinite(rate) ? std::max(rate, 8000.0) : 8000.0;
  pcm->sample_rate = rate;
  const std::size_t n = (left && right) ? std::min(left_len, right_len) : 0;
  const std::size_t window = std::min<std::size_t>(n, static_cast<std::size_t>(round_half_away(4.0 * rate)));
  std::size_t start = 0;
  const double half = static_cast<double>(window / 2);
  if (std::isfinite(playhead) && playhead > half) {
    const double wanted = std::floor(playhead - half);
    start = static_cast<std::size_t>(std::min(wanted, static_cast<double>(n - window)));
  }
  const std::size_t end = std::min(start + window, n);
  pcm->left.assign(left + start, left + end);
  pcm->right.assign(right + start, right + end);
  const std::size_t frames = end - start;
  pcm->anchor = frames >= 2 ? std::min((static_cast<double>(frames) - 1.0) * 0.5, 0.32 * rate) : 0.0;
  if (frames > 0) {
    for (std::size_t i = 0; i < kScratchWaveformPoints; ++i) {
      const std::size_t from = frames * i / kScratchWaveformPoints;
      const std::size_t to = std::min(frames, std::max(from + 1, frames * (i + 1) / kScratchWaveformPoints));
      double sum = 0.0;
      for (std::size_t k = from; k < to; ++k) {
        const double m = 0.5 * (static_cast<double>(pcm->left[k]) + pcm->right[k]);
        sum += m * m;
      }
      const double rms = to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
      pcm->waveform[i] = static_cast<float>(std::min(1.0, 1.7 * rms));
    }
  }
  return pcm;
}

std::pair<ScratchPadController, ScratchPadVoice> ScratchPadVoice::with_reap_overflows(
    std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows, double output_rate) {
  auto captures = make_spsc_ring<ScratchPcm*>(kCaptureRing);
  auto retired = make_spsc_ring<ScratchPcm*>(kRetireRing);
  auto gestures = make_spsc_ring<ScratchGesture>(kGestureRing);
  ScratchPadController c;
  c.captures_ = std::move(captures.producer);
  c.retired_ = std::move(retired.consumer);
  c.gestures_ = std::move(gestures.producer);
  c.gone_ = std::make_shared<std::atomic<bool>>(false);
  ScratchPadVoice v;
  v.controller_gone_ = c.gone_;
  v.captures_ = std::move(captures.consumer);
  v.retired_ = std::move(retired.producer);
  v.gestures_ = std::move(gestures.consumer);
  v.reap_overflows_ = std::move(reap_overflows);
  v.output_rate_ = std::isfinite(output_rate) ? std::max(output_rate, 8000.0) : 48000.0;
  return {std::move(c), std::move(v)};
}

ScratchPadController& ScratchPadController::operator=(ScratchPadController&& o) {
  if (this != &o) {
    if (gone_) gone_->store(true);
    reap_retired();
    gone_ = std::move(o.gone_);
    captures_ = std::move(o.captures_);
    retired_ = std::move(o.retired_);
    gestures_ = std::move(o.gestures_);
    last_id_ = o.last_id_;
    sequence_ = o.sequence_;
  }
  return *this;
}

ScratchPadController::~ScratchPadController() {
  if (gone_) gone_->store(true);
  reap_retired();
}

std::size_t ScratchPadController::reap_retired() {
  std::size_t freed = 0;
  ScratchPcm* pcm = nullptr;
  while (retired_.try_pop(pcm)) {
    delete pcm;
    ++freed;
  }
  return freed;
}

ScratchUpload ScratchPadController::upload_pcm_with_waveform(const float* left, std::size_t left_len,
                                                             const float* right, std::size_t right_len, double rate,
                                                             double playhead) {
  reap_retired();
  ++last_id_;
  std::unique_ptr<ScratchPcm> pcm = ScratchPcm::capture(last_id_, left, left_len, right, right_len, rate, playhead);
  ScratchUpload out;
  out.waveform = pcm->waveform;
  ScratchPcm* raw = pcm.get();
  if (!captures_.try_push(raw)) return ScratchUpload{};  // the unique_ptr frees it
  pcm.release();
  out.id = last_id_;
  return out;
}

bool ScratchPadController::send_gesture(double position, double level, bool start, bool hold) {
  if (!std::isfinite(position) || !std::isfinite(level)) return false;
  ++sequence_;
  ScratchGesture g;
  g.capture_id = last_id_;
  g.sequence = sequence_;
  g.position = position;
  g.level = std::min(std::max(level, 0.0), 2.0);
  g.start = start ? 1 : 0;
  g.hold = hold ? 1 : 0;
  return gestures_.try_push(g);
}

ScratchPadVoice& ScratchPadVoice::operator=(ScratchPadVoice&& o) {
  if (this != &o) {
    release_all();
    current_ = std::exchange(o.current_, nullptr);
    pending_ = std::exchange(o.pending_, {});
    capture_id_ = o.capture_id_;
    last_sequence_ = o.last_sequence_;
    position_ = o.position_;
    target_ = o.target_;
    velocity_ = o.velocity_;
    gain_ = o.gain_;
    output_rate_ = o.output_rate_;
    captures_ = std::move(o.captures_);
    retired_ = std::move(o.retired_);
    gestures_ = std::move(o.gestures_);
    reap_overflows_ = std::move(o.reap_overflows_);
    controller_gone_ = std::move(o.controller_gone_);
    last_gesture_ = o.last_gesture_;
    dragging_ = o.dragging_;
    std::copy(o.declick_, o.declick_ + 2, declick_);
    std::copy(o.last_out_, o.last_out_ + 2, last_out_);
    throw_countdown_ = o.throw_countdown_;
  }
  return *this;
}

ScratchPadVoice::~ScratchPadVoice() { release_all(); }

// Control-thread teardown: everything goes back to the controller, or is freed here when the
// retire ring is full or the controller is already gone (nobody would reap it).
void ScratchPadVoice::release_all() {
  const bool orphaned = controller_gone_ && controller_gone_->load();
  auto retire = [this, orphaned](ScratchPcm* pcm) {
    if (pcm && (orphaned || !retired_.try_push(pcm))) delete pcm;
  };
  retire(std::exchange(current_, nullptr));
  for (ScratchPcm*& p : pending_) retire(std::exchange(p, nullptr));
  ScratchPcm* pcm = nullptr;
  while (captures_.try_pop(pcm)) retire(pcm);
}

void ScratchPadVoice::render_add(float* left, std::size_t left_len, float* right, std::size_t right_len) {
  // Captures that found the retire ring full wait here and are handed back once there is room.
  for (ScratchPcm*& p : pending_)
    if (p && retired_.try_push(p)) p = nullptr;
  ScratchPcm* incoming = nullptr;
  while (captures_.try_pop(incoming)) {
    if (current_ && !retired_.try_push(current_)) {
      if (reap_overflows_) reap_overflows_->fetch_add(1, std::memory_order_relaxed);
      // Never freed on this thread: parked for a later block (lost only if every place is taken).
      for (ScratchPcm*& p : pending_)
        if (!p) {
          p = current_;
          break;
        }
    }
    current_ = incoming;
    capture_id_ = incoming->id;
    position_ = target_ = incoming->anchor;
  }
  ScratchGesture g;
  while (gestures_.try_pop(g)) last_gesture_ = g;
  const std::size_t n = (left && right) ? std::min(left_len, right_len) : 0;
  if (n == 0 || current_ == nullptr || current_->frames() < 2) return;

  const ScratchPcm& pcm = *current_;
  const double last = static_cast<double>(pcm.frames() - 1);
  const double r = pcm.sample_rate / output_rate_;

  if (last_gesture_.sequence != last_sequence_) {
    last_sequence_ = last_gesture_.sequence;
    if ((last_gesture_.start & 1) != 0 && last_gesture_.hold == 0) {
      const double frames = round_half_away(0.075 * output_rate_);
      throw_countdown_ = static_cast<std::int32_t>(
          std::min<double>(std::max<double>(frames, std::numeric_limits<std::int32_t>::min()),
                           std::numeric_limits<std::int32_t>::max()));
      position_ = target_ = pcm.anchor;
      declick_[0] = last_out_[0];
      declick_[1] = last_out_[1];
      dragging_ = false;
    } else if (last_gesture_.hold != 0) {
      throw_countdown_ = 0;
      target_ = std::min(std::max(last_gesture_.position * pcm.sample_rate + pcm.anchor, 0.0), last);
      dragging_ = true;
    } else {
      dragging_ = false;
    }
  } else {
    dragging_ = last_gesture_.hold != 0;
  }

  const double level = last_gesture_.level;
  if (dsp::fast_instrument_paths()) {
    render_frames(left, right, n, level);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    double wanted = 0.0;
    if (throw_countdown_ > 0) {
      --throw_countdown_;
      wanted = r;
    } else if (dragging_) {
      wanted = std::min(std::max((target_ - position_) / 270.0, -4.0 * r), 4.0 * r);
    }
    velocity_ += (wanted - velocity_) * 0.035;
    const bool can_move = !((position_ <= 0.0 && velocity_ < 0.0) || (position_ >= last && velocity_ > 0.0));
    const bool sounding = can_move && std::fabs(velocity_) > 0.007 * r;
    gain_ += ((sounding ? level : 0.0) - gain_) * 0.012;
    if (gain_ < 0.000001) gain_ = 0.0;
    if (sounding) position_ = std::min(std::max(position_ + velocity_, 0.0), last);
    const std::size_t k = std::min(static_cast<std::size_t>(std::floor(position_)), pcm.frames() - 2);
    const float frac = static_cast<float>(position_ - static_cast<double>(k));
    float out[2];
    if (sounding) {
      const float l = pcm.left[k] + (pcm.left[k + 1] - pcm.left[k]) * frac;
      const float rr = pcm.right[k] + (pcm.right[k + 1] - pcm.right[k]) * frac;
      out[0] = static_cast<float>(gain_) * l + declick_[0];
      out[1] = static_cast<float>(gain_) * rr + declick_[1];
    } else {
      out[0] = last_out_[0] * 0.975f;
      out[1] = last_out_[1] * 0.975f;
    }
    declick_[0] *= 0.975f;
    declick_[1] *= 0.975f;
    left[i] += out[0];
    right[i] += out[1];
    last_out_[0] = out[0];
    last_out_[1] = out[1];
  }
}

// The frame loop of render_add with the voice's state in registers, the rate's limits worked
// out once and no read position worked out for a frame that does not sound (it is not heard).
void ScratchPadVoice::render_frames(float* left, float* right, std::size_t n, double level) {
  const ScratchPcm& pcm = *current_;
  const double last = static_cast<double>(pcm.frames() - 1);
  const double r = pcm.sample_rate / output_rate_;
  const double fastest = 4.0 * r, quiet = 0.007 * r;
  const float* pl = pcm.left.data();
  const float* pr = pcm.right.data();
  const std::size_t last_k = pcm.frames() - 2;
  const bool dragging = dragging_;
  const double target = target_;
  double position = position_, velocity = velocity_, gain = gain_;
  std::int32_t countdown = throw_countdown_;
  float d0 = declick_[0], d1 = declick_[1], o0 = last_out_[0], o1 = last_out_[1];
  for (std::size_t i = 0; i < n; ++i) {
    double wanted = 0.0;
    if (countdown > 0) {
      --countdown;
      wanted = r;
    } else if (dragging) {
      wanted = std::min(std::max((target - position) / 270.0, -fastest), fastest);
    }
    velocity += (wanted - velocity) * 0.035;
    const bool can_move = !((position <= 0.0 && velocity < 0.0) || (position >= last && velocity > 0.0));
    const bool sounding = can_move && std::fabs(velocity) > quiet;
    gain += ((sounding ? level : 0.0) - gain) * 0.012;
    if (gain < 0.000001) gain = 0.0;
    if (sounding) {
      position = std::min(std::max(position + velocity, 0.0), last);
      const std::size_t k = std::min(static_cast<std::size_t>(dsp::exact_floor(position)), last_k);
      const float frac = static_cast<float>(position - static_cast<double>(k));
      const float l = pl[k] + (pl[k + 1] - pl[k]) * frac;
      const float rr = pr[k] + (pr[k + 1] - pr[k]) * frac;
      o0 = static_cast<float>(gain) * l + d0;
      o1 = static_cast<float>(gain) * rr + d1;
    } else {
      o0 = o0 * 0.975f;
      o1 = o1 * 0.975f;
    }
    d0 *= 0.975f;
    d1 *= 0.975f;
    left[i] += o0;
    right[i] += o1;
  }
  position_ = position, velocity_ = velocity, gain_ = gain;
  throw_countdown_ = countdown;
  declick_[0] = d0, declick_[1] = d1, last_out_[0] = o0, last_out_[1] = o1;
}

}  // namespace kavrel::engine
