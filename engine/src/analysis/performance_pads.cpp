/*
 * Derives two kinds of pad content from mono samples: an eight-step riff in the track's key and
 * time slices where the voice band is loud. The riff path settles the key first, since root and
 * scale decide which pitch classes a window may contribute, then asks the chroma function for a
 * profile of each loud window and keeps the most varied run of notes. The slice path shares no
 * data with it; it reduces the samples to a level per frame and runs a two-threshold state machine
 * over those levels. Nothing is kept between calls.
 */
#include "analysis/performance_pads.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "dsp/analysis_dsp.h"
#include "core/numeric.h"

namespace kavrel::engine::analysis {
namespace {

// Indexed by Camelot number, so entry 0 is only filler. Each step up the wheel adds a fifth (7
// semitones modulo 12): 8 gives 9 (A), and 9 gives (9 + 7) % 12 = 4 (E).
constexpr int kMinorRootOfCamelot[13] = {0, 8, 3, 10, 5, 0, 7, 2, 9, 4, 11, 6, 1};
constexpr std::array<std::int32_t, 8> kMinorScale = {0, 2, 3, 5, 7, 8, 10, 12};
constexpr std::array<std::int32_t, 8> kMajorScale = {0, 2, 4, 5, 7, 9, 11, 12};
// The pentatonic sets start below the root, so negative offsets are normal and must be folded
// before they index a note name.
constexpr std::array<std::int32_t, 8> kMinorPentatonic = {-5, -2, 0, 3, 5, 7, 10, 12};
constexpr std::array<std::int32_t, 8> kMajorPentatonic = {-5, -3, 0, 2, 4, 7, 9, 12};

// The % operator keeps the sign of its left side, so a second fold is needed: -2 stays -2, then
// becomes 10.
int pc_mod(int v) { return ((v % 12) + 12) % 12; }

// Camelot wheel number of a key text such as "08A" or "+12b"; 8 when unreadable, limited to 1..12.
int camelot_number(std::string text) {
  while (!text.empty() && (text.back() == 'A' || text.back() == 'B')) text.pop_back();
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty() || text.size() > 3) return 8;
  unsigned value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 8;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  // Three digits can reach 999; 256 and up count as unreadable, while 13 to 255 clamp to 12 and 0
  // clamps to 1.
  if (value > 255) return 8;
  return std::clamp(static_cast<int>(value), 1, 12);
}

}  // namespace

// Takes any integer, so root plus a negative offset works: 0 - 5 folds to 7, "G". The returned
// pointer refers to static storage and is not to be freed.
const char* note_name(int pitch_class) {
  static const char* const kNames[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                         "F#", "G",  "Ab", "A",  "Bb", "B"};
  return kNames[pc_mod(pitch_class)];
}

