#include "extract/thin.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tamsek {

namespace {

// One sub-pass. Neighbour codes come from the image as it was when the
// sub-pass began: the rows above are read from a copy taken before they
// changed. Returns the number of deleted pixels.
int subPass(int w, int h, Image image, bool turned, std::vector<uint8_t>& done,
            std::vector<uint8_t>& above, std::vector<uint8_t>& current, std::vector<uint8_t>& edge) {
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
    // Only black pixels with a white direct neighbour can be deleted: a pixel
    // whose four direct neighbours are all black never is (in either
    // orientation of the table). Mark them for the whole row in one loop, then
    // visit the marks eight at a time.
    uint8_t* mark = edge.data();
    for (int x = 1; x <= w - 2; ++x)
      mark[x] = static_cast<uint8_t>((c[x] == 0) & ((n[x] | s[x] | c[x - 1] | c[x + 1]) != 0));
    for (int x = 1; x <= w - 2;) {
      uint64_t eight;
      std::memcpy(&eight, mark + x, sizeof eight);  // the marks end in 8 zero bytes
      if (eight == 0) {
        x += 8;
        continue;
      }
      // The first mark in memory order.
      x += (std::endian::native == std::endian::little ? std::countr_zero(eight) : std::countl_zero(eight)) / 8;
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
      ++x;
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
  // Marks of one row; columns 0 and w - 1 and the 8 bytes after the row stay 0.
  std::vector<uint8_t> edge(static_cast<size_t>(w) + 8, 0);
  for (int i = 0; i < iterations; ++i) {
    int deleted = subPass(w, h, image, false, done1, above, current, edge);
    deleted += subPass(w, h, image, true, done2, above, current, edge);
    if (deleted == 0) break;
  }
}

}  // namespace tamsek
