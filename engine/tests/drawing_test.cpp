/*
 * Tests the routines that stretch a grey image onto an RGB canvas and that show it inside a red
 * oval on a background colour. Each stretch test compares every destination pixel with the source
 * pixel that integer scaling picks. A ramp image is used so that neighbouring source pixels
 * differ. The oval is tested twice. A recording device context checks the exact order of drawing
 * calls, and real canvases are checked pixel by pixel and saved as PNG files to the test output
 * directory.
 */
#include "engine/drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tamsek/image_io.h"

namespace tamsek::engine {
namespace {

// The background differs from the paper colour, so pixels the drawing repainted can be told apart
// from pixels it never touched.
constexpr Rgb kBackground{20, 60, 140};
constexpr Rgb kPaper{250, 250, 250};

// A 40 x 30 image whose pixel (x, y) is 6x + y: its source position can be read back.
GreyBitmap ramp() {
  // The 40 x 30 size is what the tests' scaling divisions assume, as in x * 40 / 100 and y * 30 /
  // 90.
  GreyBitmap image(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) image.row(y)[x] = static_cast<uint8_t>(6 * x + y);
  return image;
}

// Stretched pixels carry equal channels, so this tells image pixels apart from the background and
// the red outline.
bool isGrey(Rgb c) { return c.r == c.g && c.g == c.b; }

void savePicture(const RgbCanvas& canvas, const std::string& name) {
  // The macro is supplied by the build; the folder is created on first use.
  const std::filesystem::path dir = TAMSEK_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  // The 3 is the channel count of an Rgb pixel; the canvas's pixel buffer is written row by row at
  // the canvas size.
  cli::writePng((dir / name).string(), canvas.width(), canvas.height(), 3, canvas.pixels().data());
}

// Records the steps a device context is asked to draw.
class RecordingContext final : public DeviceContext {
 public:
  // Steps are kept in call order, so a test can compare the whole sequence at once.
  std::vector<std::string> steps;
  // The bitmap's contents are ignored; only the destination rectangle is recorded.
  void stretchImage(const GreyBitmap&, int x, int y, int w, int h) override {
    steps.push_back("stretch " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                    std::to_string(h));
  }
  void frameRect(const Rect& r, Rgb brush) override { steps.push_back("frame " + rect(r) + colour(brush)); }
  void ellipseOutline(const Rect& r, Rgb pen) override { steps.push_back("ellipse " + rect(r) + colour(pen)); }
  void floodFill(int x, int y, Rgb fill, Rgb border) override {
    steps.push_back("fill " + std::to_string(x) + "," + std::to_string(y) + colour(fill) + " up to" + colour(border));
  }
  // Settle and restore are recorded too, so their place in the sequence is checked.
  void settle() override { steps.push_back("settle"); }
  void restoreObjects() override { steps.push_back("restore"); }

