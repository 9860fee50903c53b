// The one guard every exported function of the run-time libraries (vxfpCap,
// fpslib, mi) runs its body in: the host calls them through a C interface
// (__stdcall on 32-bit Windows, see sensor/callconv.h), so no C++ exception may
// cross back into it. The guard is an inline template inside the function
// body; it changes neither the calling convention nor the exported name.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

namespace tamsek::sensor {

// Why a guarded body did not return.
enum class ExportFailure { kOutOfMemory, kOther };

// Returns body(); when it throws, `failure` instead: either the value to
// return, or a function of the ExportFailure giving it (it must not throw
// itself; it may record the error, as fpslib's last-error code or mi's status
// byte do).
template <typename Failure, typename Body>
std::int32_t guardedExport(Failure&& failure, Body&& body) noexcept {
  auto fail = [&](ExportFailure why) -> std::int32_t {
    if constexpr (std::is_invocable_v<Failure, ExportFailure>) {
      return failure(why);
    } else {
      (void)why;
      return static_cast<std::int32_t>(failure);
    }
  };
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(ExportFailure::kOutOfMemory);
  } catch (...) {
    return fail(ExportFailure::kOther);
  }
}

}  // namespace tamsek::sensor
