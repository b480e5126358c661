#include "devices/platform_stream.h"

#include "contracts/jack_client_name.h"
#include "contracts/text_util.h"

#include <portaudio.h>
#if __has_include(<pa_jack.h>)
#include <pa_jack.h>
#define KAVREL_PA_JACK 1
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace kavrel::engine {

bool jack_guard_installed();
bool jack_guard_declare_dead_if_server_gone();
void jack_guard_repeat_shutdown_notices();
bool jack_guard_has_dead_client();

namespace {

using contracts::AudioTransport;

constexpr const char* kJackHostApi = "JACK Audio Connection Kit";

// PortAudio keeps process-wide state: every call into it goes through this lock. PortAudio is
// initialised only while it is in use: its JACK host API holds a JACK client (and libjack's
// threads) from initialisation to termination, which must not outlive the streams and run on
// into the process's exit.
struct PaHost {
  std::mutex mutex;
  bool initialised = false;
  int open_streams = 0;
  std::uint64_t generation = 0;
  std::vector<PlatformDeviceInfo> devices;  // with the PortAudio index in `pa_index`
  std::vector<int> pa_index;
  bool capabilities_known = false;
  bool listed = false;  // `devices` and the defaults hold a listing
  std::optional<std::string> default_output;
  std::optional<std::string> default_input;
};

// PortAudio's JACK client goes by this process's name for its audio, not by "PortAudio", which
// every PortAudio program shares. PortAudio keeps the pointer, not a copy, so the name is never
// destroyed.
bool name_jack_client() {
#ifdef KAVREL_PA_JACK
  static const std::string& name = *new std::string(contracts::jack_client_name("audio"));
  return PaJack_SetClientName(name.c_str()) == paNoError;
#else
  return false;
#endif
}

PaHost& host() {
  static const bool guarded = jack_guard_installed();
  static const bool named = name_jack_client();
  (void)guarded;
  (void)named;
  // Never destroyed: the supervisor of an engine its host never destroyed may still ask for the
  // device list while the process runs its exit handlers.
  static PaHost& h = *new PaHost;
  return h;
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }

void probe_rates(PlatformDeviceInfo& d, int index) {
  d.sample_rates.clear();
  PaStreamParameters p{};
  p.device = index;
  p.channelCount = d.output_channels > 0 ? std::min<int>(d.output_channels, 2) : std::min<int>(d.input_channels, 2);
  p.sampleFormat = paFloat32 | paNonInterleaved;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  p.suggestedLatency = info ? info->defaultLowOutputLatency : 0.01;
  for (std::uint32_t rate : kStandardRates) {
    const PaError e = d.output_channels > 0 ? Pa_IsFormatSupported(nullptr, &p, rate)
                                            : Pa_IsFormatSupported(&p, nullptr, rate);
    if (e == paFormatIsSupported) d.sample_rates.push_back(rate);
  }
  if (std::find(d.sample_rates.begin(), d.sample_rates.end(), d.sample_rate) == d.sample_rates.end()) {
    d.sample_rates.push_back(d.sample_rate);
    std::sort(d.sample_rates.begin(), d.sample_rates.end());
  }
}

std::optional<std::string> id_of_index(const PaHost& h, int index) {
  for (std::size_t k = 0; k < h.pa_index.size(); ++k)
    if (h.pa_index[k] == index) return h.devices[k].id;
  return std::nullopt;
}

// Re-reads the device list when no stream of this process is open; otherwise only makes sure
// PortAudio is initialised. Called with the host lock held.
bool refresh_locked(PaHost& h, bool with_capabilities) {
  if (h.open_streams == 0 || !h.initialised) {
    if (h.initialised) Pa_Terminate();
    h.initialised = Pa_Initialize() == paNoError;
    h.devices.clear();
    h.pa_index.clear();
    h.capabilities_known = false;
    h.listed = false;
    h.default_output.reset();
    h.default_input.reset();
    h.generation += 1;
    if (!h.initialised) return false;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info == nullptr || info->name == nullptr) continue;
      const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
      PlatformDeviceInfo d;
      // Names come from drivers and may hold any bytes: ids and names are kept valid UTF-8.
      d.name = info->name[0] != '\0' ? contracts::utf8_lossy(info->name) : "unnamed device";
      d.host_api = api && api->name ? contracts::utf8_lossy(api->name) : "unknown";
      d.id = d.host_api + ":" + d.name;
      d.output_channels = static_cast<std::uint16_t>(std::clamp(info->maxOutputChannels, 0, 32));
      d.input_channels = static_cast<std::uint16_t>(std::clamp(info->maxInputChannels, 0, 65535));
      if (d.output_channels == 0 && d.input_channels == 0) continue;
      const double rate = info->defaultSampleRate;
      if (!std::isfinite(rate) || rate < 8000.0 || rate > 384000.0) continue;
      d.sample_rate = static_cast<std::uint32_t>(std::lround(rate));
      d.buffer_sizes.assign(kStandardBufferSizes.begin(), kStandardBufferSizes.end());
      d.sample_rates = {d.sample_rate};
      classify_platform_device(d);
      // Two devices of one name under one host API keep distinct ids.
      std::string base = d.id;
      for (int n = 2; std::any_of(h.devices.begin(), h.devices.end(), [&](const auto& o) { return o.id == d.id; });
           ++n)
        d.id = base + " #" + std::to_string(n);
      h.devices.push_back(std::move(d));
      h.pa_index.push_back(i);
    }
    h.default_output = id_of_index(h, Pa_GetDefaultOutputDevice());
    h.default_input = id_of_index(h, Pa_GetDefaultInputDevice());
    h.listed = true;
  }
  if (with_capabilities && !h.capabilities_known && h.initialised) {
    for (std::size_t k = 0; k < h.devices.size(); ++k) probe_rates(h.devices[k], h.pa_index[k]);
    h.capabilities_known = true;
  }
  return h.initialised;
}

