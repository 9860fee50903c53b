// Row-pointer grey images: an array of h row pointers, each row holding w bytes.
#pragma once

#include <cstdint>

namespace tamsek {

using Image = uint8_t**;

// Zero-filled w x h image (one block of pixels behind the row pointers);
// none when the allocation fails or the size is not positive.
Image allocImage(int w, int h);
// Frees an image made by allocImage; none is accepted.
void freeImage(Image image, int h);
// Copies w bytes of each of the h rows.
void copyImage(int w, int h, const uint8_t* const* source, Image destination);

// Owning wrapper for working images.
class ImageBuffer {
 public:
  ImageBuffer() = default;
  ImageBuffer(int w, int h) : rows_(allocImage(w, h)), h_(h) {}
  ~ImageBuffer() { freeImage(rows_, h_); }
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  ImageBuffer(ImageBuffer&& o) noexcept : rows_(o.rows_), h_(o.h_) { o.rows_ = nullptr; }
  ImageBuffer& operator=(ImageBuffer&& o) noexcept {
    if (this != &o) {
      freeImage(rows_, h_);
      rows_ = o.rows_;
      h_ = o.h_;
      o.rows_ = nullptr;
    }
    return *this;
  }
  explicit operator bool() const { return rows_ != nullptr; }
  Image rows() const { return rows_; }
  uint8_t* operator[](int y) const { return rows_[y]; }

 private:
  Image rows_ = nullptr;
  int h_ = 0;
};

}  // namespace tamsek
