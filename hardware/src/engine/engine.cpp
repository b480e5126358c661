#include "engine/engine.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace kavrel::hw {

using TK = TargetKind;

bool is_continuous_target(TargetKind k) {
  switch (k) {
    case TK::TempoFader: case TK::VolumeFader: case TK::Crossfader: case TK::EqHigh: case TK::EqMid:
    case TK::EqLow: case TK::Filter: case TK::Trim: case TK::StemGain: case TK::FxKnob: case TK::CueMix:
    case TK::CueVolume: case TK::MasterVolume: case TK::AiLiveMix:
      return true;
    default:
      return false;
  }
}

bool is_relative_target(TargetKind k) { return k == TK::Jog || k == TK::JogSearch || k == TK::BrowseEncoder; }

ControllerPreset HardwareEngine::generic_preset() {
  ControllerPreset p;
  p.id = kGenericId;
  p.name = "Generic MIDI Controller (Learn)";
  p.brand = "Generic";
  p.model = "Class-Compliant MIDI";
  p.schema_version = 1;
  p.transports = {ControllerTransport::UsbMidi, ControllerTransport::BleMidi};
  p.support_tier = ControllerSupportTier::ClassCompliantMidiLearn;
  p.tier = PresetTier::Generic;
  p.channels = 2;
  p.pad_count = 8;
  p.motor_feedback = MotorFeedbackMode::Off;
  p.jog.platter_resolution = 1024;
  p.jog.ticks_per_rev = 720;
  p.jog.relative_mode = RelativeMode::Auto;
  p.jog.scratch_enabled = true;
  return p;
}

HardwareEngine::HardwareEngine() : fallback_preset(generic_preset()) {
  presets.emplace(std::string(kGenericId), fallback_preset);
}

Status HardwareEngine::register_preset(ControllerPreset preset) {
  if (auto err = preset.validate()) return err;
  if (preset.script) {
    auto compiled = ScriptVm::compile_with_limits(*preset.script, kPresetScriptLimits);
    if (!compiled) return HardwareError::script(compiled.error());
    scripts.insert_or_assign(preset.id, std::move(compiled).value());
  }
  std::string id = preset.id;
  presets.insert_or_assign(std::move(id), std::move(preset));
  return std::nullopt;
}

Status HardwareEngine::select_preset(std::string_view device_id, std::string_view preset_id) {
  if (!presets.contains(preset_id)) {
    return HardwareError::preset_validation("preset_id", "unknown preset `" + std::string(preset_id) + "`");
  }
  if (const auto it = devices.find(device_id); it != devices.end()) it->second.preset_id = preset_id;
  fine_pairs.remove_device(device_id);
  std::erase_if(relative_guesses, [&](const auto& kv) { return kv.first.first == device_id; });
  if (const auto it = feedback_engines.find(device_id); it != feedback_engines.end()) it->second.reset();
  return std::nullopt;
}

const ControllerPreset* HardwareEngine::get_preset(std::string_view preset_id) const {
  const auto it = presets.find(preset_id);
  return it == presets.end() ? nullptr : &it->second;
}

std::size_t HardwareEngine::load_presets_from_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  std::size_t count = 0;
  std::vector<fs::path> stack{dir};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // a folder that cannot be listed is skipped
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      const auto status = entry.symlink_status(type_ec);
      if (!type_ec && fs::is_symlink(status)) continue;
      if (!type_ec && fs::is_directory(status)) {
        stack.push_back(entry.path());
        continue;
      }
      // Only regular files are read: a FIFO or device named *.toml would block or never end.
      if (type_ec || !fs::is_regular_file(status) || entry.path().extension() != ".toml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      if (in.bad()) continue;
      auto parsed = ControllerPreset::from_toml_str(text.str());
      if (!parsed) continue;
      if (!register_preset(std::move(parsed).value())) ++count;
    }
  }
  return count;
}

namespace {
int tier_rank(ControllerSupportTier tier) {
  switch (tier) {
    case ControllerSupportTier::NativeFlagship: return 3;
    case ControllerSupportTier::CompiledPreset: return 2;
    case ControllerSupportTier::ClassCompliantMidiLearn: return 1;
  }
  return 0;
}
}  // namespace