 private:
  // Formats a rectangle as left,top,right,bottom, matching the expected strings.
  static std::string rect(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }
  static std::string colour(Rgb c) {
    return " (" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  }
};

TEST(PrintImageAt, StretchesEveryDestinationPixelFromTheSourcePixelItFallsOn) {
  const GreyBitmap image = ramp();
  RgbCanvas canvas(200, 160, kPaper);
  // Trace: destination column 50 reads source column 50 * 40 / 100 = 20, and destination row 45
  // reads source row 45 * 30 / 90 = 15.
  printImageAt(canvas, image, 10, 5, 100, 90);  // 2.5 x horizontally, 3 x vertically
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 100; ++x) {
      // Integer division picks the source pixel the destination pixel falls on, with no blending.
      const uint8_t expected = image.at(x * 40 / 100, y * 30 / 90);
      ASSERT_EQ(canvas.at(10 + x, 5 + y), (Rgb{expected, expected, expected})) << x << "," << y;
    }
  // One pixel beyond each edge is unchanged: column 9 is left of x = 10, column 110 is 10 + 100,
  // and row 95 is 5 + 90.
  EXPECT_EQ(canvas.at(9, 5), kPaper);
  EXPECT_EQ(canvas.at(110, 5), kPaper);
  EXPECT_EQ(canvas.at(10, 95), kPaper);
  savePicture(canvas, "print_image_at.png");
}

TEST(PrintImageAt, ShrinksAndClipsAtTheCanvasEdge) {
  const GreyBitmap image = ramp();
  RgbCanvas canvas(30, 30, kPaper);
  // Canvas column 0 is destination column 5, which reads source column 5 * 40 / 20 = 10. The
  // height is 1:1, and only rows 10 to 29 fit on the canvas, so canvas row 29 is source row 19.
  printImageAt(canvas, image, -5, 10, 20, 30);  // half width; starts left of the canvas
  EXPECT_EQ(canvas.at(0, 10).r, image.at(5 * 40 / 20, 0));
  // Canvas column 14 is destination column 19, which reads source column 38.
  EXPECT_EQ(canvas.at(14, 29).r, image.at(19 * 40 / 20, 19));
  EXPECT_EQ(canvas.at(0, 29).r, image.at(5 * 40 / 20, 19));
  // Canvas column 15 is destination column 20, one past the 20-pixel width.
  EXPECT_EQ(canvas.at(15, 10), kPaper);
  RgbCanvas untouched(30, 30, kPaper);
  // A zero width and an empty bitmap must both draw nothing at all.
  printImageAt(untouched, image, 0, 0, 0, 10);
  printImageAt(untouched, GreyBitmap{}, 0, 0, 10, 10);
  EXPECT_EQ(untouched.pixels(), RgbCanvas(30, 30, kPaper).pixels());
}

TEST(PrintImageEllipseAt, DrawsImageFrameOvalFillAndCoverFrameInThatOrder) {
  RecordingContext dc;
  // With x 10, y 20, w 100 and h 80, the frame sits one pixel outside the rectangle (9..111,
  // 19..101) and the ellipse one pixel inside it (11..109, 21..99). The fill starts at the
  // ellipse's box corner, outside the oval, and paints the background up to the red outline. The
  // second frame call repaints the red frame in the background colour.
  printImageEllipseAt(dc, ramp(), 10, 20, 100, 80, kBackground);
  const std::vector<std::string> expected = {
      "stretch 10,20 100x80",
      "settle",
      "frame 9,19,111,101 (255,0,0)",
      "ellipse 11,21,109,99 (255,0,0)",
      "fill 11,21 (20,60,140) up to (255,0,0)",
      "frame 9,19,111,101 (20,60,140)",
      "restore",
  };
  EXPECT_EQ(dc.steps, expected);
}

// Pixels well inside the oval show the image, pixels between the oval and the
// rectangle and the frame around it show the background, the oval's outline is red.
void expectOval(const RgbCanvas& canvas, int x, int y, int w, int h) {
  // The outline is taken to span x + 1 to x + w - 2. For w = 164 that gives rx = 80.5 and cx = x +
  // 81.5.
  const double cx = x + 1 + (w - 3) / 2.0, cy = y + 1 + (h - 3) / 2.0;
  const double rx = (w - 3) / 2.0, ry = (h - 3) / 2.0;
  // Rasterising puts the outline up to about a pixel off the true ellipse.
  const double slack = 1.5 / std::min(rx, ry);
  const double inner = (1 - slack) * (1 - slack), outer = (1 + slack) * (1 + slack);
  int image = 0, background = 0;
  for (int py = y; py < y + h; ++py)
    for (int px = x; px < x + w; ++px) {
      // d is 1 on the true ellipse, below 1 inside it and above 1 outside it.
      const double d = ((px - cx) / rx) * ((px - cx) / rx) + ((py - cy) / ry) * ((py - cy) / ry);
      const Rgb c = canvas.at(px, py);
      if (d < inner) {
        ASSERT_TRUE(isGrey(c)) << "inside the oval at " << px << "," << py;
        ++image;
      } else if (d > outer) {
        ASSERT_EQ(c, kBackground) << "outside the oval at " << px << "," << py;
        ++background;
      } else {
        // In the band around the outline, rasterising may leave image, background or red.
        ASSERT_TRUE(isGrey(c) || c == kBackground || c == kFrameRed) << px << "," << py;
      }
    }
  // Both regions must have held at least one pixel, so a tiny oval cannot pass without checking
  // anything.
  EXPECT_GT(image, 0);
  EXPECT_GT(background, 0);
  // The one-pixel ring around the rectangle is where the frame was drawn red and then covered with
  // background.
  for (int px = x - 1; px <= x + w; ++px) {
    ASSERT_EQ(canvas.at(px, y - 1), kBackground) << px;
    ASSERT_EQ(canvas.at(px, y + h), kBackground) << px;
  }
  for (int py = y - 1; py <= y + h; ++py) {
    ASSERT_EQ(canvas.at(x - 1, py), kBackground) << py;
    ASSERT_EQ(canvas.at(x + w, py), kBackground) << py;
  }
  // The outline touches the middle of each side one pixel in.
  EXPECT_EQ(canvas.at(x + w / 2, y + 1), kFrameRed);
  EXPECT_EQ(canvas.at(x + 1, y + h / 2), kFrameRed);
  // Nothing outside the frame was touched.
  EXPECT_EQ(canvas.at(x - 2, y - 2), kPaper);
  EXPECT_EQ(canvas.at(x + w + 1, y + h + 1), kPaper);
}

TEST(PrintImageEllipseAt, ShowsTheImageInsideARedOvalOnTheBackground) {
  struct Case {
    int x, y, w, h;
  } cases[] = {{10, 10, 164, 178}, {5, 8, 101, 60}, {3, 3, 40, 121}, {4, 4, 12, 9}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    // The canvas is 10 pixels larger than x + w and y + h, so the frame and the paper checks
    // beyond it stay in bounds.
    RgbCanvas canvas(c.x + c.w + 10, c.y + c.h + 10, kPaper);
    printImageEllipseAt(canvas, ramp(), c.x, c.y, c.w, c.h, kBackground);
    expectOval(canvas, c.x, c.y, c.w, c.h);
    // The index is only advanced here, after SCOPED_TRACE has used it for this case.
    savePicture(canvas, "print_image_ellipse_at_" + std::to_string(index++) + ".png");
  }
}

TEST(HostColour, TakesRedFromTheLowByte) {
  // Red comes from the low byte, green from the next and blue from the third: 0x00336699 gives r
  // 0x99, g 0x66, b 0x33.
  EXPECT_EQ(rgbFromColorRef(0x00336699), (Rgb{0x99, 0x66, 0x33}));
}

}  // namespace
}  // namespace tamsek::engine
