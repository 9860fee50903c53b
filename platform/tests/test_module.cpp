// Library loaded by the platform tests.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int platformTestAnswer(int x) { return x * 2 + 1; }
#else
extern "C" __attribute__((visibility("default"))) int platformTestAnswer(int x) { return x * 2 + 1; }
#endif
