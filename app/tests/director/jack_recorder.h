// What the engine plays on a private JACK server, recorded: a JACK client whose inputs follow the
// engine's output ports (master, headphone cue and booth pairs, in that order), and the level of
// given tones in what it recorded.
#pragma once

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/jack_harness.h"
#include "support/fft.h"

namespace kavrel::app::test {

// Records the mid signal ((left + right) / 2) of the master, cue and booth pairs while armed.
class JackRecorder {
 public:
  enum Bus { master = 0, cue = 1, booth = 2 };
  static constexpr int kBuses = 3;

  explicit JackRecorder(std::size_t capacityFrames) : broken_(capacityFrames, 0) {
    for (auto& b : buses_) b.assign(capacityFrames, 0.0f);
  }
  ~JackRecorder() {
    stopping_.store(true);
    if (follower_.joinable()) follower_.join();
    if (client_) jack_client_close(client_);
  }
  JackRecorder(const JackRecorder&) = delete;
  JackRecorder& operator=(const JackRecorder&) = delete;

  bool open(const std::string& server) {
    jack_status_t st;
    client_ = jack_client_open(kavrel::test::process_client_name("recorder").c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server.c_str());
    if (client_ == nullptr) return false;
    for (int i = 0; i < 2 * kBuses; ++i)
      ports_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackRecorder::process, this);
    if (jack_activate(client_) != 0) return false;
    // The engine opens its stream again when the server reports overloads (a loaded machine),
    // with new ports: they are followed within a few milliseconds.
    follower_ = std::thread([this] {
      while (!stopping_.load()) {
        if (!connected()) connectEngine();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    return true;
  }

  bool connected() const {
    for (jack_port_t* p : ports_)
      if (jack_port_connected(p) == 0) return false;
    return true;
  }

  // Connects the engine's six output ports, in name order, to the recorder's inputs; answers
  // whether all six are connected. A take counts the frames it recorded while they were not.
  bool connectEngine() {
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    std::vector<std::string> engine;
    const std::string own = std::string(jack_get_client_name(client_)) + ":";
    for (int i = 0; names && names[i]; ++i) {
      const std::string n = names[i];
      if (n.rfind("system:", 0) != 0 && n.rfind(own, 0) != 0) engine.push_back(n);
    }
    if (names) jack_free(names);
    std::sort(engine.begin(), engine.end());
    int connected = 0;
    for (std::size_t i = 0; i < engine.size() && i < 2 * kBuses; ++i) {
      const int rc = jack_connect(client_, engine[i].c_str(), jack_port_name(ports_[i]));
      if (rc == 0 || rc == EEXIST) ++connected;
    }
    return connected == 2 * kBuses;
  }

  // Starts a new take (the old one is dropped); `stop` ends it.
  void start() {
    armed_.store(false);
    frames_.store(0);
    unconnected_.store(0);
    last_cycle_.reset();
    armed_.store(true);
  }
  void stop() { armed_.store(false); }
  std::size_t frames() const { return frames_.load(); }
  // Frames of the take recorded while an input had lost its engine port.
  std::size_t unconnectedFrames() const { return unconnected_.load(); }
  bool full() const { return frames_.load() >= buses_[0].size(); }
  const float* take(Bus bus) const { return buses_[bus].data(); }
  // Per frame: not 0 where the take is not continuous: `kMissed` at the first frame after a
  // cycle the recorder missed (a loaded machine delays it past a cycle), `kUnconnected` over
  // frames recorded without the engine's ports (the recorder's own silence, not the engine's).
  // The cycles on either side of a missed one were each recorded whole.
  static constexpr std::uint8_t kMissed = 1, kUnconnected = 2;
  const std::uint8_t* breaks() const { return broken_.data(); }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<JackRecorder*>(arg);
    if (!self->armed_.load()) return 0;
    const std::size_t at = self->frames_.load();
    const std::size_t count = std::min<std::size_t>(n, self->buses_[0].size() - at);
    const jack_nframes_t cycle = jack_last_frame_time(self->client_);
    const bool missed = self->last_cycle_ && cycle - *self->last_cycle_ != n;
    self->last_cycle_ = cycle;
    bool unconnected = false;
    for (jack_port_t* p : self->ports_) unconnected = unconnected || jack_port_connected(p) == 0;
    if (unconnected) self->unconnected_.fetch_add(count);
    std::fill_n(self->broken_.data() + at, count, unconnected ? kUnconnected : std::uint8_t{0});
    if (missed && count > 0) self->broken_[at] |= kMissed;
    for (int b = 0; b < kBuses; ++b) {
      const auto* l = static_cast<const float*>(jack_port_get_buffer(self->ports_[2 * b], n));
      const auto* r = static_cast<const float*>(jack_port_get_buffer(self->ports_[2 * b + 1], n));
      float* out = self->buses_[b].data() + at;
      for (std::size_t i = 0; i < count; ++i) out[i] = 0.5f * (l[i] + r[i]);
    }
    self->frames_.store(at + count);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2 * kBuses] = {};
  std::vector<float> buses_[kBuses];
  std::atomic<bool> armed_{false};
  std::atomic<std::size_t> frames_{0};
  std::atomic<std::size_t> unconnected_{0};
  std::vector<std::uint8_t> broken_;
  std::optional<jack_nframes_t> last_cycle_;  // process thread only
  std::atomic<bool> stopping_{false};
  std::thread follower_;
};

using kavrel::test_support::fft;

// How strongly a source made of steady tones shows in a recording (48 kHz): in stretches of
// 85 ms through a Hann window, the power of the three bins around each tone above the spectrum
// next to it (35 to 94 Hz away). A tone of amplitude A standing out of the sound around it reads
// A; noise, drums and tones well away read nothing, because they fill the neighbouring bins as
// much as the tone's. The source shows in a stretch only when all its tones stand out there
// together, and reads as the weakest of them: another sound's partial that happens to fall on
// one of the tones (the layer synth's oscillators are rich in them) is not the source. A break
// in a stretch (a missed cycle, a reopened stream) spreads a tone over its neighbours and so can
// only lower a reading, never make one: every stretch is read.
class ToneMeter {
 public:
  static constexpr std::size_t kWindow = 4096;
  static constexpr double kRate = 48000;