MelodyRiffAnalysis extract_melody_riff(const std::vector<float>& samples, double sample_rate) {
  MelodyRiffAnalysis out;
  const dsp::KeyEstimate key = dsp::AnalysisDsp::estimate_key(samples, sample_rate);
  out.camelot_key = key.camelot ? key.camelot->to_string() : "08A";

  std::string text = out.camelot_key;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // Upper case is needed before the mode test and camelot_number(), which both look only for
  // capital letters. The result keeps the key text as it was received.
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  out.is_minor = !text.empty() && text.back() == 'A';
  int root = kMinorRootOfCamelot[camelot_number(text)];
  // The relative major lies three semitones above the minor with the same number: 8A is A (9), 8B
  // is (9 + 3) % 12 = 0, C.
  if (!out.is_minor) root = (root + 3) % 12;
  out.root_pitch_class = static_cast<std::uint8_t>(root);
  out.musical_key =
      key.key_name ? *key.key_name : std::string(note_name(root)) + (out.is_minor ? "m" : "");
  out.scale_semitones = out.is_minor ? kMinorScale : kMajorScale;
  out.pentatonic_semitones = out.is_minor ? kMinorPentatonic : kMajorPentatonic;

  bool in_scale[12] = {};
  // Stops at seven because the eighth scale entry is the octave, which folds onto the root again.
  for (int i = 0; i < 7; ++i) in_scale[pc_mod(root + out.scale_semitones[i])] = true;

  // Notes heard in the track, one per loud quarter-second window.
  std::vector<int> notes;
  const auto window = static_cast<std::size_t>(std::max(std::round(0.25 * sample_rate), 1024.0));
  const std::size_t hop = window / 2;
  const double limit_d = std::max(0.0, std::floor(60.0 * sample_rate));
  const std::size_t limit = std::min(samples.size(), static_cast<std::size_t>(limit_d));
  // Windows overlap by half, within the first 60 seconds and up to 128 notes. At 44100 Hz a window
  // is 11025 samples and the hop 5512.
  for (std::size_t start = 0; start + window <= limit && notes.size() < 128; start += hop) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < window; ++i) {
      const float x = samples[start + i];
      sum += x * x;
    }
    if (std::sqrt(sum / static_cast<float>(window)) <= 0.015f) continue;
    float chroma[12];
    kavrel_goertzel_chroma12(samples.data() + start, static_cast<std::uint32_t>(window), chroma,
                             sample_rate);
    int best = -1;
    for (int pc = 0; pc < 12; ++pc) {
      if (in_scale[pc] && (best < 0 || chroma[pc] > chroma[best])) best = pc;
    }
    // The profile sums to 1, so an even spread gives about 0.083 per class. An all-zero profile
    // fails the 0.05 test and adds nothing. A held note spans several windows but is stored once,
    // as neighbours in the list must differ.
    if (best >= 0 && chroma[best] > 0.05f && (notes.empty() || notes.back() != best)) {
      notes.push_back(best);
    }
  }

  // The pentatonic set is the default riff: it stays whole with fewer than three notes, and fills
  // the remaining steps when three to seven were heard.
  out.riff_semitones = out.pentatonic_semitones;
  if (notes.size() >= 3) {
    const std::size_t span = std::min<std::size_t>(notes.size(), 8);
    std::size_t best_start = 0, best_distinct = 0;
    for (std::size_t s = 0; s + span <= notes.size(); ++s) {
      const std::set<int> distinct(notes.begin() + static_cast<std::ptrdiff_t>(s),
                                   notes.begin() + static_cast<std::ptrdiff_t>(s + span));
      // The strict comparison lets the earliest run win a tie.
      if (distinct.size() > best_distinct) {
        best_distinct = distinct.size();
        best_start = s;
      }
    }
    for (std::size_t i = 0; i < 8 && best_start + i < notes.size(); ++i) {
      const int d = pc_mod(notes[best_start + i] - root);
      // Offsets 10 and 11 drop to just below the root, keeping the riff within -2 to 9. With root
      // 9 (A), a heard G (7) gives 10 and so -2.
      out.riff_semitones[i] = d >= 10 ? d - 12 : d;
    }
  }
  for (std::size_t i = 0; i < 8; ++i) out.riff_note_names[i] = note_name(root + out.riff_semitones[i]);
  return out;
}

