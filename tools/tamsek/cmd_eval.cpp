// `tamsek eval DIR [--protocol fvc|all] [--order registered-first|probe-first|both]
// [--plot OUT.svg|OUT.png] [--details N] [--threads N]`: verification figures of a
// folder of `<finger>_<impression>` images or templates under the competition
// protocol: every impression against every later impression of the same finger
// (genuine), the first impression of every finger against the first impression
// of every other finger (impostor; `all`: every image pair of different fingers).
// Prints the counts, EER, FNMR at FMR 1 % and 0.1 %, and at FMR 0, as fractions;
// draws the DET curve when asked.
//
// It measures what the engine does when it verifies: images are extracted as
// `tamsek extract` does, packed into the verification template (version 29)
// and read back (templates and feature files are used as they are), and each
// pair is compared with verifyScore(registered, live), the earlier impression
// (for impostors the lower finger) as the first argument. The matcher is not
// symmetric, so `--order probe-first` (the later sample first) gives other
// figures; `both` reports the two side by side.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "match/entry_points.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/features_from_file.h"
#include "tools/tamsek/file_io.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/parallel.h"
#include "tools/tamsek/picture.h"
#include "tools/tamsek/second_generation.h"

namespace tamsek::cli {

namespace {

struct EvalOptions {
  std::string dir;
  std::string protocol = "fvc";
  std::string order = "registered-first";
  std::string plot;
  int details = 0;
  int threads = 0;  // 0: every core
  int generation = 0;  // 10: the second-generation library
};

struct Sample {
  std::string finger;
  int impression;
  std::string path;
  std::unique_ptr<FeatureSet> features;
  LoadedFeatures::Source source = LoadedFeatures::Source::kTemplate;
  bool poor = false;  // an image extracted with result -103
  std::vector<uint8_t> libraryTemplate = {};  // the library's template, with --generation 10
};

// Two samples of the protocol: `earlier` is the earlier impression of the same
// finger, or for impostors the sample of the lower finger.
struct Pair {
  int earlier, later;  // sample numbers (samples are sorted by finger, then impression)
  bool genuine;
};

// Which sample goes first into the comparison.
enum class Order { kRegisteredFirst, kProbeFirst };

const char* orderName(Order order) {
  return order == Order::kRegisteredFirst ? "registered-first" : "probe-first";
}

struct Comparison {
  int first, second;  // sample numbers in argument order
  int score;
};

// One operating point: accept when score >= threshold.
struct Point {
  int threshold;
  double fmr, fnmr;
};

std::vector<Sample> listSamples(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw CommandError("not a folder: " + dir);
  static const std::regex name(R"(^([^_]+)_(\d+)\.[A-Za-z0-9]+$)");
  std::vector<Sample> out;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    std::smatch m;
    const std::string file = e.path().filename().string();
    if (!std::regex_match(file, m, name)) continue;
    int impression = 0;
    const std::string digits = m[2].str();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), impression);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      throw CommandError("impression number of " + e.path().string() + " is too large");
    }
    out.push_back({m[1].str(), impression, e.path().string(), nullptr});
  }
  if (ec) throw CommandError("cannot list " + dir + ": " + ec.message());
  auto key = [](const Sample& s) {
    // Numeric finger names sort by value, others by text.
    const bool numeric = std::all_of(s.finger.begin(), s.finger.end(), ::isdigit);
    return std::tuple(!numeric, numeric ? std::stoll(s.finger.substr(0, 18)) : 0LL, s.finger,
                      s.impression);
  };
  std::sort(out.begin(), out.end(), [&](const Sample& a, const Sample& b) { return key(a) < key(b); });
  return out;
}

std::vector<Point> operatingPoints(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  std::vector<int> g = genuine, i = impostor;
  std::sort(g.begin(), g.end());
  std::sort(i.begin(), i.end());
  int top = 0;
  for (int s : g) top = std::max(top, s);
  for (int s : i) top = std::max(top, s);
  std::vector<int> thresholds{0};
  for (int s : g) thresholds.push_back(s);
  for (int s : i) thresholds.push_back(s);
  for (int s : g) thresholds.push_back(s + 1);
  for (int s : i) thresholds.push_back(s + 1);
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  std::vector<Point> points;
  for (int t : thresholds) {
    const auto falseNonMatch = std::lower_bound(g.begin(), g.end(), t) - g.begin();
    const auto falseMatch = i.end() - std::lower_bound(i.begin(), i.end(), t);
    points.push_back({t, i.empty() ? 0.0 : double(falseMatch) / double(i.size()),
                      g.empty() ? 0.0 : double(falseNonMatch) / double(g.size())});
  }
  return points;
}

