#pragma once
// The beat grid and sections of the stick's copy of a track. Players count beats, quantize and
// show phrases from the analysis files, so a copy that lacks a grid or sections gets them from
// its decoded audio, and a constant grid lists every beat. The library's own records are never
// touched: only the staged copy changes.

#include "crate_db/records.h"
#include "imports/import_model.h"
#include "io/audio_decode.h"

namespace kavrel::engine::club_usb {

// Gives a track without a grid (or with an empty one) the grid a track analysis finds in its
// audio, and its tempo when it has none; gives a track without sections the analysis's sections.
// The analysis is the one of a single-file track analysis: the first 90 s as mono at 22050 Hz.
void derive_missing_analysis(imports::ImportedTrack& track, const io::DecodedAudio& audio);

// A constant grid (not variable, a usable tempo) that ends before `duration_s` gets a beat every
// 60 / BPM s after its last one, up to the duration. Other grids stay as they are.
void expand_constant_grid(crate_db::BeatGridRecord& grid, double duration_s);

}  // namespace kavrel::engine::club_usb
