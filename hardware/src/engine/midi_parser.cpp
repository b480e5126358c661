/*
 * Rebuilds channel messages from raw MIDI bytes and marks outdated controller values in a batch.
 * The parser keeps its state between feeds, so a message may be split at any byte.
 */
#include "engine/midi_parser.h"

#include <tuple>
#include <unordered_set>

namespace kavrel::hw {

std::string MidiBinding::debug() const {
  return "MidiBinding { msg_type: " + enum_ident(msg_type) + ", channel: " + std::to_string(channel) +
         ", number: " + std::to_string(number) + " }";
}

std::vector<TimestampedMidiMessage> MidiByteParser::feed(std::span<const std::uint8_t> bytes,
                                                         std::uint64_t timestamp_us) {
  std::vector<TimestampedMidiMessage> out;
  for (const std::uint8_t b : bytes) {
    // Real-time bytes may arrive in the middle of a message, so they leave the pending byte and
    // running status alone.
    if (b >= 0xF8) {
      realtime.emplace_back(b, timestamp_us);
      continue;
    }
    if (b >= 0x80) {
      pending_data_.reset();
      if (b == 0xF0) {
        in_sysex_ = true;
        running_status_ = 0;
      } else if (b <= 0xEF) {
        in_sysex_ = false;
        running_status_ = b;
      } else {
        // System common bytes, including the F7 that ends a SysEx, cancel running status; data is
        // then ignored until a new status byte.
        in_sysex_ = false;
        running_status_ = 0;
      }
      continue;
    }
    if (running_status_ == 0 || in_sysex_) continue;
    // These messages carry a single data byte. Holding it as pending would pair it with the next
    // message's byte.
    if (running_status_ >= 0xC0 && running_status_ <= 0xDF) {
      pending_data_.reset();
      continue;
    }
    if (!pending_data_) {
      pending_data_ = b;
      continue;
    }
    const std::uint8_t first = *pending_data_;
    pending_data_.reset();
    const std::uint8_t ch = running_status_ & 0x0F;
    switch (running_status_ >> 4) {
      // A note-off becomes a note with value 0, the same as a note-on with velocity 0.
      case 0x8: out.push_back({timestamp_us, MidiMessage::note(ch, first, 0)}); break;
      case 0x9: out.push_back({timestamp_us, MidiMessage::note(ch, first, b)}); break;
      case 0xB: out.push_back({timestamp_us, MidiMessage::cc(ch, first, b)}); break;
      case 0xE:
        // The low seven bits arrive first: 00 40 gives 8192, the centre.
        out.push_back({timestamp_us, MidiMessage::pitch_bend(ch, static_cast<std::uint16_t>(first | (b << 7)))});
        break;
      default: break;  // polyphonic key pressure is not delivered
    }
  }
  return out;
}

namespace {
struct CoalesceKey {
  // Borrowed from the entries, which outlive the set; comparison and hash use the text, not the
  // pointer.
  const std::string* device;
  std::uint8_t kind, channel, number;
  bool operator==(const CoalesceKey& o) const {
    return *device == *o.device && kind == o.kind && channel == o.channel && number == o.number;
  }
};
struct CoalesceKeyHash {
  std::size_t operator()(const CoalesceKey& k) const noexcept {
    return std::hash<std::string>{}(*k.device) ^ (std::size_t{k.kind} << 16 | std::size_t{k.channel} << 8 | k.number);
  }
};
}  // namespace

std::vector<bool> coalesce_drain_batch(std::span<const BatchCoalesceEntry> entries, bool disabled) {
  std::vector<bool> skip(entries.size(), false);
  if (disabled) return skip;
  std::unordered_set<CoalesceKey, CoalesceKeyHash> seen;
  // Walking from newest to oldest, the first entry seen for a control is kept and older ones are
  // skipped. For one controller, the values 10, 20, note, 30, 40 lose 10 and 30.
  for (std::size_t i = entries.size(); i-- > 0;) {
    const auto& e = entries[i];
    if (e.kind == 0 || e.barrier) {
      seen.clear();
      continue;
    }
    if (!e.coalescible) continue;
    const CoalesceKey key{&e.device_id, e.kind, e.channel, e.kind == 2 ? std::uint8_t{0} : e.number};
    if (!seen.insert(key).second) skip[i] = true;
  }
  return skip;
}

}  // namespace kavrel::hw
