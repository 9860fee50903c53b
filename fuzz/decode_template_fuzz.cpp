// Feeds arbitrary bytes to the template readers. Besides memory safety it
// checks that a reader never claims more bytes than it was given, that a
// decoded record written as an extended template reads back whole, and that
// fitting and converting give templates that read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "match/compact_template.h"
#include "match/extended_template.h"
#include "match/template_decode.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsek;
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<uint8_t> input(data, data + size);
  auto f = std::make_unique<FeatureSet>();
  const int consumed = decodeTemplate(input, *f);
  check(consumed >= 0 && static_cast<size_t>(consumed) <= size);
  check(templateLength(input) == consumed);
  if (consumed == 0) return 0;

  std::vector<uint8_t> out(kExtendedTemplateMax);
  const int written = writeExtendedTemplate(*f, true, kExtendedVersion, out.data());
  check(written > 0 && written <= kExtendedTemplateMax);
  out.resize(static_cast<size_t>(written));
  auto back = std::make_unique<FeatureSet>();
  if (f->minutiaCount <= kExtendedReadableMinutiae) {
    check(readExtendedTemplate(out, *back) == written);
    check(back->minutiaCount == f->minutiaCount);
    check((f->mapWidth > 0 && f->mapWidth <= 32 && f->mapHeight > 0 && f->mapHeight <= 32) ==
          (back->mapWidth > 0));
  }

  std::vector<uint8_t> fitted = input;
  const int budget = 5 + static_cast<int>(size % 400);
  const int length = fitTemplate(fitted, budget);
  check(length >= 0 && length <= budget);
  if (length > 0) check(decodeTemplate(fitted, *back) == length);

  std::vector<uint8_t> converted;
  if (convertLegacyTemplate(input, converted)) {
    check(templateVersion(converted.data()) == 26);
    check(readCompactTemplate(converted, kKindGeneric, *back) > 0);
  }
  return 0;
}
