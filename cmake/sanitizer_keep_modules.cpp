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


// JACK's client library keeps port metadata in a Berkeley DB environment that every JACK server
// and client of a user shares (/dev/shm/jack_db-<uid>), and any jackd that stops removes it. A
// client opened (as PortAudio's device listing opens one) while another server stops leaks the
// half-opened environment, allocated in the database library's own allocator. Test programs run
// with a /dev/shm of their own where they may, and never meet another program's server; the
// programs that cannot (started by a test script, or without the right to make namespaces) would
// fail their leak check for it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__os_malloc\n";
}
