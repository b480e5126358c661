/*
 * Decides what the pads of a deck show and what pressing or releasing them does in each pad mode.
 * PadContext::read collects the deck state, the services and the mode's word or melody lists;
 * padFace, pressPad and releasePad then switch on the mode held in that context. Face and action
 * have to agree on the meaning of a pad, so they share helpers such as hotCueRowShowsCues and
 * samplerSlotFor and the same index into parallel tables. The context holds pointers to the
 * controller's state and services, so it must not outlive them. Pads are numbered from 0 to 7.
 */
#include "widgets/deck/pad_faces.h"

#include <cmath>

#include "controller/kavrel_controller.h"

namespace kavrel::widgets {

namespace {

using app::KavrelStemRole;
using PM = ExtendedPadMode;

// These labels are matched by index with kRollBeats, kJumpBeats, kLoopBeats and kFx2Ids, which the
// actions use. Reordering one table without its partner makes a pad do something other than it
// says.
const std::array<const char*, 8> kRollLabels{"⅛B", "¼B", "½B", "1B", "2B", "4B", "8B", "16B"};
const std::array<const char*, 8> kJumpLabels{"«16", "«8", "«4", "«2", "«1", "1»", "2»", "8»"};
const std::array<const char*, 8> kLoopLabels{"¼B", "½B", "1B", "2B", "4B", "8B", "16B", "32B"};
const std::array<const char*, 8> kFx2Names{"PING PNG", "DUB ECHO", "SPIRAL+", "BITCRUSH",
                                           "BACKSPIN", "STUTTER",  "HELIX",   "COMBO FX"};
const std::array<const char*, 8> kPadFxNames{"ECHO 1/2", "ECHO 3/4", "SPACE WASH", "PHASER SWP",
                                             "FLANGE JET", "ROLL 1/4", "TRANS 1/8", "VINYL BRK"};
const std::array<const char*, 4> kStemFxNames{"VOX ECHO", "INST ECHO", "DRM ROLL", "BASS DRP"};
// The presets fill the lower row of the stem mute mode and are read with i - 4; pressPad tells
// them apart by pad number, not by this text.
const std::array<const char*, 4> kStemPresets{"ACAP", "INST", "DRUM+", "ALL"};
const std::array<const char*, 4> kStemLabels{"Vocal", "Drum", "Bass", "Melody"};
const std::array<const char*, 4> kInstantEdits{"INTRO +8", "SKIP VRS", "CLN EDIT", "RE-DROP"};
const std::array<const char*, 3> kPitchRangeNames{"DN", "MID", "UP"};
// Semitone of pad 0 in each range; the other pads climb from there one semitone at a time.
constexpr std::array<int, 3> kPitchRangeStart{-7, -3, 0};

QString padText(const char* s) { return QString::fromUtf8(s); }

// The tolerance of 0.01 beat absorbs rounding in the stored length. An inactive loop matches
// nothing, even if its old length is right.
bool loopMatches(const app::KavrelDeckState& d, double beats) {
  return d.loop.active && std::abs(d.loop.lengthBeats - beats) <= 0.01;
}

// Only positive values need a sign added, since a negative number brings its own minus.
QString semitoneText(int s) {
  if (s > 0) return QStringLiteral("+%1 st").arg(s);
  if (s < 0) return QStringLiteral("%1 st").arg(s);
  return QStringLiteral("0 st");
}

// The range is clamped because it indexes a table of three. Range 0 covers -7 to 0, range 1 covers
// -3 to 4 and range 2 covers 0 to 7, so pad 5 in range 1 gives 2.
int pitchPlaySemitone(const PadContext& ctx, int n) {
  const int r = std::clamp(ctx.services->pitchPlayRange(ctx.deck), 0, 2);
  return kPitchRangeStart[static_cast<std::size_t>(r)] + n;
}

// Keyboard mode shows melody notes only when at least 8 were loaded; with fewer it falls back to
// semitone steps. Melody mode always shows notes, with a dash on pads that have none.
bool melodyShown(const PadContext& ctx) {
  return ctx.mode == PM::melodyPads || (ctx.mode == PM::keyboard && ctx.melody.size() >= 8);
}

PadFace hotCueFace(const PadContext& ctx, int n) {
  const int row = n / 4, k = n % 4;
  const QColor column = ctx.colours.stem(k);
  // The lower row turns into loop pads when it has no cues to show. Pad 5 is row 1, column 1 and
  // so takes the second fallback length, the same one pressPad toggles.
  if (row == 1 && !hotCueRowShowsCues(ctx, row)) {
    const double beats = kFallbackLoopBeats[static_cast<std::size_t>(k)];
    return {QStringLiteral("%1B").arg(static_cast<int>(beats)), std::nullopt, ctx.colours.deck,
            loopMatches(*ctx.state, beats), false};
  }
  const KavrelTrack* track = ctx.track();
  // A deck without a track is treated like an empty slot, so its pads still get a numbered label.
  const std::optional<HotCueEntry> h = track ? ctx.services->hotCueForTrack(*track, n) : std::nullopt;
  if (!h) {
    const QString label = ctx.fourDeck ? QStringLiteral("C%1").arg(n + 1) : QStringLiteral("Cue %1").arg(n + 1);
    return {label, std::nullopt, row == 0 ? column : ctx.colours.deck, false, false};
  }
  PadFace f;
  f.label = h->label.isEmpty() ? QStringLiteral("Cue %1").arg(n + 1) : h->label;
  f.lit = true;
  // A cue counts as a loop only if its end lies more than 0.01 s after its start. A loop without a
  // stored length is shown as 4 beats.
  if (h->loopEndS && *h->loopEndS > h->positionS + 0.01)
    f.sub = QStringLiteral("LOOP %1B").arg(QString::number(h->loopBeats.value_or(4), 'f', 0));
  if (h->colorHex) f.colour = parseHexColor(*h->colorHex).value_or(column);
  else f.colour = row == 0 ? column : ctx.colours.deck;
  return f;
}

}  // namespace

// Words and melody notes are fetched only for the modes that show them. In keyboard mode the notes
// are loaded only while the deck follows another one; otherwise the list stays empty, which makes
// melodyShown choose the semitones.
PadContext PadContext::read(app::KavrelController& controller, KavrelDeckId deck, bool fourDeck, bool daylight) {
  PadContext ctx;
  ctx.deck = deck;
  ctx.fourDeck = fourDeck;
  ctx.colours = DeckColours::of(app::deckIndex(deck), daylight);
  ctx.state = &controller.deck(deck);
  ctx.services = &deckServicesOf(controller);
  ctx.mode = ctx.services->padMode(deck);
  if (ctx.mode == PM::wordPads) ctx.words = ctx.services->visibleWordPads(deck);
  if (ctx.mode == PM::melodyPads || (ctx.mode == PM::keyboard && ctx.services->followOtherDeck(deck)))
    ctx.melody = ctx.services->melodyPadsForDeck(deck);
  return ctx;
}

// Accepts six digits, or eight with the alpha first, with or without the hash sign. "#E8A33D"
// becomes "FFE8A33D" and is therefore opaque; any other length or a non-hex character gives no
// colour.
std::optional<QColor> parseHexColor(const QString& text) {
  QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('#'))) t.remove(0, 1);
  if (t.size() == 6) t.prepend(QStringLiteral("FF"));
  if (t.size() != 8) return std::nullopt;
  bool ok = false;
  const uint argb = t.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return QColor::fromRgba(argb);
}

