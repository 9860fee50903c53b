/*
 * Tests CacheOperations against an engine-like owner. EngineCaches lends it a CacheHandleTable and
 * the automatic identification target. Each test drives create, add, remove, count, identify and
 * free through a MatchingSide built on a fresh context. Caches covers the engine's own caches and
 * their handles, including a free that waits for a holder. LibraryCaches adds a loaded algorithm
 * library for second-generation caches, whose status codes and counts pass through unchanged.
 */
#include "engine/cache_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/tests/library_fixture.h"
#include "engine/tests/real_templates.h"

namespace tamsek::engine {
namespace {

using namespace std::chrono_literals;

// Registration templates of fingers 101..103 (enrolledTemplate) and probes
// (impression 7, which the matcher identifies at the default threshold for
// all three) shared by the tests of this file.
struct Prints {
  std::vector<std::vector<uint8_t>> registration, probe;
  // Built once, on the first call to prints(), and shared read-only by all tests.
  Prints() {
    for (int finger = 101; finger <= 103; ++finger) {
      registration.push_back(test::enrolledTemplate(finger));
      probe.push_back(test::verificationTemplate(std::to_string(finger) + "_7"));
    }
  }
};
const Prints& prints() {
  static const Prints p;
  return p;
}

// What the engine lends the operations: its cache table and its automatic
// identification target.
struct EngineCaches {
  CacheHandleTable table;
  // The target starts at 0 (no cache) with score 10; the operations read and change both through
  // the references given to them.
  std::atomic<std::int32_t> identifyCache{0}, identifyScore{10};
  CacheOperations ops;
  // threads is passed on to CacheOperations; the identification test compares 1 against 4.
  explicit EngineCaches(int threads = 0) : ops(table, identifyCache, identifyScore, threads) {}
};

class Caches : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = createContext();
    // Each test gets its own context, which TearDown frees.
    own_.context = ctx_;
  }
  void TearDown() override { freeContext(ctx_); }
  Context* ctx_ = nullptr;
  MatchingSide own_;
};

TEST_F(Caches, HandlesNameOnlyLiveCachesTheEngineCreated) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  const CacheHandle a = ops.createCache(own_);
  const CacheHandle b = ops.createCacheEx(own_);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  const auto& reg = prints().registration[0];
  EXPECT_EQ(ops.add(own_, a, 7, reg), 1);
  ops.freeCache(own_, a);
  // A freed handle, an invented one, a negative one and 0 are refused everywhere.
  for (CacheHandle bad : {a, CacheHandle{b + 1000}, CacheHandle{-3}, kNoCache}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ops.add(own_, bad, 7, reg), 0);
    EXPECT_EQ(ops.addEx(own_, bad, 7, Bytes(reg), std::nullopt), 0);
    EXPECT_EQ(ops.remove(own_, bad, 7), 0);
    EXPECT_EQ(ops.removeEx(own_, bad, 7), 0);
    const TemplateCounts counts = ops.count(own_, bad);
    EXPECT_EQ(counts.total, 0);
    EXPECT_EQ(counts.oneToOne, 0);
    Identification io;
    io.score = 3;
    EXPECT_EQ(ops.identify(own_, bad, prints().probe[0], io), -1);
    EXPECT_EQ(io.processed, 0);
    // A refused identification leaves io.score as the caller set it.
    EXPECT_EQ(io.score, 3);
    ops.freeCache(own_, bad);  // nothing happens
  }
  // Only b is left in the table: a was freed, and none of the bad handles added an entry.
  EXPECT_EQ(ops.handles().size(), 1u);
  EXPECT_EQ(ops.add(own_, b, 7, reg), 1);
}

TEST_F(Caches, FreeingTheAutomaticIdentificationCacheClearsTheLink) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  const CacheHandle a = ops.createCache(own_);
  EXPECT_EQ(ops.identifyCache(), a);  // a new cache becomes the target
  const CacheHandle b = ops.createCache(own_);
  // Sets the target back to a explicitly, with score 12, before the other cache is freed.
  ops.setAutoIdentifyTarget(a, 12);
  EXPECT_EQ(ops.identifyScore(), 12);
  ops.freeCache(own_, b);
  EXPECT_EQ(ops.identifyCache(), a);  // another cache: the link stays
  ops.freeCacheEx(own_, a);
  EXPECT_EQ(ops.identifyCache(), kNoCache);
}