// Equal error rate as the competition computes it: the interval between the
// last threshold where FNMR <= FMR and the first where FNMR >= FMR.
double equalErrorRate(const std::vector<Point>& points) {
  const Point* t1 = nullptr;
  const Point* t2 = nullptr;
  for (const Point& p : points) {
    if (p.fnmr <= p.fmr) t1 = &p;
    if (!t2 && p.fnmr >= p.fmr) t2 = &p;
  }
  if (!t1 || !t2) return 0.0;
  double low, high;
  if (t1->fnmr + t1->fmr <= t2->fnmr + t2->fmr) {
    low = t1->fnmr;
    high = t1->fmr;
  } else {
    low = t2->fmr;
    high = t2->fnmr;
  }
  return (low + high) / 2;
}

double fnmrAt(const std::vector<Point>& points, double maxFmr) {
  double best = 1.0;
  for (const Point& p : points) {
    if (p.fmr <= maxFmr + 1e-12) best = std::min(best, p.fnmr);
  }
  return best;
}

// The DET curve on log axes, FMR across and FNMR up, from `floor` to 1.
struct DetFrame {
  int width = 640, height = 640, margin = 70;
  double floor;
  double px(double rate) const {
    const double v = std::log10(std::max(rate, floor));
    return margin + (v - std::log10(floor)) / -std::log10(floor) * (width - 2 * margin);
  }
  double py(double rate) const {
    const double v = std::log10(std::max(rate, floor));
    return height - margin - (v - std::log10(floor)) / -std::log10(floor) * (height - 2 * margin);
  }
};

// The figures of one argument order.
struct Figures {
  Order order;
  std::vector<Comparison> genuine, impostor;
  std::vector<Point> points;
  double eer = 0;
};

// One DET curve of a plot.
struct Curve {
  std::string label;  // empty: no legend
  const Figures* figures;
  Rgb colour;
};

std::string percent(double rate) {
  std::ostringstream s;
  s << rate * 100 << " %";
  return s.str();
}

std::string svgColour(Rgb c) {
  std::ostringstream s;
  s << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
  return s.str();
}

std::string title(const std::vector<Curve>& curves) {
  return curves.size() == 1 ? "DET, EER " + percent(curves[0].figures->eer) : "DET";
}

std::string legend(const Curve& c) { return c.label + ", EER " + percent(c.figures->eer); }

void writeSvg(const std::string& path, const std::vector<Curve>& curves, const DetFrame& f) {
  std::ostringstream s;
  s << R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" << f.width << R"(" height=")"
    << f.height << R"(" font-family="sans-serif" font-size="12">)" << "\n";
  s << R"(<rect width="100%" height="100%" fill="white"/>)" << "\n";
  for (double d = f.floor; d <= 1.0 + 1e-9; d *= 10) {
    s << "<line x1=\"" << f.px(d) << "\" y1=\"" << f.py(f.floor) << "\" x2=\"" << f.px(d)
      << "\" y2=\"" << f.py(1) << "\" stroke=\"#ddd\"/>\n";
    s << "<line x1=\"" << f.px(f.floor) << "\" y1=\"" << f.py(d) << "\" x2=\"" << f.px(1)
      << "\" y2=\"" << f.py(d) << "\" stroke=\"#ddd\"/>\n";
    s << "<text x=\"" << f.px(d) << "\" y=\"" << f.py(f.floor) + 18
      << "\" text-anchor=\"middle\">" << d << "</text>\n";
    s << "<text x=\"" << f.px(f.floor) - 8 << "\" y=\"" << f.py(d) + 4
      << "\" text-anchor=\"end\">" << d << "</text>\n";
  }
  s << "<line x1=\"" << f.px(f.floor) << "\" y1=\"" << f.py(f.floor) << "\" x2=\"" << f.px(1)
    << "\" y2=\"" << f.py(1) << "\" stroke=\"#aaa\" stroke-dasharray=\"4 4\"/>\n";
  for (size_t k = 0; k < curves.size(); ++k) {
    const Curve& c = curves[k];
    s << "<polyline fill=\"none\" stroke=\"" << svgColour(c.colour) << "\" stroke-width=\"2\" points=\"";
    for (const Point& p : c.figures->points) s << f.px(p.fmr) << "," << f.py(p.fnmr) << " ";
    s << "\"/>\n";
    if (!c.label.empty()) {
      const double y = f.margin + 20 + 18 * double(k);
      s << "<line x1=\"" << f.width - 250 << "\" y1=\"" << y - 4 << "\" x2=\"" << f.width - 225
        << "\" y2=\"" << y - 4 << "\" stroke=\"" << svgColour(c.colour) << "\" stroke-width=\"2\"/>\n";
      s << "<text x=\"" << f.width - 218 << "\" y=\"" << y << "\">" << legend(c) << "</text>\n";
    }
  }
  s << "<text x=\"" << f.width / 2 << "\" y=\"" << f.height - 25
    << "\" text-anchor=\"middle\">false match rate</text>\n";
  s << "<text x=\"20\" y=\"" << f.height / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 20 "
    << f.height / 2 << ")\">false non-match rate</text>\n";
  s << "<text x=\"" << f.width / 2 << "\" y=\"30\" text-anchor=\"middle\" font-size=\"15\">"
    << title(curves) << "</text>\n";
  s << "</svg>\n";
  writeFile(path, s.str());
}

