// `tamsek live --images DIR [--enroll-count N] [--identify] [--timeout S]
// [--libraries DIR]`: an engine on the virtual sensor. The images of DIR
// (`<finger>_<impression>` files, any format `tamsek extract` reads) are placed
// on the sensor one by one through the capture library's control functions:
// the first N captures of each finger enroll it, the rest are captured. With
// --retries K, a finger whose N captures do not merge is enrolled again from
// its next N captures, up to K more times, as a user at a sensor tries again;
// only the captures after the ones used for enrolling are captured. With
// --identify, each enrolled finger's registration template goes into a cache
// of the engine under the finger's number (CreateFPCacheDB,
// AddRegTemplateToFPCacheDB) and every later capture is identified in it
// (SetAutoIdentifyPara); each result is printed with the identified id and
// score. Every event is printed as it arrives on the engine's thread, one
// JSON object per line; a summary line ends the run. Each image is waited for
// at most until the time-out, so the command always ends by itself.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/engine.h"
#include "platform/library.h"
#include "sensor/libs/vxfpcap/vxfpcap_control.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct LiveOptions {
  std::string images;
  int enrollCount = 3;
  int retries = 0;
  double timeout = 120;
  std::string libraries;
  bool identify = false;
};

struct Finger {
  std::string name;
  std::vector<fs::path> files;
};

// Files grouped by the part of their name before the last "_", in name order.
std::vector<Finger> fingersIn(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError("not a folder: " + folder.string());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<Finger> fingers;
  std::map<std::string, std::size_t> index;
  for (const fs::path& file : files) {
    const std::string stem = file.stem().string();
    const std::size_t cut = stem.rfind('_');
    const std::string name = cut == std::string::npos || cut == 0 ? stem : stem.substr(0, cut);
    auto [it, added] = index.emplace(name, fingers.size());
    if (added) fingers.push_back({name, {}});
    fingers[it->second].files.push_back(file);
  }
  if (fingers.empty()) throw CommandError("no images in " + folder.string());
  return fingers;
}

// The run-time libraries: the given folder, else "modules" beside the
// program's folder (the build tree), else the program's own folder.
fs::path librariesFolder(const std::string& given) {
  if (!given.empty()) return given;
  const fs::path own = platform::moduleFolder(reinterpret_cast<const void*>(&librariesFolder));
  for (const fs::path& candidate : {own.parent_path() / "modules", own})
    if (fs::exists(candidate / platform::libraryFileName("vxfpCap"))) return candidate;
  throw CommandError("the run-time libraries were not found beside " + own.string() + " (use --libraries)");
}

void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

class LiveRun {
 public:
  LiveRun(const LiveOptions& o, std::vector<Finger> fingers, const fs::path& libraries)
      : options_(o), fingers_(std::move(fingers)), engine_(libraries) {
    deadline_ = Clock::now() + std::chrono::milliseconds(static_cast<long long>(o.timeout * 1000));
    attach();
  }

  int run(vxfp::PlaceFingerImageFn place) {
    place_ = place;
    const std::int32_t started = engine_.InitEngine();
    print({{"event", "InitEngine"}, {"result", started}, {"sensor", engine_.ProduceName()},
           {"width", engine_.ImageWidth()}, {"height", engine_.ImageHeight()},
           {"reserved_param", engine_.ReservedParam()}});
    if (started != 0) return finish("no sensor");
    const std::int32_t cache = options_.identify ? engine_.CreateFPCacheDB() : 0;

    std::vector<std::size_t> firstCapture(fingers_.size(), 0);
    for (std::size_t f = 0; f < fingers_.size(); ++f) {
      current_ = f;
      engine_.SetAutoIdentify(false);
      const std::vector<fs::path>& files = fingers_[f].files;
      std::size_t next = 0;
      for (int attempt = 0; attempt <= options_.retries && enrolled_.count(f) == 0 && next < files.size(); ++attempt) {
        engine_.SetEnrollCount(options_.enrollCount);
        engine_.BeginEnroll();
        for (int placed = 0; placed < options_.enrollCount && next < files.size() && engine_.IsRegister(); ++placed) {
          if (!show(files[next++], true)) return finish("time-out");
        }
        if (engine_.IsRegister()) {
          engine_.CancelEnroll();
          ++enrollIncomplete_;
        }
      }
      firstCapture[f] = next;
      if (options_.identify && enrolled_.count(f) != 0) {
        engine_.AddRegTemplateToFPCacheDB(cache, static_cast<std::int32_t>(f + 1),
                                          engine::Variant::fromBytes(enrolled_[f]));
      }
    }
    engine_.SetAutoIdentifyPara(options_.identify, cache, engine_.Threshold());
    for (std::size_t f = 0; f < fingers_.size(); ++f) {
      current_ = f;
      for (std::size_t i = firstCapture[f]; i < fingers_[f].files.size(); ++i)
        if (!show(fingers_[f].files[i], false)) return finish("time-out");
    }
    return finish("");
  }

