// Linked only into sanitizer builds.

// Keeps every loaded module mapped until exit so that the leak checker can name the code behind an
// allocation instead of reporting "<unknown module>".
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }

// The leak checker's record of dynamically allocated thread-local blocks guesses their bounds from
// a header that this C library no longer writes: a block that happens to start 16 bytes past a
// page boundary is taken for a range from a small address over many gigabytes, and the leak
// checker's tracer crashes scanning it at exit (then the test framework's crash handler waits on
// a debugger that cannot attach). The blocks stay reachable without that record: the thread's
// descriptor, scanned with its static block, points to them. Options given at run time still win.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