  struct Reading {
    double source = 0;   // the strongest stretch where all the tones stand out, by its weakest tone
    double anyTone = 0;  // the strongest reading of any one of the tones alone, for the record
    std::size_t unbroken = 0;  // stretches without a break
  };

  static Reading read(const float* x, const std::uint8_t* breaks, std::size_t n, std::initializer_list<double> tones) {
    std::vector<double> w(kWindow);
    double sum = 0;
    for (std::size_t i = 0; i < kWindow; ++i) sum += w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kWindow);
    const double bin = kRate / kWindow;
    Reading r;
    std::vector<std::complex<double>> a(kWindow);
    std::vector<double> near;
    for (std::size_t at = 0; at + kWindow <= n; at += kWindow / 2) {
      r.unbroken += std::none_of(breaks + at, breaks + at + kWindow, [](std::uint8_t b) { return b != 0; });
      for (std::size_t i = 0; i < kWindow; ++i) a[i] = w[i] * x[at + i];
      fft(a);
      auto power = [&](long k) { return std::norm(2.0 * a[static_cast<std::size_t>(k)] / sum); };
      double weakest = std::numeric_limits<double>::infinity();
      for (double hz : tones) {
        const long b = std::lround(hz / bin);
        const double band = power(b - 1) + power(b) + power(b + 1);
        near.clear();
        for (long k = 3; k <= 8; ++k) {
          near.push_back(power(b - k));
          near.push_back(power(b + k));
        }
        std::nth_element(near.begin(), near.begin() + static_cast<long>(near.size() / 2), near.end());
        const double floor = 3 * near[near.size() / 2];
        // Standing out by 10 dB or more; a Hann window spreads a tone's power over 1.5 bins.
        const double tone = band > 10 * floor ? std::sqrt((band - floor) / 1.5) : 0.0;
        r.anyTone = std::max(r.anyTone, tone);
        weakest = std::min(weakest, tone);
      }
      if (tones.size() > 0) r.source = std::max(r.source, weakest);
    }
    return r;
  }
};

inline double peakOf(const float* x, std::size_t n) {
  double p = 0;
  for (std::size_t i = 0; i < n; ++i) p = std::max(p, static_cast<double>(std::fabs(x[i])));
  return p;
}

inline double dbfs(double linear) { return linear > 0 ? 20 * std::log10(linear) : -200; }

// The level (RMS) of a bus of the take over [from, to), read over the frames recorded with the
// engine's ports; `counted` (when given) answers how many those were. A cycle the recorder missed
// only joins two cycles that were each recorded whole, which leaves a level as it was: a loaded
// machine that makes the recorder miss cycles several times a second must not leave a level
// unread. 0 when no frame counted.
inline double levelOf(const JackRecorder& recorder, JackRecorder::Bus bus, std::size_t from, std::size_t to,
                      std::size_t* counted = nullptr) {
  const float* x = recorder.take(bus);
  const std::uint8_t* breaks = recorder.breaks();
  to = std::min(to, recorder.frames());
  double e = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i)
    if ((breaks[i] & JackRecorder::kUnconnected) == 0) {
      e += double(x[i]) * x[i];
      ++n;
    }
  if (counted) *counted = n;
  return n > 0 ? std::sqrt(e / double(n)) : 0.0;
}

