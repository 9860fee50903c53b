// `tamsek match A B`: one-to-one comparison of two templates, feature files or
// images, A as the first and B as the second feature set, with a fresh context.
// `--trace` also shows what every stage of every pass found: a table when
// standard output is a terminal (or with --table), JSON otherwise (or with
// --json), under "passes" beside the usual fields.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/angles.h"
#include "match/entry_points.h"
#include "match/match_trace.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/features_from_file.h"
#include "tools/tamsek/second_generation.h"

namespace tamsek::cli {

namespace {

struct MatchOptions {
  std::string first;
  std::string second;
  bool trace = false;
  bool json = false;
  bool table = false;
  int generation = 0;  // 10: the second-generation library
};

struct Pass {
  bool firstIsProbe;
  MatchTrace trace;
};

struct PassRecorder : MatchObserver {
  void passDone(bool firstIsProbe, const MatchTrace& trace) override {
    passes.push_back({firstIsProbe, trace});
  }
  std::vector<Pass> passes;
};

// Compares stages by their enum values, so it relies on MatchStage being declared in pipeline
// order: a pass whose reached is kTranslation counts as having run every stage declared before it
// too.
bool ran(const MatchTrace& t, MatchStage stage) {
  return static_cast<int>(t.reached) >= static_cast<int>(stage);
}

// The same stage score in three forms; both the JSON and the table show all three.
nlohmann::json stageScoreJson(const StageScore& s) {
  return {{"raw", s.raw}, {"normalised", s.normalised}, {"calibrated", s.calibrated}};
}

// One pass as JSON: only the stages that ran carry their findings.
nlohmann::json passJson(const Pass& p) {
  // Which input was the probe changes from pass to pass, so "probe" records it instead of the
  // reference and probe entry counts being relabelled.
  const MatchTrace& t = p.trace;
  nlohmann::json j = {
      {"probe", p.firstIsProbe ? "first" : "second"},
      {"referenceEntries", t.referenceEntries},
      {"probeEntries", t.probeEntries},
      {"threshold", t.threshold},
      {"factors", {{"core", t.coreFactor}, {"map", t.mapFactor}, {"variation", t.variationFactor}}},
      {"reached", matchStageName(t.reached)},
      {"stoppedAt", t.stoppedAt == MatchStage::kNone ? nlohmann::json(nullptr)
                                                      : nlohmann::json(matchStageName(t.stoppedAt))}};
  if (ran(t, MatchStage::kPairVotes)) {
    nlohmann::json s = stageScoreJson(t.pairVotes);
    s["candidates"] = t.candidates;
    j["pairVotes"] = s;
  }
  if (ran(t, MatchStage::kRotation)) {
    j["rotation"] = {{"peak", t.rotationPeak},
                     {"peakVotes", t.rotationPeakVotes},
                     {"fromCentroid", t.rotationFromCentroid},
                     {"rotation", t.rotation}};
  }
  if (ran(t, MatchStage::kTranslation)) {
    nlohmann::json s = stageScoreJson(t.translationVotes);
    s["accepted"] = t.accepted;
    // A pass that stopped at translation has no shift worth showing, so the pair is left out, as
    // in the table.
    if (t.stoppedAt != MatchStage::kTranslation) s["translation"] = {t.translationX, t.translationY};
    j["translation"] = s;
  }
  if (ran(t, MatchStage::kConfirmation)) j["confirmation"] = {{"confirmed", t.confirmed}};
  if (ran(t, MatchStage::kScoring)) {
    nlohmann::json s = stageScoreJson(t.confirmedPairs);
    s["clusters"] = t.clusterScoring;
    s["mapAgreement"] = {t.mapAgreement, t.mapAgreementDivisor};
    s["densityFactor"] = t.densityFactor;
    s["adjusted"] = t.adjusted;
    s["score"] = t.score;
    j["scoring"] = s;
  }
  return j;
}

// The comparison sign shows whether this stage passed. For example, calibrated 12 against
// threshold 10 gives "raw …, normalised …, calibrated 12 >= 10".
std::string scoreText(const StageScore& s, int threshold) {
  std::ostringstream o;
  o << "raw " << s.raw << ", normalised " << s.normalised << ", calibrated " << s.calibrated
    << (s.calibrated >= threshold ? " >= " : " < ") << threshold;
  return o.str();
}

// A rotation in steps as signed degrees (239 steps is -1.5 degrees).
std::string degrees(int steps) {
  char buf[32];
  // Wrapping first and then taking the signed difference from 0 turns a step count past half a
  // turn into a negative one. Using double{kDegreesPerTurn} keeps the fractional degrees that
  // integer division would drop.
  const int turn = signedDirectionDifference(wrapDirection(steps), 0);
  std::snprintf(buf, sizeof buf, "%.1f degrees", turn * double{kDegreesPerTurn} / kFullTurn);
  return buf;
}

// One pass as a two-column table: the stage and what it found.
void printPassTable(std::ostream& out, const Pass& p, int number, const MatchOptions& o) {
  const MatchTrace& t = p.trace;
  // Labels each pass by the file that acted as probe in it, so two passes with swapped roles read
  // correctly.
  const std::string& probe = p.firstIsProbe ? o.first : o.second;
  const std::string& reference = p.firstIsProbe ? o.second : o.first;
  out << "pass " << number << ": " << probe << " (probe) against " << reference << " (reference)\n";
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("stage", "what it found");
  std::ostringstream start;
  // The factors that are set are listed one after another; " none" appears only when all three are
  // off.
  start << t.referenceEntries << " reference entries, " << t.probeEntries << " probe entries; factors:"
        << (t.coreFactor ? " core" : "") << (t.mapFactor ? " map" : "")
        << (t.variationFactor ? " variation" : "")
        << (!t.coreFactor && !t.mapFactor && !t.variationFactor ? " none" : "");
  rows.emplace_back("prepared", start.str());
  if (ran(t, MatchStage::kPairVotes)) {
    rows.emplace_back("pair votes", std::to_string(t.candidates) + " candidates; " +
                                        scoreText(t.pairVotes, t.threshold));
  }
  if (ran(t, MatchStage::kRotation)) {
    rows.emplace_back("rotation", "peak at " + std::to_string(t.rotationPeak) + " (" +
                                      std::to_string(t.rotationPeakVotes) + " votes); " +
                                      (t.rotationFromCentroid ? "centroid " : "the peak itself ") +
                                      std::to_string(t.rotation) + " = " + degrees(t.rotation));
  }
  if (ran(t, MatchStage::kProbeMove)) {
    rows.emplace_back("probe move", "turned by " + std::to_string(t.rotation) + " about its centre" +
                                        (t.mapFactor ? ", map with it" : ""));
  }
  if (ran(t, MatchStage::kTranslation)) {
    std::string text = std::to_string(t.accepted) + " accepted; " + scoreText(t.translationVotes, t.threshold);
    if (t.stoppedAt != MatchStage::kTranslation) {
      text += "; shifted by (" + std::to_string(t.translationX) + ", " + std::to_string(t.translationY) + ")";
    }
    rows.emplace_back("translation", text);
  }
  if (ran(t, MatchStage::kConfirmation)) {
    rows.emplace_back("confirmation", std::to_string(t.confirmed) + " confirmed");
  }
  if (ran(t, MatchStage::kScoring)) {
    std::ostringstream s;
    s << (t.clusterScoring ? "by clusters: " : "by reference entry: ") << "raw " << t.confirmedPairs.raw
      << ", normalised " << t.confirmedPairs.normalised << "; map " << t.mapAgreement << "/"
      << t.mapAgreementDivisor << ", density " << t.densityFactor << "/255 -> " << t.adjusted
      << "; score " << t.score;
    rows.emplace_back("scoring", s.str());
  }
  if (t.stoppedAt != MatchStage::kNone) {
    rows.emplace_back("stopped", std::string("below the threshold after ") + matchStageName(t.stoppedAt) +
                                     "; the pass scores 0");
  }
  // The stage column is padded to its longest label plus two spaces. For example, next to
  // "confirmation" (12 characters), "stage" gets 9 spaces.
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  for (const auto& r : rows) {
    out << "  " << r.first << std::string(width - r.first.size() + 2, ' ') << r.second << "\n";
  }
}

// --generation 10: TAMSEK_VERIFY of the library on both templates (images are
// extracted by the library); prints the code (0 when the score reaches the
// library's default threshold 30, else -1) and the score.
void runSecondGeneration(const MatchOptions& o) {
  SecondGeneration library;
  // Both inputs go through the library's own template reading, so images and features are
  // extracted by the library rather than by featuresFromFile.
  const std::vector<uint8_t> a = library.templateOf(o.first);
  const std::vector<uint8_t> b = library.templateOf(o.second);
  const int score = library.score(a, b);
  const nlohmann::json out = {{"code", score >= 30 ? 0 : -1}, {"score", score}};
  std::cout << out.dump() << "\n";
}

void run(const MatchOptions& o) {
  // The second-generation path returns before any context or feature set is built here.
  if (o.generation == 10) return runSecondGeneration(o);
  const LoadedFeatures a = featuresFromFile(o.first);
  const LoadedFeatures b = featuresFromFile(o.second);
  // The custom deleter frees the context on every exit, including when an exception is thrown
  // after this line.
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  auto result = std::make_unique<MatchResult>();
  // Only a score is requested; rotation and translation are still read back from the same result
  // for the output below.
  result->request = kRequestScore;
  PassRecorder recorder;
  // The recorder is passed only with --trace, so without it passes stays empty and neither trace
  // output is produced.
  const int code = compareFeatureSets(a.features.get(), b.features.get(), result.get(), ctx.get(),
                                      o.trace ? &recorder : nullptr);
  // A table needs --trace, plus either --table or a terminal on standard output without --json.
  // --table and --json exclude each other at parsing, so at most one of them is set.
  const bool table = o.trace && (o.table || (!o.json && ::isatty(STDOUT_FILENO) == 1));
  if (table) {
    for (size_t i = 0; i < recorder.passes.size(); ++i) {
      printPassTable(std::cout, recorder.passes[i], static_cast<int>(i + 1), o);
    }
    // The overall code and score follow the per-pass tables; the closing note appears only when
    // more than one pass was recorded.
    std::cout << "code " << code << ", score " << result->score << ", rotation " << result->rotation
              << " (" << degrees(result->rotation) << "), translation (" << result->translationX << ", "
              << result->translationY << ")" << (recorder.passes.size() > 1 ? ", the mean of both passes" : "")
              << "\n";
    return;
  }
  // Without --trace this object is the whole output, one JSON line.
  nlohmann::json out = {{"code", code},
                        {"score", result->score},
                        {"rotation", result->rotation},
                        {"translation", {result->translationX, result->translationY}}};
  // Each recorded pass becomes one array element in the order passDone reported it.
  if (o.trace) {
    nlohmann::json passes = nlohmann::json::array();
    for (const Pass& p : recorder.passes) passes.push_back(passJson(p));
    out["passes"] = passes;
  }
  std::cout << out.dump() << "\n";
}

void registerMatchCommand(CLI::App& app) {
  // The options live in a shared_ptr captured by the callback, so the parsed values outlive this
  // function until the command runs.
  auto opts = std::make_shared<MatchOptions>();
  CLI::App* cmd = app.add_subcommand(
      "match", "Compare two fingerprints (templates, feature JSON files or images)");
  cmd->add_option("first", opts->first, "First fingerprint (compared as the probe)")->required();
  cmd->add_option("second", opts->second, "Second fingerprint (the reference)")->required();
  cmd->add_flag("--trace", opts->trace,
                "Also show what every stage of every pass found (a table on a terminal, else JSON)");
  // The --json option is kept so that --table can be declared as excluding it.
  CLI::Option* json = cmd->add_flag("--json", opts->json, "With --trace: JSON even on a terminal");
  cmd->add_flag("--table", opts->table, "With --trace: a table even when not on a terminal")->excludes(json);
  // Only 0 and 10 pass the check; any other generation is refused before run is called.
  cmd->add_option("--generation", opts->generation,
                  "10: compare with the second-generation library (fpslib)")
      ->check(CLI::IsMember({0, 10}));
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerMatchCommand);

}  // namespace

}  // namespace tamsek::cli
