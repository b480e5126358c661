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
#include <cstdlib>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/jack_harness.h"

namespace kavrel::app::test {

// Records the mid signal ((left + right) / 2) of the master, cue and booth pairs while armed.
class JackRecorder {
 public:
  enum Bus { master = 0, cue = 1, booth = 2 };
  static constexpr int kBuses = 3;

  explicit JackRecorder(std::size_t capacityFrames) {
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
    armed_.store(true);
  }
  void stop() { armed_.store(false); }
  std::size_t frames() const { return frames_.load(); }
  // Frames of the take recorded while an input had lost its engine port.
  std::size_t unconnectedFrames() const { return unconnected_.load(); }
  bool full() const { return frames_.load() >= buses_[0].size(); }
  const float* take(Bus bus) const { return buses_[bus].data(); }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<JackRecorder*>(arg);
    if (!self->armed_.load()) return 0;
    const std::size_t at = self->frames_.load();
    const std::size_t count = std::min<std::size_t>(n, self->buses_[0].size() - at);
    for (jack_port_t* p : self->ports_)
      if (jack_port_connected(p) == 0) {
        self->unconnected_.fetch_add(count);
        break;
      }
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
  std::atomic<bool> stopping_{false};
  std::thread follower_;
};

// In-place radix-2 FFT of a power-of-two length.
inline void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1;
      for (std::size_t k = 0; k < len / 2; ++k, t *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// How strongly steady tones show in a recording (48 kHz): in stretches of 0.68 s through a Hann
// window, the power of the few bins around each tone above the spectrum next to it (12 to 60 Hz
// away). A tone of amplitude A standing out of the sound around it reads A; noise, drums and
// tones elsewhere read nothing, because they fill the neighbouring bins as much as the tone's.
class ToneMeter {
 public:
  static constexpr std::size_t kWindow = 32768;
  static constexpr double kRate = 48000;

  // The strongest reading of any of `tones` in any stretch of `x` (n frames).
  static double strongest(const float* x, std::size_t n, std::initializer_list<double> tones) {
    std::vector<double> w(kWindow);
    double sum = 0;
    for (std::size_t i = 0; i < kWindow; ++i) sum += w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kWindow);
    const double bin = kRate / kWindow;
    double best = 0;
    std::vector<std::complex<double>> a(kWindow);
    std::vector<double> near;
    for (std::size_t at = 0; at + kWindow <= n; at += kWindow / 2) {
      for (std::size_t i = 0; i < kWindow; ++i) a[i] = w[i] * x[at + i];
      fft(a);
      auto power = [&](long k) { return std::norm(2.0 * a[static_cast<std::size_t>(k)] / sum); };
      for (double hz : tones) {
        const long b = std::lround(hz / bin);
        double band = 0;
        for (long k = b - 2; k <= b + 2; ++k) band += power(k);
        near.clear();
        const long from = std::lround(12 / bin), to = std::lround(60 / bin);
        for (long k = from; k <= to; ++k) {
          near.push_back(power(b - k));
          near.push_back(power(b + k));
        }
        std::nth_element(near.begin(), near.begin() + static_cast<long>(near.size() / 2), near.end());
        const double floor = 5 * near[near.size() / 2];
        // Standing out by 10 dB or more; a Hann window spreads a tone's power over 1.5 bins.
        if (band > 10 * floor) best = std::max(best, std::sqrt((band - floor) / 1.5));
      }
    }
    return best;
  }
};

inline double peakOf(const float* x, std::size_t n) {
  double p = 0;
  for (std::size_t i = 0; i < n; ++i) p = std::max(p, static_cast<double>(std::fabs(x[i])));
  return p;
}

inline double dbfs(double linear) { return linear > 0 ? 20 * std::log10(linear) : -200; }

}  // namespace kavrel::app::test
