// Transport commands on the read head: loops, cue holds, jumps, rolls, slip, reverse, brake and
// their settings, and the per-frame duties of a playing head (a due quantised command, the armed
// region and the end guard).
#include <algorithm>
#include <cmath>

#include "decks/source_reader.h"

namespace kavrel::engine {

namespace {

// The track's own beat grid; beat values of commands need it.
struct Grid {
  bool valid = false;
  double first_s = 0;
  double beat_s = 0.5;
};

Grid grid_of(const TrackAudioBuffer& t) {
  if (!(t.bpm > 0) || !std::isfinite(t.bpm) || !std::isfinite(t.first_beat)) return {};
  return {true, t.first_beat, 60.0 / t.bpm};
}

float beats_of(const Grid& g, double seconds) { return g.valid ? static_cast<float>(seconds / g.beat_s) : 0.0f; }

// min(max(v, lo), hi): never undefined when lo > hi.
double clampv(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// `p` wrapped into [start, end).
double fold(double p, double start, double end) {
  // Both bounds share one unit, frames or seconds. An empty, reversed or NaN range gives `start`,
  // which also avoids a fmod by zero.
  const double len = end - start;
  if (!(len > 0)) return start;
  // fmod keeps the sign of its dividend, so a point before the range needs one more length: p = 3
  // in [4, 8) gives -1, then 3, then 7.
  double r = std::fmod(p - start, len);
  if (r < 0) r += len;
  return start + r;
}

}  // namespace

void ReadState::execute(const TransportCommand& c, double& pos, const TrackAudioBuffer* track, bool playing,
                        std::optional<double> at, double rate) {
  // Settings need no track.
  switch (c.code) {
    case 12:
      // The pending command was timed against the old quantise value, so it is dropped.
      quantize_beats = c.a;
      pending = {};
      return;
    case 13:
      if (c.flag) {
        slip_enabled = true;
        // With a hold already down, slip starts counting from here, as if it had been on when the
        // hold began.
        if (holds != 0 && !slip_running) {
          slip_running = true;
          slip_position = pos;
        }
      } else {
        slip_enabled = false;
        // A held roll needs the slip position for its release, so slip goes on running until then.
        // Otherwise the flag is cleared before move_to, which then also sets slip_position to the
        // new playhead.
        if (slip_running && (holds & kHoldRoll) == 0) {
          slip_running = false;
          move_to(pos, playing, slip_position, rate);
        }
      }
      return;
    case 16:
      brake_seconds = c.a;
      spin_up_seconds = c.b;
      return;
    case 17:
      end_guard = c.flag != 0;
      if (!end_guard) end_guard_disarmed = false;
      return;
    default: break;
  }
  if (track == nullptr) return;

  // The floor of 8000 keeps the divisions by `tr` below away from zero.
  const double tr = std::max(track->sample_rate, 8000.0);
  const double dur = track->duration;
  const Grid g = grid_of(*track);
  // `at` and `pos` are in frames, while loop bounds and command values are in seconds. A quantised
  // command counts from its target, not from where the playhead happened to be when it ran.
  const double ref_s = (at ? *at : pos) / tr;
  const auto move = [&](double seconds) { move_to(pos, playing, seconds * tr, rate); };
  // A playhead left past the end of a changed loop goes back into it.
  const auto keep_inside_loop = [&] {
    if (loop.active && pos >= loop.end_s * tr) move_to(pos, playing, fold(pos, loop.start_s * tr, loop.end_s * tr), rate);
  };
  const auto beat_loop = [&](double beats) {
    if (!g.valid) return false;
    // At 120 bpm a beat is 0.5 s, so four beats from 10 s loop 10 to 12 s. A loop that would run
    // past the track's end is refused by install_loop and nothing changes.
    const double start = clampv(ref_s, 0.0, dur);
    if (!install_loop({true, start, start + beats * g.beat_s, static_cast<float>(beats), 0.0f}, pos, dur)) return false;
    keep_inside_loop();
    return true;
  };
  // Loop, roll and cue hold end; slip stops without returning when no other hold remains.
  const auto end_loop_holds = [&] {
    loop.active = false;
    roll_stash = {};
    cue_stash = {};
    holds = static_cast<std::uint8_t>(holds & ~(kHoldLoop | kHoldRoll | kHoldCue));
    if (holds == 0) slip_running = false;
  };

  switch (c.code) {
    case 0: loop_in = clampv(ref_s, 0.0, dur); break;
    case 1:
      // An out point without an in point, or at or before it, is ignored.
      if (loop_in && *loop_in < ref_s) {
        const double end = std::min(ref_s, dur);
        // The playhead stands on the new loop's end: it goes round to the start at once.
        if (install_loop({true, *loop_in, end, beats_of(g, end - *loop_in), 0.0f}, pos, dur)) keep_inside_loop();
      }
      break;
    case 2: beat_loop(c.a); break;
    case 3:
      // With no loop running the value scales a four-beat loop, so 0.5 starts one of two beats.
      // With a loop it scales the present length, and the start stays put.
      if (!loop.active) {
        beat_loop(4.0 * c.a);
        break;
      }
      {
        LoopRegion l = loop;
        if (g.valid && l.beats > 0) {
          l.beats = static_cast<float>(clampv(l.beats * c.a, 1.0 / 32.0, 32.0));
          l.end_s = l.start_s + l.beats * g.beat_s;
        } else {
          l.end_s = l.start_s + (l.end_s - l.start_s) * c.a;
        }
        // The work is done on a copy, so a result past the track's end, or NaN, leaves the running
        // loop untouched.
        if (!(l.end_s <= dur)) break;
        loop = l;
        saved_loop = l;
        keep_inside_loop();
      }
      break;
    case 4:
      if (loop.active && g.valid) {
        // The shift is cut so that the loop keeps its length inside the track: 2 to 4 s in a 5 s
        // track can move on by 1 s at most. The playhead moves by the same amount and so keeps its
        // phase in the loop.
        const double shift = clampv(c.a * g.beat_s, -loop.start_s, dur - loop.end_s);
        loop.start_s += shift;
        loop.end_s += shift;
        saved_loop = loop;
        move(pos / tr + shift);
      }
      break;
    case 5:
      loop.active = false;
      // The stashes go first, so that a later roll or cue release has no loop to bring back.
      roll_stash = {};
      cue_stash = {};
      pending = {};
      end_guard_installed = false;
      // Without this, before_frame would put the end guard's loop back on the next frame when the
      // playhead is in the last four beats.
      end_guard_disarmed = true;
      // Whichever release leaves no hold at all takes the playhead to the slip position, if slip
      // runs.
      hold(kHoldLoop, false, pos, playing, rate);
      hold(kHoldRoll, false, pos, playing, rate);
      break;
    case 6:
      if (saved_loop.start_s >= 0 && saved_loop.start_s < saved_loop.end_s && saved_loop.end_s <= dur) {
        const LoopRegion l = saved_loop;
        // Installing comes before moving: install_loop may start slip at the old playhead, and
        // after the move it would start inside the loop instead.
        if (install_loop(l, pos, dur)) move(l.start_s);
      }
      break;
    case 7:
      if (c.b <= dur && install_loop({true, c.a, c.b, beats_of(g, c.b - c.a), 0.0f}, pos, dur)) move(c.a);
      break;
    case 8:
      if (c.flag) {
        if (!g.valid) break;
        const double start = clampv(ref_s, 0.0, dur);
        const double end = start + c.a * g.beat_s;
        if (!(end <= dur)) break;
        const LoopRegion stash = loop;
        const LoopRegion saved = saved_loop;
        // The bit is tested before hold() sets it. A second press during a roll keeps the first
        // stash, so the release returns to the loop from before the roll and not to the previous
        // roll.
        if ((holds & kHoldRoll) == 0) roll_stash = stash;
        // This starts slip even when the slip setting is off; install_loop would start it only
        // when the setting is on.
        hold(kHoldRoll, true, pos, playing, rate);
        install_loop({true, start, end, static_cast<float>(c.a), 0.0f}, pos, dur);
        saved_loop = saved;  // reloop still brings back the loop the user set
        keep_inside_loop();
      } else if ((holds & kHoldRoll) != 0) {
        if (roll_stash.active) {
          // The stashed loop comes back; the playhead goes on at the phase it would have had.
          loop = roll_stash;
          roll_stash = {};
          // The bits are swapped directly, because hold() could see no hold left and send the
          // playhead to the slip position. With a loop of 4 to 8 s and slip at 9 s, the playhead
          // resumes at 5 s.
          holds = static_cast<std::uint8_t>((holds & ~kHoldRoll) | kHoldLoop);
          const double next = fold(slip_position, loop.start_s * tr, loop.end_s * tr);
          if (!slip_enabled) slip_running = false;
          move_to(pos, playing, next, rate);
        } else {
          loop.active = false;
          roll_stash = {};
          // No loop to return to: both bits go, and if no other hold remains the playhead lands on
          // the slip position.
          hold(kHoldLoop, false, pos, playing, rate);
          hold(kHoldRoll, false, pos, playing, rate);
        }
      }
      break;
    case 9: {
      const double target = clampv(c.a, 0.0, dur);
      if (c.flag && (slip_enabled || slip_running)) {
        cue_press_position = ref_s * tr;
        hold(kHoldCue, true, pos, playing, rate);
        // Read after hold(), which may just have set slip_position to the playhead. The release
        // measures the time passed from this value.
        cue_press_slip = slip_position;
        if (loop.active) {
          cue_stash = loop;
          loop.active = false;
          holds = static_cast<std::uint8_t>(holds & ~kHoldLoop);
        }
      } else {
        end_loop_holds();
      }
      move(target);
      break;
    }
    case 10:
      if ((holds & kHoldCue) == 0) break;
      if (cue_stash.active) {
        // The loop of before the press comes back at the phase reached since the press.
        loop = cue_stash;
        // The loop's hold bit takes the place of the cue's, so slip keeps running under the
        // restored loop.
        cue_stash = {};
        holds = static_cast<std::uint8_t>((holds & ~kHoldCue) | kHoldLoop);
        const double next = fold(cue_press_position + (slip_position - cue_press_slip), loop.start_s * tr,
                                 loop.end_s * tr);
        move_to(pos, playing, next, rate);
      } else {
        hold(kHoldCue, false, pos, playing, rate);
      }
      break;
    case 11:
      if (g.valid) {
        const double dest = clampv(ref_s + c.a * g.beat_s, 0.0, dur);
        // The end counts as outside. A jump that stays inside keeps the loop; one that leaves it
        // ends the loop first, so that move_to can bring slip_position along when slip has
        // stopped.
        if (loop.active && (dest < loop.start_s || dest >= loop.end_s)) end_loop_holds();
        move(dest);
      }
      break;
    case 14: hold(kHoldReverse, c.flag != 0, pos, playing, rate); break;
    case 15:
      if (c.flag) {
        // A repeated press must not start the brake curve again.
        if ((holds & kHoldBrake) != 0) break;
        if (playing) jump(pos, rate);
        hold(kHoldBrake, true, pos, playing, rate);
      } else if ((holds & kHoldBrake) != 0 || brake) {
        // The release comes before the spin-up, so the platter starts from the slip position if
        // the playhead returns there.
        hold(kHoldBrake, false, pos, playing, rate);
        brake = false;
        start_spin_up();
      }
      break;
    case 18:
      if (!loop.active) break;
      if (c.flag) {
        // The loop keeps at least 0.03 s: moving the end of 2 to 2.05 s by -0.04 stops at 2.03 s.
        loop.end_s = clampv(loop.end_s + c.a, loop.start_s + 0.03, dur);
      } else {
        loop.start_s = clampv(loop.start_s + c.a, 0.0, loop.end_s - 0.03);
      }
      loop.beats = g.valid ? static_cast<float>(std::max((loop.end_s - loop.start_s) / g.beat_s, 1.0 / 32.0)) : 0.0f;
      saved_loop = loop;
      if (pos >= loop.end_s * tr) move(loop.start_s);
      break;
    case 19:
      // Two zeros disarm the region. Otherwise it waits, not yet entered, for before_frame to
      // install it once the playhead is inside.
      if (c.a == 0.0 && c.b == 0.0) {
        armed = {};
      } else {
        const float beats = g.valid ? static_cast<float>(std::max((c.b - c.a) / g.beat_s, 1.0 / 8.0)) : 4.0f;
        armed = {true, c.a, c.b, beats, false};
      }
      break;
    default: break;
  }
}

bool ReadState::before_frame(double& pos, const TrackAudioBuffer& track, double length, double rate) {
  bool cue_jump = false;
  // The small tolerance takes up rounding in the distance. The command is copied and cleared
  // before it runs, so it fires once.
  if (pending.active() && pending.distance <= 1e-7) {
    const PendingCommand due = pending;
    pending = {};
    execute(due.command, pos, &track, true, due.target, rate);
    cue_jump = due.command.code == 9;
  }
  const double tr = std::max(track.sample_rate, 8000.0);
  if (armed.set) {
    if (pos < armed.start_s * tr || pos > armed.end_s * tr) {
      armed.entered = false;  // leaving re-arms it
    } else if (!armed.entered && !loop.active) {
      // Marked even if the install fails. A loop the user ends inside the region therefore does
      // not come back until the playhead has left and returned.
      armed.entered = true;
      install_loop({true, armed.start_s, armed.end_s, armed.beats, 0.0f}, pos, track.duration);
    }
  }
  const Grid g = grid_of(track);
  if (end_guard && g.valid) {
    // The last four whole beats of the track.
    const double last = g.first_s + (std::floor((track.duration - g.first_s) / g.beat_s) - 4.0) * g.beat_s;
    // A disarmed guard arms again once the playhead is outside the last four beats. With 120 bpm,
    // a first beat at 0.25 s and 60 s of track, those beats run from 57.75 to 59.75 s.
    // install_loop clears end_guard_installed, so it is set only after a successful install.
    if (end_guard_disarmed && (pos < last * tr || pos >= length)) end_guard_disarmed = false;
    if (!end_guard_disarmed && !loop.active && !other_deck_audible && pos >= last * tr && pos < length &&
        install_loop({true, last, last + 4.0 * g.beat_s, 4.0f, 0.0f}, pos, track.duration))
      end_guard_installed = true;
  }
  return cue_jump;
}

}  // namespace kavrel::engine
