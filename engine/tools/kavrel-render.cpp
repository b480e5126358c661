// kavrel-render: renders a script of timed engine commands through the real mix graph and device
// render path, offline and as fast as the machine allows, into WAV files and telemetry lines.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/command_records.h"
#include "core/offline_driver.h"
#include "contracts/dsp.h"
#include "contracts/telemetry.h"
#include "performer/master_moves_223.h"

namespace {

using kavrel::engine::OfflineDriver;
using kavrel::engine::RtAudioCommand;

// Renders a JSON script of timed commands and moves offline, block by block, and writes the
// resulting channels to WAV files. The script is read and checked in full before the driver
// starts, so a bad one leaves no output behind. Each pass of the loop in run applies the due
// commands, steps the moves, renders one block, waits for the recorder if needed, then appends
// audio and telemetry. Outputs grow under temporary names and get their final names only after the
// loop. UsageError carries bad arguments and scripts to exit status 2; other exceptions end in
// status 1.
constexpr const char* kHelp = R"(usage: kavrel-render [options] SCRIPT

Renders SCRIPT offline through the engine's mix graph and device render path (no audio
device; as fast as the machine allows) and writes the master output as a 32-bit float stereo
WAV file, optionally the headphone cue and booth outputs, and the engine telemetry as JSON lines.

options:
  -o, --output FILE            master output WAV (required)
      --cue FILE               headphone cue output WAV
      --booth FILE             booth output WAV
      --telemetry FILE         telemetry documents, one JSON object per line
      --telemetry-interval S   seconds between telemetry lines (default 0.1; 0 = every block)
  -h, --help                   this text

script (one JSON object):
  {
    "sampleRate": 48000,          Hz, 8000..384000 (default 48000)
    "blockFrames": 512,           frames per block, 64..4096 (default 512)
    "durationSeconds": 2.0,       length of the render, > 0 (required)
    "commands": [                 optional; each applied at the start of the first block that
                                  begins at or after "at" (commands with equal times keep
                                  their order)
      {"at": 0.0,
       "command": {"type": "mixer_output",
                   "command": {"type": "test_tone", "channel": "master_left", "signal": "sine"}}},
      {"at": 1.5, "command": {"type": "set_crossfader", "position": 0.25}}
    ],
    "moves": [                    optional; master moves, stepped at the start of every block
                                  from "at" for "seconds" with the progress running 0..1, and
                                  once more at 1 when the time is up
      {"move": 10, "deck": 0, "partner": 1, "at": 0.5, "seconds": 4.0,
       "hamster": false, "energy": 1.0}
    ]
  }

"command" is an engine command document as the engine's JSON command entry reads it (object
or array form). load_track decodes its file (a path or file:// URI) before the block it is
due in, and unload_deck empties the deck. start_recording and stop_recording run the engine's
mix recorder: the take is written by its writer thread while the render waits for it whenever
the recording tap is half full (so no frame is dropped), and a take still running at the end is
stopped and completed before the tool exits; its result JSON is printed on standard output, and a
failed take makes the exit status 1. The other commands that need more than one real-time record
(select_output_device, set_audio_channel_map) are refused.
The test tone is a 440 Hz sine (or pink noise) at -18 dBFS peak lasting one second.

exit status: 0 rendered, 1 rendering or writing failed, 2 bad arguments or script.
)";

// Frames the recording tap may hold before the render waits for the take's writer.
constexpr std::uint64_t kTapHalfFull = 131072;

// Holds one of two forms: if operation is set it is dispatched to the engine and record stays at
// its default, otherwise record is pushed to the real-time queue. parse_command decides which.
struct TimedCommand {
  double at = 0;
  RtAudioCommand record;
  // Loads, unloads and the recorder's start and stop run as engine operations instead of one record.
  std::shared_ptr<kavrel::contracts::EngineCommand> operation;
  // The command document as JSON text: parse_command reads it, and later error messages quote it.
  std::string text;
};

// A master move stepped over a stretch of the render.
struct TimedMove {
  // Everything but args.t is fixed when the script is read; step_moves rewrites args.t for each
  // block.
  kavrel::engine::performer::MoveStepArgs args;
  double at = 0, seconds = 1;
  // Set in the block where progress reaches 1, so the closing step is sent once and the move is
  // skipped from then on.
  bool finished = false;
};

