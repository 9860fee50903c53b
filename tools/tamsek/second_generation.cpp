/*
 * Loads the second-generation run-time library lazily and calls its exported functions. The first
 * image size seen loads the library, and the context opened by that load serves that size; each
 * further size gets its own context, opened once and kept in bySize_. Verification, identification
 * and the cache always use the library's own context, which is opened at a nominal 256 x 256 size
 * if no image has been seen yet. The destructor closes every context once.
 */
#include "tools/tamsek/second_generation.h"

#include <algorithm>
#include <cstring>

#include "platform/library.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/io.h"

namespace tamsek::cli {

namespace fs = std::filesystem;

namespace {

// Image size of the context opened before any image is seen (templates only).
constexpr int kNominalSide = 256;

// Its address lies inside this program's code, so it can be passed to moduleFolder to find the
// folder the program was loaded from.
void marker() {}

// Looks for a "modules" folder beside the parent of the program's folder and uses it only if the
// library file is there. Otherwise it falls back to the build's module folder.
fs::path defaultFolder() {
  const fs::path own = platform::moduleFolder(reinterpret_cast<const void*>(&marker));
  if (!own.empty()) {
    // With an error code, a failed existence check counts as "not there" and does not throw.
    std::error_code ec;
    const fs::path beside = own.parent_path() / "modules";
    if (fs::exists(beside / platform::libraryFileName(sensor::kAlgorithmLibraryName), ec)) return beside;
  }
  return TAMSEK_MODULE_DIR;
}

}  // namespace

SecondGeneration::SecondGeneration(fs::path folder) : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {}

// Nothing is closed when the library never loaded or exports no close function.
SecondGeneration::~SecondGeneration() {
  if (!library_ || library_->TAMSEK_CLOSE == nullptr) return;
  // The library's own context may also be stored as a size's context, so it is skipped here and
  // closed once afterwards.
  for (const auto& [size, h] : bySize_) {
    if (h != library_->context) library_->TAMSEK_CLOSE(h);
  }
  if (library_->context != 0) library_->TAMSEK_CLOSE(library_->context);
}

std::int32_t SecondGeneration::contextFor(int width, int height) {
  auto it = bySize_.find({width, height});
  if (it != bySize_.end()) return it->second;
  std::int32_t h = 0;
  // The first request loads the library for this size, and the context from the load is stored in
  // bySize_ as this size's context.
  if (!library_) {
    std::int32_t result = 0;
    library_ = sensor::AlgorithmLibrary::load(folder_, width, height, result);
    if (!library_) throw CommandError("cannot load the second-generation library from " + folder_.string());
    if (result != 0) throw CommandError("the second-generation library opens no context for " +
                                        std::to_string(width) + " x " + std::to_string(height));
    h = library_->context;
  } else {
    // Later sizes open extra contexts on the loaded library and give them the same security
    // parameter.
    h = library_->TAMSEK_INIT_SIMPLE(0, width, height, nullptr);
    if (h == 0) throw CommandError("the second-generation library opens no context for " + std::to_string(width) +
                                   " x " + std::to_string(height));
    if (library_->TAMSEK_SET_PARAMETER) library_->TAMSEK_SET_PARAMETER(h, sensor::kAlgorithmParamSecurity, 180);
  }
  bySize_[{width, height}] = h;
  return h;
}

std::int32_t SecondGeneration::mainContext() {
  // Loading at the nominal size makes sure the library, and so its own context, exists before
  // template-only work.
  if (!library_) contextFor(kNominalSide, kNominalSide);
  return library_->context;
}

SecondGeneration::Extracted SecondGeneration::extractImage(const std::string& path) {
  GreyImage image;
  try {
    image = readGreyImage(path);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  const std::int32_t h = contextFor(image.width, image.height);
  // The engine hands the capture over in a buffer twice the image size.
  std::vector<std::uint8_t> buffer(image.pixels.size() * 2, 0);
  std::copy(image.pixels.begin(), image.pixels.end(), buffer.begin());
  std::vector<std::uint8_t> out(sensor::kAlgorithmTemplateBuffer, 0);
  Extracted e;
  e.result = library_->TAMSEK_EXTRACT(h, buffer.data(), out.data(), 0);
  if (library_->TAMSEK_GETLASTQUALITY) e.quality = library_->TAMSEK_GETLASTQUALITY(h);
  const std::int32_t length = sensor::algorithmTemplateLength(out.data());
  // A template is kept only when extraction reports success and its own length field lies in
  // 1..kAlgorithmTemplateBuffer; it is cut to that length. Otherwise bytes stays empty and the
  // caller sees result and quality only.
  if (e.result > 0 && length > 0 && length <= sensor::kAlgorithmTemplateBuffer) {
    out.resize(std::size_t(length));
    e.bytes = std::move(out);
  }
  return e;
}

std::vector<std::uint8_t> SecondGeneration::templateOf(const std::string& path, bool* extracted) {
  if (extracted) *extracted = false;
  std::vector<std::uint8_t> bytes = readBytes(path);
  // A file of at least 10 bytes starting with "FPS2" counts as a template; anything else is
  // decoded as an image.
  if (bytes.size() >= 10 && std::memcmp(bytes.data(), "FPS2", 4) == 0) {
    const std::int32_t length = sensor::algorithmTemplateLength(bytes.data());
    // The stored length must exceed 10 and fit both the file and the template buffer; any bytes
    // after it are dropped.
    if (length <= 10 || std::size_t(length) > bytes.size() || length > sensor::kAlgorithmTemplateBuffer) {
      throw CommandError("not a readable second-generation template: " + path);
    }
    bytes.resize(std::size_t(length));
    return bytes;
  }
  Extracted e = extractImage(path);
  if (extracted) *extracted = true;
  if (e.bytes.empty()) throw CommandError("no template from " + path + " (result " + std::to_string(e.result) + ")");
  return e.bytes;
}

namespace {
// A template in a full 1024-byte buffer, as the engine passes them.
std::vector<std::uint8_t> padded(const std::vector<std::uint8_t>& t) {
  // Pads to the template buffer size with zeros; a template longer than the buffer is kept whole.
  std::vector<std::uint8_t> b(std::max<std::size_t>(t.size(), sensor::kAlgorithmTemplateBuffer), 0);
  std::copy(t.begin(), t.end(), b.begin());
  return b;
}
}  // namespace

std::int32_t SecondGeneration::verify(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                      std::int32_t threshold) {
  const std::int32_t h = mainContext();
  if (library_->TAMSEK_VERIFY == nullptr || library_->TAMSEK_MATCHINGPARAM == nullptr) {
    throw CommandError("the second-generation library does not export verification");
  }
  // The threshold is set on the main context before every verification, so earlier calls leave no
  // setting behind.
  library_->TAMSEK_MATCHINGPARAM(h, 0, threshold);
  const std::int32_t s = library_->TAMSEK_VERIFY(h, padded(a).data(), padded(b).data());
  if (s < 0) throw CommandError("the second-generation library refuses a template (result " + std::to_string(s) + ")");
  return s;
}

std::int32_t SecondGeneration::score(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // A threshold of 1 makes verify return the raw score instead of cutting it at a working
  // threshold.
  return verify(a, b, 1);
}

std::int32_t SecondGeneration::add(std::int32_t id, const std::vector<std::uint8_t>& bytes) {
  const std::int32_t h = mainContext();
  if (library_->TAMSEK_DB_ADD == nullptr) throw CommandError("the second-generation library has no cache");
  // Adds to the cache of the main context, the same one that identify searches.
  return library_->TAMSEK_DB_ADD(h, id, std::int32_t(bytes.size()), bytes.data());
}

std::int32_t SecondGeneration::identify(const std::vector<std::uint8_t>& probe, std::int32_t threshold,
                                        std::int32_t& processed, std::int32_t& score) {
  const std::int32_t h = mainContext();
  if (library_->TAMSEK_IDENTIFYTEMP == nullptr || library_->TAMSEK_MATCHINGPARAM == nullptr) {
    throw CommandError("the second-generation library has no identification");
  }
  library_->TAMSEK_MATCHINGPARAM(h, 0, threshold);
  // processed and score are filled in by the library.
  return library_->TAMSEK_IDENTIFYTEMP(h, padded(probe).data(), &processed, &score);
}

}  // namespace tamsek::cli
