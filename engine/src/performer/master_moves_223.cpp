/*
 * Holds the catalogue of performer moves as a constant table and answers questions about it: the
 * row for an id, the text form of a row's coded fields, and the whole table as JSON. A row's
 * position carries meaning, because lookup computes the index from the id and does not search, so
 * row n must hold id n + 1. The text functions turn small numeric codes into strings by indexing
 * local tables, and the JSON export calls them for each row. The table is built from constants, so
 * it is ready before any run-time initialisation, and nothing here writes to it, so these
 * functions share no changing state.
 */
#include "performer/master_moves_223.h"

#include "contracts/json/writer.h"

namespace kavrel::engine::performer {

namespace {
using W = MasterMoveWindow;
using R = MasterMoveRole;
}  // namespace

// name, flashiness, id, gearMask, section, window, role, tier
const std::array<MasterMoveSpec, kMasterMoveCount> MASTER_MOVES_223 = {{
    {"Cueing (Headphone PFL)", 0.0f, 1, 0, 0, W::PreCuePrep, R::Foundation, 1},
    {"Setting a Cue Point", 0.0f, 2, 0, 0, W::PreCuePrep, R::Foundation, 1},
    {"Gain Staging (Trim Matching)", 0.0f, 3, 0, 0, W::PreCuePrep, R::Foundation, 1},
    {"Beatmatching by Ear (Pitch Riding)", 0.05f, 4, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Sync Beatmatching", 0.0f, 5, 1, 0, W::OutroTransition, R::Foundation, 1},
    {"Same-Track Phasing Drill", 0.25f, 6, 0, 0, W::Groove, R::GrooveCraft, 1},
    {"Jog / Platter Nudging (Pitch Bend)", 0.05f, 7, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Phrase Counting (Phrase Matching)", 0.0f, 8, 0, 0, W::PhraseBoundary, R::Foundation, 1},
    {"Drop on the One", 0.1f, 9, 0, 0, W::PhraseBoundary, R::Foundation, 1},
    {"Volume Fader Blend (Upfader Fade)", 0.05f, 10, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Crossfader Fade", 0.08f, 11, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Intro-Outro Mix", 0.05f, 12, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Hard Cut (Slam / Drop Cut)", 0.55f, 13, 0, 0, W::Drop, R::CreativeAccent, 1},
    {"Fade Out (Radio Fade)", 0.05f, 14, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Basic EQ Mixing", 0.05f, 15, 0, 0, W::OutroTransition, R::Foundation, 1},
    {"Bass Swap (Low Swap)", 0.1f, 16, 0, 0, W::PhraseBoundary, R::Foundation, 1},
    {"Filter Fade (HPF/LPF Blend)", 0.18f, 17, 8, 0, W::OutroTransition, R::Foundation, 1},
    {"Echo Out (Delay Out)", 0.22f, 18, 8, 0, W::OutroTransition, R::Foundation, 1},
    {"Reverb Out (Reverb Wash)", 0.28f, 19, 8, 0, W::OutroTransition, R::GrooveCraft, 1},
    {"Spinback (Backspin Exit)", 0.82f, 20, 16, 0, W::OutroTransition, R::FlashyPunctuation, 1},
    {"Vinyl Brake (Power-Down Stop)", 0.62f, 21, 1, 0, W::OutroTransition, R::CreativeAccent, 1},
    {"Silent Drop (Dead-Air Hit)", 0.72f, 22, 0, 0, W::PreDrop, R::FlashyPunctuation, 1},
    {"Fader Cut to the Drop", 0.52f, 23, 0, 0, W::Drop, R::CreativeAccent, 1},
    {"Auto Loop (Beat Loop)", 0.12f, 24, 1, 1, W::Groove, R::Foundation, 1},
    {"Manual Loop (Loop In/Out)", 0.15f, 25, 1, 1, W::Groove, R::GrooveCraft, 1},
    {"Loop Extension of Short Intros", 0.08f, 26, 1, 1, W::Intro, R::Foundation, 1},
    {"Hot Cue Jumping (Basic)", 0.25f, 27, 2, 1, W::PhraseBoundary, R::GrooveCraft, 1},
    {"Low Kill / Bass Cut Before Drop", 0.24f, 28, 0, 1, W::PreDrop, R::GrooveCraft, 1},
    {"Filter Sweep (In-Track)", 0.22f, 29, 8, 1, W::Build, R::GrooveCraft, 1},
    {"Pump / Bounce on the EQ", 0.28f, 30, 0, 1, W::Groove, R::GrooveCraft, 1},
    {"Air Horn / Vocal Drop One-Shot", 0.92f, 31, 2, 1, W::PhraseBoundary, R::FlashyPunctuation, 1},
    {"Baby Scratch", 0.55f, 32, 16, 2, W::PhraseBoundary, R::TurntablistShowcase, 1},
    {"Forward Scratch (Cutting / Release)", 0.58f, 33, 16, 2, W::Drop, R::TurntablistShowcase, 1},
    {"Backward Scratch (Reverse Cut)", 0.6f, 34, 16, 2, W::PreDrop, R::TurntablistShowcase, 1},
    {"Drag Scratch", 0.62f, 35, 16, 2, W::Breakdown, R::TurntablistShowcase, 1},
    {"Scribble Scratch", 0.68f, 36, 16, 2, W::PreDrop, R::TurntablistShowcase, 1},
    {"Tear Scratch (1F2B / 2F1B)", 0.64f, 37, 16, 2, W::Groove, R::TurntablistShowcase, 1},
    {"Stab Scratch (Attack)", 0.64f, 38, 16, 2, W::PhraseBoundary, R::TurntablistShowcase, 1},
    {"Chop Scratch", 0.62f, 39, 16, 2, W::Groove, R::TurntablistShowcase, 1},
    {"Spinback Scratch / Rewind Punctuation", 0.8f, 40, 16, 2, W::PhraseBoundary, R::FlashyPunctuation, 1},
    {"Needle Drop", 0.5f, 41, 16, 2, W::PreCuePrep, R::TurntablistShowcase, 1},
    {"EQ Swap (Three-Band Swap)", 0.14f, 42, 0, 3, W::OutroTransition, R::Foundation, 2},
    {"Long Blend (16-64 Bar Layered Blend)", 0.1f, 43, 0, 3, W::OutroTransition, R::Foundation, 2},
    {"Breakdown Swap", 0.25f, 44, 0, 3, W::Breakdown, R::GrooveCraft, 2},
    {"Drop Swap", 0.64f, 45, 0, 3, W::Drop, R::CreativeAccent, 2},
    {"Double Drop", 0.78f, 46, 0, 3, W::Drop, R::FlashyPunctuation, 2},
    {"Tease Mix (Preview)", 0.34f, 47, 0, 3, W::Groove, R::GrooveCraft, 2},
    {"Chop Mixing (Upfader Chops)", 0.5f, 48, 0, 3, W::OutroTransition, R::CreativeAccent, 2},
    {"Transition Slicing (Crossfader Slicing)", 0.58f, 49, 0, 3, W::OutroTransition, R::CreativeAccent, 2},
    {"Loop-Out Transition", 0.18f, 50, 1, 3, W::OutroTransition, R::Foundation, 2},
    {"Loop Roll Exit (Loop Halving Out)", 0.48f, 51, 1, 3, W::OutroTransition, R::CreativeAccent, 2},
    {"Echo Freeze Transition", 0.44f, 52, 8, 3, W::OutroTransition, R::CreativeAccent, 2},
    {"Delay Throw", 0.3f, 53, 8, 3, W::PhraseBoundary, R::GrooveCraft, 2},
    {"Acapella-Out (Vocal-Out)", 0.36f, 54, 4, 3, W::OutroTransition, R::CreativeAccent, 2},
    {"Drum-Out / Percussion-Out", 0.22f, 55, 0, 3, W::OutroTransition, R::GrooveCraft, 2},
    {"Energy-Level Swap", 0.15f, 56, 0, 3, W::OutroTransition, R::Foundation, 2},
    {"Same-Song Switch-Up (Remix Swap)", 0.74f, 57, 0, 3, W::Drop, R::FlashyPunctuation, 2},
    {"Power Block (Quick-Mix Block)", 0.62f, 58, 0, 3, W::Drop, R::CreativeAccent, 2},
    {"Censor Cut (Slip Reverse)", 0.48f, 59, 1, 3, W::Groove, R::CreativeAccent, 2},
    {"Reverse Transition (Reverse Into Drop)", 0.58f, 60, 1, 3, W::PreDrop, R::CreativeAccent, 2},
    {"Wide Syncing (Wide Tempo Range)", 0.46f, 61, 1, 3, W::OutroTransition, R::CreativeAccent, 2},
    {"Loop Halving Build (4-2-1-1/2-1/4)", 0.34f, 62, 1, 4, W::Build, R::GrooveCraft, 2},
    {"Loop Doubling (Release-Out)", 0.24f, 63, 1, 4, W::Groove, R::GrooveCraft, 2},
    {"Loop Move / Loop Shift", 0.26f, 64, 1, 4, W::Groove, R::GrooveCraft, 2},
    {"Beat Jump", 0.22f, 65, 1, 4, W::PhraseBoundary, R::GrooveCraft, 2},
    {"Saved / Active Loops", 0.1f, 66, 1, 4, W::OutroTransition, R::Foundation, 2},
    {"Slip Mode", 0.2f, 67, 1, 4, W::Groove, R::GrooveCraft, 2},
    {"Slip Loop / Loop Roll (Beat Roll)", 0.36f, 68, 2, 4, W::Build, R::GrooveCraft, 2},
    {"Hot Cue Rearranging (Live Re-Edit)", 0.38f, 69, 2, 4, W::PhraseBoundary, R::GrooveCraft, 2},
    {"Cue Stab (Cue-and-Cut)", 0.52f, 70, 2, 4, W::Groove, R::CreativeAccent, 2},
    {"Loop Cutting (1 & 1/2 Beat Vocal Chop)", 0.58f, 71, 1, 4, W::Build, R::CreativeAccent, 2},
    {"Fake Drop", 0.76f, 72, 1, 4, W::Drop, R::FlashyPunctuation, 2},
    {"Bass Drop-Back (8-Bar Bass Return)", 0.26f, 73, 0, 4, W::Groove, R::GrooveCraft, 2},
    {"Volume Chop / Fader Pumping", 0.44f, 74, 0, 4, W::Build, R::CreativeAccent, 2},
    {"Pitch Bend Wobble", 0.42f, 75, 0, 4, W::Breakdown, R::CreativeAccent, 2},
    {"Key Lock / Master Tempo", 0.0f, 76, 1, 4, W::OutroTransition, R::Foundation, 2},
    {"Key Shift (Semitone Transpose)", 0.28f, 77, 1, 4, W::OutroTransition, R::CreativeAccent, 2},
    {"Beat FX + Sound Color FX Pairing", 0.3f, 78, 8, 5, W::Build, R::GrooveCraft, 2},
    {"Echo (Beat Echo)", 0.22f, 79, 8, 5, W::OutroTransition, R::Foundation, 2},
    {"Delay (Single Repeat)", 0.2f, 80, 8, 5, W::Groove, R::GrooveCraft, 2},
    {"Ping-Pong Delay", 0.28f, 81, 8, 5, W::Breakdown, R::GrooveCraft, 2},
    {"Reverb (Space)", 0.24f, 82, 8, 5, W::Breakdown, R::GrooveCraft, 2},
    {"Flanger (Jet Sweep)", 0.42f, 83, 8, 5, W::Build, R::CreativeAccent, 2},
    {"Phaser (Swirl Sweep)", 0.3f, 84, 8, 5, W::Groove, R::GrooveCraft, 2},
    {"Trans (Transformer Gate FX)", 0.45f, 85, 8, 5, W::Build, R::CreativeAccent, 2},
    {"Roll / Slip Roll FX", 0.36f, 86, 8, 5, W::Build, R::GrooveCraft, 2},
    {"Spiral (Spiral Up/Down Riser)", 0.48f, 87, 8, 5, W::PreDrop, R::CreativeAccent, 2},
    {"Helix (Frozen Pitch Drone)", 0.46f, 88, 8, 5, W::Breakdown, R::CreativeAccent, 2},
    {"Noise Sweep (White-Noise Riser)", 0.34f, 89, 8, 5, W::Build, R::GrooveCraft, 2},
    {"Vinyl Brake FX", 0.56f, 90, 8, 5, W::OutroTransition, R::CreativeAccent, 2},
    {"Reverse / Reverse Roll FX", 0.48f, 91, 8, 5, W::PreDrop, R::CreativeAccent, 2},
    {"Pitch FX (Tempo-Locked Riser/Drop)", 0.5f, 92, 8, 5, W::Build, R::CreativeAccent, 2},
    {"Triplet Filter / Triplet Roll / Mobius", 0.52f, 93, 8, 5, W::Build, R::CreativeAccent, 2},
    {"Outgoing vs Incoming Pre-Ghost FX", 0.26f, 94, 8, 5, W::OutroTransition, R::GrooveCraft, 2},
    {"FX Frequency Isolation (Band-Selective FX)", 0.28f, 95, 8, 5, W::OutroTransition, R::GrooveCraft, 2},
    {"Send / Return Dub Echo FX", 0.3f, 96, 8, 5, W::Groove, R::GrooveCraft, 2},
    {"Sampler One-Shots (Quantized)", 0.5f, 97, 2, 6, W::PhraseBoundary, R::CreativeAccent, 2},
    {"Percussion Loop Layering (Sampler/Deck)", 0.22f, 98, 2, 6, W::ContinuousLayer, R::GrooveCraft, 2},
    {"Riser / Impact Transition", 0.48f, 99, 2, 6, W::PreDrop, R::CreativeAccent, 2},
    {"DJ Tool Tracks (Spare Deck Beds)", 0.2f, 100, 32, 6, W::ContinuousLayer, R::GrooveCraft, 2},
    {"Mic / MC Moves (Intro/Breakdown Only)", 0.75f, 101, 0, 6, W::Intro, R::FlashyPunctuation, 2},
    {"Rewind / Pull-Up / Wheel-Up (Reload)", 0.95f, 102, 16, 6, W::Drop, R::FlashyPunctuation, 2},
    {"Harmonic Mixing (Camelot Wheel)", 0.05f, 103, 0, 7, W::OutroTransition, R::Foundation, 2},
    {"Energy Boost Mix (+2 Camelot)", 0.38f, 104, 0, 7, W::Drop, R::CreativeAccent, 2},
    {"Semitone Boost (+7 Camelot)", 0.52f, 105, 0, 7, W::Drop, R::CreativeAccent, 2},
    {"Diagonal Move (+/-1 Mode Swap)", 0.34f, 106, 0, 7, W::OutroTransition, R::CreativeAccent, 2},
    {"BPM Ramp (Coupled Tempo Ride)", 0.18f, 107, 0, 7, W::OutroTransition, R::GrooveCraft, 2},
    {"Loop-and-Adjust Tempo Change", 0.28f, 108, 1, 7, W::OutroTransition, R::GrooveCraft, 2},
    {"Tempo Jump With Echo", 0.44f, 109, 8, 7, W::OutroTransition, R::CreativeAccent, 2},
    {"Half-Time Transition (2:1 Grid)", 0.5f, 110, 1, 7, W::Drop, R::CreativeAccent, 2},
    {"Double-Time Transition (1:2 Grid)", 0.52f, 111, 1, 7, W::Drop, R::CreativeAccent, 2},
    {"Genre Bridge Track", 0.2f, 112, 0, 7, W::OutroTransition, R::GrooveCraft, 2},
    {"Chirp Scratch", 0.65f, 113, 16, 8, W::PhraseBoundary, R::TurntablistShowcase, 2},
    {"Transformer Scratch", 0.68f, 114, 16, 8, W::Build, R::TurntablistShowcase, 2},
    {"Slice Scratch", 0.68f, 115, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Dice Scratch (1F2B / 2F2B Clover Dice)", 0.72f, 116, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Translice (Transformer Slice)", 0.72f, 117, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Echo / Fade Scratch", 0.64f, 118, 16, 8, W::OutroTransition, R::TurntablistShowcase, 2},
    {"Hydroplane Scratch", 0.7f, 119, 16, 8, W::Breakdown, R::TurntablistShowcase, 2},
    {"Hydrophonic Scratch", 0.7f, 120, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Rubs (Slow Faderless Drag)", 0.62f, 121, 16, 8, W::Breakdown, R::TurntablistShowcase, 2},
    {"Uzi Scratch", 0.78f, 122, 16, 8, W::PreDrop, R::TurntablistShowcase, 2},
    {"Drill Scratch (Double-Time Tear)", 0.76f, 123, 16, 8, W::Build, R::TurntablistShowcase, 2},
    {"Lazer Scratch", 0.76f, 124, 16, 8, W::PreDrop, R::TurntablistShowcase, 2},
    {"Swipe Scratch (Phantom Clicks)", 0.74f, 125, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Phaser Scratch (One-Hand Phasing)", 0.7f, 126, 16, 8, W::Breakdown, R::TurntablistShowcase, 2},
    {"Tip Scratch (Fingertip Micro-Attack)", 0.68f, 127, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Clover Tear (2F2B Four-Note Tear)", 0.74f, 128, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Tweak Scratch (Motor-Off Speed Warp)", 0.76f, 129, 16, 8, W::Breakdown, R::TurntablistShowcase, 2},
    {"Drum Scratch (Scratch Drumming)", 0.78f, 130, 16, 8, W::Groove, R::TurntablistShowcase, 2},
    {"Word Play Scratch", 0.78f, 131, 16, 8, W::PhraseBoundary, R::TurntablistShowcase, 2},
    {"Wordplay Transition (Lyric Match)", 0.78f, 132, 4, 9, W::PhraseBoundary, R::FlashyPunctuation, 3},
    {"Tone Play (Pitch Play)", 0.76f, 133, 2, 9, W::Build, R::FlashyPunctuation, 3},
    {"Acapella Pitch Play (4-Deck Ping-Pong)", 0.8f, 134, 34, 9, W::Groove, R::FlashyPunctuation, 3},
    {"Polyrhythmic Looping (3/4 or 3/2 Loops)", 0.64f, 135, 1, 9, W::Build, R::CreativeAccent, 3},
    {"Pitch Play With Looping (2D Riser)", 0.68f, 136, 2, 9, W::Build, R::CreativeAccent, 3},
    {"Brake-Effect Transition", 0.62f, 137, 1, 9, W::PreDrop, R::CreativeAccent, 3},
    {"Sample Switch-Up", 0.76f, 138, 2, 9, W::Drop, R::FlashyPunctuation, 3},
    {"Loop Roll + Spinback", 0.82f, 139, 1, 9, W::PreDrop, R::FlashyPunctuation, 3},
    {"Echo Out + Drop (Echo Drop)", 0.58f, 140, 8, 9, W::Drop, R::CreativeAccent, 3},
    {"Mashup on the Fly (Live Mashup)", 0.52f, 141, 4, 9, W::ContinuousLayer, R::CreativeAccent, 3},
    {"Drop Mash (Build A -> Drop B)", 0.72f, 142, 0, 9, W::Drop, R::FlashyPunctuation, 3},
    {"Instrumental Under Acapella", 0.46f, 143, 4, 9, W::OutroTransition, R::CreativeAccent, 3},
    {"Key-Matched Acapella Blend (+/-2st Max)", 0.48f, 144, 4, 9, W::ContinuousLayer, R::CreativeAccent, 3},
    {"Breakdown-to-Breakdown Swap", 0.42f, 145, 0, 9, W::Breakdown, R::CreativeAccent, 3},
    {"Hot Cue Drumming (Cue Juggling)", 0.8f, 146, 2, 10, W::Build, R::FlashyPunctuation, 3},
    {"Direct-Play vs Gate Cue (Sample & Hold)", 0.54f, 147, 2, 10, W::Groove, R::CreativeAccent, 3},
    {"Hype Loops (Grab-and-Twist Builds)", 0.74f, 148, 1, 10, W::Build, R::FlashyPunctuation, 3},
    {"Loops + Fader-Cut Build", 0.68f, 149, 1, 10, W::Build, R::CreativeAccent, 3},
    {"Line-Fader Transformer", 0.58f, 150, 0, 10, W::Build, R::CreativeAccent, 3},
    {"Crossfader Transformer on Playing Track", 0.6f, 151, 0, 10, W::Build, R::CreativeAccent, 3},
    {"Slicer Mode (8/16-Slice Re-Sequencer)", 0.62f, 152, 2, 10, W::Groove, R::CreativeAccent, 3},
    {"Beat Repeat / Stutter Edit", 0.42f, 153, 2, 10, W::PhraseBoundary, R::GrooveCraft, 3},
    {"Pad FX (One-Touch FX Snapshot)", 0.48f, 154, 10, 10, W::PreDrop, R::CreativeAccent, 3},
    {"Release FX / FX Bounce", 0.54f, 155, 8, 10, W::OutroTransition, R::CreativeAccent, 3},
    {"Vocal Swap (Stems)", 0.34f, 156, 4, 11, W::PhraseBoundary, R::CreativeAccent, 3},
    {"Vocal Carryover (Acapella Carry)", 0.36f, 157, 4, 11, W::OutroTransition, R::CreativeAccent, 3},
    {"Drum Swap (Stems)", 0.28f, 158, 4, 11, W::OutroTransition, R::GrooveCraft, 3},
    {"Bass Stem Swap", 0.16f, 159, 4, 11, W::PhraseBoundary, R::Foundation, 3},
    {"Element-by-Element Handover (4-Bar Stems)", 0.22f, 160, 4, 11, W::OutroTransition, R::GrooveCraft, 3},
    {"Instant Acapella / Instrumental", 0.38f, 161, 4, 11, W::Breakdown, R::CreativeAccent, 3},
    {"Stem FX (Vocal-Only Echo / Dry Drums)", 0.4f, 162, 12, 11, W::OutroTransition, R::CreativeAccent, 3},
    {"Kick-Out Tension (Drums Stem Mute)", 0.44f, 163, 4, 11, W::PreDrop, R::CreativeAccent, 3},
    {"One-Bar Vocal Stem Drop (Tease)", 0.38f, 164, 4, 11, W::PreDrop, R::GrooveCraft, 3},
    {"Stems on Mixer EQ Knobs (Rotary Stems)", 0.24f, 165, 4, 11, W::OutroTransition, R::GrooveCraft, 3},
    {"Percussion-on-Percussion Layering", 0.18f, 166, 32, 12, W::ContinuousLayer, R::GrooveCraft, 3},
    {"Third-Deck Groove Tool", 0.16f, 167, 32, 12, W::ContinuousLayer, R::GrooveCraft, 3},
    {"Third-Deck Acapella", 0.36f, 168, 32, 12, W::ContinuousLayer, R::CreativeAccent, 3},
    {"Rolling Mix (Techno Rolling)", 0.14f, 169, 32, 12, W::ContinuousLayer, R::Foundation, 3},
    {"Long-Loop Techno Layering", 0.2f, 170, 32, 12, W::ContinuousLayer, R::GrooveCraft, 3},
    {"Vocal Loop Teasing (Tech House)", 0.26f, 171, 1, 12, W::Groove, R::GrooveCraft, 3},
    {"Bassline Hold (Bass Carry)", 0.22f, 172, 32, 12, W::ContinuousLayer, R::GrooveCraft, 3},
    {"Deck Cloning (Instant Doubles)", 0.45f, 173, 1, 12, W::PhraseBoundary, R::CreativeAccent, 3},
    {"Flare (1-Click Flare)", 0.78f, 174, 16, 13, W::Build, R::TurntablistShowcase, 3},
    {"2-Click Flare", 0.82f, 175, 16, 13, W::Build, R::TurntablistShowcase, 3},
    {"3-Click Flare", 0.85f, 176, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"OG Flare (Original Flare)", 0.8f, 177, 16, 13, W::Groove, R::TurntablistShowcase, 3},
    {"Orbit (1-Click / 2-Click Orbit)", 0.84f, 178, 16, 13, W::Build, R::TurntablistShowcase, 3},
    {"Chirp Flare", 0.8f, 179, 16, 13, W::Groove, R::TurntablistShowcase, 3},
    {"Flirp (Squeeze Release)", 0.82f, 180, 16, 13, W::Groove, R::TurntablistShowcase, 3},
    {"Crescent Flare", 0.82f, 181, 16, 13, W::Groove, R::TurntablistShowcase, 3},
    {"Twiddle (2-Finger Crab)", 0.84f, 182, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"Crab Scratch (4-Finger Bounce)", 0.88f, 183, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"Crab Flare (3-Finger Flare)", 0.88f, 184, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"Eight-Finger Crab", 0.92f, 185, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"Euro Scratch (Dual-Fader Cut)", 0.9f, 186, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"Stutter Flare (7-Note Burst)", 0.88f, 187, 16, 13, W::PreDrop, R::TurntablistShowcase, 3},
    {"California Roll", 0.88f, 188, 16, 13, W::Build, R::TurntablistShowcase, 3},
    {"Plasma Scratch (Motor-Off Stabs)", 0.88f, 189, 16, 13, W::Breakdown, R::TurntablistShowcase, 3},
    {"Looping the Break (Break Looping)", 0.78f, 190, 16, 14, W::Groove, R::TurntablistShowcase, 3},
    {"Backspin Juggle", 0.84f, 191, 16, 14, W::Groove, R::TurntablistShowcase, 3},
    {"Pausing / Tapping (Walking Juggle)", 0.82f, 192, 16, 14, W::Groove, R::TurntablistShowcase, 3},
    {"Pushing (Beat-Skip Juggle)", 0.82f, 193, 16, 14, W::Groove, R::TurntablistShowcase, 3},
    {"Doubles (1/2 & 1/4-Beat Delay Juggle)", 0.8f, 194, 16, 14, W::Build, R::TurntablistShowcase, 3},
    {"Tripling Juggle", 0.86f, 195, 16, 14, W::Build, R::TurntablistShowcase, 3},
    {"Strobing (Chasing Juggle)", 0.84f, 196, 16, 14, W::Build, R::TurntablistShowcase, 3},
    {"Shuffle Strobing / Broken Chase", 0.86f, 197, 16, 14, W::Groove, R::TurntablistShowcase, 3},
    {"Phasing (DJ Phasing Swirl)", 0.74f, 198, 16, 14, W::Breakdown, R::TurntablistShowcase, 3},
    {"Carousel / Battle Showcase Routine", 0.96f, 199, 16, 14, W::Drop, R::TurntablistShowcase, 3},
    {"Trick Mixing Routine", 0.9f, 200, 16, 14, W::OutroTransition, R::TurntablistShowcase, 3},
    {"Cue Point Juggling 8-Cue Routine", 0.84f, 201, 2, 15, W::Groove, R::FlashyPunctuation, 4},
    {"Cue Point Layering (Decks C/D Batteries)", 0.72f, 202, 34, 15, W::Drop, R::CreativeAccent, 4},
    {"Finger Drumming Routine", 0.82f, 203, 2, 15, W::Groove, R::FlashyPunctuation, 4},
    {"Remix Deck Live Arrangement", 0.42f, 204, 2, 15, W::ContinuousLayer, R::GrooveCraft, 4},
    {"Live Looping & Resampling", 0.48f, 205, 2, 15, W::ContinuousLayer, R::CreativeAccent, 4},
    {"Phasing Doubles 5-Step Routine", 0.8f, 206, 1, 15, W::Build, R::FlashyPunctuation, 4},
    {"Off-Grid / Reverse Glitch Loops", 0.64f, 207, 1, 15, W::Breakdown, R::CreativeAccent, 4},
    {"Remix Station Scene + X-Pad + Release FX", 0.56f, 208, 10, 16, W::PreDrop, R::CreativeAccent, 4},
    {"Hybrid DJ / Live Clock-Synced Stems & Drums", 0.28f, 209, 2, 16, W::ContinuousLayer, R::GrooveCraft, 4},
    {"Live 303 Acid / Synth Bassline Layering", 0.46f, 210, 2, 16, W::Groove, R::CreativeAccent, 4},
    {"Military Combo (Baby + Stab)", 0.78f, 211, 16, 17, W::Groove, R::TurntablistShowcase, 4},
    {"Boomerang (Delayed Flare)", 0.88f, 212, 16, 17, W::Build, R::TurntablistShowcase, 4},
    {"Aquaman Scratch", 0.88f, 213, 16, 17, W::Breakdown, R::TurntablistShowcase, 4},
    {"Autobahn (A6 / A9)", 0.92f, 214, 16, 17, W::PreDrop, R::TurntablistShowcase, 4},
    {"Swing Flare (3-Click Swing)", 0.88f, 215, 16, 17, W::Groove, R::TurntablistShowcase, 4},
    {"Prizm (Triplet OG Flare Tears)", 0.92f, 216, 16, 17, W::Build, R::TurntablistShowcase, 4},
    {"Tazer & Switch Tazer", 0.94f, 217, 16, 17, W::PreDrop, R::TurntablistShowcase, 4},
    {"Triplet Drag-Tear Stab Special", 0.88f, 218, 16, 17, W::Groove, R::TurntablistShowcase, 4},
    {"Tear + 3 Chirps Combo", 0.88f, 219, 16, 17, W::Groove, R::TurntablistShowcase, 4},
    {"Travelling Orbit / Travelling Boomerang", 0.9f, 220, 16, 17, W::Build, R::TurntablistShowcase, 4},
    {"Zig-Zag Combo", 0.88f, 221, 16, 17, W::PhraseBoundary, R::TurntablistShowcase, 4},
    {"Lucky 7 / Clusters / Poison Darts", 0.94f, 222, 16, 17, W::PreDrop, R::TurntablistShowcase, 4},
    {"Hamster Style vs Regular Crossfader Polarity", 0.2f, 223, 0, 17, W::PreCuePrep, R::TurntablistShowcase, 4},
}};

// Finds a row in constant time by turning the 1-based id into a 0-based index: id 13 gives index
// 12, the hard cut row, and id 223 gives index 222, the last. The pointer leads into the static
// table, so it stays valid for the life of the program and the caller must not free it. Inserting,
// removing or reordering a row without renumbering the ones after it would make this return the
// wrong move with no error.
const MasterMoveSpec* master_move(std::uint16_t id) {
  // The range test has to come before the subtraction. With id 0, id - 1u would wrap round to the
  // largest unsigned value and index far outside the array. The conditional evaluates only the
  // branch it picks, so the element is not touched for a rejected id.
  return is_master_move_id(id) ? &MASTER_MOVES_223[id - 1u] : nullptr;
}

// Tests the range alone and does not look at the table. That is enough because the rows carry the
// ids 1 to 223 without a gap, so each id that passes has a row: 0 fails, 1 and 223 pass, 224
// fails. The lower bound keeps 0 out, which is also the id held by a default MasterMoveSlot or
// MoveStepArgs. A new move needs both a row at the end of the table and a higher kMasterMoveCount.
bool is_master_move_id(std::uint16_t id) { return id >= 1 && id <= kMasterMoveCount; }

// Uses the enum's numeric value as an index, so GrooveCraft, value 1, gives the second name. The
// enum has a fixed 8-bit underlying type and can therefore hold numbers that match no enumerator;
// those give an empty string, never null, so callers can use the result as text without a check.
const char* role_text(MasterMoveRole r) {
  // The order must follow the declaration of MasterMoveRole in the header. The compiler does not
  // tie the two lists together: a role inserted in the middle of the enum but not here would shift
  // the text of the roles after it. The strings are literals with static lifetime, so the returned
  // pointer outlives the call.
  static constexpr const char* kText[] = {"Foundation", "GrooveCraft", "CreativeAccent", "FlashyPunctuation",
                                          "TurntablistShowcase"};
  // A scoped enum does not convert to an integer by itself, hence the cast. The result is
  // unsigned, so the upper bound is the only one to check.
  const auto i = static_cast<std::size_t>(r);
  // The limit is taken from the name table itself, so it follows when a name is added. A role
  // added to the enum alone would still compile and come out as an empty string.
  return i < std::size(kText) ? kText[i] : "";
}

// Works like role_text, for the ten windows: Drop has value 5 and gives the sixth name, while a
// value of 10 or more gives an empty string. The catalogue export writes this text, so changing a
// name here changes the exported value as well.
const char* window_text(MasterMoveWindow w) {
  // The names read left to right and then down, and that sequence has to match MasterMoveWindow;
  // the column layout has no meaning. PreDrop, for example, is value 4 and so must stay the fifth
  // entry, directly after Build.
  static constexpr const char* kText[] = {"PreCuePrep", "Intro",     "Groove",          "Build",
                                          "PreDrop",    "Drop",      "Breakdown",       "OutroTransition",
                                          "ContinuousLayer", "PhraseBoundary"};
  // The index is widened to std::size_t so that it compares with std::size without mixing signed
  // and unsigned types.
  const auto i = static_cast<std::size_t>(w);
  // The bounds check protects the array read: the enum's type allows values up to 255, but there
  // are only ten entries to read.
  return i < std::size(kText) ? kText[i] : "";
}

// Takes a plain number, since MasterMoveSection is an alias for std::uint8_t and not an enum. The
// compiler will therefore accept any small integer here, including a tier or a gear mask passed by
// mistake, and a number below 18 would come back as a believable code.
const char* section_code(MasterMoveSection s) {
  // Sections 0 to 2 map to 1A to 1C, 3 to 8 to 2A to 2F, 9 to 14 to 3A to 3F, and 15 to 17 to 4A
  // to 4C. In the table above, the digit of a row's code equals its tier: section 8 is 2F and its
  // rows have tier 2. The array has an explicit size, so a surplus code does not compile, but a
  // shortfall does and leaves null pointers at the end.
  static constexpr const char* kCode[kMasterMoveSections] = {"1A", "1B", "1C", "2A", "2B", "2C", "2D", "2E", "2F",
                                                             "3A", "3B", "3C", "3D", "3E", "3F", "4A", "4B", "4C"};
  // The limit is the same constant that sizes the array, so the two cannot drift apart. Section 17
  // gives 4C; 18 and above give an empty string. If kMasterMoveSections were raised without adding
  // a code, the new section would pass this test and return null instead of text.
  return s < kMasterMoveSections ? kCode[s] : "";
}

// Builds the text afresh on each call by walking the table once, and keeps no cached copy, so a
// caller that needs it often may want to hold on to the result. The string is returned by value
// and belongs to the caller. The keys are added in alphabetical order at both levels, which is not
// the order of the struct's fields, so a new field belongs at its alphabetical place.
std::string master_moves_catalog_json() {
  // The writer is local to the call, so no partly built text carries over from one call to the
  // next.
  contracts::json::Writer w;
  // Opens the outer object and the moves array and leaves both open across the loop. Each row's
  // object below lands inside that array, and the two matching closes come after the loop.
  w.begin_object().key("moves").begin_array();
  // Goes through the array in storage order, so the exported moves come out by rising id, and by
  // rising section too. The array's type fixes its length at 223 whatever the initialiser holds:
  // an extra row does not compile, while a forgotten one would leave a zero-filled element at the
  // end, with id 0 and a null name, that this loop would still visit.
  for (const MasterMoveSpec& m : MASTER_MOVES_223) {
    // Role, section and window go out as text, but gearMask stays a number, so a reader has to
    // split its bits: 34 is 32 + 2, extra decks and pads, and 0 means no gear bit is set. Widening
    // flashiness to double is exact, so it keeps the float's rounding: 0.05f is passed on as about
    // 0.0500000007, while 0.25f stays exactly 0.25. A code without a text form yields an empty
    // string, and its key is still written.
    w.begin_object()
        .key("flashiness")
        .f64(static_cast<double>(m.flashiness))
        .key("gearMask")
        .integer(m.gearMask)
        .key("id")
        .integer(m.id)
        .key("name")
        .string(m.name)
        .key("role")
        .string(role_text(m.role))
        .key("section")
        .string(section_code(m.section))
        .key("tier")
        .integer(m.tier)
        .key("window")
        .string(window_text(m.window))
        .end_object();
  }
  // The array has to be closed first, because schema and total are keys of the outer object and
  // not entries of the list. The total comes from the constant that also sizes the table, so it
  // equals the number of entries the loop wrote, 223, without a counter.
  w.end_array().key("schema").string("kavrel-dj-moves-master-list/1").key("total").integer(kMasterMoveCount);
  // Matches the begin_object made before the loop; the row objects have each been closed inside
  // it.
  w.end_object();
  // Must stay the last use of the writer, after both the array and the outer object are closed, so
  // that the text handed out is a complete document.
  return w.take();
}

}  // namespace kavrel::engine::performer
