/*
 * Holds the module's own handle and two interlocked counters, one for live objects and one for
 * server locks; canUnload is true only while both are zero.
 */
#include "activex/com_module.h"

namespace tamsek::activex {
namespace {

HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;

}  // namespace

HMODULE moduleHandle() { return g_module; }
void setModuleHandle(HMODULE module) { g_module = module; }

std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // Example: a 300-character path fills the 260-character buffer, so the loop retries with 520.
    // A return of 0 means failure and gives an empty path.
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

void objectCreated() { InterlockedIncrement(&g_objects); }
void objectDestroyed() { InterlockedDecrement(&g_objects); }
void lockServer(bool lock) {
  if (lock)
    InterlockedIncrement(&g_locks);
  else
    InterlockedDecrement(&g_locks);
}
bool canUnload() { return g_objects == 0 && g_locks == 0; }

}  // namespace tamsek::activex
