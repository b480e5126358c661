/*
 * Turns a target kind into a learn descriptor and prints descriptors as JSON. A constant table,
 * indexed by the numeric code of TargetKind, supplies the group, deck scope, index form and any
 * fixed label; the control type and the 14-bit and shift permissions are worked out from the kind
 * itself. learn_descriptor joins the two sources, learn_descriptor_json prints one result, and
 * learnable_targets_json walks the table from code 0 and joins the printed objects. There is no
 * mutable state, but table order, enum order and the code range tested for 14-bit use must change
 * together.
 */
#include "schema/learn.h"

#include <array>
#include <cstdio>

namespace kavrel::hw {

namespace {

// The enumerators serve as subscripts into kGroupNames, so both lists must keep the same order:
// Pads is 2 and selects "pads".
enum Group : std::uint8_t { Transport, Mixer, Pads, Fx, Browser, Global };
constexpr std::string_view kGroupNames[] = {"transport", "mixer", "pads", "fx", "browser", "global"};

// Decides how learn_descriptor fills the optional index: NoIndex leaves it unset, Range runs from
// 0 to the row's max, and the last two take their options from an enumeration's names.
enum IndexForm : std::uint8_t { NoIndex, Range, PadModes, HyperActions };

struct Row {
  Group group;
  bool deck_scoped;
  IndexForm index;
  std::uint8_t max;  // Range only
  std::string_view fixed_label;  // empty: derived from the written name
};

// Position is the key: row n describes the TargetKind with code n, and the compiler does not check
// the trailing names. A misplaced row would give a target the group, label and index of another.
// An extra row fails to compile because the size is fixed, but a dropped one only leaves a zeroed
// last row, which reads as Transport with no index.
constexpr std::array<Row, 51> kRows = {{
    {Transport, true, NoIndex, 0, "Play / Pause"},  // play
    {Transport, true, NoIndex, 0, {}},              // cue
    {Transport, true, NoIndex, 0, {}},              // sync
    {Transport, true, NoIndex, 0, "Jog Wheel"},     // jog
    {Transport, true, NoIndex, 0, "Jog Search"},    // jog_search
    {Transport, true, NoIndex, 0, {}},              // tempo_fader
    {Mixer, true, NoIndex, 0, {}},                  // volume_fader
    {Mixer, false, NoIndex, 0, {}},                 // crossfader
    {Mixer, true, NoIndex, 0, "EQ High"},           // eq_high
    {Mixer, true, NoIndex, 0, "EQ Mid"},            // eq_mid
    {Mixer, true, NoIndex, 0, "EQ Low"},            // eq_low
    {Mixer, true, NoIndex, 0, {}},                  // filter
    {Mixer, true, NoIndex, 0, {}},                  // trim
    {Pads, true, Range, 7, {}},                     // hot_cue
    {Pads, true, Range, 7, {}},                     // hot_cue_clear
    {Transport, true, NoIndex, 0, {}},              // loop_toggle
    {Transport, true, NoIndex, 0, {}},              // loop_in
    {Transport, true, NoIndex, 0, {}},              // loop_out
    {Transport, true, NoIndex, 0, {}},              // reloop_exit
    {Transport, true, NoIndex, 0, {}},              // loop_halve
    {Transport, true, NoIndex, 0, {}},              // loop_double
    {Transport, true, NoIndex, 0, {}},              // beat_jump
    {Transport, true, NoIndex, 0, {}},              // beat_jump_back
    {Transport, true, NoIndex, 0, {}},              // beat_jump_forward
    {Pads, false, Range, 15, {}},                   // sampler_pad
    {Pads, true, Range, 5, {}},                     // stem_toggle
    {Pads, true, Range, 5, {}},                     // stem_gain
    {Fx, true, Range, 3, "FX Amount"},              // fx_knob
    {Fx, true, Range, 3, "FX On"},                  // fx_toggle
    {Fx, true, NoIndex, 0, {}},                     // fx_select
    {Fx, true, NoIndex, 0, {}},                     // fx_beat_left
    {Fx, true, NoIndex, 0, {}},                     // fx_beat_right
    {Mixer, true, NoIndex, 0, "Headphone Cue (PFL)"},  // pfl_cue
    {Browser, false, NoIndex, 0, {}},               // browse_encoder
    {Browser, true, NoIndex, 0, {}},                // load_deck
    {Global, false, NoIndex, 0, {}},                // stage_visuals_toggle
    {Global, false, NoIndex, 0, {}},                // shift
    {Mixer, false, NoIndex, 0, {}},                 // cue_mix
    {Mixer, false, NoIndex, 0, {}},                 // cue_volume
    {Mixer, false, NoIndex, 0, {}},                 // master_volume
    {Global, false, NoIndex, 0, {}},                // showman_cycle
    {Mixer, true, Range, 8, {}},                    // fader_touch
    {Global, false, NoIndex, 0, "Auto-DJ On / Off"},  // auto_dj_toggle
    {Global, false, NoIndex, 0, {}},                // mix_now
    {Pads, true, PadModes, 0, {}},                  // pad_mode_select
    {Pads, true, Range, 7, {}},                     // pad_action
    {Global, true, HyperActions, 0, {}},            // hyper_move
    {Global, false, NoIndex, 0, "AI Live Cycle"},   // ai_live_cycle
    {Global, false, NoIndex, 0, "AI Live Mix"},     // ai_live_mix
    {Global, true, NoIndex, 0, {}},                 // tap_tempo
    {Transport, true, NoIndex, 0, {}},              // deck_layer_toggle
}};

// Kinds not listed fall through to Button, so a new fader, knob or encoder target has to be added
// here or it is described as a button without any warning.
LearnControlKind control_of(TargetKind k) {
  switch (k) {
    case TargetKind::TempoFader:
    case TargetKind::VolumeFader:
    case TargetKind::Crossfader:
    case TargetKind::EqHigh:
    case TargetKind::EqMid:
    case TargetKind::EqLow:
    case TargetKind::Filter:
    case TargetKind::Trim:
    case TargetKind::StemGain:
    case TargetKind::FxKnob:
    case TargetKind::CueMix:
    case TargetKind::CueVolume:
    case TargetKind::MasterVolume:
    case TargetKind::AiLiveMix: return LearnControlKind::Absolute;
    case TargetKind::Jog:
    case TargetKind::JogSearch:
    case TargetKind::BrowseEncoder: return LearnControlKind::Relative;
    default: return LearnControlKind::Button;
  }
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass the
    // control-character test below; the unsigned copy lets such bytes through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

LearnTargetDescriptor learn_descriptor(const HardwareTarget& target) {
  const auto code = static_cast<std::size_t>(target.kind);
  LearnTargetDescriptor d;
  // A kind cast from a number beyond the table gives the default descriptor, with empty id, label
  // and group, a Button control and no index.
  if (code >= kRows.size()) return d;
  const Row& row = kRows[code];
  d.id = enum_name(target.kind);
  if (!row.fixed_label.empty()) {
    d.label = row.fixed_label;
  } else {
    // The label is built from the id, so the id must be set first. The words are joined by single
    // spaces, with none before the first.
    const auto words = label_words(d.id);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) d.label += ' ';
      d.label += words[i];
    }
  }
  d.group = kGroupNames[row.group];
  d.deck_scoped = row.deck_scoped;
  d.control = control_of(target.kind);
  // Codes 5 to 12 are the rows from tempo_fader to trim. Other absolute controls, such as
  // stem_gain at 26, stay outside, and inserting a kind before trim shifts this window.
  d.fourteen_bit_ok = code >= 5 && code <= 12;
  d.shift_allowed = target.kind != TargetKind::Shift;
  switch (row.index) {
    case NoIndex: break;
    // The maximum is inclusive: hot_cue has max 7 and so takes eight values, 0 to 7.
    case Range: d.index = LearnTargetIndex{true, 0, row.max, {}}; break;
    case PadModes: d.index = LearnTargetIndex{false, 0, 0, enum_names<PadMode>()}; break;
    case HyperActions: d.index = LearnTargetIndex{false, 0, 0, enum_names<HyperAction>()}; break;
  }
  return d;
}

// The hw:: qualifier is needed because the unqualified name would find this member first and hide
// the free function.
LearnTargetDescriptor HardwareTarget::learn_descriptor() const { return hw::learn_descriptor(*this); }

std::string learn_descriptor_json(const LearnTargetDescriptor& d) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"id\":";
  append_json_string(out, d.id);
  out += ",\"label\":";
  append_json_string(out, d.label);
  out += ",\"group\":";
  append_json_string(out, d.group);
  out += ",\"deck_scoped\":";
  out += flag(d.deck_scoped);
  out += ",\"control\":";
  append_json_string(out, enum_name(d.control));
  out += ",\"fourteen_bit_ok\":";
  out += flag(d.fourteen_bit_ok);
  out += ",\"shift_allowed\":";
  out += flag(d.shift_allowed);
  out += ",\"index\":";
  // The index key is written in every case, as null, as {"min":0,"max":7} for a range, or as
  // {"options":[...]} for a list of names.
  if (!d.index) {
    out += "null";
  } else if (d.index->is_range) {
    out += "{\"min\":" + std::to_string(d.index->min) + ",\"max\":" + std::to_string(d.index->max) + "}";
  } else {
    out += "{\"options\":[";
    for (std::size_t i = 0; i < d.index->options.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, d.index->options[i]);
    }
    out += "]}";
  }
  return out + "}";
}

std::string learnable_targets_json() {
  std::string out = "[";
  for (std::size_t code = 0; code < kRows.size(); ++code) {
    if (code) out += ',';
    // Building the target from its kind alone is enough, since the descriptor does not read the
    // target's index.
    out += learn_descriptor_json(learn_descriptor(HardwareTarget(static_cast<TargetKind>(code))));
  }
  return out + "]";
}

}  // namespace kavrel::hw
