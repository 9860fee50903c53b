/*
 * Loads the second-generation algorithm library, binds its exported functions by name into an
 * AlgorithmLibrary and opens one image context on it. The result argument reports how far loading
 * got.
 */
#include "sensor/algorithm_library.h"

namespace tamsek::sensor {

std::unique_ptr<AlgorithmLibrary> AlgorithmLibrary::load(const std::filesystem::path& folder, std::int32_t width,
                                                         std::int32_t height, std::int32_t& result) {
  // result starts at -1, so every early nullptr return below reports a missing library or entry
  // point without setting it again.
  result = -1;
  auto library = std::make_unique<AlgorithmLibrary>();
  library->module = platform::Library::load(folder, kAlgorithmLibraryName);
  if (!library->module) return nullptr;
  const platform::Library& m = *library->module;
  AlgorithmLibrary& l = *library;
  m.bind("TAMSEK_INIT_SIMPLE", l.TAMSEK_INIT_SIMPLE);
  m.bind("TAMSEK_CLOSE", l.TAMSEK_CLOSE);
  m.bind("TAMSEK_EXTRACT", l.TAMSEK_EXTRACT);
  m.bind("TAMSEK_GENTEMPLATE", l.TAMSEK_GENTEMPLATE);
  m.bind("TAMSEK_GETLASTQUALITY", l.TAMSEK_GETLASTQUALITY);
  m.bind("TAMSEK_DB_GET_TEMPLATE", l.TAMSEK_DB_GET_TEMPLATE);
  m.bind("TAMSEK_DB_ADD", l.TAMSEK_DB_ADD);
  m.bind("TAMSEK_DB_ADDEX", l.TAMSEK_DB_ADDEX);
  m.bind("TAMSEK_DB_DEL", l.TAMSEK_DB_DEL);
  m.bind("TAMSEK_IDENTIFYTEMP", l.TAMSEK_IDENTIFYTEMP);
  m.bind("TAMSEK_DB_CLEAR", l.TAMSEK_DB_CLEAR);
  m.bind("TAMSEK_DB_CLEAREX", l.TAMSEK_DB_CLEAREX);
  m.bind("TAMSEK_VERIFY", l.TAMSEK_VERIFY);
  m.bind("TAMSEK_GETLASTERROR", l.TAMSEK_GETLASTERROR);
  m.bind("TAMSEK_SET_PARAMETER", l.TAMSEK_SET_PARAMETER);
  m.bind("TAMSEK_GET_PARAMETER", l.TAMSEK_GET_PARAMETER);
  m.bind("TAMSEK_MATCHINGPARAM", l.TAMSEK_MATCHINGPARAM);
  // Only these two functions are required. Returning here drops the unique_ptr, and the loaded
  // module goes with it.
  if (l.TAMSEK_INIT_SIMPLE == nullptr || l.TAMSEK_EXTRACT == nullptr) return nullptr;
  l.context = l.TAMSEK_INIT_SIMPLE(0, width, height, nullptr);
  // A zero context means failure. The library is still handed back, with result -2, so the caller
  // keeps the bound functions.
  if (l.context == 0) {
    result = -2;
    return library;
  }
  // Parameter 4 is set only when the library exports TAMSEK_SET_PARAMETER, and its answer is not
  // checked.
  if (l.TAMSEK_SET_PARAMETER != nullptr) l.TAMSEK_SET_PARAMETER(l.context, kAlgorithmParamSecurity, 180);
  result = 0;
  return library;
}

}  // namespace tamsek::sensor