TEST_F(Caches, AddRemoveAndCountFollowTheCache) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  const CacheHandle h = ops.createCache(own_);
  const auto& p = prints();
  // A one-to-one registration template (version 27) with an appended block.
  std::vector<uint8_t> oneToOne = p.registration[1];
  // Keeps the top two bits of the first byte and writes 27 into the low six. The 300 bytes of 0x6D
  // are a block of zero bytes once unscrambled.
  oneToOne[0] = static_cast<uint8_t>((oneToOne[0] & 0xC0) | 27);
  oneToOne.insert(oneToOne.end(), 300, 0x6D);
  EXPECT_EQ(ops.add(own_, h, 1, p.registration[0]), 1);
  EXPECT_EQ(ops.add(own_, h, 2, oneToOne), 1);
  EXPECT_EQ(ops.add(own_, h, 1, p.registration[2]), 1);  // repeated FPIDs are kept
  // Three bytes hold no template, so add returns 0 and the count stays at 3.
  EXPECT_EQ(ops.add(own_, h, 9, std::vector<uint8_t>{1, 2, 3}), 0);
  TemplateCounts counts = ops.count(own_, h);
  EXPECT_EQ(counts.total, 3);
  EXPECT_EQ(counts.oneToOne, 1);
  // Removing FPID 1 drops both entries with that id, which leaves only FPID 2. A second remove
  // finds nothing and returns 0.
  EXPECT_EQ(ops.remove(own_, h, 1), 1);
  EXPECT_EQ(ops.remove(own_, h, 1), 0);
  EXPECT_EQ(ops.count(own_, h).total, 1);
}

TEST_F(Caches, IdentifiesEachProbeAsItsFingerAndReportsScoreAndCandidates) {
  // The same templates go into a single-threaded and a four-threaded engine, and the results must
  // agree exactly.
  EngineCaches one(1), four(4);
  CacheOperations& ops = one.ops;
  CacheOperations& threaded = four.ops;
  const auto& p = prints();
  const CacheHandle h = ops.createCache(own_);
  const CacheHandle t = threaded.createCache(own_);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(p.registration[i].empty());
    ASSERT_EQ(ops.add(own_, h, 101 + i, p.registration[i]), 1);
    ASSERT_EQ(threaded.add(own_, t, 101 + i, p.registration[i]), 1);
  }
  for (int i = 0; i < 3; ++i) {
    Identification io, io4;
    io.score = io4.score = 10;
    EXPECT_EQ(ops.identify(own_, h, p.probe[i], io), 101 + i);
    EXPECT_TRUE(io.probeDecoded);
    EXPECT_GE(io.score, own_.threshold);
    EXPECT_GE(io.processed, 1);
    ASSERT_FALSE(io.candidates.empty());
    // io.fpid holds the single-threaded answer, so the threaded search must find the same finger
    // with the same score and processed count.
    EXPECT_EQ(threaded.identify(own_, t, p.probe[i], io4), io.fpid);
    EXPECT_EQ(io4.score, io.score);
    EXPECT_EQ(io4.processed, io.processed);
  }
  // Bytes without the family mark are not compared.
  Identification io;
  std::vector<uint8_t> unmarked = p.probe[0];
  // Flipping every bit of byte 1 removes the family mark, so the probe is not decoded and nothing
  // is compared.
  unmarked[1] ^= 0xFF;
  EXPECT_EQ(ops.identify(own_, h, unmarked, io), -1);
  EXPECT_FALSE(io.probeDecoded);
  EXPECT_EQ(io.processed, 0);
}

TEST_F(Caches, FreeingACacheWaitsForASearchInIt) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  const CacheHandle h = ops.createCache(own_);
  std::atomic<bool> freed{false};
  std::thread freer;
  {
    // The held Access keeps the cache open. freeCache on the other thread must block until this
    // Access is released at the end of the block.
    CacheHandleTable::Access busy = ops.handles().open(h);
    ASSERT_TRUE(busy);
    freer = std::thread([&] {
      ops.freeCache(own_, h);
      freed = true;
    });
    // 50 ms only shows that the free did not finish within that time; the join below shows it
    // completes once the Access is gone.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(freed.load());
    EXPECT_TRUE(busy->entries.empty());  // still usable by its holder
  }
  freer.join();
  EXPECT_TRUE(freed.load());
  EXPECT_FALSE(ops.handles().contains(h));
}

class LibraryCaches : public Caches {
 protected:
  void SetUp() override {
    Caches::SetUp();
    library_ = test::loadLibrary();
    ASSERT_TRUE(library_);
    // second_ copies own_'s context and threshold but sets secondGeneration; both sides share the
    // loaded library.
    second_ = own_;
    second_.secondGeneration = true;
    second_.library = library_.get();
    own_.library = library_.get();
  }
  std::unique_ptr<sensor::AlgorithmLibrary> library_;
  MatchingSide second_;
};