void writeDetPng(const std::string& path, const std::vector<Curve>& curves, const DetFrame& f) {
  Picture p(f.width, f.height, colours::kWhite);
  const Rgb grid{220, 220, 220};
  for (double d = f.floor; d <= 1.0 + 1e-9; d *= 10) {
    p.line(int(f.px(d)), int(f.py(f.floor)), int(f.px(d)), int(f.py(1)), grid);
    p.line(int(f.px(f.floor)), int(f.py(d)), int(f.px(1)), int(f.py(d)), grid);
    std::ostringstream label;
    label << d;
    p.text(int(f.px(d)), int(f.py(f.floor)) + 8, label.str(), colours::kBlack, 2, 0);
    p.text(int(f.px(f.floor)) - 8 - Picture::textWidth(label.str()), int(f.py(d)) - 6, label.str(),
           colours::kBlack, 2);
  }
  p.text(f.width / 2, f.height - 32, "false match rate", colours::kBlack, 2, 0);
  p.text(8, f.height / 2, "false non-match rate", colours::kBlack, 2, 0, true);
  p.text(f.width / 2, 22, title(curves), colours::kBlack, 3, 0);
  p.line(int(f.px(f.floor)), int(f.py(f.floor)), int(f.px(1)), int(f.py(1)), colours::kGrey);
  for (size_t k = 0; k < curves.size(); ++k) {
    const Curve& c = curves[k];
    const std::vector<Point>& points = c.figures->points;
    for (size_t i = 1; i < points.size(); ++i) {
      p.line(int(f.px(points[i - 1].fmr)), int(f.py(points[i - 1].fnmr)), int(f.px(points[i].fmr)),
             int(f.py(points[i].fnmr)), c.colour, 2);
    }
    if (!c.label.empty()) {
      const int y = f.margin + 12 + 18 * int(k);
      p.line(f.width - 330, y + 5, f.width - 305, y + 5, c.colour, 2);
      p.text(f.width - 298, y, legend(c), colours::kBlack, 2);
    }
  }
  try {
    p.writePng(path);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
}

// Every sample's feature set, read on `threads` threads (each with its own
// context, so the outcome is the one of a single thread). Images go through
// the verification template, as the engine stores a capture. When standard
// error is a terminal a progress line shows how far extraction is.
void loadSamples(std::vector<Sample>& samples, int threads) {
  const bool progress = ::isatty(STDERR_FILENO) == 1;
  std::mutex lock;
  size_t done = 0;
  parallelFor(samples.size(), threads, [&](size_t k) {
    Sample& s = samples[k];
    LoadedFeatures l = featuresFromFile(s.path, ImageFeatures::kThroughTemplate);
    s.features = std::move(l.features);
    s.source = l.source;
    s.poor = l.extractResult == kPoorImage;
    if (progress) {
      std::lock_guard<std::mutex> guard(lock);
      std::cerr << "\rreading samples: " << ++done << " of " << samples.size() << std::flush;
    }
  });
  if (progress) std::cerr << "\r\033[K" << std::flush;
}

// The pairs of the protocol, genuine and impostor, earlier sample first.
std::vector<Pair> protocolPairs(const std::vector<Sample>& samples, const std::string& protocol) {
  std::vector<Pair> pairs;
  const int n = static_cast<int>(samples.size());
  auto firstOfFinger = [&](int k) { return k == 0 || samples[size_t(k - 1)].finger != samples[size_t(k)].finger; };
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      if (samples[size_t(a)].finger == samples[size_t(b)].finger) {
        pairs.push_back({a, b, true});
      } else if (protocol == "all" || (firstOfFinger(a) && firstOfFinger(b))) {
        pairs.push_back({a, b, false});
      }
    }
  }
  return pairs;
}