 private:
  void attach() {
    engine_.OnImageReceived = [this](TVXFPEngRef, std::int16_t&) { print({{"event", "OnImageReceived"}}); };
    engine_.OnFingerTouching = [this](TVXFPEngRef) { print({{"event", "OnFingerTouching"}}); };
    engine_.OnFingerLeaving = [this](TVXFPEngRef) { print({{"event", "OnFingerLeaving"}}); };
    engine_.OnFeatureInfo = [this](TVXFPEngRef, std::int32_t quality) {
      ++features_;
      lastQuality_ = quality;
      if (quality != 0) ++refused_;
      print({{"event", "OnFeatureInfo"}, {"quality", quality}});
    };
    engine_.OnEnroll = [this](TVXFPEngRef, bool ok, const engine::Variant& t) {
      ++enrollEvents_;
      json line = {{"event", "OnEnroll"}, {"result", ok}, {"template", engine::EncodeTemplateString(t.storage())}};
      if (ok && t.isBytes()) {
        enrolled_[current_] = t.bytes();
        line["fpid"] = current_ + 1;
      } else {
        ++enrollFailed_;
      }
      print(line);
    };
    engine_.OnCapture = [this](TVXFPEngRef, bool ok, const engine::Variant& t) {
      ++captureEvents_;
      json line = {{"event", "OnCapture"}, {"result", ok}};
      if (t.isIntegers()) {
        const auto& v = t.integers();
        line["identification"] = {v[0], v[1], v[2], v[3]};
        line["fpid"] = v[0];
        line["score"] = v[1];
        const bool expected = enrolled_.count(current_) != 0;
        if (v[0] < 0) {
          ++notIdentified_;
        } else if (v[0] == static_cast<std::int32_t>(current_ + 1)) {
          ++identifiedRight_;
        } else {
          ++identifiedWrong_;
        }
        if (v[0] > 0 && static_cast<std::size_t>(v[0]) <= fingers_.size())
          line["identified_finger"] = fingers_[static_cast<std::size_t>(v[0] - 1)].name;
        line["finger_enrolled"] = expected;
      } else {
        line["template"] = engine::EncodeTemplateString(t.storage());
      }
      print(line);
    };
  }
  using TVXFPEngRef = engine::TVXFPEng&;

  // Places one image and pumps until its outcome: a refused image, a stored
  // enrollment sample, the end of the enrollment, or a capture. False at the time-out.
  bool show(const fs::path& file, bool enrolling) {
    image_ = file.filename().string();
    GreyImage image;
    try {
      image = readGreyImage(file.string());
    } catch (const std::exception& e) {
      print({{"event", "unreadable"}, {"error", e.what()}});
      ++unreadable_;
      return true;
    }
    ++images_;
    const int features = features_, enrolls = enrollEvents_, captures = captureEvents_;
    const std::int32_t left = engine_.EnrollIndex();
    if (place_(0, image.pixels.data(), image.width, image.height) != 0) {
      print({{"event", "unreadable"}, {"error", "the sensor refused the image"}});
      ++unreadable_;
      return true;
    }
    auto done = [&] {
      if (features_ == features) return false;
      if (lastQuality_ != 0) return true;
      // A stored sample lowers EnrollIndex; the last one is followed by OnEnroll.
      if (enrolling) return enrollEvents_ > enrolls || (engine_.EnrollIndex() != left && engine_.EnrollIndex() != 0);
      return captureEvents_ > captures;
    };
    while (!done()) {
      if (Clock::now() > deadline_) return false;
      engine_.window().pumpFor(std::chrono::milliseconds(5));
    }
    return true;
  }

  int finish(const std::string& failure) {
    engine_.EndEngine();
    engine_.window().pump();
    print({{"event", "summary"},
           {"fingers", fingers_.size()},
           {"images", images_},
           {"unreadable", unreadable_},
           {"refused", refused_},
           {"enrolled", enrolled_.size()},
           {"enroll_failed", enrollFailed_},
           {"enroll_incomplete", enrollIncomplete_},
           {"captures", captureEvents_},
           {"identified_right", identifiedRight_},
           {"identified_wrong", identifiedWrong_},
           {"not_identified", notIdentified_},
           {"failure", failure.empty() ? json(nullptr) : json(failure)}});
    return failure.empty() ? 0 : 1;
  }

