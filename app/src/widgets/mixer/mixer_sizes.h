#pragma once
// Knob diameter and fader length (design units) handed to every channel strip of the mixer.

namespace kavrel::widgets {

struct MixerSizes {
  double knobDiameter = 32;
  double faderLength = 120;
  bool operator==(const MixerSizes&) const = default;

  static constexpr MixerSizes small() { return {32, 120}; }
  static constexpr MixerSizes medium() { return {36, 140}; }
  static constexpr MixerSizes large() { return {40, 160}; }
};

}  // namespace kavrel::widgets