std::vector<VocalWordSlice> extract_vocal_word_slices(const std::vector<float>& samples,
                                                      std::size_t slice_limit, double sample_rate) {
  std::vector<VocalWordSlice> slices;
  // The negated comparison also turns away a rate that is not a number.
  if (slice_limit == 0 || samples.empty() || !(sample_rate >= 8000.0)) return slices;
  const auto frame = static_cast<std::size_t>(std::max(std::round(0.01 * sample_rate), 64.0));
  const std::size_t frames = samples.size() / frame;
  if (frames < 4) return slices;

  // Voice band (260 Hz to 3600 Hz) level per frame.
  const float dt = static_cast<float>(1.0 / sample_rate);
  const float rc_hp = static_cast<float>(1.0 / (2.0 * kPi * 260.0));
  const float rc_lp = static_cast<float>(1.0 / (2.0 * kPi * 3600.0));
  const float a_hp = rc_hp / (rc_hp + dt);
  const float a_lp = dt / (dt + rc_lp);
  // Filter state runs on across frame borders; resetting it per frame would put a step at each
  // border.
  float hp = 0.0f, lp = 0.0f, prev = 0.0f;
  std::vector<float> level(frames);
  float peak = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < frame; ++i) {
      float x = samples[f * frame + i];
      // A single non-finite sample would otherwise stay in the recursive filter state and spoil
      // every later level.
      if (!std::isfinite(x)) x = 0.0f;
      hp = a_hp * (hp + x - prev);
      prev = x;
      lp = lp + a_lp * (hp - lp);
      sum += lp * lp;
    }
    level[f] = std::sqrt(sum / static_cast<float>(frame));
    peak = std::max(peak, level[f]);
  }
  if (peak < 1e-4f) return slices;
  std::vector<float> smooth(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const std::size_t lo = j > 0 ? j - 1 : 0;
    const std::size_t hi = std::min(j + 1, frames - 1);
    float sum = 0.0f;
    for (std::size_t k = lo; k <= hi; ++k) sum += level[k];
    smooth[j] = sum / static_cast<float>(hi - lo + 1);
  }

  // Start and end thresholds differ so that a level hovering near one of them does not chop a
  // word. A peak of 0.1 gives on = 0.016, off = 0.00768 and split = 0.0192.
  const float on = std::max(0.16f * peak, 0.004f);
  const float off = 0.48f * on;
  const float split = 1.2f * on;
  struct Word {
    std::size_t start, end;
    float peak;
  };
  std::vector<Word> words;
  bool in_word = false;
  std::size_t u = 0, quiet = 0;
  float w = 0.0f;
  for (std::size_t t = 0; t < frames; ++t) {
    const float v = smooth[t];
    if (!in_word) {
      if (v >= on) {
        in_word = true;
        u = t == 0 ? 0 : t - 1;
        w = v;
        quiet = 0;
      }
      continue;
    }
    const float b = std::max(w, v);
    if (v < off) {
      ++quiet;
      if (quiet <= 5) {
        w = b;
      } else {
        // Reached on the sixth quiet frame in a row, so t - 5 is the first of them and serves as
        // the exclusive end. Shorter dips stay inside the word. Words of eight frames or fewer are
        // dropped.
        const std::size_t e = t - 5;
        if (e > u + 8) words.push_back({u, e, b});
        in_word = false;
        w = 0.0f;
        quiet = 0;
      }
    } else {
      quiet = 0;
      const float c = t >= 2 ? smooth[t - 2] : 0.0f;
      // Splits joined words at a sharp rise after a dip, once the word is 35 frames old. With b =
      // 0.1, c = 0.03 and v = 0.07, c is under 0.035 and v over 0.063, so a new word starts at t -
      // 1, exactly where the old one ends.
      if (t >= u + 35 && t >= 2 && c < 0.35f * b && v > 2.1f * c && v >= split) {
        words.push_back({u, t - 1, b});
        u = t - 1;
        w = v;
      } else {
        w = b;
      }
    }
  }
  // A word still open at the end of the samples has met no closing run of quiet, so it is closed
  // here under the same length rule.
  if (in_word && frames > u + 8) words.push_back({u, frames, w});

  // Uses the rounded frame length, not a nominal 10 ms: at 11025 Hz a frame is 110 samples, so
  // frame 300 starts at 2.993 s.
  const double frame_s = static_cast<double>(frame) / sample_rate;
  for (std::size_t i = 0; i < words.size() && i < slice_limit; ++i) {
    VocalWordSlice s;
    s.index = static_cast<std::uint32_t>(i);
    s.start_s = std::round(static_cast<double>(words[i].start) * frame_s * 1000.0) / 1000.0;
    s.end_s = std::round(static_cast<double>(words[i].end) * frame_s * 1000.0) / 1000.0;
    s.peak_energy = std::clamp(words[i].peak / peak, 0.0f, 1.0f);
    slices.push_back(s);
  }
  return slices;
}

}  // namespace kavrel::engine::analysis

// Averages groups of q samples to lower the rate, removes the mean, applies a Hann window, then
// runs one Goertzel filter per note from 48 to 83. That puts three octaves into each pitch class.
// The 2000 Hz minimum keeps the top note, about 988 Hz, below half the rate. At 44100 Hz, q is 7
// and the working rate 6300 Hz.
extern "C" void kavrel_goertzel_chroma12(const float* samples, std::uint32_t count, float* out,
                                         double sample_rate) {
  if (out == nullptr) return;
  std::fill(out, out + 12, 0.0f);
  if (samples == nullptr || count == 0 || !(sample_rate >= 2000.0)) return;
  const auto max_span = static_cast<std::uint32_t>(std::round(2.5 * sample_rate));
  const std::uint32_t span = std::min(count, max_span);
  const std::uint32_t offset = count > span ? (count - span) / 2 : 0;
  std::uint32_t q = static_cast<std::uint32_t>(std::floor(sample_rate / 6000.0));
  if (q == 0) q = 1;
  q = std::min(q, 8u);
  const std::uint32_t n = span / q;
  if (n < 32) return;
  std::vector<double> block(n);
  double mean = 0.0;
  for (std::uint32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k < q; ++k) {
      const float x = samples[offset + i * q + k];
      sum += std::isfinite(x) ? x : 0.0f;
    }
    block[i] = sum / q;
    mean += block[i];
  }
  mean /= n;
  for (std::uint32_t i = 0; i < n; ++i) {
    block[i] = (block[i] - mean) * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / n));
  }
  const double rate = sample_rate / q;
  double bins[12] = {};
  for (int m = 48; m <= 83; ++m) {
    const double f = 440.0 * std::pow(2.0, (m - 69) / 12.0);
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * f / rate);
    double s1 = 0.0, s2 = 0.0;
    for (double x : block) {
      const double s = x + c * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    // Squared magnitude from the last two filter states; rounding can push it slightly below zero,
    // hence the clamp before the root.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    bins[m % 12] += std::sqrt(std::max(power, 0.0));
  }
  double total = 0.0;
  for (double b : bins) total += b;
  if (total > 1e-12) {
    for (int i = 0; i < 12; ++i) out[i] = static_cast<float>(bins[i] / total);
  }
}
