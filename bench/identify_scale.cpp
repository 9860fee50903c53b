// identify_scale: 1:N identification through the template cache at scale, on
// galleries of synthetic fingers (synth/). Not a Google Benchmark and not run
// by scripts/bench.sh or CI: one run takes minutes (the 10,000-finger gallery)
// to hours (100,000).
//
// Gallery: fingers 1..N of the seed. Each is enrolled as the engine enrolls
// it: three impressions extracted and merged (enrollment threshold 50) into
// a registration template (compact, version 26, with map); when impressions
// 1-3 do not merge, 2-4, 3-5, ... 5-7 are tried, as a user who tries again at
// the sensor, and a finger none of them enrolls is left out (counted). With --single the template is impression 1
// alone. Probes: impression 8 of P enrolled fingers spread over the gallery
// (held out: never part of an enrollment), and impression 1 of Q fingers that
// were never enrolled; both as verification templates (29).
//
// --replicate R adds every gallery template R times under further FPIDs: a
// cache R times larger for the speed and memory figures when generating that
// many distinct fingers would take too long (a copy of the probe's finger
// then counts as its identification).
//
// Galleries and probes are cached in --cache (default: the build tree's
// identify_scale/ folder) and reused by later runs with the same arguments.
//
// Search: each probe through identify() with the engine's threshold and
// minimum score (10, i.e. a matcher score of 100), first on one searching
// thread, then on each further count of --threads. Reported: entries
// compared per second of processor time (the rate of one core) and per
// second of wall time, latency per probe (median, 99th percentile), memory
// per entry (heap the cache allocates, divided by the entries), the identification rate of enrolled probes and the false
// identifications of both kinds of probe.
#include <malloc.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract.h"
#include "match/compact_template.h"
#include "match/entry_points.h"
#include "match/template_cache.h"
#include "synth/generator.h"

