/*
 * Encodes and decodes the versioned templates: writing packs the views after a header filled in
 * last, and reading checks the header through templateLength, then hands the body to the view
 * parser for versions 2 and 3 or to the first-generation compact reader for version 1, refusing
 * out-of-range values.
 */
#include "fps/template_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "core/feature_set.h"
#include "match/compact_template.h"

namespace tamsek::fps {

namespace {

constexpr std::uint8_t kMagic[4] = {'F', 'P', 'S', '2'};

// A view is its count byte plus six bytes per minutia, so 40 minutiae take 241 bytes.
int viewBytes(int minutiae) { return 1 + minutiae * kMinutiaRecord; }

std::uint8_t* putView(const Print& p, int count, std::uint8_t* o) {
  *o++ = static_cast<std::uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    const Minutia& m = p.minutiae[i];
    // The period byte is split over the spare top nibbles of x and y: period 36 (0x24) puts 2
    // above x and 4 above y.
    const auto x = static_cast<std::uint16_t>((m.x & 0x0FFF) | ((m.period >> 4) << 12));
    const auto y = static_cast<std::uint16_t>((m.y & 0x0FFF) | ((m.period & 0x0F) << 12));
    *o++ = static_cast<std::uint8_t>(x >> 8);
    *o++ = static_cast<std::uint8_t>(x & 0xFF);
    *o++ = static_cast<std::uint8_t>(y >> 8);
    *o++ = static_cast<std::uint8_t>(y & 0xFF);
    *o++ = m.direction;
    *o++ = static_cast<std::uint8_t>((m.type ? 0x80 : 0) | std::min<int>(m.quality, 100));
  }
  return o;
}

// The `keep` most reliable minutiae of p, in their original order.
Print mostReliable(const Print& p, int keep) {
  std::vector<int> index(static_cast<std::size_t>(p.count));
  for (int i = 0; i < p.count; ++i) index[std::size_t(i)] = i;
  // A stable sort keeps equal qualities in their original order, so the cut is deterministic; the
  // index sort afterwards restores the minutiae's original order.
  std::stable_sort(index.begin(), index.end(),
                   [&](int a, int b) { return p.minutiae[a].quality > p.minutiae[b].quality; });
  index.resize(std::size_t(std::min(keep, p.count)));
  std::sort(index.begin(), index.end());
  Print out;
  for (int i : index) out.minutiae[out.count++] = p.minutiae[i];
  return out;
}

bool readViews(const std::uint8_t* bytes, int total, int views, bool periods, TemplateContent& content) {
  if (views < 1 || views > kMaxViews) return false;
  int at = kHeaderSize;
  for (int v = 0; v < views; ++v) {
    if (at >= total) return false;
    const int n = bytes[at++];
    // The count is a byte, up to 255; more than a Print holds is refused before anything is
    // written into it.
    if (n > kMaxPrintMinutiae || at + n * kMinutiaRecord > total) return false;
    Print p;
    for (int i = 0; i < n; ++i, at += kMinutiaRecord) {
      const std::uint8_t* r = bytes + at;
      Minutia m{};
      const int x = (r[0] << 8) | r[1], y = (r[2] << 8) | r[3];
      if (periods) {
        m.x = static_cast<std::int16_t>(x & 0x0FFF);
        m.y = static_cast<std::int16_t>(y & 0x0FFF);
        // Rejoins the period from the top nibbles of x and y; 0 stays unknown, while 1..7 lie
        // below kMinPeriod and are refused.
        m.period = static_cast<std::uint8_t>(((x >> 12) << 4) | (y >> 12));
        if (m.period != 0 && m.period < kMinPeriod) return false;
      } else {
        // Version 2 gives the whole 16 bits to each coordinate, so set top bits show up as values
        // past kMaxCoordinate or as negatives and are refused below.
        m.x = static_cast<std::int16_t>(x);
        m.y = static_cast<std::int16_t>(y);
      }
      m.direction = r[4];
      m.type = r[5] >> 7;
      m.quality = r[5] & 0x7F;
      if (m.direction >= 240 || m.quality > 100) return false;
      if (m.x < 0 || m.y < 0 || m.x > kMaxCoordinate || m.y > kMaxCoordinate) return false;
      p.minutiae[p.count++] = m;
    }
    content.views.push_back(p);
  }
  return at == total;
}

bool readCompact(const std::uint8_t* bytes, int total, TemplateContent& content) {
  std::unique_ptr<FeatureSet> f(new (std::nothrow) FeatureSet);
  if (!f) return false;
  clearFeatureSet(*f);
  const std::span<const std::uint8_t> compact(bytes + kHeaderSize, std::size_t(total - kHeaderSize));
  const int consumed = readCompactTemplate(compact, kKindGeneric, *f);
  if (consumed <= 0 || std::size_t(consumed) > compact.size()) return false;
  Print p;
  // Only the first kMaxPrintMinutiae are kept when the feature set has more.
  for (int i = 0; i < f->minutiaCount && i < kMaxMinutiae && p.count < kMaxPrintMinutiae; ++i) {
    if (f->x[i] < 0 || f->y[i] < 0 || f->x[i] > kMaxCoordinate || f->y[i] > kMaxCoordinate) return false;
    Minutia m{};
    m.x = static_cast<std::int16_t>(f->x[i]);
    m.y = static_cast<std::int16_t>(f->y[i]);
    // Brings any direction, negative included, into 0..239: -1 becomes 239 and 245 becomes 5.
    m.direction = static_cast<std::uint8_t>(((f->direction[i] % 240) + 240) % 240);
    m.type = f->type[i] != 0 ? 1 : 0;
    m.quality = kNeutralQuality;
    p.minutiae[p.count++] = m;
  }
  content.views.push_back(p);
  return true;
}

}  // namespace

