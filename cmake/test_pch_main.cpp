// Stand-in program that owns the precompiled header the test programs share.
int main() { return 0; }
