// The offline render and the critic's features checked against outside tools: ffmpeg's filters
// for the strip's filter lanes, numpy for block powers, chroma and flatness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/audio_decode.h"
#include "io/audio_writers.h"
#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "transition/critic/executor_critic.h"
#include "transition/critic/pair_lab.h"

namespace kavrel::engine::transition {
namespace render_reference_test {

using test_support::run;
using test_support::TempDir;

// RMS level in dB of a file after an optional sox effect chain.
double rms_db(const std::string& wav, std::vector<std::string> effects) {
  // The null output makes sox measure without writing a file. An empty effect list therefore gives
  // the level of the whole file.
  std::vector<std::string> args{"sox", wav, "-n"};
  args.insert(args.end(), effects.begin(), effects.end());
  args.emplace_back("stats");
  const auto r = run(args);
  const auto at = r.output.find("RMS lev dB");
  EXPECT_NE(at, std::string::npos) << r.output;
  // The expectation above records a failure but does not stop the function. Without this check,
  // adding 10 to npos would wrap round and read a number from the wrong place. For a stereo file
  // the first number is the overall level.
  return at == std::string::npos ? 0.0 : std::stod(r.output.substr(at + 10));
}

TEST(RenderReference, FilterLanesMatchFfmpegBiquads) {
  TempDir dir("renderref");
  const std::string pink = (dir / "pink.wav").string();
  // Pink noise has energy in every band compared below, so both the passed and the cut regions can
  // be measured.
  ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "24", pink, "synth", "10", "pinknoise", "vol", "0.5"})
                .status, 0);
  auto decoded = io::decode_audio_for_analysis(pink, 44100, 45);
  ASSERT_TRUE(decoded);
  const std::vector<float>& mono = decoded.value().mono;
  const std::vector<float> none;

  const struct {
    // The two extremes of the filter control are tested: 1 must act as a high-pass at 10 kHz and
    // -1 as a low-pass at 160 Hz.
    float filter;
    const char* ffmpeg;
    // An empty entry compares the full signal. The others isolate a range with sinc, so an error
    // in the slope cannot hide behind the louder passband.
    std::vector<std::vector<std::string>> bands;
  } cases[] = {
      {1.0f, "highpass=f=10000:width_type=q:width=1.1188297333537045", {{}, {"sinc", "6000-9000"}, {"sinc", "11000-16000"}}},
      {-1.0f, "lowpass=f=160:width_type=q:width=1.1188297333537045", {{}, {"sinc", "60-140"}, {"sinc", "200-600"}}},
  };
  for (const auto& c : cases) {
    TransitionPlan p;
    p.tempo.out_bpm = 120;
    // Sixteen beats at 120 BPM last 8 seconds, the length ffmpeg is told to write.
    p.end_beat = 16;
    ControlKey k = ControlKey::neutral(0);
    k.filter = c.filter;
    p.outgoing.keys = {k};
    ControlKey silent = ControlKey::neutral(0);
    // The incoming deck is muted, so the mix contains only the outgoing deck's filtered signal.
    silent.gain = 0;
    p.incoming.keys = {silent};
    const RenderedTransition r = render_transition_audio(p, {mono, mono, none, none}, 44100, 0, 0);
    const std::string ours = (dir / "ours.wav").string();
    ASSERT_TRUE(io::write_wav_16_or_24(ours, 44100, r.mix_left, r.mix_right, 24));
    const std::string theirs = (dir / "theirs.wav").string();
    ASSERT_EQ(run({"ffmpeg", "-v", "error", "-y", "-i", pink, "-af", c.ffmpeg, "-t", "8", "-c:a", "pcm_s24le", theirs})
                  .status, 0);
    for (const auto& band : c.bands) {
      std::vector<std::string> chain = band;
      // Trimming comes after the band filter, so that filter's own edge effects are cut away too.
      // Seconds 1 to 7 remain of the 8.
      chain.insert(chain.end(), {"trim", "1", "6"});  // past the strip's filter fade-in
      EXPECT_NEAR(rms_db(ours, chain), rms_db(theirs, chain), 1.0) << c.ffmpeg << " band " << (band.empty() ? "all" : band[1]);
    }
  }
}

// Raw values in native byte order with no header, which is how numpy's fromfile reads them. The
// overload picks the width, so the script must read doubles as float64 and floats as float32.
void write_floats(const std::string& path, const std::vector<double>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}
void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

