// The image flow of one image, as a recipe of named steps:
//   HandleSensorImage  the sensor's buffer becomes a bitmap (turned 180 degrees
//                      with IsImageChange); the next capture is armed after it
//   ProcessImage       scaled to 500 dpi, centred, kept as CurrentImage
//   ExtractAndDispatch fake-finger check, both extractions, the quality code
//   HandleSample       one enrollment step, or one verification capture
// Every step runs on the calling thread (the capture thread, or the owner for
// images the host hands over) and reports through the engine's messages.
#include <algorithm>
#include <cstring>

#include "engine/engine_state.h"
#include "extract/central_cut.h"
#include "extract/extract.h"
#include "match/compact_template.h"
#include "match/entry_points.h"
#include "match/template_decode.h"

namespace tamsek::engine {

namespace {

std::uintptr_t codeParam(std::int32_t code) { return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(code)); }

void rotate180(GreyBitmap& b) { std::reverse(b.pixels.begin(), b.pixels.end()); }

void reverseRows(GreyBitmap& b) {
  for (int top = 0, bottom = b.height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(b.row(top), b.row(top) + b.width, b.row(bottom));
}

// Nearest-neighbour stretch to round(W * 500 / R) x round(H * 500 / R).
GreyBitmap scaleTo500(const GreyBitmap& source, int resolution) {
  if (resolution == kWorkDpi || resolution <= 0) return source;
  const auto scaled = [&](int side) {
    return static_cast<int>((static_cast<std::int64_t>(side) * kWorkDpi + resolution / 2) / resolution);
  };
  GreyBitmap out(scaled(source.width), scaled(source.height));
  for (int y = 0; y < out.height; ++y) {
    const int sy = static_cast<int>(static_cast<std::int64_t>(y) * source.height / out.height);
    for (int x = 0; x < out.width; ++x)
      out.row(y)[x] = source.row(sy)[static_cast<std::int64_t>(x) * source.width / out.width];
  }
  return out;
}

// Copies `source` into `target` so that their centres meet: a larger source
// loses (difference) / 2 columns or rows on the left or top, a smaller one
// starts that far in.
void copyCentred(const GreyBitmap& source, GreyBitmap& target) {
  const auto place = [](int from, int to, int& sourceStart, int& targetStart) {
    sourceStart = from > to ? (from - to) / 2 : 0;
    targetStart = from > to ? 0 : (to - from) / 2;
    return std::min(from, to);
  };
  int sx, tx, sy, ty;
  const int columns = place(source.width, target.width, sx, tx);
  const int rows = place(source.height, target.height, sy, ty);
  for (int y = 0; y < rows; ++y)
    std::memcpy(target.row(ty + y) + tx, source.row(sy + y) + sx, static_cast<std::size_t>(columns));
}

// The 328 x 356 working image: the scaled image shifted by (W' - 328) / 2
// columns and (H' - 356) / 2 rows (halves truncated towards zero) over white.
GreyBitmap workingImage(const GreyBitmap& scaled) {
  GreyBitmap work(kWorkWidth, kWorkHeight, 255);
  const int o = (scaled.width - kWorkWidth) / 2;
  const int p = (scaled.height - kWorkHeight) / 2;
  for (int y = 0; y < kWorkHeight; ++y) {
    const int sy = y + p;
    if (sy < 0 || sy >= scaled.height) continue;
    const int x0 = std::max(0, -o), x1 = std::min(kWorkWidth, scaled.width - o);
    if (x0 < x1) std::memcpy(work.row(y) + x0, scaled.row(sy) + x0 + o, static_cast<std::size_t>(x1 - x0));
  }
  return work;
}

// The own extraction: the image cut to its central 512 columns and rows,
// extracted at 500 dpi; a result of 0 or -103 becomes a verification template
// in t9 (kTemplateBudget bytes). Returns the template length or the code.
int extractOwn(const GreyBitmap& image, Context* ctx, std::mutex& contextMutex, std::vector<std::uint8_t>& t9) {
  const ImageRegion cut = centralCut(image.width, image.height);
  if (cut.width <= 0 || cut.height <= 0) return kBadImageSize;
  ImageBuffer rows(cut.width, cut.height);
  if (!rows) return kOutOfMemory;
  copyRegion(image.pixels.data(), image.width, cut, rows.rows());
  auto features = std::make_unique<FeatureSet>();
  clearFeatureSet(*features);
  std::lock_guard lock(contextMutex);
  const int result = extract(cut.width, cut.height, rows.rows(), kWorkDpi, features.get(), ctx);
  if (result != kOk && result != kPoorImage) return result;
  return writeCompactTemplate(*features, kKindVerification, true, kVerificationVersion, t9.data());
}

// "t9 as array": the template's decoded length of bytes.
std::vector<std::uint8_t> templateArray(const std::vector<std::uint8_t>& t9) {
  const int d = templateLength(t9);
  return std::vector<std::uint8_t>(t9.begin(), t9.begin() + std::max(d, 0));
}

// "t10 as array": the length in bytes 8-9, never past the buffer.
std::vector<std::uint8_t> template10Array(const std::vector<std::uint8_t>& t10) {
  const std::size_t length = t10.size() >= 10 ? static_cast<std::size_t>(sensor::algorithmTemplateLength(t10.data())) : 0;
  return std::vector<std::uint8_t>(t10.begin(), t10.begin() + static_cast<std::ptrdiff_t>(std::min(length, t10.size())));
}

}  // namespace

void EngineState::HandleSensorImage(const std::uint8_t* buffer, std::uint64_t gen) {
  if (stale(gen)) return;
  const int d = dpi;
  GreyBitmap bitmap(rawWidth, rawHeight);
  if ((d == 500 || d == 700) && buffer != nullptr) std::memcpy(bitmap.pixels.data(), buffer, bitmap.pixels.size());
  if (IsImageChange) rotate180(bitmap);
  if (!CaptureCancelled) ProcessImage(bitmap, d, gen);
  std::lock_guard lock(managerMutex);
  if (manager != nullptr && manager->StopFlag() == 0 && !stale(gen))
    post(WM_VX_RESTART, 0, static_cast<std::intptr_t>(gen));
}

void EngineState::ProcessImage(const GreyBitmap& bitmap, int resolution, std::uint64_t gen) {
  const GreyBitmap work = workingImage(scaleTo500(bitmap, resolution));
  GreyBitmap current(imageWidth, imageHeight, 255);
  if (sensorOpened) {
    copyCentred(bitmap, current);
  } else {
    copyCentred(work, current);  // same size without a sensor: a plain copy
  }
  if (IsImageChange) reverseRows(current);
  {
    std::lock_guard lock(dataMutex);
    CurrentImage = std::move(current);
  }
  ExtractAndDispatch(gen);
}

void EngineState::ExtractAndDispatch(std::uint64_t gen) {
  post(WM_VX_IMAGE, 0, static_cast<std::intptr_t>(gen));
  setTemplates([](EngineState& s) {
    s.CurrentTemplate = Variant::null();
    s.RegTemplate10 = Variant::null();
  });

  if (productId == sensor::kFakeDetectionProduct && FakeFunOn != 0) {
    std::int32_t live;
    {
      std::lock_guard lock(managerMutex);
      if (manager == nullptr) return;  // the engine is ending
      live = manager->GetParameter(sensor::kParamLiveness);
    }
    if ((live & kLiveFingerBits) != kLiveFingerBits) {
      LastQuality = kQualityFake;
      send(WM_VX_FEATURE, codeParam(kQualityFake), gen);
      return;
    }
  }

  GreyBitmap image;
  {
    std::lock_guard lock(dataMutex);
    image = CurrentImage;
  }
  // Second generation: its template and its idea of the image's quality. When
  // the library is not loaded there is neither, and the own extraction alone
  // decides.
  std::vector<std::uint8_t> t10(sensor::kAlgorithmTemplateBuffer, 0);
  bool qualityKnown = false;
  if (std::shared_ptr<sensor::AlgorithmLibrary> library = algorithmLibrary(); library && library->context != 0) {
    std::vector<std::uint8_t> packed(image.pixels.size() * 2, 0);
    std::copy(image.pixels.begin(), image.pixels.end(), packed.begin());
    library->TAMSEK_EXTRACT(library->context, packed.data(), t10.data(), IsRegister ? 1 : 0);
    if (library->TAMSEK_GETLASTQUALITY != nullptr) {
      LastQuality = library->TAMSEK_GETLASTQUALITY(library->context);
      qualityKnown = true;
    }
  }
  if (EngineValid) {
    const int limit = templateLimit;
    setTemplates([limit](EngineState& s) {
      s.ExtraBlock = Variant::fromBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(limit), 0));
    });
  }

  std::vector<std::uint8_t> t9(kTemplateBudget, 0);
  const int result = extractOwn(image, AlgorithmContext, contextMutex, t9);
  std::int32_t code = result > 0 ? kQualityGood : kQualityNoTemplate;
  if (qualityKnown && LastQuality < LowestQuality) code = kQualityLow;
  send(WM_VX_FEATURE, codeParam(code), gen);
  if (stale(gen) || code != kQualityGood) return;
  HandleSample(t9, t10, gen);
}