// The initial values stand in for missing keys, except the duration, where 0 is not a valid value
// and read_script insists on the key. Commands end up sorted by time; moves keep their script
// order.
struct Script {
  double sample_rate = 48000;
  std::uint32_t block_frames = 512;
  double duration_s = 0;
  std::vector<TimedCommand> commands;
  std::vector<TimedMove> moves;
};

// Deliberately separate from std::exception: main needs its own handler to tell a usage mistake
// (status 2) from a failed render (status 1).
struct UsageError {
  std::string message;
};

// Reads one engine command document into its real-time record, or keeps a load or unload as an
// engine operation.
void parse_command(TimedCommand& t) {
  using E = kavrel::contracts::EngineCommand;
  auto parsed = E::from_json(t.text);
  if (!parsed) throw UsageError{"engine command " + t.text + ": " + parsed.error().text()};
  if (std::holds_alternative<E::LoadTrack>(parsed->value) || std::holds_alternative<E::UnloadDeck>(parsed->value) ||
      std::holds_alternative<E::StartRecording>(parsed->value) ||
      std::holds_alternative<E::StopRecording>(parsed->value)) {
    // The parsed command is moved into shared storage because run dispatches it later, once per
    // script entry, when its block comes up.
    t.operation = std::make_shared<E>(std::move(*parsed));
    return;
  }
  const auto rec = kavrel::engine::record_for_command(*parsed);
  // A command that has no single real-time record is refused while the script is being read, with
  // the engine's reason in the message, not halfway through a render.
  if (!rec.record) throw UsageError{"engine command " + t.text + ": " + rec.refusal};
  t.record = *rec.record;
}

TimedMove read_move(const nlohmann::json& m) {
  if (!m.is_object()) throw UsageError{"each move must be an object"};
  static const char* const kKeys[] = {"move", "deck", "partner", "at", "seconds", "hamster", "energy"};
  // Unknown keys are errors, so a misspelt "secnods" cannot quietly leave the move at its default
  // length.
  for (const auto& item : m.items()) {
    const std::string& key = item.key();
    if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) == std::end(kKeys))
      throw UsageError{"unknown move key \"" + key + "\""};
  }
  // Reads a whole number within lo..hi. Without a fallback the key is mandatory; with one, a
  // missing key gives the fallback unchecked.
  auto whole = [&](const char* key, std::uint64_t lo, std::uint64_t hi, std::optional<std::uint64_t> fallback) {
    if (!m.contains(key)) {
      if (!fallback) throw UsageError{std::string("a move needs \"") + key + "\""};
      return *fallback;
    }
    // The type test has to come first: get on a string would throw a JSON exception, which main
    // reports as status 1 instead of 2. It also refuses -1 and 2.0, as neither is stored as an
    // unsigned integer.
    if (!m[key].is_number_unsigned() || m[key].get<std::uint64_t>() < lo || m[key].get<std::uint64_t>() > hi)
      throw UsageError{std::string("move \"") + key + "\" must be an integer within " + std::to_string(lo) + ".." +
                       std::to_string(hi)};
    return m[key].get<std::uint64_t>();
  };
  auto number = [&](const char* key, double fallback) {
    if (!m.contains(key)) return fallback;
    if (!m[key].is_number() || !std::isfinite(m[key].get<double>()))
      throw UsageError{std::string("move \"") + key + "\" must be a number"};
    return m[key].get<double>();
  };
  TimedMove t;
  t.args.move_id = static_cast<std::uint16_t>(whole("move", 1, kavrel::engine::performer::kMasterMoveCount, std::nullopt));
  t.args.deck = static_cast<std::uint8_t>(whole("deck", 0, 3, 0));
  // The default partner differs from the deck: deck 1 gets partner 0, while decks 0, 2 and 3 get
  // partner 1.
  t.args.partner = static_cast<std::uint8_t>(whole("partner", 0, 3, t.args.deck == 1 ? 0 : 1));
  if (m.contains("hamster") && !m["hamster"].is_boolean()) throw UsageError{"move \"hamster\" must be true or false"};
  t.args.hamster = m.value("hamster", false);
  t.args.energy = static_cast<float>(number("energy", 1.0));
  t.at = number("at", 0.0);
  t.seconds = number("seconds", 1.0);
  // Zero seconds must be refused because step_moves divides by this value.
  if (t.at < 0 || !(t.seconds > 0)) throw UsageError{"a move needs \"at\" of at least 0 and \"seconds\" above 0"};
  return t;
}

