// Library loaded by the platform tests.
extern "C" __attribute__((visibility("default"))) int platformTestAnswer(int x) { return x * 2 + 1; }
