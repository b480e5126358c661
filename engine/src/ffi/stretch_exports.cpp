// C export of the offline time-stretch kernel.

#include "dsp/wsola_stretch.h"
#include "ffi/guard.h"
#include "kavrel/engine.h"

extern "C" {

// Passes each argument through unchanged and returns the kernel's result as it is. The export is
// noexcept and has no try block, so an exception escaping the kernel would terminate the process.
KAVREL_EXPORT uint32_t kavrel_wsola_stretch_stereo(const float* in_left, const float* in_right, uint32_t in_frames,
                                                   float* out_left, float* out_right, uint32_t out_frames,
                                                   double sample_rate) noexcept {
  return kavrel::engine::dsp::wsola_stretch_stereo(in_left, in_right, in_frames, out_left, out_right, out_frames,
                                                   sample_rate);
}

}  // extern "C"