// Steps every move that is due at the start of this block.
void step_moves(kavrel::engine::AudioEngine& engine, std::vector<TimedMove>& moves, double block_start) {
  for (TimedMove& m : moves) {
    // The small tolerance stops a rounding error in the block time from delaying a move by a whole
    // block.
    if (m.finished || block_start + 1e-12 < m.at) continue;
    // Progress follows the block's start time. With "at" 0.5 and "seconds" 4, a block starting at
    // 2.5 gets 0.5, and the first one at or after 4.5 gets exactly 1 through the clamp. A move
    // shorter than a block therefore still receives its step at 1, provided another block follows.
    m.args.t = std::min((block_start - m.at) / m.seconds, 1.0);
    m.finished = m.args.t >= 1.0;
    // The decks' tempos come from the tracks on them, as for any caller of the engine.
    if (const auto err = engine.step_master_move(m.args.move_id, m.args.deck, m.args.partner, m.args.hamster,
                                                 m.args.t, m.args.energy))
      throw std::runtime_error("master move " + std::to_string(m.args.move_id) + " at " + std::to_string(m.args.t) +
                               ": " + kavrel::engine::performer::move_step_error_text(*err));
  }
}

Script read_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError{"cannot read script " + path};
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    // Parse errors are turned into UsageError here; left alone they would reach main as ordinary
    // exceptions and give status 1.
    throw UsageError{"script " + path + " is not JSON: " + e.what()};
  }
  if (!doc.is_object()) throw UsageError{"script must be a JSON object"};
  static const char* const kKeys[] = {"sampleRate", "blockFrames", "durationSeconds", "commands", "moves"};
  for (const auto& item : doc.items()) {
    const std::string& key = item.key();
    // As in read_move, a key outside the list stops the run instead of being ignored.
    if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) == std::end(kKeys))
      throw UsageError{"unknown script key \"" + key + "\""};
  }
  Script s;
  if (doc.contains("sampleRate")) {
    if (!doc["sampleRate"].is_number()) throw UsageError{"sampleRate must be a number"};
    s.sample_rate = doc["sampleRate"].get<double>();
  }
  // The range is written as a negated "inside" test, so a value that compares false with
  // everything, such as NaN, would be refused too.
  if (!(s.sample_rate >= 8000 && s.sample_rate <= 384000)) throw UsageError{"sampleRate must be within 8000..384000"};
  if (doc.contains("blockFrames")) {
    // Accepts 512 but neither 512.0 nor -512, since the parser stores those as a float and a
    // signed integer.
    if (!doc["blockFrames"].is_number_unsigned()) throw UsageError{"blockFrames must be an unsigned integer"};
    const auto f = doc["blockFrames"].get<std::uint64_t>();
    if (f < 64 || f > 4096) throw UsageError{"blockFrames must be within 64..4096"};
    // The range check above makes this narrowing exact.
    s.block_frames = static_cast<std::uint32_t>(f);
  }
  if (!doc.contains("durationSeconds") || !doc["durationSeconds"].is_number())
    throw UsageError{"durationSeconds is required and must be a number"};
  s.duration_s = doc["durationSeconds"].get<double>();
  // Zero is refused and the upper bound is one day: 24 * 3600 = 86400 seconds.
  if (!(s.duration_s > 0 && s.duration_s <= 24 * 3600)) throw UsageError{"durationSeconds must be within 0..86400"};
  if (doc.contains("commands")) {
    if (!doc["commands"].is_array()) throw UsageError{"commands must be an array"};
    for (const auto& c : doc["commands"]) {
      if (!c.is_object() || !c.contains("at") || !c["at"].is_number() || !c.contains("command"))
        throw UsageError{"each command needs a number \"at\" and a \"command\" document"};
      TimedCommand t;
      t.at = c["at"].get<double>();
      // Negative times are refused; a time past the end is accepted here and reported by run after
      // rendering.
      if (!std::isfinite(t.at) || t.at < 0) throw UsageError{"\"at\" must be a time of at least 0"};
      t.text = c["command"].dump();
      parse_command(t);
      s.commands.push_back(std::move(t));
    }
    // run walks the commands with a single index and stops at the first one not yet due, so they
    // must be in time order. The stable sort keeps commands with equal times in script order.
    std::stable_sort(s.commands.begin(), s.commands.end(),
                     [](const TimedCommand& a, const TimedCommand& b) { return a.at < b.at; });
  }
  if (doc.contains("moves")) {
    if (!doc["moves"].is_array()) throw UsageError{"moves must be an array"};
    // No sorting is needed, because step_moves looks at every move in each block; moves that
    // overlap are stepped in script order.
    for (const auto& m : doc["moves"]) s.moves.push_back(read_move(m));
  }
  return s;
}