int writeTemplate(const Print* views, int count, std::uint8_t kind, int quality, std::uint8_t* out) {
  if (views == nullptr || out == nullptr || count < 1) return 0;
  count = std::min(count, kMaxViews);
  const int room = kMaxTemplateSize - kHeaderSize;
  // The body has 1014 bytes, so the first view keeps at most (1014 - 1) / 6 = 168 minutiae.
  const int firstKeep = std::min(views[0].count, (room - 1) / kMinutiaRecord);
  const Print first = firstKeep < views[0].count ? mostReliable(views[0], firstKeep) : views[0];
  std::uint8_t* o = putView(first, first.count, out + kHeaderSize);
  int used = viewBytes(first.count), written = 1;
  for (int v = 1; v < count; ++v) {
    // A view that does not fit is skipped, but a smaller later one may still be written.
    if (used + viewBytes(views[v].count) > room) continue;
    o = putView(views[v], views[v].count, o);
    used += viewBytes(views[v].count);
    ++written;
  }
  const int total = kHeaderSize + used;
  // The header comes last because the total length and the number of written views are known only
  // now.
  std::memcpy(out, kMagic, 4);
  out[4] = kFormatPeriods;
  out[5] = kind;
  out[6] = static_cast<std::uint8_t>(std::clamp(quality, 0, 100));
  out[7] = static_cast<std::uint8_t>(written);
  out[8] = static_cast<std::uint8_t>(total >> 8);
  out[9] = static_cast<std::uint8_t>(total & 0xFF);
  return total;
}

int templateLength(const std::uint8_t* bytes) {
  if (bytes == nullptr || std::memcmp(bytes, kMagic, 4) != 0) return 0;
  if (bytes[4] != kFormatCompact && bytes[4] != kFormatViews && bytes[4] != kFormatPeriods) return 0;
  const int total = (bytes[8] << 8) | bytes[9];
  return total > kHeaderSize && total <= kMaxTemplateSize ? total : 0;
}

bool readTemplate(const std::uint8_t* bytes, int available, TemplateContent& content) {
  content = TemplateContent{};
  // A negative available skips both size checks and trusts the header's length.
  if (bytes == nullptr || (available >= 0 && available < kHeaderSize)) return false;
  const int total = templateLength(bytes);
  if (total == 0 || (available >= 0 && total > available)) return false;
  content.version = bytes[4];
  content.kind = bytes[5];
  content.quality = bytes[6];
  if (content.kind != kSampleTemplate && content.kind != kRegistrationTemplate) return false;
  if (content.quality > 100) return false;
  const bool ok = content.version == kFormatCompact
                      ? readCompact(bytes, total, content)
                      : readViews(bytes, total, bytes[7], content.version == kFormatPeriods, content);
  // On failure any partly decoded views are dropped, so the caller never sees half a template.
  if (!ok) content.views.clear();
  return ok;
}

}  // namespace tamsek::fps
