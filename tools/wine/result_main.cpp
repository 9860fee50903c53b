// Main of the test programs of the Windows tree. After the tests it prints
//   TAMSEK-TEST-RESULT <program>: PASSED (<n> tests)
// or
//   TAMSEK-TEST-RESULT <program>: FAILED (<failed> of <n> tests)
// as its last line; tools/wine/run_test.sh accepts a run only with that line
// and exit status 0. A program that dies before the end prints no line at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "test";
  if (std::size_t slash = program.find_last_of("/\\"); slash != std::string::npos) program.erase(0, slash + 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const bool passed = status == 0 && unit.Passed();
  std::fflush(stdout);
  if (passed) {
    std::printf("TAMSEK-TEST-RESULT %s: PASSED (%d tests)\n", program.c_str(), unit.test_to_run_count());
  } else {
    std::printf("TAMSEK-TEST-RESULT %s: FAILED (%d of %d tests)\n", program.c_str(), unit.failed_test_count(),
                unit.test_to_run_count());
  }
  std::fflush(stdout);
  return passed ? 0 : 1;
}