// A 32-bit float stereo WAV written beside its target and renamed over it when complete.
class WavWriter {
 public:
  // The temporary file sits in the target's own directory, so the final rename stays on one file
  // system, and the process id keeps parallel runs from sharing a name.
  WavWriter(std::string path, std::uint32_t rate) : path_(std::move(path)), rate_(rate) {
    tmp_ = path_ + ".tmp-" + std::to_string(::getpid());
    file_ = std::fopen(tmp_.c_str(), "wb");
    if (!file_) throw std::runtime_error("cannot create " + tmp_);
    // A header with zero frames reserves the 58 bytes before the samples; finish overwrites it
    // with the real counts.
    write_header(0);
  }
  // file_ is null once finish has closed the stream. Until then, an exception that unwinds run
  // ends here: the partial file is removed and an existing target stays as it was.
  ~WavWriter() {
    if (file_) {
      std::fclose(file_);
      std::remove(tmp_.c_str());
    }
  }
  // Takes one span per channel; right must be at least as long as left, since left alone sets the
  // frame count.
  void append(std::span<const float> left, std::span<const float> right) {
    interleaved_.resize(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
      interleaved_[2 * i] = left[i];
      interleaved_[2 * i + 1] = right[i];
    }
    // A short write, for example on a full disk, throws, and the frames are then not counted.
    if (std::fwrite(interleaved_.data(), sizeof(float), interleaved_.size(), file_) != interleaved_.size())
      throw std::runtime_error("cannot write " + tmp_);
    frames_ += left.size();
  }
  // Call once, after the last append: the stream is closed here and later writes would have no
  // file.
  void finish() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) throw std::runtime_error("cannot rewind " + tmp_);
    write_header(frames_);
    // Flushing and syncing come before the rename, so the final name is not given to a file whose
    // data is still waiting in memory.
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) throw std::runtime_error("cannot flush " + tmp_);
    std::fclose(file_);
    file_ = nullptr;
    // The rename replaces an existing target in one step, so a reader sees either the old file or
    // the finished one.
    std::filesystem::rename(tmp_, path_);
  }

 private:
  template <typename T>
  void put(T v) {
    // Writes the value in the machine's own byte order, which is what RIFF expects on a
    // little-endian host.
    std::fwrite(&v, sizeof(T), 1, file_);
  }
  void write_header(std::uint64_t frames) {
    // A frame is 8 bytes, two channels of 4. WAV sizes are 32-bit, so the count is capped with
    // room for the 58 header bytes, which keeps the RIFF size below from wrapping.
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 8, 0xFFFFFFFFull - 58));
    std::fwrite("RIFF", 1, 4, file_);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 26 for the fmt chunk, 12 for
    // fact and 8 for the data header. Two seconds at 48000 Hz give 96000 frames, 768000 data bytes
    // and a RIFF size of 768050.
    put<std::uint32_t>(4 + 26 + 12 + 8 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, file_);
    // The format chunk has 18 bytes instead of 16 because it ends with an extension size, written
    // as 0 below.
    put<std::uint32_t>(18);
    put<std::uint16_t>(3);  // IEEE float
    put<std::uint16_t>(2);
    put<std::uint32_t>(rate_);
    put<std::uint32_t>(rate_ * 8);
    put<std::uint16_t>(8);
    put<std::uint16_t>(32);
    put<std::uint16_t>(0);
    std::fwrite("fact", 1, 4, file_);
    put<std::uint32_t>(4);
    // The fact chunk counts frames per channel, not single samples.
    put<std::uint32_t>(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFull)));
    std::fwrite("data", 1, 4, file_);
    put<std::uint32_t>(data_bytes);
  }

  std::string path_, tmp_;
  std::uint32_t rate_;
  // Owned by this object, which is why run emplaces the optional cue and booth writers in place
  // instead of copying them.
  std::FILE* file_ = nullptr;
  std::uint64_t frames_ = 0;
  // Scratch space kept between calls, so blocks of equal size reuse one allocation.
  std::vector<float> interleaved_;
};

