/*
 * Turns a JSON document into a checked WaveformMapping and answers the zoom, dim and view
 * questions that rest on it. fromJson parses the text, reads the keys through small rule helpers
 * that fetch their values with at(), and then tests how the values fit together, so it returns
 * only a mapping that passed every rule. defaultWaveformMapping keeps one such object made from
 * kBuiltIn, and WaveformView takes its zoom limits from there. The zoom functions work on a
 * mapping handed to them and pass bar lengths through its clampSeconds.
 */
#include "waveform/waveform_mapping.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

#include "waveform/kwvf_reader.h"
#include "waveform/waveform_zoom.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {
namespace {

using Json = nlohmann::json;

// Must satisfy every rule in fromJson. A bad edit still compiles and shows up only at run time, as
// an exception from defaultWaveformMapping: a defaultBars of 5, for example, reads well as an
// integer but fails the later test because it is not among barPresets.
constexpr std::string_view kBuiltIn = R"({
  "schema": 1,
  "columns": {"widthPx": 1.5, "min": 96, "max": 1280},
  "levelRatesHz": [75, 150, 300],
  "geometry": {"halfHeight": 0.45, "amplitudeGain": 2.0, "minHalfPx": 0.8, "coreScale": 0.62, "coreMinRms": 0.04},
  "dim": {"unloaded": 0.35, "paused": 0.86, "playing": 1.0},
  "alpha": {"played": 0.52, "unplayed": 0.92, "core": 0.8},
  "coreInkMix": 0.58,
  "spectral": {"exponents": {"low": 1.35, "mid": 1.15, "high": 1.25}, "floor": 0.01},
  "styles": {"spectral3": {"set": "spectral3"}, "mono": {"set": "mono"}, "daylight": {"set": "daylight"}},
  "zoom": {"barPresets": [2, 4, 8, 16], "defaultBars": 4, "minBpm": 60, "secondPresets": [4, 8, 16, 32],
           "defaultSeconds": 8, "minSeconds": 2, "maxSeconds": 64},
  "playhead": {"fraction": 0.5, "widthPx": 2}
})";

[[noreturn]] void formatError(const std::string& message) { throw WaveformMappingFormatError(message); }

// Steps down the dotted path; every value passed through must be an object. A missing key gives
// null, which every rule rejects.
const Json& at(const Json& root, const std::string& path) {
  // One shared null stands for an absent key, so the returned reference outlives the call. A value
  // that is found belongs to root and lives only as long as root does.
  static const Json missing;
  const Json* current = &root;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    const std::string key = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    // Tested before each step, so an absent parent fails one turn later: without "geometry", the
    // path geometry.halfHeight first yields null and then this error, which names the whole path.
    if (!current->is_object()) formatError("Expected object at " + path);
    const auto found = current->find(key);
    current = found == current->end() ? &missing : &*found;
    if (dot == std::string::npos) return *current;
    from = dot + 1;
  }
}

double finiteNumber(const Json& root, const std::string& path) {
  const Json& v = at(root, path);
  // get<double> throws the library's own exception on a string or object, so the type test has to
  // come first.
  if (!v.is_number() || !std::isfinite(v.get<double>())) formatError("Expected finite number at " + path);
  return v.get<double>();
}

double unitNumber(const Json& root, const std::string& path) {
  const double v = finiteNumber(root, path);
  if (v < 0 || v > 1) formatError("Expected number in 0..1 at " + path);
  return v;
}

double positiveNumber(const Json& root, const std::string& path) {
  const double v = finiteNumber(root, path);
  if (!(v > 0)) formatError("Expected positive number at " + path);
  return v;
}

bool isPositiveInt(const Json& v) {
  // The parser stores 4 as unsigned and -4 as signed, and is_number_integer is true for both.
  // Unsigned is therefore tested first; read as int64, a huge value could turn negative. 4.0 is a
  // float and is refused. The INT_MAX limit lets the callers cast to int without loss.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1 && v.get<std::uint64_t>() <= INT_MAX;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 1 && v.get<std::int64_t>() <= INT_MAX;
  return false;
}

int positiveInteger(const Json& root, const std::string& path) {
  const Json& v = at(root, path);
  if (!isPositiveInt(v)) formatError("Expected positive integer at " + path);
  return static_cast<int>(v.get<std::int64_t>());
}

std::vector<int> positiveIntegerList(const Json& root, const std::string& path) {
  const Json& v = at(root, path);
  // all_of is true for an empty list, so emptiness needs its own test.
  if (!v.is_array() || v.empty() || !std::all_of(v.begin(), v.end(), isPositiveInt))
    formatError("Expected positive integer list at " + path);
  std::vector<int> out;
  for (const Json& item : v) out.push_back(static_cast<int>(item.get<std::int64_t>()));
  return out;
}

