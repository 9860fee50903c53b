/*
 * Writes and reads the second-generation template. writeTemplate wraps the output of
 * writeCompactTemplate in the 10-byte header. readTemplate checks that header through
 * templateLength and compactPart before handing the compact part to readCompactTemplate.
 */
#include "sensor/libs/fpslib/fps_template.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "match/compact_template.h"

namespace tamsek::fps {

namespace {
constexpr std::uint8_t kMagic[4] = {'F', 'P', 'S', '2'};
}

int writeTemplate(const FeatureSet& record, std::uint8_t kind, int quality, std::uint8_t* out) {
  // Scratch buffer for the compact encoding. It is zeroed again before the second attempt, so
  // nothing of the first attempt remains.
  std::vector<std::uint8_t> compact(kTemplateBudget, 0);
  const bool registration = kind == kRegistrationTemplate;
  const int compactKind = registration ? kKindRegistration : kKindVerification;
  const int version = registration ? 26 : 29;
  bool withMap = true;
  int length = writeCompactTemplate(record, compactKind, true, version, compact.data());
  // The compact part may take at most 1014 bytes, so that together with the header the template
  // fits in 1024. A first encoding that fails or overruns is retried without map rows.
  if (length <= 0 || length > kMaxTemplateSize - kHeaderSize) {
    withMap = false;
    std::fill(compact.begin(), compact.end(), 0);
    length = writeCompactTemplate(record, compactKind, false, version, compact.data());
  }
  // Still failing or too long without map rows: the answer is 0, and nothing has been written to
  // out.
  if (length <= 0 || length > kMaxTemplateSize - kHeaderSize) return 0;
  const int total = kHeaderSize + length;
  std::memcpy(out, kMagic, 4);
  out[4] = kFormatVersion;
  out[5] = kind;
  // Quality is clamped: 130 becomes 100 and -5 becomes 0.
  out[6] = static_cast<std::uint8_t>(std::clamp(quality, 0, 100));
  out[7] = withMap ? 1 : 0;
  // Example: a 500-byte compact part gives a total of 510, stored as 0x01 0xFE.
  out[8] = static_cast<std::uint8_t>(total >> 8);
  out[9] = static_cast<std::uint8_t>(total & 0xFF);
  std::memcpy(out + kHeaderSize, compact.data(), static_cast<std::size_t>(length));
  return total;
}

int templateLength(const std::uint8_t* bytes) {
  if (bytes == nullptr || std::memcmp(bytes, kMagic, 4) != 0 || bytes[4] != kFormatVersion) return 0;
  const int total = (bytes[8] << 8) | bytes[9];
  // A total of 10 or less (no compact part) is rejected, and so is one above 1024.
  return total > kHeaderSize && total <= kMaxTemplateSize ? total : 0;
}

std::span<const std::uint8_t> compactPart(const std::uint8_t* bytes) {
  const int total = templateLength(bytes);
  if (total == 0) return {};
  return {bytes + kHeaderSize, static_cast<std::size_t>(total - kHeaderSize)};
}

bool readTemplate(const std::uint8_t* bytes, FeatureSet& record) {
  std::span<const std::uint8_t> compact = compactPart(bytes);
  if (compact.empty()) return false;
  // The record is cleared before decoding, so fields from an earlier record cannot survive into
  // this one.
  clearFeatureSet(record);
  const int consumed = readCompactTemplate(compact, kKindGeneric, record);
  // The decoder must have consumed something, and no more than the compact part holds.
  return consumed > 0 && static_cast<std::size_t>(consumed) <= compact.size();
}

}  // namespace tamsek::fps
