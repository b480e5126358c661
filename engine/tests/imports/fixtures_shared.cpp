// The generated-fixture helpers of the audio file tests, shared with this program.
#include "../audiofiles/fixtures.cpp"  // NOLINT(bugprone-suspicious-include)