std::vector<double> positiveNumberList(const Json& root, const std::string& path) {
  const Json& v = at(root, path);
  // Unlike the integer list, this accepts 4 and 4.5 alike.
  const auto ok = [](const Json& item) {
    return item.is_number() && std::isfinite(item.get<double>()) && item.get<double>() > 0;
  };
  if (!v.is_array() || v.empty() || !std::all_of(v.begin(), v.end(), ok))
    formatError("Expected positive number list at " + path);
  std::vector<double> out;
  for (const Json& item : v) out.push_back(item.get<double>());
  return out;
}

std::string setName(const Json& root, const std::string& path) {
  // ^[a-z][a-zA-Z0-9]*$
  const auto isSetName = [](const std::string& s) {
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // The empty test guards both s[0] and begin() + 1. "spectral3" passes, while "Mono" and
    // "day-light" fail.
    return !s.empty() && s[0] >= 'a' && s[0] <= 'z' && std::all_of(s.begin() + 1, s.end(), alnum);
  };
  const Json& v = at(root, path);
  if (!v.is_string() || !isSetName(v.get<std::string>()))
    formatError("Expected brand set name at " + path);
  return v.get<std::string>();
}

template <class T>
bool strictlyIncreasing(const std::vector<T>& values) {
  // Searches for a neighbouring pair that fails to rise, so equal values are refused as well: 2,
  // 4, 4 fails at its second pair. A list of one value passes.
  return std::adjacent_find(values.begin(), values.end(), [](T a, T b) { return !(b > a); }) == values.end();
}

std::string valueText(double value) { return kwvfNumberText(value); }

}  // namespace

// The base is initialised before the members, so the text is built from name and message while
// they are still whole; only then are they moved away.
WaveformArgumentError::WaveformArgumentError(std::string name, std::string message, double value)
    : ArgumentError("Invalid argument (" + name + "): " + message + ": " + valueText(value)),
      name_(std::move(name)),
      rule_(std::move(message)) {}

// For a rule that spans several arguments: name() stays empty and no value is quoted.
WaveformArgumentError::WaveformArgumentError(const std::string& message)
    : ArgumentError("Invalid argument(s): " + message), rule_(message) {}

std::string_view waveformStyleName(WaveformStyle style) {
  switch (style) {
    case WaveformStyle::spectral3: return "spectral3";
    case WaveformStyle::mono: return "mono";
    case WaveformStyle::daylight: return "daylight";
  }
  return "spectral3";
}

std::string_view WaveformMapping::builtInDocument() { return kBuiltIn; }

WaveformMapping WaveformMapping::fromJson(std::string_view text) {
  // Nesting is tested before parsing. A text that fails gets the same discarded value that the
  // non-throwing parse returns for bad syntax, so both end in a WaveformMappingFormatError.
  const Json root = jsonNestingWithin(text) ? Json::parse(text.begin(), text.end(), nullptr, false) : Json(Json::value_t::discarded);
  if (root.is_discarded()) formatError("Waveform mapping is not valid JSON");
  WaveformMapping m;
  positiveInteger(root, "schema");
  m.columnWidthPx = positiveNumber(root, "columns.widthPx");
  m.columnsMin = positiveInteger(root, "columns.min");
  m.columnsMax = positiveInteger(root, "columns.max");
  m.levelRatesHz = positiveIntegerList(root, "levelRatesHz");
  m.halfHeight = unitNumber(root, "geometry.halfHeight");
  m.amplitudeGain = positiveNumber(root, "geometry.amplitudeGain");
  m.minHalfPx = positiveNumber(root, "geometry.minHalfPx");
  m.coreScale = unitNumber(root, "geometry.coreScale");
  m.coreMinRms = unitNumber(root, "geometry.coreMinRms");
  m.dimUnloaded = unitNumber(root, "dim.unloaded");
  m.dimPaused = unitNumber(root, "dim.paused");
  m.dimPlaying = unitNumber(root, "dim.playing");
  m.alphaPlayed = unitNumber(root, "alpha.played");
  m.alphaUnplayed = unitNumber(root, "alpha.unplayed");
  m.alphaCore = unitNumber(root, "alpha.core");
  m.coreInkMix = unitNumber(root, "coreInkMix");
  m.spectralExponentLow = positiveNumber(root, "spectral.exponents.low");
  m.spectralExponentMid = positiveNumber(root, "spectral.exponents.mid");
  m.spectralExponentHigh = positiveNumber(root, "spectral.exponents.high");
  m.spectralFloor = positiveNumber(root, "spectral.floor");
  // These keys equal the strings of waveformStyleName, so its result finds the entry in styleSets.
  // A new style has to be added in both places and in the document.
  for (const char* style : {"spectral3", "mono", "daylight"})
    m.styleSets[style] = setName(root, std::string("styles.") + style + ".set");
  m.zoomBarPresets = positiveIntegerList(root, "zoom.barPresets");
  m.zoomDefaultBars = positiveInteger(root, "zoom.defaultBars");
  m.zoomMinBpm = positiveNumber(root, "zoom.minBpm");
  m.zoomSecondPresets = positiveNumberList(root, "zoom.secondPresets");
  m.zoomDefaultSeconds = positiveNumber(root, "zoom.defaultSeconds");
  m.zoomMinSeconds = positiveNumber(root, "zoom.minSeconds");
  m.zoomMaxSeconds = positiveNumber(root, "zoom.maxSeconds");
  m.playheadFraction = unitNumber(root, "playhead.fraction");
  m.playheadWidthPx = positiveNumber(root, "playhead.widthPx");

  const auto& seconds = m.zoomSecondPresets;
  // The default bar count must be one of the presets, while the default seconds need only lie in
  // the zoom range: 2 <= 8 <= 64 in the built-in document. The order of minimum and maximum tested
  // here is also what std::clamp requires in clampSeconds.
  const bool consistent =
      m.columnsMax >= m.columnsMin && m.levelRatesHz.size() == 3 && strictlyIncreasing(m.levelRatesHz) &&
      m.halfHeight <= 0.5 && m.spectralFloor <= 1 && m.zoomMinSeconds <= m.zoomMaxSeconds &&
      m.zoomMinSeconds <= m.zoomDefaultSeconds && m.zoomDefaultSeconds <= m.zoomMaxSeconds &&
      std::find(m.zoomBarPresets.begin(), m.zoomBarPresets.end(), m.zoomDefaultBars) != m.zoomBarPresets.end() &&
      strictlyIncreasing(m.zoomBarPresets) && strictlyIncreasing(seconds) &&
      std::all_of(seconds.begin(), seconds.end(),
                  [&](double s) { return s >= m.zoomMinSeconds && s <= m.zoomMaxSeconds; });
  if (!consistent) formatError("Inconsistent waveform mapping ranges or presets");
  return m;
}

