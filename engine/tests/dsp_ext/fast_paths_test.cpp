// The extended effects with the instruments' fast paths against the plain form: the effect
// phase from the beat without fmod and the beat-synced sine only for the types that read it
// give the same samples and state, bit for bit, for every type, at beat positions before the
// grid's first beat as well as after it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dsp/extended_fx.h"
#include "dsp/fast_paths.h"
#include "ext_fx_test_util.h"

namespace dsp = kavrel::engine::dsp;
using namespace ext_test;

namespace {

// One deck's run: the chirp through `type`, the beat starting before 0, a change of division,
// parameters and type half way, then the effect switched off while its tail rings.
Rendered play(bool fast, int type) {
  dsp::set_fast_instrument_paths(fast);
  auto fx = std::make_unique<ExtendedDeckFx>(kRate);
  fx->set_params(0.7f, 0.4f);
  fx->set_extended_fx(static_cast<uint8_t>(type), 0.85f);
  fx->set_division(0.75f, 15);
  Rendered out;
  const auto gen = chirp_gen();
  const double bps = 126.0 / 60.0 / kRate;
  for (uint64_t i = 0; i < 120000; ++i) {
    if (i == 50000) {
      fx->set_division(0.25f, 15);
      fx->set_params(0.3f, 0.9f);
      fx->set_extended_fx(static_cast<uint8_t>(type % 35 + 1), 0.6f);  // the next type
    }
    if (i == 90000) fx->set_extended_fx(0, 0.0f);
    const Pair x = gen(i);
    const double beat = -3.7 + static_cast<double>(i) * bps;
    ExtFxSample s;
    if (fx->needs_processing()) {
      s = fx->process_extended_fx_with_tail(x.l, x.r, i % 40000 < 30000 ? 1.0f : 0.3f, beat, 126.0);
    } else {
      fx->feed_capture_sample(x.l, x.r, 1.0f);
      s = {x.l, x.r, 0.0f, 0.0f};
    }
    out.ml.push_back(s.main_l);
    out.mr.push_back(s.main_r);
    out.tl.push_back(s.tail_l);
    out.tr.push_back(s.tail_r);
  }
  dsp::set_fast_instrument_paths(true);
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ExtFxFastPaths, EveryTypeSoundsTheSameAsThePlainForm) {
  for (int type = 1; type < dsp::kFxTypeCount; ++type) {
    SCOPED_TRACE(dsp::extended_fx_name(static_cast<uint8_t>(type)));
    const Rendered plain = play(false, type);
    const Rendered fast = play(true, type);
    EXPECT_TRUE(same_bits(fast.ml, plain.ml));
    EXPECT_TRUE(same_bits(fast.mr, plain.mr));
    EXPECT_TRUE(same_bits(fast.tl, plain.tl));
    EXPECT_TRUE(same_bits(fast.tr, plain.tr));
  }
}

}  // namespace