// Terminates PortAudio once no stream of this process is open (called with the host lock held);
// the listing stays, with its defaults.
void release_if_idle_locked(PaHost& h) {
  if (h.open_streams != 0 || !h.initialised) return;
  Pa_Terminate();
  h.initialised = false;
}

// Releases PortAudio when the scope ends, unless a stream is open by then.
struct IdleRelease {
  PaHost& h;
  ~IdleRelease() { release_if_idle_locked(h); }
};

int pa_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags flags, void* user) {
  return static_cast<PlatformStream*>(user)->render(input, output, frames, flags);
}

}  // namespace

void classify_platform_device(PlatformDeviceInfo& d) {
  const std::string n = lower(d.name);
  if (contains(n, "bluetooth") || contains(n, "bluez") || contains(n, "a2dp")) {
    d.transport = AudioTransport::Bluetooth;
  } else if (contains(n, "hdmi") || contains(n, "displayport")) {
    d.transport = AudioTransport::Display;
  } else if (contains(n, "usb")) {
    d.transport = AudioTransport::Usb;
  } else {
    d.transport = AudioTransport::Other;
  }
  // Only loopback and null sinks are virtual here; sound servers are real outputs.
  d.is_virtual = contains(n, "loopback") || n == "null" || contains(n, "null sink") ||
                 contains(n, "null output") || contains(n, "dummy output");
  if (d.is_virtual) d.transport = AudioTransport::Virtual;
}

std::vector<PlatformDeviceInfo> platform_list_devices(bool with_capabilities) {
  PaHost& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  IdleRelease release{h};
  refresh_locked(h, with_capabilities);
  return h.devices;
}

std::optional<std::string> platform_default_output_id() {
  PaHost& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  IdleRelease release{h};
  if (!h.listed && !refresh_locked(h, false)) return std::nullopt;
  return h.default_output;
}

std::optional<std::string> platform_default_input_id() {
  PaHost& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  IdleRelease release{h};
  if (!h.listed && !refresh_locked(h, false)) return std::nullopt;
  return h.default_input;
}

std::uint64_t platform_list_generation() {
  PaHost& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.generation;
}