// The comparison the engine's verification runs: verifyScore(first, second).
int compareSamples(const Sample& first, const Sample& second, Context& ctx) {
  MatchResult r{};
  r.request = kRequestScore;
  const int code = compareFeatureSets(first.features.get(), second.features.get(), &r, &ctx);
  if (code != kOk && code != kNoMatch) {
    throw CommandError("comparison of " + first.path + " with " + second.path +
                       " failed with result " + std::to_string(code));
  }
  return r.score;
}

// Scores every pair in the given order, on `threads` threads with a context each.
// With `library`, the library's TAMSEK_VERIFY scores the pairs (on one thread:
// the library serialises calls on its context).
Figures scorePairs(const std::vector<Sample>& samples, const std::vector<Pair>& pairs, Order order,
                   int threads, SecondGeneration* library = nullptr) {
  std::vector<Comparison> all(pairs.size());
  const int workers = library ? 1 : parallelWorkers(pairs.size(), threads);
  std::vector<std::unique_ptr<Context, int (*)(Context*)>> contexts;
  for (int t = 0; t < workers; ++t) {
    contexts.emplace_back(createContext(), freeContext);
    if (!contexts.back()) throw CommandError("cannot create a context");
  }
  parallelFor(pairs.size(), workers, [&](size_t k, int worker) {
    const Pair& p = pairs[k];
    const int first = order == Order::kRegisteredFirst ? p.earlier : p.later;
    const int second = order == Order::kRegisteredFirst ? p.later : p.earlier;
    const Sample& a = samples[size_t(first)];
    const Sample& b = samples[size_t(second)];
    all[k] = {first, second,
              library ? library->score(a.libraryTemplate, b.libraryTemplate)
                      : compareSamples(a, b, *contexts[size_t(worker)])};
  });
  Figures f{order, {}, {}, {}, 0};
  for (size_t k = 0; k < pairs.size(); ++k) (pairs[k].genuine ? f.genuine : f.impostor).push_back(all[k]);
  std::vector<int> g, i;
  for (const Comparison& c : f.genuine) g.push_back(c.score);
  for (const Comparison& c : f.impostor) i.push_back(c.score);
  f.points = operatingPoints(g, i);
  f.eer = equalErrorRate(f.points);
  return f;
}

// EER and FNMR at the usual operating points, with the `details` lowest genuine
// and highest impostor comparisons as [first, second, score].
// Without genuine or without impostor comparisons there are no error rates
// to give: they are null, never a perfect 0.
nlohmann::json figuresJson(const Figures& f, const std::vector<Sample>& samples, int details) {
  const bool defined = !f.genuine.empty() && !f.impostor.empty();
  auto rate = [defined](double r) { return defined ? nlohmann::json(r) : nlohmann::json(nullptr); };
  nlohmann::json j = {{"eer", rate(f.eer)},
                      {"fmr100", rate(fnmrAt(f.points, 0.01))},
                      {"fmr1000", rate(fnmrAt(f.points, 0.001))},
                      {"zerofmr", rate(fnmrAt(f.points, 0.0))}};
  if (details > 0) {
    auto name = [&](int s) { return std::filesystem::path(samples[size_t(s)].path).filename().string(); };
    auto list = [&](std::vector<Comparison> v, bool lowest) {
      std::stable_sort(v.begin(), v.end(), [&](const Comparison& x, const Comparison& y) {
        return lowest ? x.score < y.score : x.score > y.score;
      });
      nlohmann::json l = nlohmann::json::array();
      for (size_t k = 0; k < v.size() && k < size_t(details); ++k) {
        l.push_back({name(v[k].first), name(v[k].second), v[k].score});
      }
      return l;
    };
    j["lowestGenuine"] = list(f.genuine, true);
    j["highestImpostor"] = list(f.impostor, false);
  }
  return j;
}

// What the comparisons read: "templates" when every sample is template bytes
// (images through the verification template), "features" when every sample is
// a feature JSON file, else "mixed".
std::string inputPath(const std::vector<Sample>& samples) {
  size_t json = 0;
  for (const Sample& s : samples) json += s.source == LoadedFeatures::Source::kJson;
  return json == 0 ? "templates" : json == samples.size() ? "features" : "mixed";
}

