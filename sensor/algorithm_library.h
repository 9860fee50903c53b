// The second-generation algorithm library as the engine binds it.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/library.h"
#include "sensor/algorithm_api.h"

namespace tamsek::sensor {

inline constexpr const char* kAlgorithmLibraryName = "fpslib";

struct AlgorithmLibrary {
  AlgInitSimpleFn TAMSEK_INIT_SIMPLE = nullptr;
  AlgCloseFn TAMSEK_CLOSE = nullptr;
  AlgExtractFn TAMSEK_EXTRACT = nullptr;
  AlgGenTemplateFn TAMSEK_GENTEMPLATE = nullptr;
  AlgGetLastQualityFn TAMSEK_GETLASTQUALITY = nullptr;
  AlgDbGetTemplateFn TAMSEK_DB_GET_TEMPLATE = nullptr;
  AlgDbAddFn TAMSEK_DB_ADD = nullptr;
  AlgDbAddFn TAMSEK_DB_ADDEX = nullptr;
  AlgDbDelFn TAMSEK_DB_DEL = nullptr;
  AlgIdentifyFn TAMSEK_IDENTIFYTEMP = nullptr;
  AlgDbClearFn TAMSEK_DB_CLEAR = nullptr;
  AlgDbClearFn TAMSEK_DB_CLEAREX = nullptr;
  AlgVerifyFn TAMSEK_VERIFY = nullptr;
  AlgGetLastErrorFn TAMSEK_GETLASTERROR = nullptr;
  AlgSetParameterFn TAMSEK_SET_PARAMETER = nullptr;
  AlgGetParameterFn TAMSEK_GET_PARAMETER = nullptr;
  AlgMatchingParamFn TAMSEK_MATCHINGPARAM = nullptr;
  std::int32_t context = 0;  // the handle TAMSEK_INIT_SIMPLE returned
  std::unique_ptr<platform::Library> module;

  // Loads `folder`/fpslib and binds every function it exports (the others stay
  // none), then opens a context for width x height images and sets parameter 4
  // to 180. result: 0 done; -1 library, TAMSEK_INIT_SIMPLE or TAMSEK_EXTRACT
  // missing (nothing returned); -2 the context could not be opened (the
  // library is returned all the same, without a context).
  static std::unique_ptr<AlgorithmLibrary> load(const std::filesystem::path& folder, std::int32_t width,
                                                std::int32_t height, std::int32_t& result);
};

}  // namespace tamsek::sensor