void EngineState::HandleSample(std::vector<std::uint8_t>& t9, std::vector<std::uint8_t>& t10, std::uint64_t gen) {
  if (IsRegister) {
    enrollSample(t9, t10, gen);
  } else {
    captureSample(t9, t10, gen);
  }
}

void EngineState::enrollSample(std::vector<std::uint8_t>& t9, std::vector<std::uint8_t>& t10, std::uint64_t gen) {
  const std::string version = this->version();
  const bool silent = SilentProcessing;
  bool success = false;
  {
    std::lock_guard process(processMutex);
    const int n = std::clamp<int>(EnrollCount, 1, kMaxEnrollSamples);
    int left = EnrollIndex;
    if (left > 0) --left;
    EnrollIndex = left;
    const int k = std::clamp(n - left, 1, n);

    decodeTemplate(t9, *SampleFeatures[k - 1]);
    const std::vector<std::uint8_t> sample10 = template10Array(t10);
    auto& slot = SampleTemplates10[k - 1];
    if (!slot) slot = std::make_unique<std::vector<std::uint8_t>>(kSampleTemplate10Buffer, 0);
    std::copy(sample10.begin(), sample10.end(), slot->begin());
    setTemplates([&](EngineState& s) {
      s.RegTemplate10 = Variant::fromBytes(sample10);
      s.VerTemplate10 = Variant::fromBytes(sample10);
    });
    if (left > 0) return;

    // The last sample: its verification template carries the appended block.
    {
      std::lock_guard lock(dataMutex);
      const std::vector<std::uint8_t>* block = EngineValid && ExtraBlock.isBytes() ? &ExtraBlock.bytes() : nullptr;
      const std::vector<std::uint8_t> joined = JoinTemplate(t9, block, templateLimit);
      VerTemplate9 = Variant::fromBytes(joined);
      RegTemplate9 = Variant::fromBytes(joined);
    }
    for (int i = 1; i <= 3 - n; ++i) decodeTemplate(t9, *SampleFeatures[n + i - 1]);

    auto merged = std::make_unique<FeatureSet>();
    std::memset(merged.get(), 0, sizeof(FeatureSet));
    {
      std::lock_guard lock(contextMutex);
      if (n >= 2) {
        const FeatureSet* samples[3] = {SampleFeatures[0].get(), SampleFeatures[1].get(), SampleFeatures[2].get()};
        success = mergeEnrollment(3, samples, merged.get(), AlgorithmContext) >= 0;
      } else {
        const int score = verifyScore(SampleFeatures[0].get(), SampleFeatures[0].get(), AlgorithmContext);
        success = score >= EnrollThreshold;
        if (success) copyFeatureSet(*merged, *SampleFeatures[0]);
      }
    }
    std::fill(t9.begin(), t9.end(), 0);
    writeCompactTemplate(*merged, kKindRegistration, true, kRegistrationVersion, t9.data());
    const std::vector<std::uint8_t> reg9 = templateArray(t9);
    setTemplates([&](EngineState& s) { s.RegTemplate9 = Variant::fromBytes(reg9); });

    std::shared_ptr<sensor::AlgorithmLibrary> library = algorithmLibrary();
    if (!sample10.empty() && library && library->context != 0 && library->TAMSEK_GENTEMPLATE != nullptr) {
      if (EnrollCount > 3) EnrollCount = 3;
      const int count = EnrollCount;
      const std::uint8_t* samples10[kMaxEnrollSamples] = {};
      for (int i = 0; i < count; ++i) {
        auto& entry = SampleTemplates10[i];
        if (!entry) entry = std::make_unique<std::vector<std::uint8_t>>(kSampleTemplate10Buffer, 0);
        samples10[i] = entry->data();
      }
      std::fill(t10.begin(), t10.end(), 0);
      const std::int32_t r = library->TAMSEK_GENTEMPLATE(library->context, samples10, count, t10.data());
      const std::vector<std::uint8_t> reg10 = template10Array(t10);
      setTemplates([&](EngineState& s) { s.RegTemplate10 = Variant::fromBytes(reg10); });
      success = success && r > 0;
    }
    setTemplates([&](EngineState& s) {
      if (version != "9") {
        s.CurrentTemplate = s.RegTemplate10;
        s.CurrentVerTemplate = s.VerTemplate10;
      } else {
        s.CurrentTemplate = s.RegTemplate9;
        s.CurrentVerTemplate = s.VerTemplate9;
      }
    });
  }
  if (silent) return;  // the enrollment stays open at EnrollIndex 0
  // Closed before the events, so that a host starting the next enrollment from
  // OnEnroll keeps it.
  IsRegister = false;
  send(WM_VX_ENROLLED, success ? 1 : 0, gen);
}