// The level of a bus of the take over [from, to) in windows of half a second: the lowest window
// and the median of them. A window counts when nine tenths of it or more was recorded with the
// engine's ports (see `levelOf`).
struct Levels {
  double lowest = 0, median = 0;
  std::size_t windows = 0;
};
inline Levels levelsOf(const JackRecorder& recorder, JackRecorder::Bus bus, std::size_t from, std::size_t to) {
  constexpr std::size_t kWindow = 24000;
  std::vector<double> rms;
  for (std::size_t at = from; at + kWindow <= std::min(to, recorder.frames()); at += kWindow) {
    std::size_t counted = 0;
    const double level = levelOf(recorder, bus, at, at + kWindow, &counted);
    if (10 * counted >= 9 * kWindow) rms.push_back(level);
  }
  Levels l;
  l.windows = rms.size();
  if (rms.empty()) return l;
  l.lowest = *std::min_element(rms.begin(), rms.end());
  std::nth_element(rms.begin(), rms.begin() + std::ptrdiff_t(rms.size() / 2), rms.end());
  l.median = rms[rms.size() / 2];
  return l;
}

// The longest run of digital silence (samples of 1e-6 or less) in a bus of the take over
// [from, to), in milliseconds of what was recorded of it. A cycle the recorder missed (a loaded
// machine delays it past a cycle) does not end a run: silence on both sides of it is one gap to
// the room, and only the frames recorded are counted, so a missed cycle never lengthens a run. A
// run that meets frames recorded without the engine's ports (the engine opening its stream
// again: the recorder's own silence) is left out.
inline double longestDigitalSilenceMs(const JackRecorder& recorder, JackRecorder::Bus bus, std::size_t from,
                                      std::size_t to) {
  const float* x = recorder.take(bus);
  const std::uint8_t* breaks = recorder.breaks();
  to = std::min(to, recorder.frames());
  auto silent = [x](std::size_t i) { return std::fabs(x[i]) <= 1e-6f; };
  std::size_t longest = 0;
  for (std::size_t i = from; i < to;) {
    if (!silent(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool unconnected = false;
    for (; end < to && silent(end); ++end) unconnected = unconnected || (breaks[end] & JackRecorder::kUnconnected) != 0;
    if (!unconnected) longest = std::max(longest, end - i);
    i = end;
  }
  return 1000.0 * static_cast<double>(longest) / 48000;
}

}  // namespace kavrel::app::test
