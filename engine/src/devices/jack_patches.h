// The connections of the engine's JACK ports, kept across a re-open of its stream.
//
// PortAudio's JACK stream registers its ports when it opens and unregisters them when it closes,
// and its new ports come back connected to the server's physical ports only. A recorder or a
// stream encoder that the DJ patched to the app's outputs (or a source patched to its inputs)
// would lose its connection at every re-open. The stream layer therefore notes every connection
// of its client's ports before it closes and gives the new ports the same ones once the stream
// runs again on the same server.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::engine {

struct JackPortPatches {
  std::string port;               // the port's own name, without its client's ("out_1")
  bool output = true;             // audio leaves the engine by this port
  std::vector<std::string> peers;  // the full names of the ports it is connected to
};

struct JackPatchSnapshot {
  std::string server;  // the JACK server the ports were on
  std::vector<JackPortPatches> ports;
  bool any_connection() const;
};

// The connections of every port of PortAudio's live JACK client; nothing when PortAudio holds no
// JACK client, its server is gone, or libjack is not loaded.
std::optional<JackPatchSnapshot> jack_capture_patches();

// Gives the ports of PortAudio's live JACK client the connections noted in `snapshot` when the
// client runs on the same server: what is missing is connected, and where the snapshot held any
// connection, a connection it did not hold (the physical ports PortAudio connects by itself) is
// taken away. Answers how many connections it made or took away; ports that no longer exist on
// either side are passed over.
int jack_restore_patches(const JackPatchSnapshot& snapshot);

// The name of the JACK server this process's clients talk to (JACK_DEFAULT_SERVER, or "default").
std::string jack_server_name();

}  // namespace kavrel::engine