void EngineState::captureSample(std::vector<std::uint8_t>& t9, std::vector<std::uint8_t>& t10, std::uint64_t gen) {
  const std::string version = this->version();
  const bool ownGeneration = version != "10";  // anything but "10" identifies with the own algorithm
  const bool keeps9 = version == "9";          // anything but "9" keeps generation-10 results
  if (ownGeneration && EngineValid) setTemplateVersion(t9.data(), kRegistrationVersion);

  if (AutoIdentify) {
    std::int32_t id = -1, processed = 0, score = IdentifyScore;
    const std::int32_t second = 0;
    std::vector<IdentifyCandidate> candidates;
    if (ownGeneration) {
      const std::vector<std::uint8_t> probe = templateArray(t9);
      IdentifyOutput out{score, 0, {}};
      {
        std::lock_guard lock(contextMutex);
        id = caches.withCache(IdentifyCache, [&](CFPMEMBASE* cache) {
          return identify(cache, probe, out, Threshold, AlgorithmContext);
        });
      }
      processed = out.processed;
      score = out.score;
      candidates = std::move(out.candidates);
      if (!probe.empty()) VerScore = score;
    } else if (std::shared_ptr<sensor::AlgorithmLibrary> library = algorithmLibrary();
               library && library->context != 0 && library->TAMSEK_IDENTIFYTEMP != nullptr) {
      std::int32_t found = 0;
      id = library->TAMSEK_IDENTIFYTEMP(library->context, t10.data(), &processed, &found);
      score = found;
      if (id <= 0 || score == 0) id = -1;
    }
    const Variant result = Variant::fromIntegers({id, score, processed, second});
    setTemplates([&](EngineState& s) {
      s.IdentifiedId = id;
      s.ProcessedCount = processed;
      s.SecondMatchCount = second;
      s.Candidates = std::move(candidates);
      s.CurrentTemplate = result;
      (keeps9 ? s.RegTemplate9 : s.RegTemplate10) = result;
    });
  } else {
    const Variant templ = Variant::fromBytes(ownGeneration ? templateArray(t9) : template10Array(t10));
    setTemplates([&](EngineState& s) {
      (ownGeneration ? s.RegTemplate9 : s.RegTemplate10) = templ;
      s.CurrentTemplate = templ;
    });
  }
  if (!SilentProcessing) send(WM_VX_CAPTURED, 0, gen);
}

}  // namespace tamsek::engine
