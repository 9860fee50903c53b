// Feeds arbitrary text to the engine's template string decoder and the
// decoded bytes to the template array split and join. Besides memory safety it
// checks the hexadecimal-or-Base64 rule, that Base64 text of any array decodes
// back to it, that the split never reports more than the array holds, and that
// joining a split template with its block splits back to the same parts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/template_strings.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsek::engine;
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<char> text(data, data + size);
  const std::string_view view(text.data(), text.size());

  const std::vector<uint8_t> array = DecodeTemplateString(view);
  const std::vector<uint8_t> hex = HexPairsToBytes(view);
  if (view.size() == 2 * hex.size()) check(array == hex);
  check(DecodeTemplateString(EncodeTemplateString(array)) == array ||
        EncodeTemplateString(array).size() == 2 * HexPairsToBytes(EncodeTemplateString(array)).size());
  check(base64Decode(base64Encode(array)) == array);

  // The raw input as an array too: the split reads bytes, not text.
  const std::vector<uint8_t> raw(data, data + size);
  for (const std::vector<uint8_t>* bytes : {&array, &raw}) {
    const std::vector<uint8_t>& in = *bytes;
    const SplitTemplateResult split = SplitTemplate(in);
    check(split.templatePart.size() == kTemplatePartBuffer && split.block.size() == kBlockBuffer);
    check(split.templateLength >= 0 && static_cast<size_t>(split.templateLength) <= in.size());
    check(split.templateValid == (split.templateLength > 0));
    check(!split.blockPresent || split.templateValid);
    if (!split.templateValid) continue;
    const std::vector<uint8_t> part(split.templatePart.begin(), split.templatePart.begin() + split.templateLength);
    check(std::equal(part.begin(), part.end(), in.begin()));
    const std::vector<uint8_t> block(split.block.begin(), split.block.begin() + kTemplateLimit);
    const std::vector<uint8_t> joined = JoinTemplate(part, split.blockPresent ? &block : nullptr);
    const SplitTemplateResult again = SplitTemplate(joined);
    check(again.templateValid && again.templateLength == split.templateLength);
    check(again.blockPresent == split.blockPresent);
    check(std::equal(part.begin(), part.end(), again.templatePart.begin()));
    if (split.blockPresent) check(std::equal(block.begin(), block.end(), again.block.begin()));
  }
  return 0;
}
