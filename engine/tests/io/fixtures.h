#pragma once
// Test fixtures made at test time with sox and ffmpeg (and by hand for malformed files) in a
// temporary folder of this test process.

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::test {

// The temporary folder of this process (removed at exit).
const std::string& fixture_dir();
std::string fixture_path(const std::string& name);

// Runs a program with an argument vector (no shell); returns its exit status. Standard output
// goes to `stdout_text` and standard error to `stderr_text` when given, else they are discarded.
int run_program(const std::vector<std::string>& argv, std::string* stdout_text = nullptr,
                std::string* stderr_text = nullptr);

// Runs the command that creates `name` in the fixture folder unless it is already there; "{out}"
// in the arguments stands for the path. Fails the test when the command fails.
std::string make_fixture(const std::string& name, std::vector<std::string> argv);

// A 1.5 s stereo 44.1 kHz 16-bit source (two sines and a little noise) to encode from.
std::string source_wav();

// Decodes a file with the ffmpeg command line to interleaved f32, with delay and padding kept
// (as the engine's decoder does).
std::vector<float> ffmpeg_decode_f32(const std::string& path, int channels, int rate = 0);

// Integrated loudness that ffmpeg's ebur128 filter measures.
double ffmpeg_integrated_lufs(const std::string& path);

// A copy of a FLAC file whose STREAMINFO claims `total_samples` frames (the audio stays as it was).
std::string flac_claiming(const std::string& source, const std::string& name, std::uint64_t total_samples);

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::string& path);

// A minimal RIFF/WAVE file with the given fmt fields and raw data bytes.
std::vector<std::uint8_t> wav_bytes(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                                    std::uint16_t bits, const std::vector<std::uint8_t>& data,
                                    std::uint32_t declared_data_size = 0xFFFFFFFF);

}  // namespace kavrel::test
