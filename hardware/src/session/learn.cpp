// Learn on the worker: describing the learn state, the compatibility of the moved control with
// the target, the conflict with bindings already present, and committing the binding into the
// device's user profile.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "schema/json_forms.h"
#include "session/conflicts.h"
#include "session/profile.h"
#include "session/worker.h"

namespace kavrel::hw::session {
namespace {

using contracts::unexpected;
using nlohmann::json;

// A target without a deck still gets a "deck" key, set to null, so readers find the same keys in
// both cases.
json learn_target_json(const LearnTarget& t) {
  json doc = json::object();
  doc["control"] = target_to_json_value(t.control);
  doc["deck"] = t.deck ? json(std::string(enum_name(*t.deck))) : json(nullptr);
  return doc;
}

// Only 1 selects the shift layer; any other number falls back to normal.
ControllerLayer layer_of(std::uint8_t layer) { return layer == 1 ? ControllerLayer::Shift : ControllerLayer::Normal; }

}  // namespace

// Returns nothing when the control fits the target, otherwise text meant for the user. learn_json
// shows this verdict while listening and learn_commit enforces it, so a control reported as
// incompatible is also refused at commit.
std::optional<std::string_view> learn_incompatibility(const CapturedControl& candidate, const HardwareTarget& target) {
  using K = TargetKind;
  const K kind = target.kind;
  // These targets need steps rather than positions, so just the classified behaviour matters here.
  // A HID platter angle is captured as Relative and passes the same way as a MIDI encoder.
  if (kind == K::Jog || kind == K::JogSearch || kind == K::BrowseEncoder) {
    if (candidate.behaviour == ControlBehaviour::Relative) return std::nullopt;
    return "this target needs a relative encoder or jog wheel, and the control sent positions or button presses; "
           "turn it slowly in both directions and try again";
  }
  if (candidate.behaviour == ControlBehaviour::Relative) {
    return "the control is a relative encoder, and this target needs a fader, knob or button";
  }
  // Targets that take a range of values. A new continuous target kind has to be added here, or a
  // note button will be accepted for it.
  static constexpr K kContinuous[] = {K::TempoFader, K::VolumeFader, K::Crossfader,  K::EqHigh,     K::EqMid,
                                      K::EqLow,      K::Filter,      K::Trim,        K::StemGain,   K::FxKnob,
                                      K::CueMix,     K::CueVolume,   K::MasterVolume, K::AiLiveMix};
  // The test uses the message type and not the behaviour. A controller that has sent only 0 and
  // 127 so far is classified as a button, yet it may be a fader thrown from end to end, so it
  // passes. HID buttons are captured with the Note type and are refused here too.
  if (candidate.msg_type == MidiMsgType::Note && std::find(std::begin(kContinuous), std::end(kContinuous), kind) != std::end(kContinuous)) {
    return "the control is a button, and this target needs a fader or knob";
  }
  return std::nullopt;
}

// An empty result means that no conflict was found, which includes a candidate whose device is
// gone, has no preset, or names a preset the engine does not hold. With no preset there are no
// bindings to collide with.
std::optional<LearnConflict> Worker::learn_conflict(const CapturedControl& candidate) const {
  const auto device = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const Device& d) { return d.port.key == candidate.device_id; });
  if (device == devices_.end() || !device->preset_id) return std::nullopt;
  const ControllerPreset* preset = engine_.get_preset(*device->preset_id);
  if (preset == nullptr) return std::nullopt;
  return conflicts::find(*preset, candidate, learn_.target, layer_of(learn_.layer));
}