const ControllerPreset& HardwareEngine::match_preset_for_name(std::string_view name) const {
  const ControllerPreset* best = nullptr;
  std::pair<int, std::size_t> best_key{};
  // The table is ordered by id and only a strictly better key replaces the choice, so a tie goes
  // to the smaller id and a presets folder always gives the same answer.
  for (const auto& [id, preset] : presets) {
    if (id == kGenericId || !preset.matches_device_name(name)) continue;
    const std::pair<int, std::size_t> key{tier_rank(preset.support_tier), preset.mappings.size()};
    if (!best || key > best_key) {
      best = &preset;
      best_key = key;
    }
  }
  return best ? *best : fallback_preset;
}

const ControllerPreset& HardwareEngine::active_preset_for_device(std::string_view device_id) const {
  const auto dev = devices.find(device_id);
  if (dev == devices.end()) return fallback_preset;
  const auto p = presets.find(dev->second.preset_id);
  return p == presets.end() ? fallback_preset : p->second;
}

std::string HardwareEngine::on_device_connected(std::string_view device_id, std::string_view name,
                                                ControllerTransport transport) {
  std::string preset_id = match_preset_for_name(name).id;
  std::size_t slot = 0;
  if (const auto it = devices.find(device_id); it != devices.end()) {
    slot = it->second.slot;
  } else {
    std::set<std::size_t> used;
    for (const auto& [id, d] : devices) used.insert(d.slot);
    while (used.contains(slot)) ++slot;
  }
  const std::string id(device_id);
  devices.insert_or_assign(id, ConnectedDevice{id, std::string(name), preset_id, slot, transport});
  midi_parsers.try_emplace(id);
  feedback_engines.try_emplace(id);
  if (transport == ControllerTransport::BleMidi) ble_codecs.try_emplace(id);
  queue_ui(ui_event::DeviceConnected{id, std::string(name), transport, preset_id});
  return preset_id;
}

void HardwareEngine::on_device_disconnected(std::string_view device_id) {
  if (const auto it = devices.find(device_id); it != devices.end()) {
    const std::size_t slot = it->second.slot;
    devices.erase(it);
    pickup.remove_slot(slot);
  }
  if (const auto it = midi_parsers.find(device_id); it != midi_parsers.end()) midi_parsers.erase(it);
  if (const auto it = ble_codecs.find(device_id); it != ble_codecs.end()) ble_codecs.erase(it);
  if (const auto it = feedback_engines.find(device_id); it != feedback_engines.end()) feedback_engines.erase(it);
  hid.reset_device(device_id);
  fine_pairs.remove_device(device_id);
  std::erase_if(relative_guesses, [&](const auto& kv) { return kv.first.first == device_id; });
  std::erase_if(held_controls, [&](const auto& kv) { return kv.first == device_id; });
  const bool released = held_controls.empty() ? release_shift() : false;
  queue_ui(ui_event::DeviceDisconnected{std::string(device_id), released});
}

Result<LearnState> HardwareEngine::resolve_learn_conflict(bool accept) {
  if (learn_state.kind != LearnState::Kind::ConflictCheck) {
    return HardwareError::learn("no active MIDI Learn conflict to resolve");
  }
  LearnState next;
  if (accept) {
    const auto deck = learn_state.target.deck ? static_cast<std::uint8_t>(*learn_state.target.deck)
                                              : LearnedEntry::kNoDeck;
    learned_bindings[{learn_state.binding, learn_state.layer}] = LearnedEntry{deck, learn_state.target.control};
    next = learn_state;
    next.kind = LearnState::Kind::Bound;
    next.existing_target = {};
  }
  learn_state = next;
  queue_ui(ui_event::LearnStateUpdated{learn_state});
  return learn_state;
}

bool HardwareEngine::release_shift() {
  bool released = false;
  if (!held_controls.empty() || shift_held) {
    held_controls.clear();
    shift_held = false;
    released = true;
  } else {
    released = !held_pads.empty();
  }
  state.feedback.shift_held = false;
  const auto pads = std::exchange(held_pads, {});
  for (const auto& [deck, pad] : pads) {
    emit_controller_event("system", ControllerTransport::UsbMidi, deck, ControllerLayer::Normal,
                          {ControllerControlKind::HotCue, pad}, 0.0f, 0, std::nullopt, 0);
  }
  for (const DeckId deck : {DeckId::A, DeckId::B, DeckId::C, DeckId::D}) {
    release_active_stem_fx(deck);
    release_active_loop_roll(deck);
    if (cue.on_play_pressed(deck)) {
      pending_commands.emplace_back(contracts::EngineCommand::Cue{
          deck, state.feedback.cue_point[static_cast<std::size_t>(deck)], false});
    }
  }
  return released;
}