namespace {

using namespace tamsek;
using Bytes = std::vector<uint8_t>;

constexpr int kEnrollThreshold = 50;          // as the engine sets it
constexpr int kRegistrationVersion = 26;
constexpr int kVerificationVersion = 29;
constexpr int kEnrollImpressions = 7;  // enrollment tries impressions 1-3, 2-4, ... 5-7
constexpr int kHeldOutImpression = 8;
constexpr int kNeverEnrolledBase = 5'000'000;  // finger numbers of the never-enrolled probes
constexpr int kWidth = 388, kHeight = 374, kDpi = 500;

struct Options {
  int gallery = 10000;
  int enrolledProbes = 200;
  int strangerProbes = 200;
  uint64_t seed = 1;
  bool single = false;
  int generateThreads = 1;
  std::vector<int> searchThreads{1, 2};
  int threshold = 10;
  int replicate = 1;
  std::string cache = IDENTIFY_SCALE_CACHE;
};

struct Record {
  int32_t finger = -1;  // -1: nothing (extraction or enrollment failed)
  Bytes templ;
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Bytes the allocator has handed out and not taken back.
size_t heapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

Bytes compact(const FeatureSet& f, int kind, int version) {
  uint8_t out[kTemplateBudget];
  return {out, out + writeCompactTemplate(f, kind, true, version, out)};
}

// Extracts one impression of a finger; false when extraction fails.
bool extractImpression(const synth::MasterPrint& master, uint64_t seed, int finger, int impression,
                       Context* ctx, FeatureSet& out) {
  synth::Image image = synth::impressionFor(master, seed, finger, impression, kWidth, kHeight);
  std::vector<uint8_t*> rows;
  for (int y = 0; y < image.height; ++y) rows.push_back(image.pixels.data() + static_cast<size_t>(y) * kWidth);
  clearFeatureSet(out);
  const int rc = extract(image.width, image.height, rows.data(), kDpi, &out, ctx);
  return rc == kOk || rc == kPoorImage;
}

Record enroll(uint64_t seed, int finger, bool single, Context* ctx) {
  const synth::MasterPrint master = synth::masterFor(seed, finger, kDpi);
  Record r;
  if (single) {
    auto f = std::make_unique<FeatureSet>();
    if (extractImpression(master, seed, finger, 1, ctx, *f)) r = {finger, compact(*f, kKindRegistration, kRegistrationVersion)};
    return r;
  }
  // Impressions are extracted when a window first needs them.
  std::vector<std::unique_ptr<FeatureSet>> samples(kEnrollImpressions);
  std::vector<bool> tried(kEnrollImpressions, false);
  auto sample = [&](int k) -> const FeatureSet* {
    if (!tried[static_cast<size_t>(k)]) {
      tried[static_cast<size_t>(k)] = true;
      auto f = std::make_unique<FeatureSet>();
      if (extractImpression(master, seed, finger, k + 1, ctx, *f)) samples[static_cast<size_t>(k)] = std::move(f);
    }
    return samples[static_cast<size_t>(k)].get();
  };
  auto merged = std::make_unique<FeatureSet>();
  for (int first = 0; first + 3 <= kEnrollImpressions; ++first) {
    const FeatureSet* three[3] = {sample(first), sample(first + 1), sample(first + 2)};
    if (!three[0] || !three[1] || !three[2]) continue;
    clearFeatureSet(*merged);
    if (mergeEnrollment(3, three, merged.get(), ctx) >= 0) {
      return {finger, compact(*merged, kKindRegistration, kRegistrationVersion)};
    }
  }
  return r;
}

Record probe(uint64_t seed, int finger, int impression, Context* ctx) {
  const synth::MasterPrint master = synth::masterFor(seed, finger, kDpi);
  auto f = std::make_unique<FeatureSet>();
  if (!extractImpression(master, seed, finger, impression, ctx, *f)) return {};
  return {finger, compact(*f, kKindVerification, kVerificationVersion)};
}

// Runs make(i) for i in 0..count-1 on `threads` threads, results in order.
template <typename Make>
std::vector<Record> generate(int count, int threads, const char* what, Make make) {
  std::vector<Record> out(static_cast<size_t>(count));
  std::atomic<int> next{0}, done{0};
  std::mutex printMutex;
  const auto start = std::chrono::steady_clock::now();
  auto worker = [&] {
    std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
    setParameter(300, kEnrollThreshold, ctx.get());
    for (int i; (i = next.fetch_add(1)) < count;) {
      out[static_cast<size_t>(i)] = make(i, ctx.get());
      const int d = ++done;
      if (d % 100 == 0 || d == count) {
        const std::lock_guard lock(printMutex);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r%s: %d/%d (%.0f s)", what, d, count, s);
        if (d == count) std::fputc('\n', stderr);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return out;
}

void save(const std::filesystem::path& file, const std::vector<Record>& records) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file.string() + ".tmp", std::ios::binary);
  const uint32_t n = static_cast<uint32_t>(records.size());
  out.write("TSKSCALE", 8);
  out.write(reinterpret_cast<const char*>(&n), 4);
  for (const Record& r : records) {
    const uint32_t len = static_cast<uint32_t>(r.templ.size());
    out.write(reinterpret_cast<const char*>(&r.finger), 4);
    out.write(reinterpret_cast<const char*>(&len), 4);
    out.write(reinterpret_cast<const char*>(r.templ.data()), len);
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  std::filesystem::rename(file.string() + ".tmp", file);
}

bool load(const std::filesystem::path& file, size_t expected, std::vector<Record>& records) {
  std::ifstream in(file, std::ios::binary);
  char magic[8];
  uint32_t n = 0;
  if (!in.read(magic, 8) || std::string(magic, 8) != "TSKSCALE" || !in.read(reinterpret_cast<char*>(&n), 4) ||
      n != expected)
    return false;
  records.assign(n, {});
  for (Record& r : records) {
    uint32_t len = 0;
    if (!in.read(reinterpret_cast<char*>(&r.finger), 4) || !in.read(reinterpret_cast<char*>(&len), 4) ||
        len > kTemplateBudget)
      return false;
    r.templ.resize(len);
    if (!in.read(reinterpret_cast<char*>(r.templ.data()), len)) return false;
  }
  return true;
}

// Records 0..count-1 in chunks of kChunk, each cached in its own file named
// by `stem` and its range (so an interrupted run keeps what it made, and a
// larger gallery reuses the chunks of a smaller one).
constexpr int kChunk = 500;

template <typename Make>
std::vector<Record> cached(const std::filesystem::path& dir, const std::string& stem, int count, int threads,
                           const char* what, Make make) {
  std::vector<Record> records;
  for (int first = 0; first < count; first += kChunk) {
    const int n = std::min(kChunk, count - first);
    const std::filesystem::path file =
        dir / (stem + "-" + std::to_string(first) + "-" + std::to_string(first + n - 1) + ".bin");
    std::vector<Record> chunk;
    if (!load(file, static_cast<size_t>(n), chunk)) {
      const std::string label = std::string(what) + " " + std::to_string(first + 1) + "-" + std::to_string(first + n) +
                                " of " + std::to_string(count);
      chunk = generate(n, threads, label.c_str(), [&](int i, Context* ctx) { return make(first + i, ctx); });
      save(file, chunk);
    }
    records.insert(records.end(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
  }
  std::fprintf(stderr, "%s: %d\n", what, count);
  return records;
}

struct SearchFigures {
  int threads = 0;
  int probes = 0;
  int64_t compared = 0;
  double cpu = 0, wall = 0;
  std::vector<double> latencies;  // seconds
  int identified = 0, falseEnrolled = 0, missed = 0, falseStrangers = 0;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

// `galleryFingers`: entry FPIDs above it are copies (finger + k x galleryFingers).
SearchFigures search(CFPMEMBASE& cache, const std::vector<Record>& enrolled,
                     const std::vector<Record>& strangers, int threads, int threshold, int galleryFingers) {
  SearchFigures s;
  s.threads = threads;
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  auto run = [&](const Record& r, bool isEnrolled) {
    if (r.finger < 0) return;
    IdentifyOutput out{threshold, 0, {}};
    const auto t0 = std::chrono::steady_clock::now();
    const int fpid = identify(&cache, r.templ, out, threshold, ctx.get(), threads);
    s.latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    s.compared += out.processed;
    ++s.probes;
    if (isEnrolled) {
      if (fpid > 0 && (fpid - 1) % galleryFingers + 1 == r.finger) ++s.identified;
      else if (fpid < 0) ++s.missed;
      else ++s.falseEnrolled;
    } else if (fpid >= 0) {
      ++s.falseStrangers;
    }
  };
  for (const Record& r : enrolled) run(r, true);
  for (const Record& r : strangers) run(r, false);
  s.cpu = cpuSeconds() - cpu0;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return s;
}

int runBenchmark(const Options& o) {
  namespace fs = std::filesystem;
  const std::string tag = std::to_string(o.seed) + "-" + std::to_string(o.gallery);
  const fs::path dir(o.cache);
  const std::string seed = std::to_string(o.seed);
  const std::vector<Record> gallery =
      cached(dir, "gallery-" + seed + (o.single ? "-single" : "-merge3of7"), o.gallery, o.generateThreads,
             "gallery", [&](int i, Context* ctx) { return enroll(o.seed, i + 1, o.single, ctx); });
  const int probeCount = std::min(o.enrolledProbes, o.gallery);
  const std::vector<Record> enrolledProbes = cached(
      dir, "probes-" + tag + "-" + std::to_string(probeCount), probeCount, o.generateThreads,
      "enrolled probes", [&](int i, Context* ctx) {
        const int finger = 1 + static_cast<int>(int64_t{i} * o.gallery / probeCount);
        return probe(o.seed, finger, kHeldOutImpression, ctx);
      });
  const std::vector<Record> strangers =
      cached(dir, "strangers-" + seed, o.strangerProbes, o.generateThreads, "never-enrolled probes",
             [&](int i, Context* ctx) { return probe(o.seed, kNeverEnrolledBase + i, 1, ctx); });

  // Probes of fingers that failed to enroll have no entry to find.
  std::vector<bool> inGallery(static_cast<size_t>(o.gallery) + 1, false);
  int enrolledCount = 0;
  for (const Record& r : gallery) {
    if (r.finger > 0) inGallery[static_cast<size_t>(r.finger)] = true, ++enrolledCount;
  }
  std::vector<Record> probes;
  int probeFailures = 0;
  for (const Record& r : enrolledProbes) {
    if (r.finger < 0) ++probeFailures;
    else if (inGallery[static_cast<size_t>(r.finger)]) probes.push_back(r);
  }

  const size_t before = heapInUse();
  CFPMEMBASE cache;
  for (const Record& r : gallery) {
    if (r.finger > 0 && !addTemplate(&cache, r.finger, r.templ)) {
      std::fprintf(stderr, "the cache refused the template of finger %d\n", r.finger);
      return 1;
    }
  }
  // Copies under further FPIDs: a larger cache for speed and memory when
  // generating that many distinct fingers would take too long.
  for (int k = 1; k < o.replicate; ++k) {
    for (const Record& r : gallery) {
      if (r.finger > 0) addTemplate(&cache, r.finger + k * o.gallery, r.templ);
    }
  }
  const size_t after = heapInUse();
  const size_t entries = cache.entries.size();
  size_t templateBytes = 0;
  for (const Record& r : gallery) templateBytes += r.templ.size();

  std::printf("Gallery: %d fingers of seed %llu, %s; %zu entries (%d not enrolled), mean template %.0f bytes\n",
              o.gallery, static_cast<unsigned long long>(o.seed),
              o.single ? "single impressions" : "three impressions merged", entries, o.gallery - enrolledCount,
              enrolledCount ? static_cast<double>(templateBytes) / static_cast<double>(enrolledCount) : 0.0);
  if (o.replicate > 1) {
    std::printf("Cache: every template %d times (copies under further FPIDs; a copy of the right finger counts as identified)\n",
                o.replicate);
  }
  std::printf("Memory per entry: %.0f bytes (heap allocated by the cache: entries, template buffers, list)\n",
              entries ? static_cast<double>(after - before) / static_cast<double>(entries) : 0.0);
  std::printf("Probes: %zu held-out impressions of enrolled fingers (%d failed to extract), %zu never-enrolled fingers\n",
              probes.size(), probeFailures, strangers.size());
  std::printf("Threshold %d (matcher score %d), minimum score %d\n\n", o.threshold, o.threshold * 10, o.threshold);
  std::printf("%-8s %14s %14s %12s %12s %12s %10s %10s\n", "threads", "entries/cpu-s", "entries/s",
              "median ms", "p99 ms", "identified", "false id", "false id");
  std::printf("%-8s %14s %14s %12s %12s %12s %10s %10s\n", "", "(per core)", "(wall)", "per probe", "per probe",
              "(enrolled)", "enrolled", "strangers");
  for (int t : o.searchThreads) {
    const SearchFigures s = search(cache, probes, strangers, t, o.threshold, o.gallery);
    std::printf("%-8d %14.0f %14.0f %12.2f %12.2f %11.1f%% %10d %10d\n", t,
                s.cpu > 0 ? static_cast<double>(s.compared) / s.cpu : 0.0,
                s.wall > 0 ? static_cast<double>(s.compared) / s.wall : 0.0, 1000 * percentile(s.latencies, 0.5),
                1000 * percentile(s.latencies, 0.99),
                probes.empty() ? 0.0 : 100.0 * s.identified / static_cast<double>(probes.size()), s.falseEnrolled,
                s.falseStrangers);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"1:N identification through the template cache on synthetic galleries"};
  app.add_option("--gallery", o.gallery, "Enrolled fingers (default 10000)")->check(CLI::Range(1, 1'000'000));
  app.add_option("--probes", o.enrolledProbes, "Held-out probes of enrolled fingers (default 200)")
      ->check(CLI::Range(0, 1'000'000));
  app.add_option("--strangers", o.strangerProbes, "Probes of never-enrolled fingers (default 200)")
      ->check(CLI::Range(0, 1'000'000));
  app.add_option("--seed", o.seed, "Seed of the synthetic fingers (default 1)");
  app.add_flag("--single", o.single, "Gallery templates from single impressions instead of three merged");
  app.add_option("--generate-threads", o.generateThreads, "Threads making the gallery (default 1)")
      ->check(CLI::Range(1, 64));
  app.add_option("--threads", o.searchThreads, "Searching thread counts to measure (default 1 2)")
      ->check(CLI::Range(1, 64));
  app.add_option("--threshold", o.threshold, "Threshold and minimum score, tenths of the matcher's score (default 10)");
  app.add_option("--replicate", o.replicate, "Add every gallery template this many times (speed and memory of larger caches)")
      ->check(CLI::Range(1, 1000));
  app.add_option("--cache", o.cache, "Folder of generated galleries and probes");
  CLI11_PARSE(app, argc, argv);
  try {
    return runBenchmark(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "identify_scale: %s\n", e.what());
    return 1;
  }
}