// One telemetry document from the newest frame.
std::string telemetry_line(kavrel::engine::AudioEngine& engine) {
  engine.maintain_for_telemetry();
  auto text = engine.poll_telemetry().to_json();
  if (!text) throw std::runtime_error("telemetry does not write: " + text.error().message);
  return *text;
}

struct Options {
  std::string script, output, cue, booth, telemetry;
  double telemetry_interval = 0.1;
};

Options parse_args(int argc, char** argv, bool& help) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      // Consumes the next argument by advancing the caller's loop index, so the loop does not see
      // the value again as an option or script name.
      if (i + 1 >= argc) throw UsageError{a + " needs a value"};
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      // Parsing goes on after this, so an unknown option later on the line still ends in a usage
      // error.
      help = true;
    } else if (a == "-o" || a == "--output") {
      o.output = value();
    } else if (a == "--cue") {
      o.cue = value();
    } else if (a == "--booth") {
      o.booth = value();
    } else if (a == "--telemetry") {
      o.telemetry = value();
    } else if (a == "--telemetry-interval") {
      const std::string v = value();
      char* end = nullptr;
      o.telemetry_interval = std::strtod(v.c_str(), &end);
      // The whole text must be a number: "0.1s" stops at the "s" and is refused, as are negative,
      // infinite and NaN values.
      if (end == v.c_str() || *end != '\0' || !(o.telemetry_interval >= 0) || !std::isfinite(o.telemetry_interval))
        throw UsageError{"--telemetry-interval needs a number of seconds of at least 0"};
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError{"unknown option " + a};
    } else if (o.script.empty()) {
      o.script = a;
    } else {
      throw UsageError{"more than one script given"};
    }
  }
  // Script and master output are required only when help was not asked for.
  if (!help && o.script.empty()) throw UsageError{"no script given"};
  if (!help && o.output.empty()) throw UsageError{"no master output given (--output FILE)"};
  return o;
}

