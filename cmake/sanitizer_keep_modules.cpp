// Linked only into sanitizer builds: keeps every loaded module mapped until exit so that the leak
// checker can name the code behind an allocation instead of reporting "<unknown module>".
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
