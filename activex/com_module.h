// The in-process server's module state: its own handle and path, and the counts
// of live objects and server locks that DllCanUnloadNow reports.
//
// Threading: the counts are interlocked, so any thread may create or release
// objects; everything else here is set once when the library is loaded.
#pragma once


// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <string>

namespace tamsek::activex {

// The handle of Tamsek.ocx itself (set by DllMain on process attach).
HMODULE moduleHandle();
void setModuleHandle(HMODULE module);

// Full path of Tamsek.ocx, as registered under InprocServer32.
std::wstring modulePath();

// Objects handed out by the server (controls, factories held by callers).
void objectCreated();
void objectDestroyed();
// IClassFactory::LockServer.
void lockServer(bool lock);
// True when neither objects nor locks are outstanding.
bool canUnload();

}  // namespace tamsek::activex
