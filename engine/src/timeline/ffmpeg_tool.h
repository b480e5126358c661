// The outside ffmpeg program: where it is, and running it with an argument vector (never a shell).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::timeline {

// KAVREL_FFMPEG_PATH when it names an executable file, else the first "ffmpeg" on PATH.
std::optional<std::string> find_ffmpeg_program();

// Runs `argv` (argv[0] is the program's path) with standard input, output and error on /dev/null
// and waits for it. Answers an io error when it cannot start, is killed or exits non-zero.
io::IoStatus run_timeline_tool(const std::vector<std::string>& argv);

// Encodes with ffmpeg into a temporary file beside `target`, decodes the result once with ffmpeg
// to check it, then renames it over `target` (synced). A failed or killed encode leaves the
// target as it was and removes the temporary file. `args` go between the input and the output.
io::IoResult<std::uint64_t> ffmpeg_encode_checked(const std::string& ffmpeg, const std::vector<std::string>& inputs,
                                                  const std::vector<std::string>& args, const std::string& muxer,
                                                  const std::string& target);

}  // namespace kavrel::engine::timeline
