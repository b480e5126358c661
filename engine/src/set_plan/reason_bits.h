// Reasons of a link or an opener: bit k of a 64-bit set stands for reason code k.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::engine::set_plan {

using ReasonBits = std::uint64_t;

enum class Reason : std::uint8_t {
  EnergyFit, SteerTarget, SteerHardMiss, SteerRankMiss, SteerLaneMiss, SteerBonus, EnergyStep,
  TempoHolds, TempoSmooth, TempoBig, TempoReset, NearSetTempo, RampAgainst, LastNightOutOfBand,
  KeyMatch, KeyClash, KeyPath, KeyRun, Rule7Lift,
  SoundSame, SoundClose, SoundClash, NearDuplicate, SoundBand,
  LaneSame, LaneStep, LaneChange, LaneRun, LaneSecondary, LaneAvoid,
  VocalOver, LeadAfterLead, InstrumentalBreak, RoleFit, CloserDemand,
  Hook, HookQuota, HookAfterHook, Familiar,
  Loved, Rated, Proven, OperatorPrior, PlayedRecently, Followed, PairLabTested, PairFatigue,
  SmoothLink, FxOnly, FamilyMix, DoubleDrop, Preview, PreviewContent,
  ReservedEarly, CloserEarly, Discovery, Signature, Alternation, FamilyCallback, Clean,
  UnknownIdentity
};

inline constexpr std::size_t kReasonCount = 61;

constexpr ReasonBits reason_bit(Reason r) noexcept {
  return ReasonBits{1} << static_cast<unsigned>(r);
}

// The snake_case code of a reason.
std::string_view reason_name(Reason r) noexcept;

// The names of the set bits in ascending bit order; bits 61..63 have no name and are skipped.
std::vector<std::string> reason_names(ReasonBits bits);

}  // namespace kavrel::engine::set_plan
