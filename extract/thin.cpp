#include "extract/thin.h"

#include <cstring>
#include <vector>

namespace tamsek {

namespace {

// One sub-pass. Neighbour codes come from the image as it was when the
// sub-pass began: the rows above are read from a copy taken before they
// changed. Returns the number of deleted pixels.
int subPass(int w, int h, Image image, bool turned, std::vector<uint8_t>& done,
            std::vector<uint8_t>& above, std::vector<uint8_t>& current) {
  int deleted = 0;
  std::memcpy(above.data(), image[0], static_cast<size_t>(w));
  for (int y = 1; y <= h - 2; ++y) {
    uint8_t* row = image[y];
    if (done[y]) {
      std::memcpy(above.data(), row, static_cast<size_t>(w));
      continue;
    }
    std::memcpy(current.data(), row, static_cast<size_t>(w));
    done[y] = 1;
    const uint8_t* n = above.data();
    const uint8_t* c = current.data();
    const uint8_t* s = image[y + 1];
    for (int x = 1; x <= w - 2; ++x) {
      if (c[x] != 0) continue;
      // A pixel whose four direct neighbours are all black is never deletable
      // (in either orientation of the table), so most of a ridge's inside is
      // passed over without building its code.
      if ((n[x] | s[x] | c[x - 1] | c[x + 1]) == 0) continue;
      // N, NE, E, SE, S, SW, W, NW
      int code = (n[x] == 0) | (n[x + 1] == 0) << 1 | (c[x + 1] == 0) << 2 | (s[x + 1] == 0) << 3 |
                 (s[x] == 0) << 4 | (s[x - 1] == 0) << 5 | (c[x - 1] == 0) << 6 |
                 (n[x - 1] == 0) << 7;
      if (turned) code = ((code >> 4) | (code << 4)) & 0xff;
      if (kDeletable[code]) {
        row[x] = 255;
        done[y] = 0;
        ++deleted;
      }
    }
    above.swap(current);
  }
  return deleted;
}

}  // namespace

void thin(int w, int h, Image image, int iterations) {
  if (w < 3 || h < 3) return;
  std::vector<uint8_t> done1(static_cast<size_t>(h), 0), done2(static_cast<size_t>(h), 0);
  std::vector<uint8_t> above(static_cast<size_t>(w)), current(static_cast<size_t>(w));
  for (int i = 0; i < iterations; ++i) {
    int deleted = subPass(w, h, image, false, done1, above, current);
    deleted += subPass(w, h, image, true, done2, above, current);
    if (deleted == 0) break;
  }
}

}  // namespace tamsek