// The row switches as a whole: one cue at a position of 0 or later among pads 4 to 7 makes all
// four of them cue pads. Face, press and release all ask here, so that a pad drawn as a loop is
// not triggered as a cue.
bool hotCueRowShowsCues(const PadContext& ctx, int row) {
  if (row == 0 || ctx.services->routinePackMounted()) return true;
  const KavrelTrack* track = ctx.track();
  if (!track) return false;
  for (int n = 4; n < 8; ++n) {
    const auto h = ctx.services->hotCueForTrack(*track, n);
    if (h && h->positionS >= 0) return true;
  }
  return false;
}

// Decks b and d use the second bank: pad 0 there is slot 8, shown as "S9", while on the other
// decks it is slot 0.
int samplerSlotFor(KavrelDeckId deck, int n) {
  return deck == KavrelDeckId::b || deck == KavrelDeckId::d ? n + 8 : n;
}

// n must be within 0 to 7, as it indexes the label tables without a check. The mode comes from the
// context, but active pads, key shift and slots are asked from the services on each call.
PadFace padFace(const PadContext& ctx, int n) {
  const auto i = static_cast<std::size_t>(n);
  const DeckColours& c = ctx.colours;
  const app::KavrelDeckState& d = *ctx.state;
  DeckServicesPort& s = *ctx.services;
  const KavrelTrack* track = ctx.track();
  const QColor column = c.stem(n % 4);
  switch (ctx.mode) {
    case PM::hotCue: return hotCueFace(ctx, n);
    case PM::wordPads: {
      const auto& w = ctx.words[i];
      if (!w) return {QStringLiteral("—"), std::nullopt, c.accent, false, s.activeWordPad(ctx.deck) == n};
      return {w->word.toUpper(), QStringLiteral("%1s").arg(w->startS, 0, 'f', 1), c.accent, true,
              s.activeWordPad(ctx.deck) == n};
    }
    case PM::melodyPads:
    case PM::keyboard: {
      // The list may be shorter than the row of pads, hence the size test before a note is read.
      if (melodyShown(ctx)) {
        if (i >= ctx.melody.size()) return {QStringLiteral("—"), std::nullopt, c.accent, false, false};
        const MelodyNote& note = ctx.melody[i];
        return {note.name, note.interval, c.accent, note.lit, s.activeMelodyPad(ctx.deck) == n};
      }
      // The pad that equals the deck's current key shift is lit, so the lit pad moves when the
      // shift is changed elsewhere.
      const int semis = s.keyboardSemitonesFor(ctx.deck, track)[i];
      return {semitoneText(semis), QStringLiteral("KEY"), c.accent, semis == s.keyShift(ctx.deck), false};
    }
    case PM::loopRoll: {
      const bool on = s.activeRollPad(ctx.deck) == n;
      return {padText(kRollLabels[i]), QStringLiteral("ROLL"), c.deck, on, on};
    }
    case PM::beatJump: return {padText(kJumpLabels[i]), std::nullopt, c.deck, false, false};
    case PM::sampler: {
      const int m = samplerSlotFor(ctx.deck, n);
      const std::optional<QString> label = s.samplerSlotLabel(m);
      // An occupied slot with an empty name falls back to its number but is still lit, because the
      // light depends on the slot having a label at all.
      return {label && !label->isEmpty() ? *label : QStringLiteral("S%1").arg(m + 1), QStringLiteral("#%1").arg(m + 1),
              c.accent, label.has_value(), false};
    }
    case PM::padFx: {
      const bool on = s.activePadFxChain(ctx.deck) == n;
      return {padText(kPadFxNames[i]), QStringLiteral("PAD FX"), c.accent, on, on};
    }
    case PM::padFx2: {
      const bool on = s.extendedFxOn() && s.extendedFxSelectedId() == kFx2Ids[i];
      return {padText(kFx2Names[i]), QStringLiteral("FX 2"), c.accent, on, on};
    }
    case PM::beatLoop: return {padText(kLoopLabels[i]), std::nullopt, c.deck, loopMatches(d, kLoopBeats[i]), false};
    case PM::keyShift: {
      const int semis = kKeyShiftSemitones[i];
      const bool lit = semis == s.keyShift(ctx.deck);
      // The zero step is the reset pad: it is lit when no shift is set, but its last flag stays
      // off because nothing is being altered. The plus sign is fixed text, which fits positive
      // steps only.
      return {semis == 0 ? QStringLiteral("RESET") : QStringLiteral("+%1 st").arg(semis), std::nullopt, c.accent, lit,
              lit && semis != 0};
    }
    case PM::stemMute:
      // A stem pad is lit while its stem is audible, so muting turns the light off.
      if (n < 4) return {padText(kStemLabels[i]), std::nullopt, column, !d.stemMuted[i], false};
      return {padText(kStemPresets[i - 4]), std::nullopt, c.deck, false, false};
    case PM::slicer: {
      const bool on = s.activeSlicerPad(ctx.deck) == n;
      return {QStringLiteral("SLICE %1").arg(n + 1), QStringLiteral("SLIP"), c.deck, on, on};
    }
    case PM::slicerLoop: {
      const bool on = s.activeSlicerPad(ctx.deck) == n;
      return {QStringLiteral("SL-LP %1").arg(n + 1), QStringLiteral("LOOP"), c.accent, on, on};
    }
    case PM::pitchPlay: {
      const int g = pitchPlaySemitone(ctx, n);
      const bool on = g == s.keyShift(ctx.deck);
      const int r = std::clamp(s.pitchPlayRange(ctx.deck), 0, 2);
      return {g == 0 ? QStringLiteral("ROOT") : semitoneText(g), padText(kPitchRangeNames[static_cast<std::size_t>(r)]),
              c.accent, on, on};
    }
    case PM::stemsFx: {
      if (n < 4) {
        const bool on = s.activeStemFxPad(ctx.deck) == n;
        return {padText(kStemFxNames[i]), QStringLiteral("STEM FX"), c.accent, on, on};
      }
      // Pads 4 to 7 stand for stems 0 to 3: pad 5 shows the drum stem, in the colour of the second
      // column.
      const bool live = !d.stemMuted[i - 4];
      return {padText(kStemLabels[i - 4]), live ? QStringLiteral("LIVE") : QStringLiteral("MUTED"), column, live, false};
    }
    case PM::savedLoop: {
      const std::vector<SavedLoopEntry> loops = track ? s.savedLoops(*track) : std::vector<SavedLoopEntry>{};
      // Stored loops fill the pads from the left, and each pad beyond the list offers to save.
      // pressPad makes the same size test.
      if (i < loops.size())
        return {loops[i].name,
                loops[i].active ? QStringLiteral("ACTIVE") : QStringLiteral("%1B").arg(QString::number(loops[i].lengthBeats, 'f', 0)),
                c.accent, true, false};
      return {QStringLiteral("+ SAVE"), QStringLiteral("LOOP %1").arg(n + 1), c.deck, false, false};
    }
    case PM::sequenceCall: {
      const std::optional<SavedSequenceEntry> seq = s.savedSequence(n);
      const bool playing = s.playingSequence() == n;
      if (!seq) return {QStringLiteral("SEQ %1").arg(n + 1), QStringLiteral("EMPTY"), c.accent, false, playing};
      return {seq->name.isEmpty() ? QStringLiteral("SEQ %1").arg(n + 1) : seq->name,
              playing ? QStringLiteral("PLAYING") : QStringLiteral("%1 HIT").arg(seq->events), c.accent, true, playing};
    }
    case PM::scratchBank: {
      const std::optional<QString> slot = s.scratchBankSlot(ctx.deck, n);
      if (!slot) return {QStringLiteral("BANK %1").arg(n + 1), QStringLiteral("+ STASH"), c.accent, false, false};
      return {*slot, QStringLiteral("RECALL"), c.accent, true, false};
    }
    // The pad number is used directly, without samplerSlotFor, so each deck shows the same slots
    // in this mode.
    case PM::sampleScratch: return {QStringLiteral("SCR S%1").arg(n + 1), QStringLiteral("LOAD"), c.accent, true, false};
    case PM::activeCensor: {
      const std::vector<CensorZoneEntry> zones = track ? s.censorZones(*track) : std::vector<CensorZoneEntry>{};
      if (i < zones.size()) return {zones[i].label, zones[i].mode.toUpper(), c.danger, true, false};
      return {QStringLiteral("+ CENSOR"), QStringLiteral("2B ZONE"), c.accent, false, false};
    }
    case PM::flip: {
      if (n < 4) return {padText(kInstantEdits[i]), QStringLiteral("INSTANT"), c.accent, true, false};
      if (n == 4) {
        const bool rec = s.flipRecording(ctx.deck);
        return {rec ? QStringLiteral("STOP REC") : QStringLiteral("REC FLIP"),
                QStringLiteral("%1 CUES").arg(s.flipEventCount(ctx.deck)), c.danger, rec, rec};
      }
      if (n == 5) {
        const bool playing = s.flipPlaying(ctx.deck);
        return {playing ? QStringLiteral("STOP FLIP") : QStringLiteral("PLAY FLIP"), QStringLiteral("AUTO"), c.accent,
                playing, false};
      }
      // Pads 6 and 7 both light up from the one censor flag; only pad 6 sets the last flag too.
      const bool censor = s.quickCensor(ctx.deck);
      if (n == 6) return {QStringLiteral("CENSOR"), QStringLiteral("HOLD"), c.accent, censor, censor};
      return {QStringLiteral("SLIP REV"), QStringLiteral("HOLD"), c.deck, censor, false};
    }
    case PM::memoryCue: {
      const std::vector<MemoryCueEntry> cues = track ? s.memoryCues(*track) : std::vector<MemoryCueEntry>{};
      if (i < cues.size()) return {cues[i].name, QStringLiteral("%1s").arg(cues[i].positionS, 0, 'f', 1), c.accent, true, false};
      return {QStringLiteral("+ MEM"), QStringLiteral("CUE %1").arg(n + 1), c.deck, false, false};
    }
    case PM::userPad: return {s.userPadLabel(n), QStringLiteral("USER"), c.deck, true, false};
  }
  // Reached only if the mode matches none of the cases; the pad is then blank.
  return {};
}

