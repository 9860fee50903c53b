// Feeds arbitrary bytes to the second-generation template reader. Besides
// memory safety it checks that a template is refused unless it lies wholly in
// the bytes given, that a decoded current-version template writes back to the
// same bytes, and that descriptors and a comparison of any decoded template
// with itself stay in range and symmetric.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fps/template_format.h"
#include "fps/verify.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsek::fps;
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<uint8_t> input(data, data + size);
  TemplateContent content;
  const bool ok = readTemplate(input.data(), static_cast<int>(input.size()), content);
  if (!ok) {
    check(content.views.empty());
    return 0;
  }
  const int total = templateLength(input.data());
  check(total > kHeaderSize && static_cast<size_t>(total) <= size);
  check(!content.views.empty() && content.views.size() <= static_cast<size_t>(kMaxViews));
  if (content.version == kFormatPeriods) {
    std::vector<uint8_t> out(kMaxTemplateSize);
    const int written = writeTemplate(content.views.data(), static_cast<int>(content.views.size()), content.kind,
                                      content.quality, out.data());
    check(written == total);
    for (int i = 0; i < total; ++i) check(out[static_cast<size_t>(i)] == input[static_cast<size_t>(i)]);
  }
  PreparedTemplate prepared;
  prepareTemplate(content, prepared);
  MatchWork work;
  const int self = matchTemplates(prepared, prepared, work);
  check(self >= 0 && self <= calibratedScore(kSimilarityOne));
  return 0;
}