int run(int argc, char** argv) {
  bool help = false;
  const Options opt = parse_args(argc, argv, help);
  if (help) {
    std::cout << kHelp;
    return 0;
  }
  Script script = read_script(opt.script);
  OfflineDriver driver(script.sample_rate, script.block_frames);
  const auto started = driver.start();
  if (!started) throw std::runtime_error("stream did not start: " + started.error().message);

  const auto rate = static_cast<std::uint32_t>(std::lround(script.sample_rate));
  WavWriter master(opt.output, rate);
  std::optional<WavWriter> cue, booth;
  if (!opt.cue.empty()) cue.emplace(opt.cue, rate);
  if (!opt.booth.empty()) booth.emplace(opt.booth, rate);
  std::ofstream telemetry;
  const std::string telemetry_tmp = opt.telemetry + ".tmp-" + std::to_string(::getpid());
  if (!opt.telemetry.empty()) {
    telemetry.open(telemetry_tmp, std::ios::binary | std::ios::trunc);
    if (!telemetry) throw std::runtime_error("cannot create " + telemetry_tmp);
  }

  // Rounds to the nearest frame; the loop renders whole blocks and the surplus of the last one is
  // cut below.
  const auto total_frames = static_cast<std::uint64_t>(std::llround(script.duration_s * script.sample_rate));
  std::size_t next_command = 0;
  double next_telemetry = 0.0;
  while (driver.frames_rendered() < total_frames) {
    const double block_start = driver.seconds_rendered();
    // At 48000 Hz with 512-frame blocks, a command at 1.5 falls at frame 72000, inside a block, so
    // it is applied at the next block start: frame 72192, or 1.504 seconds.
    while (next_command < script.commands.size() && script.commands[next_command].at <= block_start + 1e-12) {
      const TimedCommand& tc = script.commands[next_command];
      if (tc.operation) {
        // An empty string means success; any other text ends the render with status 1.
        const std::string err = driver.engine().dispatch_command(*tc.operation, driver.engine().now());
        if (!err.empty()) throw std::runtime_error("engine command " + tc.text + ": " + err);
      } else if (!driver.engine().push_rt_command(tc.record).is_none()) {
        throw std::runtime_error("real-time command queue full");
      }
      ++next_command;
    }
    // Moves are stepped after the commands of the same block, so a deck loaded at that time has
    // its load dispatched before the move runs.
    step_moves(driver.engine(), script.moves, block_start);
    if (!driver.render_block()) throw std::runtime_error("the offline stream stopped");
    // Offline rendering outruns real time: let the take's writer keep up instead of dropping.
    auto& recorder = driver.engine().recorder();
    // No new block is rendered while this waits, so the queue can drain. Testing active() as well
    // ends the wait when the take stops with frames still queued.
    while (recorder.active() && recorder.queued_frames() > kTapHalfFull)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The driver has already counted this block, so its start is frames_rendered minus
    // block_frames. For 96000 frames in blocks of 512 the 188th block starts at 95744, and only
    // 256 of its frames are kept.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(driver.block_frames(), total_frames - (driver.frames_rendered() - driver.block_frames())));
    // Channels come in stereo pairs: 0 and 1 are the master, 2 and 3 the cue, 4 and 5 the booth.
    master.append(driver.channel(0).first(n), driver.channel(1).first(n));
    if (cue) cue->append(driver.channel(2).first(n), driver.channel(3).first(n));
    if (booth) booth->append(driver.channel(4).first(n), driver.channel(5).first(n));
    // Compared with the time after the block, so the first line is written as soon as one block
    // has been rendered.
    if (telemetry.is_open() && driver.seconds_rendered() + 1e-12 >= next_telemetry) {
      telemetry << telemetry_line(driver.engine()) << '\n';
      // An interval of 0 keeps the due time at 0, which makes every block write a line. Otherwise
      // due times already passed are skipped: blocks of 0.512 seconds with an interval of 0.1
      // write one line, and the next is due at 0.6.
      next_telemetry = opt.telemetry_interval > 0 ? next_telemetry + opt.telemetry_interval : 0.0;
      while (opt.telemetry_interval > 0 && next_telemetry <= driver.seconds_rendered()) next_telemetry += opt.telemetry_interval;
    }
  }
  (void)driver.stop();
  std::optional<std::string> take_error;
  // Runs after the driver has stopped, so no further blocks are rendered while the take is being
  // completed.
  if (driver.engine().recorder().status().state != kavrel::engine::recording::RecordingState::Idle) {
    driver.engine().recorder().request_stop();
    (void)driver.engine().recorder().shutdown();
    if (const auto result = driver.engine().recorder().result()) {
      std::cout << result->to_json() << std::endl;
      // The error is kept for later instead of thrown here, so a failed take still leaves the
      // rendered WAV and telemetry files complete.
      if (result->error) take_error = *result->error;
    }
  }
  master.finish();
  if (cue) cue->finish();
  if (booth) booth->finish();
  if (telemetry.is_open()) {
    telemetry.flush();
    // Stream errors stick, so this one test also catches a failure while writing any earlier line.
    if (!telemetry) throw std::runtime_error("cannot write " + telemetry_tmp);
    telemetry.close();
    std::filesystem::rename(telemetry_tmp, opt.telemetry);
  }
  if (take_error) throw std::runtime_error("recording failed: " + *take_error);
  // Only a notice; the status stays 0. In a 2-second render at 48000 Hz with 512-frame blocks the
  // last block starts near 1.9947, so a command at 1.999 is counted here.
  if (next_command < script.commands.size())
    std::cerr << "kavrel-render: " << (script.commands.size() - next_command)
              << " command(s) lie beyond the end of the render and were not applied\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "kavrel-render: " << e.message << "\n(see kavrel-render --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kavrel-render: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "kavrel-render: unexpected failure\n";
    return 1;
  }
}
