/* Linked in front of the bindings tests' stand-in engine: logs every mixer, transport and deck
 * performance call as "name(args)" on its own line, answers with a status the test chooses and
 * serves per-deck reader values. It also applies the crossfader and channel fader calls it
 * accepts at once, as an engine that has rendered a block since, and reports them as the engine's
 * room mix (the engine's own crossfader law, mixer_room_law.cc; linear faders, no fusion or
 * flip). Control functions start with kmix_. */
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Default visibility keeps these symbols exported even when the library is built with hidden
   visibility; static helpers such as room_reset stay private to it. */
#define EXPORT __attribute__((visibility("default")))

/* Log text, closed by a zero byte. g_log_len is the offset of that byte, so the next call writes
   its line over it. */
static char g_log[65536];
static size_t g_log_len;
static int32_t g_status;
/* Holds one name at a time: a second kmix_fail replaces the first. While it is empty, no logged
   call matches it and g_status answers. */
static char g_fail_name[64];
static int32_t g_fail_status;
/* Values the three per-deck reader calls return. The initial values here equal those kmix_reset
   writes, so a test gets the same start with or without a reset; change both together. */
static double g_shadow[4] = {-1, -1, -1, -1};
static double g_elapsed[4] = {-1, -1, -1, -1};
static uint64_t g_fired[4];

/* The engine's 104-byte room mix record (kavrel/engine.h). */
typedef struct {
  /* The first three gains are worked out in poll_room_mix and stay 0 in g_room; only channel_fader
     and assign are kept as state. One record takes 4 * 4 + 4 = 20 bytes. */
  float master_gain, fader_gain, crossfader_gain, channel_fader;
  uint8_t assign, fader_curve, reserved[2];
} RoomDeck;
/* Field order and widths are the layout that readers of the raw bytes depend on: 8 for the
   sequence, 12 for three floats, 4 single bytes, then 4 * 20 for the decks, which makes 104 with
   no padding. */
typedef struct {
  uint64_t sequence;
  float crossfader, contour, cut_in;
  uint8_t reverse, fusion, curve, reserved;
  RoomDeck decks[4];
} RoomMix;
_Static_assert(sizeof(RoomMix) == 104, "the engine's room mix record");
/* The same start as room_reset builds: crossfader at the middle, channel faders open, decks 0 and
   2 assigned to side 0, decks 1 and 3 to side 2. Keep the two in step. */
static RoomMix g_room = {1, 0.5f, 0, 0, 0, 0, 0, 0,
                         {{0, 0, 0, 1, 0, 0, {0, 0}}, {0, 0, 0, 1, 2, 0, {0, 0}}, {0, 0, 0, 1, 0, 0, {0, 0}},
                          {0, 0, 0, 1, 2, 0, {0, 0}}}};

/* Defined in C++ with C linkage, because the gain law is a C++ header. Side 1 answers 1 wherever
   the crossfader stands, side 2 takes the second gain of the law, and other values take the first. */
float mixroom_side_gain(float x, float contour, float cut_in, uint8_t side);

/* Clears the whole record first, so contour, cut-in, reverse and the computed gains are 0, then
   sets the few fields whose start is not 0. */
static void room_reset(void) {
  memset(&g_room, 0, sizeof g_room);
  g_room.sequence = 1;
  g_room.crossfader = 0.5f;
  for (int d = 0; d < 4; ++d) {
    g_room.decks[d].channel_fader = 1.0f;
    g_room.decks[d].assign = (d % 2) ? 2 : 0;
  }
}
static float clamp01(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }
/* Reverse mirrors the position before the law sees it, so 0.25 is looked up as 0.75. Everything
   comes from the mix passed in, not from g_room, which lets callers ask about a snapshot. */
static float room_side_gain(const RoomMix* m, uint8_t deck, float position) {
  const float x = m->reverse ? 1.0f - position : position;
  return mixroom_side_gain(x, m->contour, m->cut_in, m->decks[deck & 3].assign);
}