void run(const EvalOptions& o) {
  if (o.protocol != "fvc" && o.protocol != "all") throw CommandError("protocol must be fvc or all");
  std::vector<Sample> samples = listSamples(o.dir);
  if (samples.empty()) throw CommandError("no <finger>_<impression> files in " + o.dir);
  std::unique_ptr<SecondGeneration> library;
  if (o.generation == 10) {
    library = std::make_unique<SecondGeneration>();
    for (Sample& s : samples) {
      bool extracted = false;
      s.libraryTemplate = library->templateOf(s.path, &extracted);
      if (extracted) s.source = LoadedFeatures::Source::kImage;
    }
  }
  const std::vector<Pair> pairs = protocolPairs(samples, o.protocol);
  const auto genuinePairs = std::count_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.genuine; });
  const auto impostorPairs = static_cast<std::ptrdiff_t>(pairs.size()) - genuinePairs;
  if (genuinePairs == 0 || impostorPairs == 0) {
    const std::string missing = genuinePairs == 0 ? "no genuine comparisons (no finger has two impressions)"
                                                  : "no impostor comparisons (one finger only)";
    if (!o.plot.empty()) throw CommandError("cannot draw a DET curve: " + o.dir + " gives " + missing);
    std::cerr << "tamsek: " << o.dir << " gives " << missing << "; the error rates are null\n";
  }
  if (!library) loadSamples(samples, o.threads);

  std::vector<Figures> figures;
  if (o.order != "probe-first") figures.push_back(scorePairs(samples, pairs, Order::kRegisteredFirst, o.threads, library.get()));
  if (o.order != "registered-first") figures.push_back(scorePairs(samples, pairs, Order::kProbeFirst, o.threads, library.get()));

  nlohmann::json out = {{"order", o.order},
                        {"input", inputPath(samples)},
                        {"protocol", o.protocol},
                        {"genuine", figures[0].genuine.size()},
                        {"impostor", figures[0].impostor.size()}};
  int poor = 0, images = 0;
  for (const Sample& s : samples) {
    poor += s.poor;
    images += s.source == LoadedFeatures::Source::kImage;
  }
  out["images"] = images;
  if (poor) out["poorImages"] = poor;
  if (figures.size() == 1) {
    out.update(figuresJson(figures[0], samples, o.details));
  } else {
    for (const Figures& f : figures) {
      out[f.order == Order::kRegisteredFirst ? "registeredFirst" : "probeFirst"] =
          figuresJson(f, samples, o.details);
    }
  }
  if (!o.plot.empty()) {
    std::vector<Curve> curves;
    for (const Figures& f : figures) {
      curves.push_back({figures.size() > 1 ? orderName(f.order) : "", &f,
                        f.order == Order::kRegisteredFirst ? colours::kRed : colours::kBlue});
    }
    DetFrame frame;
    const size_t fewest = std::max<size_t>(1, std::min(figures[0].genuine.size(), figures[0].impostor.size()));
    frame.floor = std::pow(10.0, std::floor(std::log10(0.5 / double(fewest))));
    const std::string ext = std::filesystem::path(o.plot).extension().string();
    if (ext == ".png" || ext == ".PNG") writeDetPng(o.plot, curves, frame);
    else writeSvg(o.plot, curves, frame);
  }
  // File names need not be valid UTF-8; such bytes are shown as U+FFFD rather
  // than losing the results.
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void registerEvalCommand(CLI::App& app) {
  auto opts = std::make_shared<EvalOptions>();
  CLI::App* cmd = app.add_subcommand(
      "eval", "Verification figures of a folder of <finger>_<impression> images or templates");
  cmd->add_option("dir", opts->dir, "Folder of images, templates or feature JSON files")->required();
  cmd->add_option("--protocol", opts->protocol, "fvc (first impressions as impostors) or all")
      ->check(CLI::IsMember({"fvc", "all"}));
  cmd->add_option("--order", opts->order,
                  "Which sample is the first argument of each comparison: registered-first (the "
                  "earlier, as the engine verifies; default), probe-first, or both")
      ->check(CLI::IsMember({"registered-first", "probe-first", "both"}));
  cmd->add_option("--threads", opts->threads, "Threads reading and comparing samples (default: every core)")
      ->check(CLI::Range(0, 256));
  cmd->add_option("--plot", opts->plot, "DET curve picture (.svg, or .png)");
  cmd->add_option("--details", opts->details,
                  "List this many lowest genuine and highest impostor comparisons")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--generation", opts->generation,
                  "10: run the second-generation library (fpslib) through its exported functions")
      ->check(CLI::IsMember({0, 10}));
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerEvalCommand);

}  // namespace

}  // namespace tamsek::cli