// Calls that end in true start a held action, which releasePad ends with the matching false. Since
// both choose by ctx.mode, the release should see the mode in which the pad was pressed; otherwise
// the held action gets no end call.
void pressPad(app::KavrelController& controller, const PadContext& ctx, int n) {
  const auto i = static_cast<std::size_t>(n);
  const KavrelDeckId deck = ctx.deck;
  DeckServicesPort& s = *ctx.services;
  const KavrelTrack* track = ctx.track();
  switch (ctx.mode) {
    case PM::hotCue:
      if (hotCueRowShowsCues(ctx, n / 4)) s.triggerHotCuePad(deck, n, true);
      else controller.toggleLoop(deck, kFallbackLoopBeats[static_cast<std::size_t>(n % 4)]);
      return;
    case PM::wordPads: s.triggerWordPad(deck, n, true); return;
    case PM::melodyPads: s.triggerMelodyPad(deck, n, true); return;
    case PM::loopRoll: s.setLoopRoll(deck, n, kRollBeats[i], true); return;
    case PM::beatJump: controller.beatJumpDeck(deck, kJumpBeats[i]); return;
    case PM::sampler: s.triggerSamplerPadWithMode(samplerSlotFor(deck, n), true); return;
    case PM::keyboard: s.triggerKeyboardPad(deck, n, true); return;
    case PM::padFx: s.triggerPadFxChain(deck, n, true); return;
    case PM::padFx2:
      // The target deck is set first because selectExtendedFx takes no deck and switches the
      // effect on at once.
      s.setExtendedFxAssignTarget(app::deckIndex(deck));
      s.selectExtendedFx(kFx2Ids[i], true);
      return;
    case PM::beatLoop: controller.toggleLoop(deck, kLoopBeats[i]); return;
    case PM::keyShift: s.setKeyShift(deck, kKeyShiftSemitones[i]); return;
    case PM::stemMute:
      if (n < 4) {
        // The cast needs the order of KavrelStemRole to match kStemLabels and the indexes of
        // stemMuted.
        controller.toggleStemMute(deck, static_cast<KavrelStemRole>(n));
      } else if (n == 4) {
        controller.applyDeckStemIsolation(deck, QStringLiteral("ACAP"));
      } else if (n == 5) {
        controller.applyDeckStemIsolation(deck, QStringLiteral("INST"));
      } else if (n == 6) {
        // Drums only; pressed again on a drums-only deck, back to the full mix.
        const auto& m = ctx.state->stemMuted;
        // Must be worked out before the isolation call, because m refers to the deck state that
        // the call may change. Starting from the full mix, toggling the three other stems mutes
        // them whatever their earlier state was.
        const bool drumsOnly = !m[1] && m[0] && m[2] && m[3];
        controller.applyDeckStemIsolation(deck, QStringLiteral("FULL"));
        if (!drumsOnly)
          for (KavrelStemRole role : {KavrelStemRole::vocals, KavrelStemRole::bass, KavrelStemRole::melody})
            controller.toggleStemMute(deck, role);
      } else {
        controller.applyDeckStemIsolation(deck, QStringLiteral("FULL"));
      }
      return;
    case PM::slicer: s.triggerSlicerPad(deck, n, true); return;
    case PM::slicerLoop:
      // The slices need a loop to run in, so an 8-beat one is started first. A loop that is
      // already active is kept at its length, since toggling could switch it off.
      if (!ctx.state->loop.active) controller.toggleLoop(deck, 8);
      s.triggerSlicerPad(deck, n, true);
      return;
    case PM::pitchPlay: s.triggerPitchPlayPad(deck, n, true); return;
    case PM::stemsFx:
      if (n < 4) s.triggerStemPadFx(deck, n, true);
      else controller.toggleStemMute(deck, static_cast<KavrelStemRole>(n - 4));
      return;
    case PM::savedLoop: {
      // Saved loops belong to a track, so an empty deck neither recalls nor saves.
      if (!track) return;
      if (i < s.savedLoops(*track).size()) s.recallSavedLoop(deck, n);
      else s.saveLoop(deck);
      return;
    }
    case PM::sequenceCall:
      if (s.playingSequence() == n) s.stopSequencePlayback();
      else s.playSequence(n);
      return;
    case PM::scratchBank:
      // A filled slot can be recalled with no track on the deck; an empty one takes the loaded
      // track at its present position, and without a track the press does nothing.
      if (s.scratchBankSlot(deck, n)) s.triggerScratchBankSlot(deck, n);
      else if (track) s.assignScratchBankSlot(deck, n, *track, ctx.state->positionS);
      return;
    case PM::sampleScratch: s.triggerSamplerPadWithMode(n, true); return;
    case PM::activeCensor: {
      if (!track) return;
      const std::vector<CensorZoneEntry> zones = s.censorZones(*track);
      // A pad with a zone jumps to the start of that zone, while a pad beyond the list adds a new
      // one.
      if (i < zones.size()) controller.seekDeck(deck, zones[i].startS);
      else s.addActiveCensorZone(deck);
      return;
    }
    case PM::flip:
      if (n < 4) s.applyInstantEdit(deck, n);
      else if (n == 4) s.flipRecording(deck) ? s.stopFlipRecord(deck) : s.startFlipRecord(deck);
      else if (n == 5) s.flipPlaying(deck) ? s.stopFlip(deck) : s.playFlip(deck);
      else s.setQuickCensor(deck, true);
      return;
    case PM::memoryCue: {
      if (!track) return;
      const std::vector<MemoryCueEntry> cues = s.memoryCues(*track);
      if (i < cues.size()) controller.seekDeck(deck, cues[i].positionS);
      else s.addMemoryCue(deck);
      return;
    }
    case PM::userPad: s.triggerUserPad(deck, n, true); return;
  }
}