void HardwareEngine::set_showman_lock(ShowmanLockMode mode) {
  const ShowmanLockMode previous = showman.mode;
  showman.mode = mode;
  if (mode == ShowmanLockMode::Off) {
    showman.shield_count = 0;
    showman.last_blocked_control.reset();
  } else if (previous == ShowmanLockMode::Off) {
    release_shift();
  }
  state.feedback.showman_lock_active = mode != ShowmanLockMode::Off;
  queue_ui(ui_event::ShowmanModeChanged{mode});
}

void HardwareEngine::set_deck_pad_mode(DeckId deck, PadMode mode) {
  const auto it = pad_modes.find(deck);
  const PadMode current = it == pad_modes.end() ? PadMode::HotCue : it->second;
  if (current != mode) {
    release_active_stem_fx(deck);
    release_active_loop_roll(deck);
  }
  pad_modes[deck] = mode;
  state.feedback.pad_mode[static_cast<std::size_t>(deck)] = enum_code(mode);
}

void HardwareEngine::release_active_loop_roll(DeckId deck) {
  auto& active = loop_roll_active[static_cast<std::size_t>(deck)];
  if (!active) return;
  active = false;
  queue_ui(ui_event::LoopControl{deck, "LoopRollOff:0.25"});
}

void HardwareEngine::release_active_stem_fx(DeckId deck) {
  using contracts::FxSlotType;
  static constexpr std::pair<std::uint8_t, FxSlotType> kPadFx[] = {
      {0, FxSlotType::Echo}, {1, FxSlotType::VinylBrake}, {2, FxSlotType::LoopRoll}, {0, FxSlotType::Reverb}};
  auto& bits = stem_fx_active[static_cast<std::size_t>(deck)];
  for (std::size_t bit = 0; bit < 4; ++bit) {
    if (!bits.test(bit)) continue;
    bits.reset(bit);
    pending_commands.emplace_back(
        contracts::EngineCommand::SetFx{deck, kPadFx[bit].first, kPadFx[bit].second, 0.0f, false});
  }
}

std::vector<DeckId> HardwareEngine::beat_fx_target_decks(std::uint8_t channel, std::uint8_t selected_deck) const {
  switch (channel) {
    case 0: return {DeckId::A};
    case 1: return {DeckId::B};
    case 2: return {DeckId::A, DeckId::B};
    default:
      if (selected_deck < 4) return {static_cast<DeckId>(selected_deck)};
      return {};
  }
}

void HardwareEngine::emit_active_beat_fx_state() {
  auto& fx = state.feedback.fx_active;
  if (!fx[0][0] && !fx[1][0]) return;
  const auto targets = beat_fx_target_decks(beat_fx_channel, 255);
  const auto fx_type = static_cast<contracts::FxSlotType>(beat_fx_type);
  for (const DeckId deck : {DeckId::A, DeckId::B}) {
    const bool on = std::find(targets.begin(), targets.end(), deck) != targets.end();
    fx[static_cast<std::size_t>(deck)][0] = on;
    pending_commands.emplace_back(contracts::EngineCommand::SetFx{deck, 0, fx_type, on ? beat_fx_level : 0.0f, on});
  }
}

void HardwareEngine::emit_controller_event(std::string_view device_id, ControllerTransport transport,
                                           std::optional<DeckId> deck, ControllerLayer layer,
                                           ControllerControl control, float value_norm, std::int16_t relative_ticks,
                                           std::optional<std::uint16_t> raw_14bit, std::uint64_t timestamp_us) {
  ControllerEvent e;
  const bool blank = device_id.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
  e.device_id = blank ? "unknown" : std::string(device_id);
  e.transport = transport;
  e.deck = deck;
  e.layer = layer;
  e.control = control;
  e.value_norm = std::clamp(value_norm, 0.0f, 1.0f);
  e.relative_ticks = relative_ticks;
  if (raw_14bit) e.raw_14bit = std::min<std::uint16_t>(*raw_14bit, 16383);
  e.timestamp_us = timestamp_us;
  if (e.validate()) return;  // refused events are dropped
  pending_controller_events.push_back(std::move(e));
}

}  // namespace kavrel::hw
