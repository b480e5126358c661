// The generated-fixture helpers of the audio file tests, shared with this program.
#include "../io/fixtures.cpp"  // NOLINT(bugprone-suspicious-include)