TEST(RenderReference, BlockPowersChromaAndFlatnessAgreeWithNumpy) {
  // A machine without numpy skips the test instead of failing it. The same interpreter path has to
  // be used here and in the real run.
  if (run({"/usr/bin/python3", "-c", "import numpy"}).status != 0) GTEST_SKIP() << "python3-numpy is not installed";
  TempDir dir("renderref");
  const double rate = 22050, bpm = 126;
  // The vet's synthesised tracks with a little noise under them, so that no spectrum bin sits
  // at the single-precision floor where float and double transforms part ways.
  TrackAudio out = load_or_synthesize_pcm("", 22050, bpm, 220.0);
  TrackAudio in = load_or_synthesize_pcm("", 22050, bpm, 261.63);
  // A fixed seed makes the noise identical on every run. It carries on from one track to the next,
  // so the two get different noise.
  std::uint32_t seed = 7;
  for (TrackAudio* t : {&out, &in}) {
    for (std::size_t i = 0; i < t->left.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up to but
      // not including 1, so the noise stays within 0.005 either side of zero.
      const float n = 0.01f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
      t->left[i] += n;
      t->right[i] += n;
    }
  }
  TransitionPlan p;
  p.tempo.out_bpm = bpm;
  p.end_beat = 24;
  p.arrival_beat = 12;
  p.out_start_beat = 8;
  p.cues = {{0, 4}};
  ControlKey half = ControlKey::neutral(0);
  half.gain = 0.6f;
  half.filter = 0.3f;
  p.outgoing.keys = {ControlKey::neutral(0), half};
  // Only the copy in the key list is moved to beat 24. The variable itself keeps beat 0 and is
  // used below as the incoming deck's first key.
  p.outgoing.keys[1].beat = 24;
  p.incoming.keys = {half, ControlKey::neutral(24)};
  const RenderedTransition r = render_transition_audio(p, {out.left, out.right, in.left, in.right}, rate, 4, 4);
  const LinkFeatures f = LinkFeatures::compute(r, bpm);

  // The script starts from the rendered samples, so it checks the feature calculations and not the
  // rendering.
  write_floats((dir / "l.f32").string(), r.out_left);
  write_floats((dir / "r.f32").string(), r.out_right);
  write_floats((dir / "power.f64").string(), f.out.power);
  std::vector<double> chroma;
  // Each chroma row is 12 values, written one after another. The script relies on that when it
  // reshapes the file to 12 columns.
  for (const auto& c : f.out_spectra.chroma) chroma.insert(chroma.end(), c.begin(), c.end());
  write_floats((dir / "chroma.f64").string(), chroma);
  write_floats((dir / "flat.f64").string(), f.out_spectra.flatness);

  // The script cuts the signal into half beats: at 126 BPM and 22050 Hz a beat is 10500 samples,
  // so L is 5250. One 4096-sample window fits, since a second one starting at 2048 would end at
  // 6144. Chroma is scaled to its largest class, and flatness is the geometric over the arithmetic
  // mean of the power between 300 and 3400 Hz.
  const std::string script = R"PY(
import sys, numpy as np
d, sr, bpm = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
l = np.fromfile(d + '/l.f32', dtype=np.float32).astype(np.float64)
r = np.fromfile(d + '/r.f32', dtype=np.float32).astype(np.float64)
m = (l + r) * 0.5
nb = len(m) // 220
power = (m[:nb * 220].reshape(nb, 220) ** 2).mean(axis=1)
L = max(1, int(np.floor(60.0 / max(bpm, 60.0) * sr * 0.5 + 0.5)))
w = (1 - np.cos(2 * np.pi * np.arange(4096) / 4096)) / 2
f = sr * np.arange(1, 2048) / 4096
chroma_bins = (f >= 55) & (f <= 4200)
pc = np.mod(np.round(12 * np.log2(np.where(chroma_bins, f, 440) / 440) + 69), 12).astype(int)
flat_bins = (f >= 300) & (f <= 3400)
chromas, flats = [], []
for k in range(len(m) // L):
    b, e = k * L, (k + 1) * L
    c = np.zeros(12); fl = []
    s = b
    while True:
        seg = np.zeros(4096); n = max(0, min(4096, e - s)); seg[:n] = m[s:s + n]
        X = np.fft.fft(seg * w)[1:2048]
        P = X.real ** 2 + X.imag ** 2
        np.add.at(c, pc[chroma_bins], np.sqrt(P[chroma_bins]) ** 0.55)
        q = P[flat_bins]; mean = q.mean()
        fl.append(min(1.0, np.exp(np.log(np.maximum(q, 1e-24)).mean()) / mean) if mean > 1e-18 else 1.0)
        s += 2048
        if s + 4096 > e: break
    if c.max() > 1e-12: c = c / c.max()
    chromas.append(c); flats.append(np.mean(fl))
ours_p = np.fromfile(d + '/power.f64'); ours_c = np.fromfile(d + '/chroma.f64').reshape(-1, 12); ours_f = np.fromfile(d + '/flat.f64')
assert len(ours_p) == nb and len(ours_f) == len(flats), (len(ours_p), nb, len(ours_f), len(flats))
print('power', np.max(np.abs(ours_p - power) / np.maximum(power, 1e-9)))
print('chroma', np.max(np.abs(ours_c - np.array(chromas))))
print('flat', np.max(np.abs(ours_f - np.array(flats))))
)PY";
  // The rate and tempo are passed as text and must be kept equal to the constants above, or the
  // block lengths will differ.
  const auto res = run({"/usr/bin/python3", "-c", script, dir.path.string(), "22050", "126"});
  // The script asserts that the series have equal lengths, so a mismatch shows up here as a
  // non-zero status with the lengths in the output.
  ASSERT_EQ(res.status, 0) << res.output;
  std::istringstream lines(res.output);
  std::string name;
  double err = 0;
  int seen = 0;
  while (lines >> name >> err) {
    // The power error is relative to the reference, while chroma and flatness errors are absolute
    // differences.
    EXPECT_LE(err, 1e-4) << name;
    ++seen;
  }
  // An error value that does not parse as a number ends the loop early without failing anything,
  // so the count is what catches it.
  EXPECT_EQ(seen, 3) << res.output;
}

}  // namespace render_reference_test
}  // namespace kavrel::engine::transition
