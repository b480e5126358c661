// Scoring constants of the set planner's gates, link and opener scores and score tables. The
// values are the defaults the planner uses.
#pragma once

#include <array>
#include <cstdint>

namespace kavrel::engine::set_plan {

struct ScoreConfig {
  std::uint32_t family_repeat_tracks = 3;  // identity gate: a family key may not repeat within this many last tracks
  double song_repeat_window_s = 10800.0;  // song gate in window mode: seconds a used song stays blocked
  double artist_window_s = 1800.0;  // primary-artist gate window, seconds
  std::uint32_t artist_lookback_tracks = 2;  // artist-slot gate: number of last tracks compared
  double lane_jump_spacing_s = 2700.0;  // lane gate: seconds between two unrelated-lane jumps
  double tempo_reset_spacing_s = 1800.0;  // tempo gate: seconds since the last tempo reset
  std::uint32_t tempo_run_min = 6;  // tempo gate: tracks a tempo run must last before a reset
  double tempo_off_target = 0.03;  // share by which a tempo may miss the arc tempo before it counts as off target
  double tempo_drift_share = 0.15;  // tempo gate with the fixed flag: share of off-target tracks allowed
  double high_run_s_a = 960.0;  // energy gate: high-energy run length, seconds (first index)
  double high_run_s_b = 720.0;  // energy gate: high-energy run length, seconds (second index)
  double peak_spacing_s_a = 600.0;  // energy gate: spacing of peak tracks, seconds (first index)
  double peak_spacing_s_b = 1200.0;  // energy gate: spacing of peak tracks, seconds (second index)
  std::uint32_t special_run_min = 2;  // special-track gate: shortest run
  std::uint32_t special_run_max = 3;  // special-track gate: longest run
  double special_spacing_s = 3600.0;  // special-track gate: seconds between runs
  double hype_window_max = 145.0;  // score context: the hype flag needs the brief tempo window below this BPM
  std::uint32_t preview_run_max = 2;  // preview gate: longest run of previews
  std::array<double, 6> tempo_band_limits{0.005, 0.01, 0.02, 0.03, 0.045, 0.06};  // link: upper limits of the six tempo bands (relative gap)
  std::array<double, 6> tempo_band_scores{30.0, 27.0, 20.0, 8.0, -12.0, -30.0};  // link: score of each tempo band
  std::array<double, 6> key_relation_scores{12.0, 10.0, 3.0, -6.0, -10.0, -16.0};  // link: score of key relations 0 to 5
  double energy_fit_weight = 30.0;  // link: energy fit weight
  double energy_fit_tolerance = 0.25;  // link: energy distance that takes the fit to 0
  double lane_energy_fit_weight = 8.0;  // link: lane-energy fit weight for unconfident energy
  double energy_step_allowance = 0.08;  // link: energy change allowed without penalty
  double energy_step_penalty = -60.0;  // link: score per 0.1 of energy change beyond the allowance
  double energy_step_confidence = 0.5;  // link: confidence below which the energy-step penalty is scaled
  double tempo_out_of_band = -70.0;  // link: score of a tempo gap outside the bands or outside the tolerance
  double tempo_per_bpm = -3.0;  // link: score per BPM of tempo change
  double tempo_per_percent = -4.0;  // link: score per percent of native tempo difference
  double tempo_excess_per_percent = -20.0;  // link: extra score per percent beyond the free difference
  double tempo_free_percent = 2.0;  // link: native tempo difference (percent) without the extra score
  double tempo_reversal = -7.0;  // link: score of reversing the direction of the tempo change
  double tempo_reversal_min_bpm = 0.4;  // link: smallest tempo change that counts for a reversal
  double stretch_penalty = -8.0;  // link: score per 0.01 of playback stretch beyond the free stretch
  double stretch_free = 0.01;  // link: playback stretch without penalty
  double target_miss_per_bpm = -4.0;  // link: score per BPM the landing tempo misses the target beyond the free miss
  double target_miss_free_bpm = 1.5;  // link: free miss of the target tempo, BPM
  double target_miss_floor = -28.0;  // link: lowest target-miss score
  double near_target_bpm = 1.5;  // link: landing within this many BPM of the target counts as near set tempo
  double key_confidence_min = 0.3;  // link: key confidence needed for key terms
  double key_weight_exposed = 0.35;  // link: key weight when the overlap is tonally exposed
  double key_weight_plain = 0.15;  // link: key weight otherwise
  double key_length_beats = 32.0;  // link: sketch length (beats) at which the key weight is full
  double key_path_penalty = -6.0;  // link: score of a key path with repeated incompatible steps
  std::uint32_t key_run_max = 4;  // link: longest run of one key for key style balanced
  double key_run_penalty = -40.0;  // link: score of a too long key run
  double key_mood_bonus = 2.0;  // link: bonus of relations 1 and 2 for key style mood
  double key_clash_hard = -30.0;  // link: score of a confident clash (relations 3 to 5) without a hard move
  double key_pace_confidence = 0.6;  // link: key confidence needed for the pace key term
  std::array<double, 3> key_pace_scores{10.0, -10.0, -24.0};  // link: pace key term for relations 0-1, 2 and 3-5
  double sound_clash_scale = 40.0;  // link: clash score for a measured distance of 0.32 and more
  double sound_lane_clash = 30.0;  // link: clash score of lanes at distance 3 (half at distance 2)
  double sound_energy_clash = 20.0;  // link: clash score of a full energy jump
  double sound_vocal_clash = 10.0;  // link: clash score of a full vocal-amount difference
  double rule7_bonus = 4.0;  // link: bonus of the rule-7 lift
  double sound_same_bonus = 3.0;  // link: bonus of a sound distance below the same threshold
  double sound_close_bonus = 10.0;  // link: bonus of a close sound
  double sound_ok_bonus = 4.0;  // link: bonus of an acceptable sound
  double sound_far_penalty = -25.0;  // link: score of a distant sound
  double near_duplicate_penalty = -6.0;  // link: score of a near duplicate
  double lane_same_bonus = 6.0;  // link: score of the same lane
  double lane_near_bonus = 3.0;  // link: score of lane distance 1
  double lane_step_penalty = -12.0;  // link: score of lane distance 2
  double lane_change_penalty = -20.0;  // link: score of lane distance 3
  std::uint32_t lane_run_min = 3;  // link: shortest lane run that earns the run bonus
  std::uint32_t lane_run_max = 6;  // link: longest lane run that earns the run bonus
  double lane_run_bonus = 2.0;  // link: lane run bonus
  std::uint32_t lane_run_limit = 8;  // link: lane run length after which each track costs
  double lane_run_penalty = -3.0;  // link: score per track beyond the lane run limit
  double lane_secondary_penalty = -8.0;  // link: score of exceeding the secondary-lane share
  double lane_avoid_penalty = -8.0;  // link: score of the avoided lane
  double vocal_over_penalty = -6.0;  // link: score per 0.1 of vocal weight above the target
  double lead_after_lead_penalty = -8.0;  // link: score of two lead vocals in a row
  double instrumental_break_bonus = 4.0;  // link: bonus of an instrumental after two vocal tracks
  double role_fit_weight = 12.0;  // link: weight of the role fit of the moment
  double opener_fit_weight = 20.0;  // opener: weight of opener fit
  double hook_weight = 10.0;  // link: weight of hook strength after the hook gap
  double hook_after_hook_penalty = -6.0;  // link: score of two hooks in a row
  double hook_spacing_bonus = 8.0;  // link: bonus of a hook after the arc point spacing
  double hook_quota_bonus = 6.0;  // link: bonus of a hook lane below the quota
  double hook_quota_share = 0.5;  // link: share of hook lanes in the last six tracks below which the bonus applies
  std::uint32_t hook_gap_default = 3;  // link: tracks between hooks when the arc point gives none
  std::array<double, 5> familiarity_weights{4.0, 8.0, 3.0, 7.0, 8.0};  // score tables: familiarity weights
  double loved_bonus = 6.0;  // score tables: bonus of a loved track
  double rating_score_5 = 5.0;  // score tables: score of rating 5
  double rating_score_4 = 3.0;  // score tables: score of rating 4
  double loved_rating_cap = 9.0;  // score tables: cap of loved bonus plus rating score
  double rating_score_2 = -3.0;  // score tables: score of rating 2
  double rating_score_1 = -5.0;  // score tables: score of rating 1
  double proven_bonus = 4.0;  // score tables: bonus of a proven track
  double played_day_penalty = -15.0;  // score tables and opener: played within a day
  double played_days_penalty = -6.0;  // score tables: played within four days
  double followed_weight = 6.0;  // link: bonus of a pair played before at the cap
  std::uint32_t followed_cap = 3;  // score tables and link: cap of the played-pair count
  double pair_lab_centre = 60.0;  // link: pair-lab score that gives 0
  double pair_lab_scale = 2.5;  // link: pair-lab points per score point
  double pair_lab_floor = -24.0;  // link: lowest pair-lab term
  double pair_lab_ceiling = 16.0;  // link: highest pair-lab term
  double pair_fatigue_penalty = -8.0;  // link: score of a pair played in the recent nights
  double pair_fatigue_nights = 7.0;  // score tables: largest age of a recent pair
  double smooth_link_weight = 0.5;  // link: weight of the sketch smoothness
  double smooth_link_cap = 6.0;  // link: cap of the smoothness term
  double fx_only_penalty = -8.0;  // link: score of an effect exit that was not needed
  double fx_only_tempo_gap = 0.045;  // link: tempo gap up to which an effect exit is not needed
  double family_mix_bonus = 3.0;  // link: bonus of an underused transition length family
  double double_drop_bonus = 5.0;  // link: bonus of a double drop at a peak moment
  std::uint32_t double_drop_max = 2;  // link: double drops allowed within the window
  double double_drop_window_s = 5400.0;  // link: double drop window, seconds
  std::array<double, 9> family_shares{0.45, 0.3, 0.05, 0.35, 0.3, 0.2, 0.2, 0.3, 0.4};  // link: target share of short, medium and long links for pace fast, club and long blends
  double preview_forbidden_penalty = -60.0;  // link and opener: score of a preview that the policy forbids
  double preview_limited_penalty = -6.0;  // link: score of a preview under policy 2 without the party flag
  double preview_outside_lanes_penalty = -3.0;  // link: score of a preview outside the party hook lanes under policy 2 with the party flag
  double preview_share = 0.4;  // link: largest preview share under policy 2 without the party flag
  double preview_share_party = 0.45;  // link: largest preview share under policy 2 with the party flag
  double preview_share_penalty = -8.0;  // link: score of exceeding the preview share
  double preview_alternation_penalty = -4.0;  // link: score of too many preview changes
  std::uint32_t preview_alternation_max = 2;  // link: preview changes allowed among the recent tracks
  double preview_content_weight_min = 0.5;  // link: change weight from which preview content matters
  double preview_content_penalty = -6.0;  // link: score of a preview without both content flags
  double preview_content_unknown_penalty = -2.0;  // link: score of a preview with an unknown content flag
  double reserved_early_penalty = -6.0;  // link: score of a reserved track before its time
  double closer_early_penalty = -20.0;  // link: score of the reserved closer before the last slot
  double discovery_bonus = 3.0;  // link: bonus of a discovery below the share
  double discovery_penalty = -6.0;  // link: score of a discovery above the share
  double discovery_after_known_bonus = 2.0;  // link: bonus of a discovery after a loved or proven track
  std::array<double, 2> discovery_shares{0.15, 0.05};  // score tables: discovery share without and with the party flag
  double signature_bonus = 8.0;  // link: bonus of a signature track far from the last one
  double signature_far_s = 3000.0;  // link: seconds after which a signature earns the bonus
  double signature_near_penalty = -10.0;  // link: score of a signature near the last one
  double signature_near_s = 1200.0;  // link: seconds within which a signature costs
  double alternation_penalty = -12.0;  // link: score of an alternating signature pattern
  double family_callback_bonus = 4.0;  // link: bonus of a song-family callback
  double family_callback_age_s = 3600.0;  // link and path state: age of an earlier family play that makes a callback
  double family_callback_spacing_s = 7200.0;  // link: seconds between callbacks
  double clean_duplicate_penalty = -2.0;  // link: score of a clean version whose song also has a bit-7 version
  double clean_bonus = 2.0;  // link: bonus of a clean version when the lane policy asks for family-safe music
  double unknown_identity_penalty = -8.0;  // link: score of a track without song identity
  double jitter_base = 1.5;  // link: jitter amplitude
  double jitter_surprise = 4.0;  // link: extra jitter amplitude per unit of surprise
  double opener_energy_weight = 14.0;  // opener: energy fit weight
  double opener_tempo_per_bpm = -2.0;  // opener: score per BPM from the arc tempo
  double opener_tempo_cap_bpm = 6.0;  // opener: BPM cap of that distance
  double opener_familiarity_weight = 4.0;  // opener: familiarity weight without the party flag
  double opener_familiarity_party = 12.0;  // opener: familiarity weight with the party flag
  double opener_loved_bonus = 8.0;  // opener: bonus of a loved track with the party flag
  double opener_preview_penalty = -10.0;  // opener: score of a preview (with the party flag only outside the hook lanes)
  double opener_now_playing_penalty = -16.0;  // opener: score of the track that is playing now
  double opener_recent_penalty = -10.0;  // opener: score of a track among the five most recent
  double opener_jitter = 4.0;  // opener: jitter amplitude
  float outro_tonal_min = 0.5f;  // link: tonal exposure threshold
  float melody_min = 0.4f;  // link: melodic exposure threshold
  float sound_same_max = 0.13f;  // link: largest sound distance of the same sound
  float sound_close_max = 0.25f;  // link: largest sound distance of a close sound
  float sound_ok_max = 0.32f;  // link: largest acceptable sound distance
  float vocal_confidence_min = 0.5f;  // link: vocal confidence needed for vocal terms
  float hook_min = 0.5f;  // link: hook strength that counts as a hook
  std::uint32_t lane_jump_distance = 3;  // lane gate and path state: lane distance that counts as a jump
  float energy_rise_allowance = 0.15f;  // energy gate: rise allowed
  float energy_drop_allowance = 0.25f;  // energy gate: drop allowed
  float energy_rise_allowance_up = 0.22f;  // energy gate: rise allowed when the arc rises or at moments 7, 9, 12
  float energy_drop_allowance_down = 0.3f;  // energy gate: drop allowed when the arc falls or past moment 13
  float arc_direction_min = 0.04f;  // energy gate: arc energy change that counts as rising or falling
  float gate_confidence_min = 0.5f;  // energy gates: confidence from which a violation refuses
  float energy_jump_penalty = 40.0f;  // energy gate: penalty factor of a jump
  float high_energy_min = 0.8f;  // energy gate and path state: energy that counts as high
  float peak_fit_min = 0.5f;  // energy gate and path state: peak fit that counts as a peak
  float hook_strength_min = 0.5f;  // path state: hook strength that counts as a hook
  float fatigue_penalty = 20.0f;  // energy gate: penalty per fatigue count
  float relaxed_gate_penalty = 30.0f;  // cheap gates: penalty of a relaxed refusal
  float sound_distance_max = 0.4f;  // sound gate: largest sound distance
  float sound_distance_max_short = 0.32f;  // sound gate: largest sound distance when the sketch allows no blend
  float proxy_lane_weight = 0.1f;  // sound proxy: weight of the lane distance
  float proxy_energy_weight = 0.5f;  // sound proxy: weight of the energy difference
  float pair_lab_min = 40.0f;  // pair gate: lowest pair-lab score without a blend
};

}  // namespace kavrel::engine::set_plan