  void print(json line) {
    if (!fingers_.empty() && current_ < fingers_.size()) line["finger"] = fingers_[current_].name;
    if (!image_.empty()) line["image"] = image_;
    std::cout << line.dump() << std::endl;
  }

  const LiveOptions& options_;
  std::vector<Finger> fingers_;
  engine::TVXFPEng engine_;
  vxfp::PlaceFingerImageFn place_ = nullptr;
  Clock::time_point deadline_;
  std::size_t current_ = 0;
  std::string image_;
  std::map<std::size_t, std::vector<std::uint8_t>> enrolled_;
  int features_ = 0, enrollEvents_ = 0, captureEvents_ = 0, lastQuality_ = 0;
  int images_ = 0, unreadable_ = 0, refused_ = 0, enrollFailed_ = 0, enrollIncomplete_ = 0;
  int identifiedRight_ = 0, identifiedWrong_ = 0, notIdentified_ = 0;
};

int live(const LiveOptions& o) {
  if (o.enrollCount < 1 || o.enrollCount > 4) throw CommandError("--enroll-count is 1..4");
  if (o.retries < 0 || o.retries > 8) throw CommandError("--retries is 0..8");
  if (!(o.timeout > 0)) throw CommandError("--timeout must be positive");
  std::vector<Finger> fingers = fingersIn(o.images);
  const fs::path libraries = librariesFolder(o.libraries);

  // A sensor of the first readable image's size, unless the caller configured one.
  fs::path ini;
  if (std::getenv("VXFPCAP_INI") == nullptr) {
    int width = 0, height = 0;
    for (const Finger& f : fingers) {
      for (const fs::path& file : f.files) {
        try {
          const GreyImage image = readGreyImage(file.string());
          width = image.width;
          height = image.height;
        } catch (const std::exception&) {
          continue;
        }
        break;
      }
      if (width > 0) break;
    }
    if (width <= 0) throw CommandError("no readable image in " + o.images);
    ini = fs::temp_directory_path() / ("tamsek_live_" + std::to_string(std::random_device{}()) + ".ini");
    std::ofstream(ini) << "[Sensor]\nWidth=" << width << "\nHeight=" << height << "\n";
    setEnvironment("VXFPCAP_INI", ini.string());
  }
  struct RemoveIni {
    fs::path path;
    ~RemoveIni() {
      std::error_code ec;
      if (!path.empty()) fs::remove(path, ec);
    }
  } removeIni{ini};

  // The control functions of the same library the engine loads (kept loaded for the run).
  std::unique_ptr<platform::Library> control = platform::Library::load(libraries, "vxfpCap");
  vxfp::PlaceFingerImageFn place = nullptr;
  if (!control || !control->bind("vxfpPlaceFingerImage", place))
    throw CommandError("the capture library in " + libraries.string() + " is not the virtual sensor");
  LiveRun run(o, std::move(fingers), libraries);
  return run.run(place);
}

void registerLiveCommand(CLI::App& app) {
  auto opts = std::make_shared<LiveOptions>();
  CLI::App* cmd = app.add_subcommand(
      "live", "Run the engine on the virtual sensor with a folder of images: enroll, then capture (and identify)");
  cmd->add_option("--images", opts->images, "Folder of <finger>_<impression> images")->required();
  cmd->add_option("--enroll-count", opts->enrollCount, "Captures that enroll each finger (1..4, default 3)");
  cmd->add_option("--retries", opts->retries,
                  "Enrollments tried again from the next captures when a finger's captures do not merge (0..8, default 0)");
  cmd->add_flag("--identify", opts->identify,
                "Put the enrolled fingers into a cache and identify every later capture in it");
  cmd->add_option("--timeout", opts->timeout, "Longest wait for the whole run in seconds (default 120)");
  cmd->add_option("--libraries", opts->libraries, "Folder of vxfpCap, fpslib and mi (default: beside the program)");
  cmd->callback([opts] {
    const int code = live(*opts);
    if (code != 0) throw CommandError("live run ended early", code);
  });
}

const CommandRegistrar kRegistrar(registerLiveCommand);

}  // namespace

}  // namespace tamsek::cli
