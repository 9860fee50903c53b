// Calling convention and export marks of the run-time libraries the engine
// loads (capture, second-generation algorithm, card reader). On 32-bit Windows
// their functions take their arguments on the stack and the callee cleans up
// (__stdcall); elsewhere the platform's one convention applies.
#pragma once

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define TAMSEK_STDCALL __stdcall
#else
#define TAMSEK_STDCALL
#endif

#if defined(_WIN32)
#define TAMSEK_EXPORT extern "C" __declspec(dllexport)
#else
#define TAMSEK_EXPORT extern "C" __attribute__((visibility("default")))
#endif