TEST_F(LibraryCaches, SecondGenerationCacheHasNoHandleAndCountsThroughTheLibrary) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  const auto t1 = test::libraryTemplateOf(*library_, "101_1");
  const auto t2 = test::libraryTemplateOf(*library_, "102_1");
  // A second-generation cache lives in the library: createCache returns kNoCache and adds no table
  // entry, and every later call passes kNoCache.
  EXPECT_EQ(ops.createCache(second_), kNoCache);
  EXPECT_EQ(ops.handles().size(), 0u);
  EXPECT_EQ(ops.add(second_, kNoCache, 5, t1), 0);   // the library's success
  EXPECT_EQ(ops.add(second_, kNoCache, 6, t2), 0);
  EXPECT_LT(ops.add(second_, kNoCache, 5, t2), 0);   // its refusal of a present id
  TemplateCounts counts = ops.count(second_, kNoCache);
  EXPECT_EQ(counts.total, 2);  // the library's count, not its status
  EXPECT_EQ(counts.oneToOne, 0);
  EXPECT_EQ(ops.remove(second_, kNoCache, 6), 0);
  EXPECT_LT(ops.remove(second_, kNoCache, 6), 0);
  EXPECT_EQ(ops.count(second_, kNoCache).total, 1);
  ops.createCache(second_);  // empties the library cache again
  EXPECT_EQ(ops.count(second_, kNoCache).total, 0);
}

TEST_F(LibraryCaches, ExAddReportsTheOwnResultUnlessTheLibraryAddFailed) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  const CacheHandle h = ops.createCacheEx(own_);
  const auto& reg = prints().registration[0];
  const auto t10 = test::libraryTemplateOf(*library_, "101_1");
  const std::vector<uint8_t> junk = {1, 2, 3, 4};

  EXPECT_EQ(ops.addEx(own_, h, 1, Bytes(reg), std::nullopt), 1);     // template10 null: own result
  EXPECT_EQ(ops.addEx(own_, h, 2, Bytes(junk), std::nullopt), 0);
  EXPECT_EQ(ops.addEx(own_, h, 3, Bytes(reg), Bytes(t10)), 1);       // both: the own result wins
  EXPECT_EQ(ops.addEx(own_, h, 4, std::nullopt, Bytes(t10)), 0);     // library only: its result
  EXPECT_LT(ops.addEx(own_, h, 3, Bytes(reg), Bytes(t10)), 0);       // library refuses id 3 again
  EXPECT_EQ(ops.count(own_, h).total, 3);                            // the own add still happened
  // The library cache holds ids 3 and 4; the add without a library template and the refused repeat
  // add nothing there.
  EXPECT_EQ(ops.count(second_, h).total, 2);
  const std::vector<uint8_t> cut(t10.begin(), t10.end() - 5);        // shorter than it claims
  // A library template shorter than its claimed length makes the whole call fail with -1.
  EXPECT_EQ(ops.addEx(own_, h, 8, Bytes(reg), Bytes(cut)), -1);
  EXPECT_EQ(ops.addEx(own_, h, 9, std::nullopt, Bytes(std::span<const uint8_t>{})), -1);  // empty is given

  MatchingSide unloaded = own_;
  unloaded.library = nullptr;
  // With no library loaded, a call that gives a library template fails with -1.
  EXPECT_EQ(ops.addEx(unloaded, h, 10, Bytes(reg), Bytes(t10)), -1);

  // removeEx also drops id 3 from the library cache, which leaves only id 4 there.
  EXPECT_EQ(ops.removeEx(own_, h, 3), 1);
  EXPECT_EQ(ops.count(second_, h).total, 1);
  ops.freeCacheEx(own_, h);
  // freeCacheEx also empties the library cache, which is counted through kNoCache.
  EXPECT_EQ(ops.count(second_, kNoCache).total, 0);
  EXPECT_FALSE(ops.handles().contains(h));
}

TEST_F(LibraryCaches, SecondGenerationIdentificationPassesTheLibrarysAnswerOn) {
  EngineCaches engine;
  CacheOperations& ops = engine.ops;
  ops.createCache(second_);
  for (int finger = 101; finger <= 103; ++finger) {
    ASSERT_EQ(ops.add(second_, kNoCache, finger, test::libraryTemplateOf(*library_, std::to_string(finger) + "_1")), 0);
  }
  Identification io;
  io.score = 99;
  EXPECT_EQ(ops.identify(second_, kNoCache, test::libraryTemplateOf(*library_, "102_2"), io), 102);
  EXPECT_GT(io.score, 0);
  // processed equals the three templates added.
  EXPECT_EQ(io.processed, 3);

  Identification none;
  none.score = 99;
  EXPECT_EQ(ops.identify(second_, kNoCache, std::vector<uint8_t>(40, 0), none), -1);
  // Unlike a refused own-cache search, a failed library search resets score to 0.
  EXPECT_EQ(none.score, 0);
}

}  // namespace
}  // namespace tamsek::engine
