// Shared libraries are linked from their core archives; this file gives CMake a source.
