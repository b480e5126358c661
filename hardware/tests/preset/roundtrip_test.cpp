// Generated presets of every shape written and read back: the reader must give back exactly what
// the writer was given, and python's tomllib must read every written file.

#include <gtest/gtest.h>

#include <random>

#include "preset_test_util.h"

namespace kavrel::hw::test {
namespace {

// Draws random presets from one seeded engine. The values fit their C++ types but need not pass
// validate(): channels may be 200, ids may be blank and transports may be empty. The round trip
// below uses only the document writer and reader, so such presets are useful input here.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Optional fields are set on a coin toss and lists may stay empty, so absent, empty and filled
  // forms can all turn up. Each draw advances the shared engine, so adding, removing or moving one
  // changes what later fields and later presets receive.
  ControllerPreset preset() {
    ControllerPreset p;
    p.schema_version = pick(0, 3) == 0 ? static_cast<std::uint32_t>(rng_()) : 1;
    p.id = text();
    p.name = text();
    p.brand = text();
    p.model = text();
    p.channels = byte();
    p.support_tier = any<ControllerSupportTier>();
    if (coin()) p.tier = any<PresetTier>();
    if (coin()) p.layout_source = any<LayoutSource>();
    if (coin()) p.origin = text();
    if (coin()) p.base_preset = text();
    p.device_keys = texts();
    p.has_built_in_audio_interface = coin();
    for (int i = pick(0, 3); i > 0; --i) p.transports.push_back(any<ControllerTransport>());
    p.device_match = texts();
    for (int i = pick(0, 3); i > 0; --i) {
      p.usb_vid_pid.emplace_back(static_cast<std::uint16_t>(rng_()), static_cast<std::uint16_t>(rng_()));
    }
    p.color_velocity = coin();
    p.motor_feedback = any<MotorFeedbackMode>();
    p.on_jog_screens = coin();
    p.motorized_platters = coin();
    p.pad_count = byte();
    if (coin()) p.script = text();
    p.compiler_notes = texts();
    p.jog = {any<RelativeMode>(), static_cast<std::uint32_t>(rng_()), static_cast<std::uint16_t>(rng_()), coin()};
    for (int i = pick(0, 4); i > 0; --i) {
      PresetMappingEntry m;
      m.msg_type = any<MidiMsgType>();
      m.channel = byte();
      m.number = byte();
      m.layer = any<ControllerLayer>();
      // An optional bool has three states that the file must keep apart: absent, false and true.
      if (coin()) m.shift_requires_hold = coin();
      if (coin()) m.deck = any<DeckId>();
      if (coin()) m.deck_alt = any<DeckId>();
      m.target = target();
      m.relative_mode = any<RelativeMode>();
      m.is_14bit_pair = coin();
      m.soft_takeover = coin();
      if (coin()) m.takeover = any<TakeoverMode>();
      p.mappings.push_back(m);
    }
    for (int i = pick(0, 4); i > 0; --i) {
      PresetLedEntry l;
      l.msg_type = any<MidiMsgType>();
      l.channel = byte();
      l.number = byte();
      l.state = led_source();
      l.on_value = byte();
      l.off_value = byte();
      if (coin()) l.dim_value = byte();
      l.color_velocity = coin();
      p.leds.push_back(l);
    }
    for (int i = pick(0, 4); i > 0; --i) {
      PresetContinuousEntry c;
      c.msg_type = any<MidiMsgType>();
      c.channel = byte();
      c.number = byte();
      c.source = continuous_source();
      c.encoding = any<MotorEncoding>();
      if (coin()) c.touch_slot = byte();
      p.continuous.push_back(c);
    }
    for (int i = pick(0, 3); i > 0; --i) {
      HidReportSpec r;
      r.report_id = byte();
      r.report_byte_len = coin() ? 0 : rng_();
      for (int j = pick(0, 3); j > 0; --j) {
        HidFieldSpec f;
        f.name = text();
        // Shifting a 32-bit draw left by 31 gives at most 2^63 - 2^31, which still fits TOML's
        // signed 64-bit integer. The other branch covers small offsets.
        f.byte_offset = coin() ? pick(0, 64) : std::uint64_t{rng_()} << 31;
        f.bit_offset = byte();
        f.bit_len = byte();
        f.is_signed = coin();
        f.little_endian = coin();
        if (coin()) f.deck = any<DeckId>();
        f.kind.tag = any<HidFieldKindTag>();
        // The other tags have no resolution in TOML, so a value set on them would be lost in the
        // file.
        if (f.kind.tag == HidFieldKindTag::PlatterAngle) f.kind.resolution = static_cast<std::uint32_t>(rng_());
        if (coin()) f.target = target();
        r.fields.push_back(f);
      }
      p.hid_reports.push_back(r);
    }
    for (int i = pick(0, 3); i > 0; --i) {
      HidMappingEntry h;
      h.report_id = byte();
      // The index need not name an existing field, since neither the writer nor the reader is
      // asked to resolve it.
      h.field_index = coin() ? pick(0, 4) : rng_();
      h.layer = any<ControllerLayer>();
      if (coin()) h.deck = any<DeckId>();
      h.target = target();
      p.hid_mappings.push_back(h);
    }
    return p;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool coin() { return pick(0, 1) == 1; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(pick(0, 255)); }
  template <class E>
  E any() {
    // Relies on the enumerator values running from 0 to enum_count - 1 without gaps.
    return static_cast<E>(pick(0, static_cast<int>(enum_count<E>()) - 1));
  }

  // Joins up to six pieces that are awkward to quote in TOML: both quote characters, triple
  // quotes, backslashes, line ends, control characters and multi-byte UTF-8. One string can hold
  // both kinds of triple quote, so neither multi-line form could take it verbatim. Zero pieces
  // give the empty string.
  std::string text() {
    static const char* pieces[] = {"a", "Z", " ", "\t", "\n", "\r\n", "\"", "'", "'''", "\\", "é", "✓",
                                   "\x01", "\x7f", "#", "=", "[x]", "\xF0\x9F\x8E\xA7", "\"\"\""};
    std::string s;
    for (int i = pick(0, 6); i > 0; --i) s += pieces[pick(0, std::size(pieces) - 1)];
    return s;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (int i = pick(0, 3); i > 0; --i) out.push_back(text());
    return out;
  }
  HardwareTarget target() {
    const auto kind = any<TargetKind>();
    // The index is drawn to suit the kind, because the reader refuses an index on a kind without
    // one and a number where a name belongs.
    switch (target_index_kind(kind)) {
      case TargetIndexKind::None: return HardwareTarget(kind);
      case TargetIndexKind::Integer: return HardwareTarget(kind, byte());
      case TargetIndexKind::PadMode: return HardwareTarget::pad_mode_select(any<PadMode>());
      case TargetIndexKind::HyperAction: return HardwareTarget::hyper_move(any<HyperAction>());
    }
    return {};
  }
  LedStateSource led_source() {
    LedStateSource s;
    s.kind = any<LedStateKind>();
    const SourceKeys keys = led_source_keys(s.kind);
    // Sets just the keys this kind uses. The reader drops other keys, so a stray slot on a Playing
    // source would come back as 0.
    for (std::uint8_t i = 0; i < keys.count; ++i) fill(s, keys.keys[i]);
    return s;
  }
  ContinuousSource continuous_source() {
    ContinuousSource s;
    s.kind = any<ContinuousKind>();
    const SourceKeys keys = continuous_source_keys(s.kind);
    for (std::uint8_t i = 0; i < keys.count; ++i) fill(s, keys.keys[i]);
    return s;
  }
  template <class S>
  void fill(S& s, SourceKey key) {
    switch (key) {
      case SourceKey::Deck: s.deck = any<DeckId>(); break;
      case SourceKey::Slot: s.slot = byte(); break;
      case SourceKey::Stem: s.stem = byte(); break;
      case SourceKey::Key: s.key = text(); break;
    }
  }

  std::mt19937 rng_;
};

TEST(PresetRoundTrip, GeneratedPresetsReadBackEqualAndPythonReadsThem) {
  // The fixed seed makes a failing preset number repeatable with the same standard library; the
  // distributions may give other values elsewhere.
  Generator gen(20261217);
  std::vector<std::string> written;
  for (int i = 0; i < 150; ++i) {
    const ControllerPreset p = gen.preset();
    const PresetWriteResult w = write_preset_document(p);
    ASSERT_TRUE(w.text) << w.error;
    const PresetReadResult r = read_preset_document(*w.text);
    ASSERT_TRUE(r.preset) << "preset " << i << ": " << r.error << "\n" << *w.text;
    // Compares the values first. The next check writes the result again and wants the same text,
    // so writing is stable as well as lossless.
    ASSERT_EQ(*r.preset, p) << "preset " << i << "\n" << *w.text;
    ASSERT_EQ(write_preset_document(*r.preset).text, w.text) << "preset " << i;
    written.push_back(*w.text);
  }
  // Runs after the loop so that one interpreter start serves the whole batch.
  EXPECT_TRUE(python_reads(written, "generated"));
}

}  // namespace
}  // namespace kavrel::hw::test
