#pragma once
// A simulated engine behind a real handle. With no stream running, every queued record is
// applied to the mix graph before the export returns, so tests read the graph right after.

#include <array>
#include <cstdint>
#include <vector>

#include "core/audio_graph.h"
#include "devices/render_io.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

struct EngineFixture {
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  ~EngineFixture() { kavrel_engine_destroy(h); }
  kavrel::engine::AudioGraph& graph() { return *h->engine->graph_slot().graph; }
  kavrel::engine::DeckTransport& deck(std::size_t i) { return *graph().decks[i]; }

  // Renders one block on the mix graph as a device callback would (the simulated back end never
  // does), so that the telemetry shows what the graph holds.
  void render_block() {
    std::array<std::vector<float>, 6> out;
    kavrel::engine::RenderIo io;
    for (std::size_t c = 0; c < out.size(); ++c) {
      out[c].assign(512, 0.0f);
      io.outputs[c] = out[c];
    }
    io.frames = 512;
    io.sample_rate = 48000;
    ASSERT_TRUE(h->engine->graph_slot().try_acquire());
    (void)graph().render_io(io);
    release_graph();
  }
  // Keeps the graph busy so that queued records stay in the ring until release().
  void hold_graph() { ASSERT_TRUE(h->engine->graph_slot().try_acquire()); }
  void release_graph() { h->engine->graph_slot().release(); }
  // Pushes harmless records until the ring refuses one.
  void fill_ring() {
    for (int i = 0; i < 10000; ++i)
      if (kavrel_engine_set_crossfader(h, 0.5f) == -3) return;
    FAIL() << "ring never filled";
  }
};