// Ends only what lasts as long as the pad is held. Modes whose press is a complete action, such as
// beat jump, beat loop or key shift, fall to the default and do nothing here.
void releasePad(app::KavrelController&, const PadContext& ctx, int n) {
  const auto i = static_cast<std::size_t>(n);
  const KavrelDeckId deck = ctx.deck;
  DeckServicesPort& s = *ctx.services;
  switch (ctx.mode) {
    case PM::hotCue:
      // A lower-row pad acting as a loop toggle has no release step; its loop runs on until
      // toggled again.
      if (hotCueRowShowsCues(ctx, n / 4)) s.triggerHotCuePad(deck, n, false);
      return;
    case PM::wordPads: s.triggerWordPad(deck, n, false); return;
    case PM::melodyPads: s.triggerMelodyPad(deck, n, false); return;
    case PM::loopRoll: s.setLoopRoll(deck, n, kRollBeats[i], false); return;
    // The slot has to be mapped as in pressPad, or decks b and d would release a slot of the first
    // bank.
    case PM::sampler: s.releaseSamplerPadWithMode(samplerSlotFor(deck, n)); return;
    case PM::keyboard: s.triggerKeyboardPad(deck, n, false); return;
    case PM::padFx: s.triggerPadFxChain(deck, n, false); return;
    // Only switches the effect off; the selected effect is left as it is, and the pad goes dark
    // because padFace needs both the on state and a matching id.
    case PM::padFx2: s.setExtendedFxEnabled(false); return;
    case PM::slicer:
    // Ends the slice alone; a loop that the press started in slicer loop mode is left running.
    case PM::slicerLoop: s.triggerSlicerPad(deck, n, false); return;
    case PM::pitchPlay: s.triggerPitchPlayPad(deck, n, false); return;
    case PM::stemsFx:
      if (n < 4) s.triggerStemPadFx(deck, n, false);
      return;
    case PM::flip:
      // Pads 6 and 7 share the censor flag, so releasing either one clears it even if the other is
      // still held.
      if (n >= 6) s.setQuickCensor(deck, false);
      return;
    case PM::userPad: s.triggerUserPad(deck, n, false); return;
    default: return;
  }
}

}  // namespace kavrel::widgets
