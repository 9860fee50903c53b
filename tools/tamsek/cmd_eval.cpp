// `tamsek eval DIR [--protocol fvc|all] [--plot OUT.svg|OUT.png]`: verification
// figures of a folder of `<finger>_<impression>` images or templates under the
// competition protocol: every impression against every later impression of
// the same finger (genuine), the first impression of every finger against the
// first impression of every other finger (impostor; `all`: every image pair of
// different fingers). Prints the counts, EER, FNMR at FMR 1 % and 0.1 %, and at
// FMR 0, as fractions; draws the DET curve when asked.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "match/entry_points.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/features_from_file.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/picture.h"

namespace tamsek::cli {

namespace {

struct EvalOptions {
  std::string dir;
  std::string protocol = "fvc";
  std::string plot;
  int details = 0;
};

struct Sample {
  std::string finger;
  int impression;
  std::string path;
  std::unique_ptr<FeatureSet> features;
};

struct Comparison {
  int probe, reference;  // sample numbers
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
    out.push_back({m[1].str(), std::stoi(m[2].str()), e.path().string(), nullptr});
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

void writeSvg(const std::string& path, const std::vector<Point>& points, const DetFrame& f,
              double eer) {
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
  s << "<polyline fill=\"none\" stroke=\"#c22\" stroke-width=\"2\" points=\"";
  for (const Point& p : points) s << f.px(p.fmr) << "," << f.py(p.fnmr) << " ";
  s << "\"/>\n";
  s << "<text x=\"" << f.width / 2 << "\" y=\"" << f.height - 25
    << "\" text-anchor=\"middle\">false match rate</text>\n";
  s << "<text x=\"20\" y=\"" << f.height / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 20 "
    << f.height / 2 << ")\">false non-match rate</text>\n";
  s << "<text x=\"" << f.width / 2 << "\" y=\"30\" text-anchor=\"middle\" font-size=\"15\">DET, EER "
    << eer * 100 << " %</text>\n";
  s << "</svg>\n";
  std::ofstream out(path, std::ios::binary);
  out << s.str();
  if (!out) throw CommandError("cannot write " + path);
}

void writeDetPng(const std::string& path, const std::vector<Point>& points, const DetFrame& f,
                 double eer) {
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
  std::ostringstream title;
  title << "DET, EER " << eer * 100 << " %";
  p.text(f.width / 2, 22, title.str(), colours::kBlack, 3, 0);
  p.line(int(f.px(f.floor)), int(f.py(f.floor)), int(f.px(1)), int(f.py(1)), colours::kGrey);
  for (size_t k = 1; k < points.size(); ++k) {
    p.line(int(f.px(points[k - 1].fmr)), int(f.py(points[k - 1].fnmr)), int(f.px(points[k].fmr)),
           int(f.py(points[k].fnmr)), colours::kRed, 2);
  }
  try {
    p.writePng(path);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
}

void run(const EvalOptions& o) {
  if (o.protocol != "fvc" && o.protocol != "all") throw CommandError("protocol must be fvc or all");
  std::vector<Sample> samples = listSamples(o.dir);
  if (samples.empty()) throw CommandError("no <finger>_<impression> files in " + o.dir);
  int poor = 0;
  for (Sample& s : samples) {
    LoadedFeatures l = featuresFromFile(s.path);
    poor += l.extractResult == kPoorImage;
    s.features = std::move(l.features);
  }
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  auto compare = [&](int probe, int reference) {
    MatchResult r{};
    r.request = kRequestScore;
    const int code = compareFeatureSets(samples[size_t(probe)].features.get(),
                                        samples[size_t(reference)].features.get(), &r, ctx.get());
    if (code != kOk && code != kNoMatch) {
      throw CommandError("comparison failed with result " + std::to_string(code));
    }
    return Comparison{probe, reference, r.score};
  };

  std::vector<Comparison> genuine, impostor;
  const int n = static_cast<int>(samples.size());
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      const bool same = samples[size_t(a)].finger == samples[size_t(b)].finger;
      if (same) {
        genuine.push_back(compare(b, a));
      } else if (o.protocol == "all") {
        impostor.push_back(compare(b, a));
      } else {
        const bool firstA = a == 0 || samples[size_t(a - 1)].finger != samples[size_t(a)].finger;
        const bool firstB = samples[size_t(b - 1)].finger != samples[size_t(b)].finger;
        if (firstA && firstB) impostor.push_back(compare(b, a));
      }
    }
  }
  std::vector<int> g, i;
  for (const Comparison& c : genuine) g.push_back(c.score);
  for (const Comparison& c : impostor) i.push_back(c.score);
  const std::vector<Point> points = operatingPoints(g, i);
  const double eer = equalErrorRate(points);

  nlohmann::json out = {{"genuine", genuine.size()},
                        {"impostor", impostor.size()},
                        {"eer", eer},
                        {"fmr100", fnmrAt(points, 0.01)},
                        {"fmr1000", fnmrAt(points, 0.001)},
                        {"zerofmr", fnmrAt(points, 0.0)}};
  if (poor) out["poorImages"] = poor;
  if (o.details > 0) {
    auto name = [&](int s) { return std::filesystem::path(samples[size_t(s)].path).filename().string(); };
    auto list = [&](std::vector<Comparison> v, bool lowest) {
      std::sort(v.begin(), v.end(), [&](const Comparison& x, const Comparison& y) {
        return lowest ? x.score < y.score : x.score > y.score;
      });
      nlohmann::json j = nlohmann::json::array();
      for (size_t k = 0; k < v.size() && k < size_t(o.details); ++k) {
        j.push_back({name(v[k].probe), name(v[k].reference), v[k].score});
      }
      return j;
    };
    out["lowestGenuine"] = list(genuine, true);
    out["highestImpostor"] = list(impostor, false);
  }
  if (!o.plot.empty()) {
    DetFrame frame;
    const size_t fewest = std::max<size_t>(1, std::min(g.size(), i.size()));
    frame.floor = std::pow(10.0, std::floor(std::log10(0.5 / double(fewest))));
    const std::string ext = std::filesystem::path(o.plot).extension().string();
    if (ext == ".png" || ext == ".PNG") writeDetPng(o.plot, points, frame, eer);
    else writeSvg(o.plot, points, frame, eer);
  }
  std::cout << out.dump() << "\n";
}

void registerEvalCommand(CLI::App& app) {
  auto opts = std::make_shared<EvalOptions>();
  CLI::App* cmd = app.add_subcommand(
      "eval", "Verification figures of a folder of <finger>_<impression> images or templates");
  cmd->add_option("dir", opts->dir, "Folder of images, templates or feature JSON files")->required();
  cmd->add_option("--protocol", opts->protocol, "fvc (first impressions as impostors) or all")
      ->check(CLI::IsMember({"fvc", "all"}));
  cmd->add_option("--plot", opts->plot, "DET curve picture (.svg, or .png)");
  cmd->add_option("--details", opts->details,
                  "List this many lowest genuine and highest impostor comparisons");
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerEvalCommand);

}  // namespace

}  // namespace tamsek::cli
