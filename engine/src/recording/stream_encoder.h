// The one interface through which the writer thread turns stereo frames into a recording file.
// Every implementation keeps its file playable after a checkpoint and can be salvaged after a
// failed write.
#pragma once

#include <cstdint>
#include <span>

#include "io/io_error.h"

namespace kavrel::engine::recording {

// Two floats, left then right; full scale ±1.0.
struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  // Converts, encodes and writes the frames (may keep a remainder in memory).
  virtual io::IoStatus write_frames(std::span<const StereoFrame> frames) = 0;
  // Makes what is written so far durable and self-describing.
  virtual io::IoStatus checkpoint() = 0;
  // Completes the file at the normal end of a take; nothing is written afterwards.
  virtual io::IoStatus finalize() = 0;
  // After a failed write: cuts the file back to its last complete unit and leaves it playable.
  virtual io::IoStatus salvage() = 0;
  // Sample frames the file holds or will hold.
  virtual std::uint64_t frames_in_file() const = 0;
  // Bytes of the complete part of the file.
  virtual std::uint64_t bytes_in_file() const = 0;
};

}  // namespace kavrel::engine::recording
