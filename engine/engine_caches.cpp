// The engine's cache, identification and one-to-one members: each reads its
// templates (arrays, files, strings), takes the side it works on from the
// engine's state and hands over to CacheOperations and verifyTemplates.
#include <mutex>

#include "engine/engine.h"
#include "engine/template_strings.h"

namespace tamsek::engine {

namespace {

// A variant argument as bytes; none when it is null (not given).
std::optional<std::vector<std::uint8_t>> givenArray(const Variant& v) {
  // Returns nullopt only when the variant reports it was not given. A variant that was given but
  // is empty still yields an empty vector, which addEx treats as present.
  if (!v.given()) return std::nullopt;
  return v.storage();
}

}  // namespace

// Builds a fresh Side on every call. s.matching.library is a raw pointer into the shared_ptr held
// in s.library, so the Side must outlive any use of s.matching. secondGeneration is true only when
// the version string is exactly "10"; any other version takes the split-and-lock path in
// identifyArray and verifyArrays.
TVXFPEng::Side TVXFPEng::side() const {
  Side s;
  s.library = s_->algorithmLibrary();
  s.matching.secondGeneration = s_->version() == "10";
  s.matching.library = s.library.get();
  s.matching.context = s_->AlgorithmContext;
  s.matching.threshold = s_->Threshold;
  return s;
}

// The temporary Side lives to the end of the full expression, so the library it holds stays alive
// through createCache.
std::int32_t TVXFPEng::CreateFPCacheDB() { return cacheOps_.createCache(side().matching); }

std::int32_t TVXFPEng::CreateFPCacheDBEx() { return cacheOps_.createCacheEx(side().matching); }

void TVXFPEng::FreeFPCacheDB(std::int32_t handle) { cacheOps_.freeCache(side().matching, handle); }

void TVXFPEng::FreeFPCacheDBEx(std::int32_t handle) { cacheOps_.freeCacheEx(side().matching, handle); }

std::int32_t TVXFPEng::AddRegTemplateToFPCacheDB(std::int32_t handle, std::int32_t fpid, const Variant& templ) {
  // Kept in a named local so the library owned by s.library stays alive while add uses the raw
  // pointer in s.matching.
  const Side s = side();
  return cacheOps_.add(s.matching, handle, fpid, templ.storage());
}

std::int32_t TVXFPEng::AddRegTemplateFileToFPCacheDB(std::int32_t handle, std::int32_t fpid,
                                                     std::string_view fileName) {
  // There is no try block here, so whatever ReadTemplateFile or DecodeTemplateString throws
  // reaches the caller, unlike the VerFinger members, which turn EngineError into false.
  const std::vector<std::uint8_t> bytes = ReadTemplateFile(fileName);
  const Side s = side();
  return cacheOps_.add(s.matching, handle, fpid, bytes);
}

std::int32_t TVXFPEng::AddRegTemplateStrToFPCacheDB(std::int32_t handle, std::int32_t fpid,
                                                    std::string_view templateStr) {
  const std::vector<std::uint8_t> bytes = DecodeTemplateString(templateStr);
  const Side s = side();
  return cacheOps_.add(s.matching, handle, fpid, bytes);
}

// Each template is optional. A missing one leaves its GivenBytes default-constructed, so a caller
// can pass only template9 or only template10.
std::int32_t TVXFPEng::addEx(std::int32_t handle, std::int32_t fpid, std::optional<std::vector<std::uint8_t>> template9,
                             std::optional<std::vector<std::uint8_t>> template10) {
  const Side s = side();
  GivenBytes nine, ten;
  if (template9) nine = Bytes(*template9);
  if (template10) ten = Bytes(*template10);
  return cacheOps_.addEx(s.matching, handle, fpid, nine, ten);
}

std::int32_t TVXFPEng::AddRegTemplateToFPCacheDBEx(std::int32_t handle, std::int32_t fpid, const Variant& template9,
                                                   const Variant& template10) {
  return addEx(handle, fpid, givenArray(template9), givenArray(template10));
}

std::int32_t TVXFPEng::AddRegTemplateFileToFPCacheDBEx(std::int32_t handle, std::int32_t fpid,
                                                       std::string_view file9, std::string_view file10) {
  // Both files are read before anything is added, and both vectors become engaged optionals. The
  // file and string variants therefore always pass both templates as given, even when one yields
  // no bytes.
  std::vector<std::uint8_t> nine = ReadTemplateFile(file9);
  std::vector<std::uint8_t> ten = ReadTemplateFile(file10);
  return addEx(handle, fpid, std::move(nine), std::move(ten));
}

std::int32_t TVXFPEng::AddRegTemplateStrToFPCacheDBEx(std::int32_t handle, std::int32_t fpid, std::string_view str9,
                                                      std::string_view str10) {
  return addEx(handle, fpid, DecodeTemplateString(str9), DecodeTemplateString(str10));
}

std::int32_t TVXFPEng::RemoveRegTemplateFromFPCacheDB(std::int32_t handle, std::int32_t fpid) {
  return cacheOps_.remove(side().matching, handle, fpid);
}

std::int32_t TVXFPEng::RemoveRegTemplateFromFPCacheDBEx(std::int32_t handle, std::int32_t fpid) {
  return cacheOps_.removeEx(side().matching, handle, fpid);
}

// Both counts come from a single count call, so they describe the cache at the same moment.
void TVXFPEng::GetTemplateCount(std::int32_t handle, std::int32_t& oneToOneCount, std::int32_t& totalCount) {
  const TemplateCounts counts = cacheOps_.count(side().matching, handle);
  oneToOneCount = counts.oneToOne;
  totalCount = counts.total;
}

// score is in-out: its incoming value seeds io.score, and on return it holds io.score. The return
// value is io.fpid. On the first-generation path, processed is zeroed first, so an invalid split
// returns -1 with processed at 0 and score unchanged.
std::int32_t TVXFPEng::identifyArray(std::int32_t handle, std::span<const std::uint8_t> array, std::int32_t& score,
                                     std::int32_t& processed) {
  const Side s = side();
  Identification io;
  io.score = score;
  if (s.matching.secondGeneration) {
    cacheOps_.identify(s.matching, handle, array, io);
  } else {
    processed = 0;
    // Only the first templateLength bytes of templatePart are passed on, cut by the limit from
    // RequireTemplateLimit.
    const SplitTemplateResult split = SplitTemplate(array, RequireTemplateLimit());
    if (!split.templateValid) return -1;
    const Bytes part(split.templatePart.data(), static_cast<std::size_t>(split.templateLength));
    {
      // The context and the cache, in the order the capture thread takes them.
      std::lock_guard lock(s_->contextMutex);
      cacheOps_.identify(s.matching, handle, part, io);
    }
    // VerScore changes only when the probe was decoded, so a failed decode keeps the previous
    // score. The second-generation path never writes VerScore here.
    if (io.probeDecoded) s_->VerScore = io.score;
  }
  score = io.score;
  processed = io.processed;
  return io.fpid;
}

std::int32_t TVXFPEng::IdentificationInFPCacheDB(std::int32_t handle, const Variant& templ, std::int32_t& score,
                                                 std::int32_t& processed) {
  return identifyArray(handle, templ.storage(), score, processed);
}

std::int32_t TVXFPEng::IdentificationFromFileInFPCacheDB(std::int32_t handle, std::string_view fileName,
                                                         std::int32_t& score, std::int32_t& processed) {
  return identifyArray(handle, ReadTemplateFile(fileName), score, processed);
}

std::int32_t TVXFPEng::IdentificationFromStrInFPCacheDB(std::int32_t handle, std::string_view templateStr,
                                                        std::int32_t& score, std::int32_t& processed) {
  return identifyArray(handle, DecodeTemplateString(templateStr), score, processed);
}

// The cache target is stored before the flag changes. Turning auto-identify off still overwrites
// the stored target with the given handle and score.
void TVXFPEng::SetAutoIdentifyPara(bool autoIdentify, std::int32_t handle, std::int32_t score) {
  cacheOps_.setAutoIdentifyTarget(handle, score);
  s_->AutoIdentify = autoIdentify;
}

// If either template fails to split, verifyTemplates is skipped and the default VerifyResult is
// returned. VerScore is overwritten either way, so a failed split stores the default score.
VerifyResult TVXFPEng::verifyArrays(std::span<const std::uint8_t> reg, std::span<const std::uint8_t> ver) {
  const Side s = side();
  VerifyResult r;
  if (s.matching.secondGeneration) {
    r = verifyTemplates(s.matching, reg, ver);
  } else {
    const int limit = RequireTemplateLimit();
    const SplitTemplateResult a = SplitTemplate(reg, limit);
    const SplitTemplateResult b = SplitTemplate(ver, limit);
    if (a.templateValid && b.templateValid) {
      // The same contextMutex as identifyArray is held across the call, so verification never
      // overlaps other holders of that lock.
      std::lock_guard lock(s_->contextMutex);
      r = verifyTemplates(s.matching, Bytes(a.templatePart.data(), static_cast<std::size_t>(a.templateLength)),
                          Bytes(b.templatePart.data(), static_cast<std::size_t>(b.templateLength)));
    }
  }
  s_->VerScore = r.verScore;
  return r;
}

// The unnamed bool is ignored. regFeatureChanged is copied from the result, and this overload
// writes nothing back.
bool TVXFPEng::VerFinger(const Variant& regTemplate, const Variant& verTemplate, bool, bool& regFeatureChanged) {
  const VerifyResult r = verifyArrays(regTemplate.storage(), verTemplate.storage());
  regFeatureChanged = r.regFeatureChanged;
  return r.match;
}

bool TVXFPEng::VerRegFingerFile(std::string_view regTemplateFile, const Variant& verTemplate, bool,
                                bool& regFeatureChanged) {
  try {
    const std::vector<std::uint8_t> reg = ReadTemplateFile(regTemplateFile);
    const VerifyResult r = verifyArrays(reg, verTemplate.storage());
    regFeatureChanged = r.regFeatureChanged;
    // WriteTemplateFile runs only when the templates match and the result reports a changed
    // registered feature; a mismatch never touches the file.
    if (r.match && regFeatureChanged) WriteTemplateFile(regTemplateFile, reg);
    return r.match;
  } catch (const EngineError&) {
    return false;
  }
}

bool TVXFPEng::VerFingerFromFile(std::string_view regTemplateFile, std::string_view verTemplateFile, bool,
                                 bool& regFeatureChanged) {
  try {
    const std::vector<std::uint8_t> reg = ReadTemplateFile(regTemplateFile);
    const std::vector<std::uint8_t> ver = ReadTemplateFile(verTemplateFile);
    const VerifyResult r = verifyArrays(reg, ver);
    regFeatureChanged = r.regFeatureChanged;
    if (r.match && regFeatureChanged) WriteTemplateFile(regTemplateFile, reg);
    return r.match;
  } catch (const EngineError&) {
    return false;
  }
}

bool TVXFPEng::VerFingerFromStr(std::string& regTemplateStr, std::string_view verTemplateStr, bool,
                                bool& regFeatureChanged) {
  try {
    const std::vector<std::uint8_t> reg = DecodeTemplateString(regTemplateStr);
    const VerifyResult r = verifyArrays(reg, DecodeTemplateString(verTemplateStr));
    regFeatureChanged = r.regFeatureChanged;
    // The caller's string is replaced only on a match with regFeatureChanged set; otherwise it
    // stays as passed.
    if (r.match && regFeatureChanged) regTemplateStr = EncodeTemplateString(reg);
    return r.match;
  } catch (const EngineError&) {
    return false;
  }
}

// Whether enrollment is in progress is read from the state at call time and passed to setOneToOne
// with the two parameters.
void TVXFPEng::SetOneToOnePara(std::int32_t doLearning, std::int32_t matchSecurity) {
  setOneToOne(oneToOne_, s_->IsRegister, doLearning, matchSecurity);
}

}  // namespace tamsek::engine
