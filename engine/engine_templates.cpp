// The engine's template members: text and array conversions, template files,
// the one-to-one form, fitting and the legacy conversions.
#include <algorithm>

#include "engine/engine.h"
#include "match/template_decode.h"

namespace tamsek::engine {

namespace {
// Null and unassigned arguments read as empty arrays.
std::vector<std::uint8_t> arrayOf(const Variant& v) { return v.storage(); }

// Copies the chosen member under dataMutex and picks it by exact text: "9" reads the first member,
// "10" the second, and any other text (such as "" or "10.0") gives an unassigned variant rather
// than null.
Variant templateOf(const EngineState& s, const Variant EngineState::*nine, const Variant EngineState::*ten,
                   std::string_view version) {
  std::lock_guard lock(s.dataMutex);
  if (version == "9") return s.*nine;
  if (version == "10") return s.*ten;
  return Variant::unassigned();
}
}  // namespace

// Always returns true; a null or unassigned source encodes the same as an empty byte array,
// because arrayOf reads both as empty.
bool TVXFPEng::EncodeTemplate(const Variant& source, std::string& dest) const {
  dest = EncodeTemplateString(arrayOf(source));
  return true;
}

std::string TVXFPEng::EncodeTemplate1(const Variant& source) const { return EncodeTemplateString(arrayOf(source)); }

// Always returns true, whatever the text holds; dest simply receives the bytes
// DecodeTemplateString yields.
bool TVXFPEng::DecodeTemplate(std::string_view source, Variant& dest) const {
  dest = Variant::fromBytes(DecodeTemplateString(source));
  return true;
}

Variant TVXFPEng::DecodeTemplate1(std::string_view source) const {
  return Variant::fromBytes(DecodeTemplateString(source));
}

// A null current template gives an empty string instead of the encoding of an empty array.
std::string TVXFPEng::GetTemplateAsString() const {
  const Variant current = GetTemplate();
  return current.isNull() ? std::string() : EncodeTemplateString(current.storage());
}

Variant TVXFPEng::GetTemplateEx(std::string_view version) const {
  return templateOf(*s_, &EngineState::RegTemplate9, &EngineState::RegTemplate10, version);
}

Variant TVXFPEng::GetVerTemplateEx(std::string_view version) const {
  return templateOf(*s_, &EngineState::VerTemplate9, &EngineState::VerTemplate10, version);
}

// Unlike GetTemplateEx, every version other than "9" reads RegTemplate10, never unassigned; the
// copy is taken under dataMutex and encoded after the lock is released.
std::string TVXFPEng::GetTemplateAsStringEx(std::string_view version) const {
  Variant chosen;
  {
    std::lock_guard lock(s_->dataMutex);
    chosen = version == "9" ? s_->RegTemplate9 : s_->RegTemplate10;
  }
  return chosen.isNull() ? std::string() : EncodeTemplateString(chosen.storage());
}

bool TVXFPEng::SaveTemplate(std::string_view fileName, const Variant& templ) const {
  return WriteTemplateFile(fileName, arrayOf(templ));
}

// Reports a failed write by throwing EngineError, whereas SaveTemplate returns false.
void TVXFPEng::SaveTemplateStr(std::string_view fileName, std::string_view templateStr) const {
  if (!WriteTemplateFile(fileName, DecodeTemplateString(templateStr)))
    throw EngineError("cannot write template file: " + std::string(fileName));
}

bool TVXFPEng::IsOneToOneTemplate(const Variant& templ) const { return isOneToOneArray(arrayOf(templ)); }

bool TVXFPEng::IsOneToOneTemplateStr(std::string_view templateStr) const {
  return isOneToOneArray(DecodeTemplateString(templateStr));
}

bool TVXFPEng::IsOneToOneTemplateFile(std::string_view fileName) const {
  return isOneToOneArray(ReadTemplateFile(fileName));
}

// Edits the variant's own byte storage in place; integer arrays, null and unassigned variants are
// left unchanged.
void TVXFPEng::ModifyTemplate(Variant& templ, bool oneToOne) const {
  if (!templ.isBytes()) return;  // only byte arrays carry a header word
  modifyArrayForm(templ.bytes(), oneToOne);
}

// The string goes through a decode, header edit and re-encode round trip, so it comes back in the
// encoding EncodeTemplateString produces.
void TVXFPEng::ModifyTemplateStr(std::string& templateStr, bool oneToOne) const {
  std::vector<std::uint8_t> bytes = DecodeTemplateString(templateStr);
  modifyArrayForm(bytes, oneToOne);
  templateStr = EncodeTemplateString(bytes);
}

// Rewrites the same file it read; a failed write throws, and the file's new contents are the
// modified bytes only when the write succeeds.
void TVXFPEng::ModifyTemplateFile(std::string_view fileName, bool oneToOne) const {
  std::vector<std::uint8_t> bytes = ReadTemplateFile(fileName);
  modifyArrayForm(bytes, oneToOne);
  if (!WriteTemplateFile(fileName, bytes)) throw EngineError("cannot write template file: " + std::string(fileName));
}

// Works on a copy: only a positive fit result replaces templ, with its first r bytes (r = 600
// leaves a 600-byte array); zero or negative results leave templ untouched and are returned as
// they are.
std::int32_t TVXFPEng::SetTemplateLen(Variant& templ, std::int32_t length) const {
  std::vector<std::uint8_t> bytes = arrayOf(templ);
  const int r = fitTemplate(bytes, length);
  if (r > 0) {
    bytes.resize(static_cast<std::size_t>(r));
    templ = Variant::fromBytes(std::move(bytes));
  }
  return r;
}

Variant TVXFPEng::CompressTemplate(std::string_view templateStr) const {
  // The limit is clamped to 0..kBlockBuffer, and the result is exactly that many bytes of the
  // split block; a negative template limit gives an empty array.
  const int limit = std::clamp(RequireTemplateLimit(), 0, static_cast<int>(kBlockBuffer));
  const SplitTemplateResult split = SplitTemplate(DecodeTemplateString(templateStr), limit);
  return Variant::fromBytes(std::vector<std::uint8_t>(split.block.begin(), split.block.begin() + limit));
}

// Gives null when the legacy conversion fails or its decoded length is not positive; otherwise the
// array is trimmed to that length d and gets one trailing zero byte, so it holds d + 1 bytes.
Variant TVXFPEng::ConvertAttTemplate(const Variant& templ) const {
  std::vector<std::uint8_t> converted;
  if (!convertLegacyTemplate(arrayOf(templ), converted)) return Variant::null();
  const int d = templateLength(converted);
  if (d <= 0) return Variant::null();
  converted.resize(static_cast<std::size_t>(d));
  converted.push_back(0);
  return Variant::fromBytes(std::move(converted));
}

// An invalid split gives unassigned, not null; a valid one keeps templateLength bytes of the
// template part plus one trailing zero byte.
Variant TVXFPEng::ConvertToTamsek(const Variant& templ) const {
  const SplitTemplateResult split = SplitTemplate(arrayOf(templ), RequireTemplateLimit());
  if (!split.templateValid) return Variant::unassigned();
  std::vector<std::uint8_t> out(split.templatePart.begin(), split.templatePart.begin() + split.templateLength);
  out.push_back(0);
  return Variant::fromBytes(std::move(out));
}

}  // namespace tamsek::engine
