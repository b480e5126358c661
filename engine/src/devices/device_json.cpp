#include "devices/device_json.h"

#include <array>

#include "contracts/json/writer.h"

namespace kavrel::engine {

namespace json = contracts::json;

json::Result<AudioDeviceOpenOptions> read_open_options(std::string_view text) {
  return json::read(text, [](json::Value root) -> json::Result<AudioDeviceOpenOptions> {
    static constexpr std::array<std::string_view, 4> kFields{"deviceId", "sampleRate", "bufferFrames", "shareMode"};
    json::Shape shape;
    shape.fields = kFields;
    shape.description = "struct AudioDeviceOpenOptions";
    shape.optional = 1u;  // deviceId
    shape.refuse_unknown = true;
    shape.allow_array = true;  // [deviceId, sampleRate, bufferFrames, shareMode]
    AudioDeviceOpenOptions o;
    auto failure = json::read_fields(root, shape, [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
      switch (field) {
        case 0:
          if (v.is_null()) {
            o.device_id.reset();
            return std::nullopt;
          }
          return json::assign(o.device_id.emplace(), v.to_string());
        case 1: return json::assign(o.sample_rate, v.to_u32());
        case 2: return json::assign(o.buffer_frames, v.to_u32());
        default: {
          if (v.kind() != json::Kind::string) return v.invalid_type("\"shared\" or \"exclusive\"");
          if (v.string() == "shared") {
            o.share_mode = AudioShareMode::shared;
          } else if (v.string() == "exclusive") {
            o.share_mode = AudioShareMode::exclusive;
          } else {
            static constexpr std::array<std::string_view, 2> kModes{"shared", "exclusive"};
            return v.unknown_variant(v.string(), kModes);
          }
          return std::nullopt;
        }
      }
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    return o;
  });
}

namespace {

template <typename T, typename F>
void optional_value(json::Writer& w, const std::optional<T>& v, F&& write) {
  if (v) {
    write(*v);
  } else {
    w.null();
  }
}

void write_stream_info(json::Writer& w, const AudioStreamInfo& s) {
  w.begin_object();
  w.key("deviceId").string(s.device_id);
  w.key("shareMode").string(s.share_mode == AudioShareMode::exclusive ? "exclusive" : "shared");
  w.key("sampleRate").unsigned_integer(s.sample_rate);
  w.key("periodFrames").unsigned_integer(s.period_frames);
  w.key("periodMs").f64(s.period_ms);
  w.key("bufferFrames").unsigned_integer(s.buffer_frames);
  w.key("bufferMs").f64(s.buffer_ms);
  w.key("streamLatencyFrames");
  optional_value(w, s.stream_latency_frames, [&](std::uint32_t v) { w.unsigned_integer(v); });
  w.key("streamLatencyMs");
  optional_value(w, s.stream_latency_ms, [&](double v) { w.f64(v); });
  w.key("streamLatencySource");
  if (s.latency_device_reported) {
    w.string("device_reported");
  } else {
    w.null();
  }
  w.key("bufferedLatencyEstimateFrames");
  optional_value(w, s.buffered_latency_estimate_frames, [&](std::uint32_t v) { w.unsigned_integer(v); });
  w.key("bufferedLatencyEstimateMs");
  optional_value(w, s.buffered_latency_estimate_ms, [&](double v) { w.f64(v); });
  w.key("fallbackReason");
  optional_value(w, s.fallback_reason, [&](const std::string& v) { w.string(v); });
  w.key("isRunning").boolean(s.is_running);
  w.key("isIoRunning").boolean(s.is_io_running);
  w.end_object();
}

}  // namespace

std::string stream_info_json(const AudioStreamInfo& info) {
  json::Writer w;
  write_stream_info(w, info);
  return w.take();
}

}  // namespace kavrel::engine