std::string Worker::learn_json(std::uint64_t now) const {
  // Indexed by the numeric value of learn_.kind, so the order must follow LearnPhase::Kind.
  static constexpr std::string_view kStates[] = {"idle", "listening", "timed_out", "bound"};
  json doc = json::object();
  doc["state"] = kStates[static_cast<std::size_t>(learn_.kind)];
  doc["conflict"] = nullptr;
  switch (learn_.kind) {
    case LearnPhase::Kind::Idle:
      break;
    case LearnPhase::Kind::TimedOut:
      doc["target"] = learn_target_json(learn_.target);
      break;
    case LearnPhase::Kind::Bound:
      doc["target"] = learn_target_json(learn_.target);
      doc["layer"] = learn_.layer == 1 ? "shift" : "normal";
      // The helper returns serialized text; parsing it again nests an object here instead of a
      // quoted string. learn_commit sets bound together with the Bound kind, which is what makes
      // the dereference valid.
      doc["control"] = json::parse(captured_control_json(*learn_.bound));
      doc["presetId"] = learn_.profile_id;
      break;
    case LearnPhase::Kind::Listening: {
      doc["target"] = learn_target_json(learn_.target);
      doc["layer"] = learn_.layer == 1 ? "shift" : "normal";
      // The comparison keeps the unsigned subtraction from wrapping once the deadline has passed.
      // Division truncates: with 900 us left the answer is already 0 ms.
      doc["remainingMs"] = learn_.deadline_us > now ? (learn_.deadline_us - now) / 1000 : 0;
      doc["messagesSeen"] = learn_.capture.messages_seen();
      const auto candidate = learn_.capture.candidate();
      doc["candidate"] = candidate ? json::parse(captured_control_json(*candidate)) : json(nullptr);
      // These defaults are written before the early break below, so a listening state without a
      // candidate carries the same keys as one with a candidate.
      doc["candidateDeviceSlot"] = nullptr;
      doc["compatible"] = false;
      doc["incompatibleReason"] = nullptr;
      doc["conflictsWith"] = nullptr;
      if (!candidate) break;
      const auto reason = learn_incompatibility(*candidate, learn_.target.control);
      doc["compatible"] = !reason;
      if (reason) doc["incompatibleReason"] = std::string(*reason);
      const auto device = std::find_if(devices_.begin(), devices_.end(),
                                       [&](const Device& d) { return d.port.key == candidate->device_id; });
      if (device != devices_.end()) doc["candidateDeviceSlot"] = static_cast<std::int16_t>(device->slot);
      if (const auto conflict = learn_conflict(*candidate)) {
        doc["conflict"] = json::parse(conflict->json());
        // The existing target is reported just for a message that is already in use; for other
        // conflict kinds conflictsWith stays null and the details are in "conflict".
        if (conflict->kind == LearnConflict::Kind::MessageInUse) doc["conflictsWith"] = learn_target_json(conflict->existing);
      }
      break;
    }
  }
  return doc.dump();
}

// Checks the phase, the candidate, its device and the chosen resolution before it edits a profile.
// Each refusal returns before learn_ is reassigned below. A resolution of 1 replaces the target's
// old bindings, 2 keeps them beside the new one, and 0 makes no choice, which is accepted only
// when there is no conflict.
contracts::Expected<std::string, SessionError> Worker::learn_commit(std::uint8_t resolution, std::uint64_t now) {
  // The phase alone decides here; expire_learn is what turns Listening into TimedOut at the
  // deadline. This case is tested first to give it a message of its own.
  if (learn_.kind == LearnPhase::Kind::TimedOut) {
    return unexpected(SessionError::learn_failed("the learn timed out before it was committed"));
  }
  if (learn_.kind != LearnPhase::Kind::Listening) return unexpected(SessionError::learn_failed("no learn is listening"));
  const auto candidate = learn_.capture.candidate();
  if (!candidate) return unexpected(SessionError::learn_failed("no control has been moved yet"));
  if (const auto reason = learn_incompatibility(*candidate, learn_.target.control)) {
    return unexpected(SessionError::learn_failed(std::string(*reason)));
  }
  const auto device = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const Device& d) { return d.port.key == candidate->device_id; });
  if (device == devices_.end() || !device->open_port) return unexpected(SessionError::no_device(candidate->device_id));
  const std::size_t index = static_cast<std::size_t>(device - devices_.begin());
  const ControllerLayer layer = layer_of(learn_.layer);
  const auto conflict = learn_conflict(*candidate);
  // A message already in use cannot be kept for both targets, because apply_learned_binding drops
  // entries with the same message on the same layer.
  if ((conflict && resolution == 0) ||
      (conflict && conflict->kind == LearnConflict::Kind::MessageInUse && resolution == 2)) {
    return unexpected(SessionError::binding_conflict("choose a resolution offered by the learn capture"));
  }
  if (!conflict && resolution == 2) {
    return unexpected(SessionError::invalid_input("keep_both requires a target_already_bound conflict"));
  }
  auto profile = profile_for_device(*device);
  if (!profile) return unexpected(std::move(profile).error());
  // The removal is given the same target and layer that the new entry will carry, so it must come
  // before the new binding is added.
  if (conflict && resolution == 1) {
    conflicts::remove_target(*profile, learn_.target, layer);
  }
  apply_learned_binding(*profile, *candidate, learn_.target, layer);
  // The device is switched only after the commit succeeded; on an error the function returns
  // before switch_to_profile and the learn phase is not replaced.
  auto committed = commit_user_profile(std::move(profile).value(), false);
  if (!committed) return committed;
  switch_to_profile(index, *committed, now);
  // Target and layer are copied out first because the reset below wipes them along with the
  // capture history. The candidate is already a local copy, so it survives as well.
  const LearnTarget target = learn_.target;
  const std::uint8_t learned_layer = learn_.layer;
  learn_ = LearnPhase{};
  learn_.kind = LearnPhase::Kind::Bound;
  learn_.target = target;
  learn_.layer = learned_layer;
  learn_.bound = candidate;
  learn_.profile_id = *committed;
  return committed;
}

}  // namespace kavrel::hw::session