/* The attribute makes the compiler check each format against its arguments, including those that
   arrive through LOG and APPLY. */
static int32_t logged(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* The line is written before the status is chosen, so a call the test makes fail still appears in
   the log. Arguments longer than 255 characters are cut. */
static int32_t logged(const char* name, const char* fmt, ...) {
  char args[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(args, sizeof args, fmt, ap);
  va_end(ap);
  const int n = snprintf(g_log + g_log_len, sizeof g_log - g_log_len, "%s(%s)\n", name, args);
  /* snprintf returns the length the line needed, not what it wrote. The offset moves only when the
     whole line fitted; otherwise it stays and the next call writes over the cut text. It therefore
     remains below the buffer size, and the room left never reaches 0. */
  if (n > 0 && g_log_len + (size_t)n < sizeof g_log) g_log_len += (size_t)n;
  return strcmp(name, g_fail_name) == 0 ? g_fail_status : g_status;
}

/* Returns the live buffer, not a copy: later calls append to it and a clear empties it, so copy
   the text to compare it afterwards. */
EXPORT const char* kmix_log(void) { return g_log; }
/* Empties only the log. Chosen statuses, reader values and the room mix stay, so a test can set up
   state first and then log just the calls it is about. */
EXPORT void kmix_clear_log(void) {
  g_log_len = 0;
  g_log[0] = 0;
}
/* Returns the stub's state to its start between tests. g_fail_status may keep its old value, since
   the empty name means it is not used. */
EXPORT void kmix_reset(void) {
  g_log_len = 0;
  g_log[0] = 0;
  g_status = 0;
  g_fail_name[0] = 0;
  for (int i = 0; i < 4; ++i) {
    g_shadow[i] = -1;
    g_elapsed[i] = -1;
    g_fired[i] = 0;
  }
  room_reset();
}
/* The mix moves without a call of the app, as a DJ controller's moves reach the engine through the
 * hardware bridge. */
EXPORT void kmix_move_crossfader(float position) { g_room.crossfader = clamp01(position); }
/* Changes g_room directly, with no log line and whatever status is set, so the next poll_room_mix
   shows a move that no logged call explains. The mask keeps the index within the four decks. */
EXPORT void kmix_move_channel_fader(uint8_t deck, float level) { g_room.decks[deck & 3].channel_fader = clamp01(level); }
/* Every logged call answers `status`, except calls of `name`, which answer `name_status`. */
EXPORT void kmix_set_status(int32_t status) { g_status = status; }
/* Takes the name as it appears in the log, such as "set_trim", without the kavrel_engine_ prefix.
   The text is copied, so the caller's string need not outlive the call. */
EXPORT void kmix_fail(const char* name, int32_t status) {
  snprintf(g_fail_name, sizeof g_fail_name, "%s", name);
  g_fail_status = status;
}
/* Sets all three readers of a deck at once; pass -1, -1 and 0 to restore the values after a reset. */
EXPORT void kmix_set_readers(uint8_t deck, double shadow, double elapsed, uint64_t fired) {
  g_shadow[deck & 3] = shadow;
  g_elapsed[deck & 3] = elapsed;
  g_fired[deck & 3] = fired;
}

/* E(set_trim) becomes kavrel_engine_set_trim, while LOG turns the bare name into text. The symbol
   name and the logged name are spelled separately in each function and must agree, or kmix_fail
   and log checks miss the call. */
#define E(name) kavrel_engine_##name
#define LOG(name, fmt, ...) return logged(#name, fmt, __VA_ARGS__)

/* ---- mixer setters ---- */
/* Applies `then` when the logged call answers 0. */
#define APPLY(call, then)    \
  do {                       \
    const int32_t s_ = call; \
    if (s_ == 0) then;       \
    return s_;               \
  } while (0)
/* The log shows the value as passed and the mix stores it clamped: 1.5 is logged as 1.5 and stored
   as 1. With a nonzero status the call is logged but the mix does not move. */
EXPORT int32_t E(set_crossfader)(void* e, float p) {
  (void)e;
  APPLY(logged("set_crossfader", "%g", p), g_room.crossfader = clamp01(p));
}
EXPORT int32_t E(set_crossfader_curve)(void* e, uint8_t c) {
  (void)e;
  /* The engine's presets: contour and cut-in together. */
  static const float contour[3] = {0.0f, 0.5f, 1.0f}, cut_in[3] = {0.0f, 0.0f, 0.04f};
  /* The braces form one macro argument, so a comma in here outside parentheses would split it. The
     table index is capped at 2 while curve keeps the number passed: curve 2 gives contour 1 and
     cut-in 0.04. */
  APPLY(logged("set_crossfader_curve", "%u", c), {
    g_room.curve = c;
    g_room.contour = contour[c > 2 ? 2 : c];
    g_room.cut_in = cut_in[c > 2 ? 2 : c];
  });
}
EXPORT int32_t E(set_filter)(void* e, uint8_t d, float v) { (void)e; LOG(set_filter, "%u,%g", d, v); }
EXPORT int32_t E(set_eq)(void* e, uint8_t d, float h, float m, float l) { (void)e; LOG(set_eq, "%u,%g,%g,%g", d, h, m, l); }
EXPORT int32_t E(set_eq_mode)(void* e, uint8_t d, uint8_t m) { (void)e; LOG(set_eq_mode, "%u,%u", d, m); }
/* A bool reaches the log as 0 or 1, so switching deck 0 on reads set_headphone_pfl(0,1). */
EXPORT int32_t E(set_headphone_pfl)(void* e, uint8_t d, bool on) { (void)e; LOG(set_headphone_pfl, "%u,%d", d, on); }
EXPORT int32_t E(set_crossfader_fusion)(void* e, uint8_t m) { (void)e; LOG(set_crossfader_fusion, "%u", m); }
EXPORT int32_t E(set_talkover)(void* e, bool on, float depth) { (void)e; LOG(set_talkover, "%d,%g", on, depth); }
EXPORT int32_t E(set_club_maximizer)(void* e, bool on, float drive, float mix) {
  (void)e;
  LOG(set_club_maximizer, "%d,%g,%g", on, drive, mix);
}

/* ---- the strict mixer family ---- */
EXPORT int32_t E(set_trim)(void* e, uint8_t d, float g) { (void)e; LOG(set_trim, "%u,%g", d, g); }
EXPORT int32_t E(set_channel_fader)(void* e, uint8_t d, float g) {
  (void)e;
  /* The deck is logged as passed and masked only for the array index. */
  APPLY(logged("set_channel_fader", "%u,%g", d, g), g_room.decks[d & 3].channel_fader = clamp01(g));
}
EXPORT int32_t E(set_fader_curve)(void* e, uint8_t d, uint8_t c) { (void)e; LOG(set_fader_curve, "%u,%u", d, c); }
EXPORT int32_t E(set_auto_gain_target)(void* e, uint8_t d, uint8_t t) { (void)e; LOG(set_auto_gain_target, "%u,%u", d, t); }
EXPORT int32_t E(set_crossfader_assign)(void* e, uint8_t d, uint8_t s) {
  (void)e;
  /* Values above 2 are stored as 0, one of the three sides the gain law distinguishes; the log
     still shows the number passed. */
  APPLY(logged("set_crossfader_assign", "%u,%u", d, s), g_room.decks[d & 3].assign = s > 2 ? 0 : s);
}
EXPORT int32_t E(set_crossfader_reverse)(void* e, uint8_t on) {
  (void)e;
  APPLY(logged("set_crossfader_reverse", "%u", on), g_room.reverse = on ? 1 : 0);
}
EXPORT int32_t E(clear_clip)(void* e, uint8_t d) { (void)e; LOG(clear_clip, "%u", d); }
EXPORT int32_t E(set_crossfader_contour)(void* e, float c) {
  (void)e;
  APPLY(logged("set_crossfader_contour", "%g", c), g_room.contour = clamp01(c));
}
EXPORT int32_t E(set_crossfader_cut_in)(void* e, float c) {
  (void)e;
  /* Cut-in is held between 0 and 0.1, a narrower range than the 0 to 1 of the contour. */
  APPLY(logged("set_crossfader_cut_in", "%g", c), g_room.cut_in = c < 0 ? 0.0f : c > 0.1f ? 0.1f : c);
}

/* ---- the room mix (not logged: the app reads it whenever it asks which deck is heard) ---- */
EXPORT int32_t E(poll_room_mix)(void* e, void* out) {
  (void)e;
  /* Works on a copy, so the computed gains do not flow back into g_room. The sequence stays at 1
     however often the mix changes. */
  RoomMix m = g_room;
  for (uint8_t d = 0; d < 4; ++d) {
    RoomDeck* k = &m.decks[d];
    k->fader_gain = k->channel_fader;
    k->crossfader_gain = room_side_gain(&m, d, m.crossfader);
    /* With the channel fader at 0.5 on a deck assigned to side 1, the crossfader gain is 1 and the
       master gain is 0.5. */
    k->master_gain = k->fader_gain * k->crossfader_gain;
  }
  /* Copying bytes puts no alignment demand on the caller's buffer, which must have room for all
     104 bytes. */
  memcpy(out, &m, sizeof m);
  return 0;
}
EXPORT float E(room_mix_side_gain)(const void* mix, uint8_t deck, float position) {
  /* Comparing the position with itself is true only for NaN, which clamp01 would let through. A
     deck above 3 is refused here instead of being masked. */
  if (mix == NULL || deck > 3 || position != position) return -1.0f;
  RoomMix m;
  memcpy(&m, mix, sizeof m);
  return room_side_gain(&m, deck, clamp01(position));
}
EXPORT int32_t E(set_cue_mix)(void* e, float m) { (void)e; LOG(set_cue_mix, "%g", m); }
EXPORT int32_t E(set_headphone_gain)(void* e, float g) { (void)e; LOG(set_headphone_gain, "%g", g); }
EXPORT int32_t E(set_master_gain)(void* e, float g) { (void)e; LOG(set_master_gain, "%g", g); }
EXPORT int32_t E(set_booth_gain)(void* e, float g) { (void)e; LOG(set_booth_gain, "%g", g); }
EXPORT int32_t E(set_limiter_ceiling)(void* e, float c) { (void)e; LOG(set_limiter_ceiling, "%g", c); }
EXPORT int32_t E(set_split_cue)(void* e, uint8_t on) { (void)e; LOG(set_split_cue, "%u", on); }
EXPORT int32_t E(set_sampler_cue)(void* e, uint8_t on) { (void)e; LOG(set_sampler_cue, "%u", on); }
EXPORT int32_t E(set_master_mono)(void* e, uint8_t on) { (void)e; LOG(set_master_mono, "%u", on); }
EXPORT int32_t E(set_booth_mono)(void* e, uint8_t on) { (void)e; LOG(set_booth_mono, "%u", on); }
/* The arguments run l, m, h, while set_eq takes h, m, l. Each log line keeps the order of its own
   call, so expected texts differ between the two. */
EXPORT int32_t E(set_booth_eq)(void* e, float l, float m, float h) { (void)e; LOG(set_booth_eq, "%g,%g,%g", l, m, h); }
EXPORT int32_t E(play_test_tone)(void* e, uint8_t c, uint8_t s) { (void)e; LOG(play_test_tone, "%u,%u", c, s); }
/* LOG needs at least one argument after the format, so an empty string stands in and the line
   reads stop_test_tone(). */
EXPORT int32_t E(stop_test_tone)(void* e) { (void)e; LOG(stop_test_tone, "%s", ""); }

/* ---- transport ---- */
EXPORT int32_t E(transport)(void* e, uint8_t d, uint8_t op, double a, double b) {
  (void)e;
  LOG(transport, "%u,%u,%g,%g", d, op, a, b);
}
EXPORT int32_t E(copy_deck)(void* e, uint8_t from, uint8_t to) {
  (void)e;
  /* The engine refuses a copy onto the same deck. */
  const int32_t s = logged("copy_deck", "%u,%u", from, to);
  /* The refusal comes after logging and overrides the status the test chose, so copying deck 2
     onto itself logs copy_deck(2,2) and answers -2. */
  return from == to ? -2 : s;
}

/* ---- deck performance ---- */
EXPORT int32_t E(play_pause)(void* e, uint8_t d, bool play) { (void)e; LOG(play_pause, "%u,%d", d, play); }
EXPORT int32_t E(seek)(void* e, uint8_t d, double s) { (void)e; LOG(seek, "%u,%g", d, s); }
EXPORT int32_t E(cue)(void* e, uint8_t d, double s, bool held) { (void)e; LOG(cue, "%u,%g,%d", d, s, held); }
/* The mode is signed and printed with %d, so a negative one keeps its minus sign in the log. */
EXPORT int32_t E(sync)(void* e, uint8_t d, int8_t mode) { (void)e; LOG(sync, "%u,%d", d, mode); }
EXPORT int32_t E(set_sync_mode)(void* e, uint8_t d, uint8_t m) { (void)e; LOG(set_sync_mode, "%u,%u", d, m); }
EXPORT int32_t E(set_tempo)(void* e, uint8_t d, double r) { (void)e; LOG(set_tempo, "%u,%g", d, r); }
EXPORT int32_t E(set_pitch_cents)(void* e, uint8_t d, float c) { (void)e; LOG(set_pitch_cents, "%u,%g", d, c); }
EXPORT int32_t E(set_key_lock)(void* e, uint8_t d, bool on) { (void)e; LOG(set_key_lock, "%u,%d", d, on); }
EXPORT int32_t E(set_tempo_range)(void* e, uint8_t d, float p) { (void)e; LOG(set_tempo_range, "%u,%g", d, p); }
EXPORT int32_t E(set_stem_gain)(void* e, uint8_t d, uint8_t s, float g) { (void)e; LOG(set_stem_gain, "%u,%u,%g", d, s, g); }
EXPORT int32_t E(set_fx)(void* e, uint8_t d, uint8_t slot, uint8_t fx, float amount, bool on) {
  (void)e;
  LOG(set_fx, "%u,%u,%u,%g,%d", d, slot, fx, amount, on);
}
EXPORT int32_t E(set_fx_owned)(void* e, uint8_t d, uint8_t slot, uint8_t fx, float amount, bool on, uint8_t owner) {
  (void)e;
  LOG(set_fx_owned, "%u,%u,%u,%g,%d,%u", d, slot, fx, amount, on, owner);
}
EXPORT int32_t E(release_fx_owner)(void* e, uint8_t d, uint8_t slot, uint8_t owner) {
  (void)e;
  LOG(release_fx_owner, "%u,%u,%u", d, slot, owner);
}
EXPORT int32_t E(scratch_move)(void* e, uint8_t d, float v, bool touch) { (void)e; LOG(scratch_move, "%u,%g,%d", d, v, touch); }
EXPORT int32_t E(scratch_gesture)(void* e, uint8_t d, bool first, bool second, double value, double speed) {
  (void)e;
  LOG(scratch_gesture, "%u,%d,%d,%g,%g", d, first, second, value, speed);
}
EXPORT int32_t E(set_dvs_silent_cue)(void* e, uint8_t d, bool on) { (void)e; LOG(set_dvs_silent_cue, "%u,%d", d, on); }
EXPORT int32_t E(set_ai_layer_state)(void* e, uint8_t state, float gain, uint8_t d) {
  (void)e;
  LOG(set_ai_layer_state, "%u,%g,%u", state, gain, d);
}
EXPORT int32_t E(queue_pre_trigger)(void* e, uint8_t d, uint8_t action, uint8_t boundary, double beat, double value,
                                    uint8_t stem, bool flag) {
  (void)e;
  LOG(queue_pre_trigger, "%u,%u,%u,%g,%g,%u,%d", d, action, boundary, beat, value, stem, flag);
}
EXPORT int32_t E(clear_pre_triggers)(void* e, uint8_t d) { (void)e; LOG(clear_pre_triggers, "%u", d); }
EXPORT uint64_t E(deck_pre_trigger_fired_count)(void* e, uint8_t d) {
  (void)e;
  /* The status from logged is dropped because the return value is the reading itself.
     kmix_set_status and kmix_fail thus have no effect on the three reader calls; use
     kmix_set_readers. */
  logged("deck_pre_trigger_fired_count", "%u", d);
  return g_fired[d & 3];
}
EXPORT double E(deck_playback_elapsed_s)(void* e, uint8_t d) {
  (void)e;
  logged("deck_playback_elapsed_s", "%u", d);
  return g_elapsed[d & 3];
}
EXPORT double E(deck_shadow_playhead_s)(void* e, uint8_t d) {
  (void)e;
  logged("deck_shadow_playhead_s", "%u", d);
  return g_shadow[d & 3];
}
EXPORT int32_t E(trigger_sampler)(void* e, uint8_t pad, float level) { (void)e; LOG(trigger_sampler, "%u,%g", pad, level); }
EXPORT int32_t E(sampler_stop)(void* e, uint8_t pad) { (void)e; LOG(sampler_stop, "%u", pad); }
EXPORT int32_t E(sampler_set_loop)(void* e, uint8_t pad, bool loop) { (void)e; LOG(sampler_set_loop, "%u,%d", pad, loop); }
EXPORT int32_t E(sampler_set_config)(void* e, uint8_t pad, float level, uint8_t mode, bool loop) {
  (void)e;
  LOG(sampler_set_config, "%u,%g,%u,%d", pad, level, mode, loop);
}
EXPORT int32_t E(sampler_configure_slot)(void* e, uint8_t pad, bool loop, bool cue, float trim, float bpm) {
  (void)e;
  LOG(sampler_configure_slot, "%u,%d,%d,%g,%g", pad, loop, cue, trim, bpm);
}
/* The pad number and path share the 255 characters kept for arguments, so a long path is cut in
   the log. */
EXPORT int32_t E(sampler_load_wav)(void* e, uint8_t pad, const char* path) { (void)e; LOG(sampler_load_wav, "%u,%s", pad, path); }
EXPORT int32_t E(sampler_set_level)(void* e, float level) { (void)e; LOG(sampler_set_level, "%g", level); }
EXPORT int32_t E(arm_mix_point_link)(void* e, uint8_t from, uint8_t to, double t, double x) {
  (void)e;
  LOG(arm_mix_point_link, "%u,%u,%g,%g", from, to, t, x);
}
EXPORT int32_t E(disarm_mix_point_link)(void* e) { (void)e; LOG(disarm_mix_point_link, "%s", ""); }
EXPORT int32_t E(set_pattern_player)(void* e, bool on, uint8_t kit, float level, float swing) {
  (void)e;
  LOG(set_pattern_player, "%d,%u,%g,%g", on, kit, level, swing);
}
EXPORT int32_t E(set_pattern_step)(void* e, uint8_t row, uint8_t step, float v) { (void)e; LOG(set_pattern_step, "%u,%u,%g", row, step, v); }
EXPORT int32_t E(pattern_set_step_prob)(void* e, uint8_t row, uint8_t step, float p) {
  (void)e;
  LOG(pattern_set_step_prob, "%u,%u,%g", row, step, p);
}
EXPORT int32_t E(set_xy_fx_pad)(void* e, bool active, float x, float y) { (void)e; LOG(set_xy_fx_pad, "%d,%g,%g", active, x, y); }

/* ---- the engine's automatic set ---- */
EXPORT int32_t E(run_auto_set)(void* e, uint8_t style, uint16_t minutes) { (void)e; LOG(run_auto_set, "%u,%u", style, minutes); }
EXPORT int32_t E(stop_auto_set)(void* e) { (void)e; LOG(stop_auto_set, "%s", ""); }