double WaveformMapping::clampSeconds(double seconds) const {
  // NaN compares false with both limits and would come out of std::clamp unchanged, so it is
  // refused first, together with the infinities.
  if (!std::isfinite(seconds)) throw WaveformArgumentError("seconds", "must be finite", seconds);
  return std::clamp(seconds, zoomMinSeconds, zoomMaxSeconds);
}

double WaveformMapping::dimFor(TransportShade shade) const {
  switch (shade) {
    case TransportShade::unloaded: return dimUnloaded;
    case TransportShade::paused: return dimPaused;
    case TransportShade::playing: return dimPlaying;
  }
  return dimPlaying;
}

const WaveformMapping& defaultWaveformMapping() {
  // A function-local static is initialised once even if several threads arrive together. If
  // fromJson throws, nothing is stored and the next call tries again.
  static const WaveformMapping mapping = WaveformMapping::fromJson(kBuiltIn);
  return mapping;
}

WaveformView::WaveformView(TransportShade shade, WaveformStyle style, double centerSeconds, double seconds)
    : WaveformView(shade, style, centerSeconds, seconds, defaultWaveformMapping().playheadFraction) {}

// An out-of-range span is clamped, not refused: 100 seconds becomes 64 with the built-in limits.
// That happens in the initialiser list, before the body runs, so a non-finite span is reported
// ahead of a bad centre or fraction.
WaveformView::WaveformView(TransportShade shade, WaveformStyle style, double centerSeconds, double seconds,
                           double playheadFraction)
    : shade_(shade),
      style_(style),
      centerSeconds_(centerSeconds),
      seconds_(defaultWaveformMapping().clampSeconds(seconds)),
      playheadFraction_(playheadFraction) {
  if (!std::isfinite(centerSeconds)) throw WaveformArgumentError("centerSeconds", "must be finite", centerSeconds);
  if (!std::isfinite(playheadFraction) || playheadFraction < 0 || playheadFraction > 1)
    throw WaveformArgumentError("playheadFraction", "must be in 0..1", playheadFraction);
}

std::vector<double> waveformZoomPresets(std::optional<double> masterBpm, const WaveformMapping& mapping) {
  if (!masterBpm) return mapping.zoomSecondPresets;
  std::vector<double> out;
  out.reserve(mapping.zoomBarPresets.size());
  // At 120 BPM the presets 2, 4, 8, 16 become 4, 8, 16, 32 seconds. Clamping can make entries
  // equal: at 480 BPM, 2 bars last 1 second and are raised to 2, the same as 4 bars.
  for (int bars : mapping.zoomBarPresets) out.push_back(secondsForBars(bars, mapping, *masterBpm));
  return out;
}

double secondsForBars(int bars, const WaveformMapping& mapping, double masterBpm) {
  if (bars < 1 || !std::isfinite(masterBpm))
    throw WaveformArgumentError("Bars must be positive and masterBpm must be finite");
  // Raising slow tempos to zoomMinBpm also keeps zero and negative ones out of the division. Four
  // bars at 120 BPM give 4 * 240 / 120 = 8 seconds; at 30 BPM the tempo counts as 60 and they give
  // 16.
  const double bpm = std::max(masterBpm, mapping.zoomMinBpm);
  return mapping.clampSeconds(bars * 240.0 / bpm);
}

}  // namespace kavrel::app
