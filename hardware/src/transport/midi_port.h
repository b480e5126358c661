#pragma once
// MIDI controllers through RtMidi: the ALSA sequencer, or JACK MIDI when the sequencer cannot be
// opened and a JACK server runs. A source is paired with the destination of the same device,
// else with the one free destination of the same port name.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/port.h"

class RtMidiIn;
class RtMidiOut;

namespace kavrel::hw {

struct JackLife;

// One listed MIDI endpoint before pairing.
struct MidiEndpointName {
  std::string id;       // stable: the library's name without changing numbers, plus "#n" for the n-th twin
  std::string name;     // display name
  std::string device;   // what a source and a destination of one device share
  unsigned index = 0;   // position in the library's list
};

// Names of the library's port list, in its order. `jack` selects JACK naming; our own ports
// ("KavrelDJ in", "KavrelDJ out") and blank names are left out.
std::vector<MidiEndpointName> midi_endpoint_names(const std::vector<std::string>& library_names, bool jack);

// The library's port list, read through `count` and `name_at`. The library asks the system again
// for every name, so a port that comes or goes between two of those calls shifts the names under
// the index, repeats one or leaves one out (a blank name): a device still plugged in would read
// as gone. A listing counts when two read in a row agree and hold no blank; after `attempts`
// readings that kept changing, the last one.
std::vector<std::string> settled_port_names(const std::function<unsigned()>& count,
                                            const std::function<std::string(unsigned)>& name_at, int attempts = 8);

// Sources paired with the first free destination of the same device, then a source still alone
// with the one free destination of its port name (none when two are free): "midi:" ports for
// sources, then "midi-out:" ports for the destinations left over; `ends` maps each key to the
// source and destination ids.
struct MidiPairing {
  std::vector<PortDescriptor> ports;
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> ends;
};
MidiPairing pair_midi_ports(const std::vector<MidiEndpointName>& sources,
                            const std::vector<MidiEndpointName>& destinations);

// The stable part of one ALSA sequencer name ("Client:Port 24:0" -> "Client:Port").
std::string strip_alsa_address(const std::string& name);

// A MIDI output of the library on its system `api` (an RtMidi::Api) under this process's client
// name; an error when the system cannot be reached. The library's JACK output makes two ring
// buffers before it opens its JACK client, and one whose client did not open (a server that went
// away after our check) opens again on every later query with two new ones, dropping the last:
// such an output is let go at once, while it holds only its first two.
Result<std::unique_ptr<RtMidiOut>> midi_output_on(int api);

// Waits for the process-wide MIDI notification thread; an error text when it is not ready.
std::optional<std::string> midi_notifications_ensure_started(std::chrono::milliseconds timeout);

class MidiTransport final : public DeviceTransport {
 public:
  MidiTransport();
  ~MidiTransport() override;

  std::string label() const override { return "coremidi"; }
  Result<std::vector<PortDescriptor>> scan() override;
  Result<std::unique_ptr<OpenPort>> open(const PortDescriptor& port, InboundSink sink) override;

 private:
  struct PortIds {
    std::optional<std::string> input;
    std::optional<std::string> output;
  };
  std::map<std::string, PortIds> port_ids_;
  std::unique_ptr<RtMidiIn> input_client_;    // the listing clients, on ALSA only
  std::unique_ptr<RtMidiOut> output_client_;
  bool chosen_ = false;                        // the system is chosen (and on ALSA, the clients open)
  bool scanned_ = false;
  int api_ = 0;                        // RtMidi::Api, chosen by the first scan (again when JACK stops)
  const JackLife* jack_life_ = nullptr;  // the JACK server life of the clients, null on ALSA
  // On JACK, the graph's MIDI port names as last read, and the life and count of port changes
  // they were read at: a scan reads the graph again only after a port came, went or was renamed.
  const JackLife* listed_life_ = nullptr;
  std::uint64_t listed_changes_ = 0;
  std::vector<std::string> listed_sources_;
  std::vector<std::string> listed_destinations_;
};

}  // namespace kavrel::hw
