// The run-time libraries' shared export guard: what a body that throws answers.
#include "sensor/libs/export_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace tamsek::sensor {
namespace {

TEST(ExportGuard, AThrowingBodyAnswersTheFailureAndAQuietOneItsOwnValue) {
  EXPECT_EQ(guardedExport(-1, [] { return 7; }), 7);
  EXPECT_EQ(guardedExport(-1, []() -> std::int32_t { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(guardedExport(0, []() -> std::int32_t { throw 3; }), 0);

  // A failure function learns why, and may record it.
  int calls = 0;
  auto byReason = [&](ExportFailure why) {
    ++calls;
    return why == ExportFailure::kOutOfMemory ? -2 : -3;
  };
  EXPECT_EQ(guardedExport(byReason, []() -> std::int32_t { throw std::bad_alloc(); }), -2);
  EXPECT_EQ(guardedExport(byReason, []() -> std::int32_t { throw std::logic_error("x"); }), -3);
  EXPECT_EQ(guardedExport(byReason, [] { return 5; }), 5);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tamsek::sensor