PlatformStream::PlatformStream(DeviceRenderer* renderer) : renderer_(renderer) {}

PlatformStream::~PlatformStream() { stop(); }

void PlatformStream::stop() {
  if (pa_stream_ == nullptr) return;
  PaHost& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  // A stream silent for a second may have lost its JACK server, which PortAudio would wait for
  // without end: its shutdown notices are then repeated until the stream has stopped.
  std::atomic<bool> stopped{false};
  std::thread notices;
  if (steady_ns() - last_callback_ns_.load() >= 1'000'000'000) jack_guard_declare_dead_if_server_gone();
  if (jack_guard_has_dead_client()) {
    notices = std::thread([&stopped] {
      while (!stopped.load()) {
        jack_guard_repeat_shutdown_notices();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // The DJ's patches of the ports are noted while the ports still exist. A server that went
  // away answers nothing, and the next server is another one: its patches are forgotten.
  if (jack_stream_ && jack_guard_has_dead_client()) {
    jack_memory_ = {};
  } else if (jack_stream_) {
    jack_note_patches(jack_memory_);
  }
  // Abort rather than stop: a device that went away never drains its buffers.
  Pa_AbortStream(pa_stream_);
  Pa_CloseStream(pa_stream_);
  stopped.store(true);
  if (notices.joinable()) notices.join();
  pa_stream_ = nullptr;
  started_ = false;
  h.open_streams -= 1;
  release_if_idle_locked(h);
}

int PlatformStream::open_and_start(const std::optional<std::string>& device_id, std::uint32_t frames,
                                   const std::array<std::int32_t, 8>& input_map, double sample_rate) {
  stop();
  input_count_ = 0;
  bound_device_.reset();
  PaHost& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  IdleRelease release{h};  // a stream that does not open leaves PortAudio idle
  if (!refresh_locked(h, false)) return kPlatformNoHost;
  list_generation_ = h.generation;

  int index = -1;
  const PlatformDeviceInfo* dev = nullptr;
  for (std::size_t k = 0; k < h.devices.size(); ++k) {
    const bool match = device_id && !device_id->empty() ? h.devices[k].id == *device_id
                                                        : h.devices[k].id == h.default_output;
    if (match) {
      index = h.pa_index[k];
      dev = &h.devices[k];
      break;
    }
  }
  if (dev == nullptr) return kPlatformDeviceMissing;
  if (dev->output_channels == 0) return kPlatformBadParameter;

  std::uint32_t wanted_inputs = 0;
  for (std::int32_t slot : input_map) {
    if (slot < 0) continue;
    if (static_cast<std::uint32_t>(slot) >= dev->input_channels) return kPlatformBadParameter;
    const auto ch = static_cast<std::uint16_t>(slot);
    if (std::find(input_channels_.begin(), input_channels_.begin() + input_count_, ch) ==
        input_channels_.begin() + input_count_)
      input_channels_[input_count_++] = ch;
    wanted_inputs = std::max(wanted_inputs, static_cast<std::uint32_t>(slot) + 1);
  }

  frames = std::clamp<std::uint32_t>(frames == 0 ? 256 : frames, 64, 4096);
  double rate = std::isfinite(sample_rate) && sample_rate >= 8000.0 && sample_rate <= 384000.0
                    ? sample_rate
                    : static_cast<double>(dev->sample_rate);

  PaStreamParameters out{};
  out.device = index;
  out.channelCount = dev->output_channels;
  out.sampleFormat = paFloat32 | paNonInterleaved;
  out.suggestedLatency = static_cast<double>(frames) / rate;
  PaStreamParameters in{};
  PaStreamParameters* in_ptr = nullptr;
  if (wanted_inputs > 0) {
    in.device = index;
    in.channelCount = static_cast<int>(wanted_inputs);
    in.sampleFormat = paFloat32 | paNonInterleaved;
    in.suggestedLatency = out.suggestedLatency;
    in_ptr = &in;
  }
  // A rate the device refuses falls back to its own rate.
  if (Pa_IsFormatSupported(in_ptr, &out, rate) != paFormatIsSupported) rate = dev->sample_rate;

  PaStream* s = nullptr;
  PaError e = Pa_OpenStream(&s, in_ptr, &out, rate, frames, paClipOff | paDitherOff, &pa_callback, this);
  if (e != paNoError) {
    input_count_ = 0;
    return e;
  }
  h.open_streams += 1;
  pa_stream_ = s;
  const PaStreamInfo* si = Pa_GetStreamInfo(s);
  sample_rate_ = si && si->sampleRate > 0 ? si->sampleRate : rate;
  buffer_frames_ = frames;
  output_channels_ = dev->output_channels;
  device_input_channels_ = wanted_inputs;
  bound_device_ = dev->id;
  last_callback_ns_.store(steady_ns());
  jack_stream_ = dev->host_api == kJackHostApi;
  // Every start on JACK goes through the patches: a re-open gives the ports what they had.
  std::optional<JackStreamStart> patches;
  if (jack_stream_) patches.emplace(jack_memory_);
  e = Pa_StartStream(s);
  if (e != paNoError) {
    patches.reset();
    Pa_CloseStream(s);
    pa_stream_ = nullptr;
    h.open_streams -= 1;
    bound_device_.reset();
    input_count_ = 0;
    jack_stream_ = false;
    return e;
  }
  started_ = true;
  if (patches) patches->finish();
  return kPlatformStarted;
}

int PlatformStream::render(const void* input, void* output, unsigned long frames, unsigned long flags) {
  constexpr unsigned long kTrouble = paOutputUnderflow | paOutputOverflow | paInputOverflow | paInputUnderflow;
  if (flags & kTrouble) overloads_.fetch_add(1, std::memory_order_relaxed);
  callbacks_.fetch_add(1, std::memory_order_relaxed);
  last_callback_ns_.store(steady_ns(), std::memory_order_relaxed);
  if (output == nullptr) return paContinue;
  float* const* outs = static_cast<float* const*>(output);
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<unsigned long>(frames, kMaxBlockFrames));
  for (std::uint32_t c = 0; c < output_channels_; ++c)
    if (outs[c]) std::memset(outs[c], 0, sizeof(float) * frames);
  KavrelCaRenderInfo info{};
  info.output_count = output_channels_;
  for (std::uint32_t c = 0; c < output_channels_; ++c) info.outputs[c] = outs[c];
  if (input != nullptr && input_count_ > 0) {
    const float* const* ins = static_cast<const float* const*>(input);
    info.input_count = input_count_;
    for (std::uint32_t i = 0; i < input_count_; ++i) {
      info.inputs[i] = const_cast<float*>(ins[input_channels_[i]]);
      info.input_channel_ids[i] = input_channels_[i];
    }
  }
  info.frames = n;
  info.host_time_ns = static_cast<std::uint64_t>(steady_ns());
  info.sample_rate = sample_rate_;
  native_render_trampoline(renderer_, &info);
  return paContinue;
}

PlatformStreamStatus PlatformStream::poll_status() const {
  PlatformStreamStatus st;
  st.nominal_rate = sample_rate_;
  st.actual_rate = sample_rate_;
  st.buffer_frames = buffer_frames_;
  st.output_channels = output_channels_;
  st.input_channels = input_count_;
  st.overloads = overloads_.load();
  st.callbacks = callbacks_.load();
  {
    PaHost& h = host();
    std::lock_guard<std::mutex> lock(h.mutex);
    st.device_list_changes = h.generation - list_generation_;
    if (pa_stream_ == nullptr) return st;
    const PaError active = Pa_IsStreamActive(pa_stream_);
    st.alive = active >= 0;
    st.running = started_ && active == 1;
  }
  // A pull stream whose callbacks stopped for a second is not running, whatever the host says
  // (a JACK server that went away leaves the stream "active").
  const std::int64_t age = steady_ns() - last_callback_ns_.load();
  if (age >= 1'000'000'000) st.running = false;
  st.io_running = st.running && age < 500'000'000;
  return st;
}

}  // namespace kavrel::engine
