// The connections of the engine's JACK ports, kept across every re-open of its stream.
//
// PortAudio's JACK stream registers its ports when it opens and unregisters them when it closes,
// and as it starts a stream it connects the new ports to the device's ports. A recorder or a
// stream encoder that the DJ patched to the app's outputs (or a source patched to its inputs)
// would lose its connection at every re-open, and a link to the system outputs that the DJ took
// away would come back. The stream layer therefore notes every connection of its client's ports
// before it closes (`jack_note_patches`), and when the next stream starts on the same server
// (`JackStreamStart`) it gives each port that exists before and after the connections it had:
//  - PortAudio's own links are watched while it starts the stream, and a link that an earlier
//    start made and the DJ took away since is not made again, not even for a moment;
//  - the connections the ports had are made once the stream runs;
//  - the layer waits until its client sees every connection the start made, so that a re-open
//    right after notes them all.
// A port the new stream does not have is passed over. At the first open of a run, and for a port
// or a device the memory has not seen, PortAudio's links stand as it makes them. A new device on
// the same server gets PortAudio's links to its ports beside the ones the ports had.
//
// The server makes a connection known to its clients a moment after it was made (at its next
// cycle): what a client reads right after connecting or starting does not show it yet. Nothing
// here decides from such a reading.
#pragma once

#include <compare>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kavrel::engine {

struct JackPortPatches {
  std::string port;               // the port's own name, without its client's ("out_1")
  bool output = true;             // audio leaves the engine by this port
  std::vector<std::string> peers;  // the full names of the ports it is connected to, sorted
};

struct JackPatchSnapshot {
  std::string server;  // the JACK server the ports were on
  std::vector<JackPortPatches> ports;
};

// One connection of one of our ports.
struct JackLink {
  std::string port;  // ours, without the client's name
  bool output = true;
  std::string peer;  // full name
  auto operator<=>(const JackLink&) const = default;
};

// What the stream layer keeps of its JACK ports from one stream to the next, for the life of
// its back end (the engine's run).
struct JackPatchMemory {
  std::optional<JackPatchSnapshot> patches;  // the ports' connections when the last stream closed
  std::set<JackLink> made;     // the connections the last start made (PortAudio's and ours)
  std::set<JackLink> removed;  // connections a start made that the DJ took away since
};

// The connections of every port of PortAudio's live JACK client; nothing when PortAudio holds no
// JACK client, its server is gone, or libjack is not loaded.
std::optional<JackPatchSnapshot> jack_capture_patches();

// Before a JACK stream closes: notes its ports' connections in `memory`, and which of the
// connections its start made are gone. Nothing changes when they cannot be read.
void jack_note_patches(JackPatchMemory& memory);

// The connections around one start of a JACK stream. Made before PortAudio starts the stream
// (`Pa_StartStream`) and finished once it runs; one at a time (the stream layer's lock).
class JackStreamStart {
 public:
  explicit JackStreamStart(JackPatchMemory& memory);
  ~JackStreamStart();
  JackStreamStart(const JackStreamStart&) = delete;
  JackStreamStart& operator=(const JackStreamStart&) = delete;

  // After the stream started: gives the ports the connections they had and waits, up to half a
  // second, until the client sees every connection the start made. Answers how many connections
  // it made or took away itself.
  int finish();

  // Called by the guard's stand-in for each connection PortAudio makes while a start is watched.
  int on_portaudio_connect(void* client, const char* source, const char* destination,
                           int (*connect)(void*, const char*, const char*));

 private:
  JackPatchMemory& memory_;
  bool watched_;  // PortAudio's connections pass through on_portaudio_connect
};

// The guard's hook on PortAudio's `jack_connect` (jack_guard.cpp): `connect` makes the
// connection. False when PortAudio's connections do not pass the guard.
using JackConnectHook = int (*)(void* client, const char* source, const char* destination,
                                int (*connect)(void*, const char*, const char*));
bool jack_guard_set_connect_hook(JackConnectHook hook);

// The name of the JACK server this process's clients talk to (JACK_DEFAULT_SERVER, or "default").
std::string jack_server_name();

}  // namespace kavrel::engine
