// TVXFPEngX: the members of IVXFPEngX, each a thin forward to the engine with
// the conversions of com_convert.h. Every [out, retval] is written before the
// engine is called, so a failing member still leaves a defined result.
#include <new>
#include <string>

#include "activex/com_convert.h"
#include "activex/control.h"
#include "activex/member_support.h"
#include "activex/registration.h"
#include "engine/engine.h"

namespace tamsek::activex {

// --- properties -----------------------------------------------------------------

STDMETHODIMP TVXFPEngX::get_EnrollCount(LONG* Value) {
  // TAMSEK_REQUIRE checks the out pointer before it is dereferenced; the same check opens every
  // getter below.
  TAMSEK_REQUIRE(Value);
  *Value = engine_->EnrollCount();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_EnrollCount(LONG Value) {
  // The value is passed to the engine as given; dirty_ then makes IsDirty report that the settings
  // differ from what was last loaded or saved.
  engine_->SetEnrollCount(Value);
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_SensorIndex(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->SensorIndex();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_SensorIndex(LONG Value) {
  engine_->SetSensorIndex(Value);
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_Threshold(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->Threshold();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_Threshold(LONG Value) {
  // Unlike the plain setters, SetThreshold runs inside guarded, and guarded's HRESULT is what the
  // caller sees. dirty_ is set only once SetThreshold has returned, so a call that does not get
  // that far leaves the flag unchanged.
  return guarded([&] {
    engine_->SetThreshold(Value);
    dirty_ = true;
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::get_VerTplFileName(BSTR* Value) {
  TAMSEK_REQUIRE(Value);
  // putString converts the engine string into *Value, and its HRESULT is returned unchanged as the
  // member's result.
  return putString(Value, engine_->VerTplFileName());
}
STDMETHODIMP TVXFPEngX::put_VerTplFileName(BSTR Value) {
  // toEngineString converts the incoming BSTR to the engine's std::string form before it is stored
  // as the verification template file name.
  engine_->SetVerTplFileName(toEngineString(Value));
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_RegTplFileName(BSTR* Value) {
  TAMSEK_REQUIRE(Value);
  return putString(Value, engine_->RegTplFileName());
}
STDMETHODIMP TVXFPEngX::put_RegTplFileName(BSTR Value) {
  // Same conversion as put_VerTplFileName, here for the registration template file name.
  engine_->SetRegTplFileName(toEngineString(Value));
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_OneToOneThreshold(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->OneToOneThreshold();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_OneToOneThreshold(LONG Value) {
  // The one-to-one threshold is a separate setting from Threshold and, unlike it, is set without
  // guarded.
  engine_->SetOneToOneThreshold(Value);
  dirty_ = true;
  return S_OK;
}

// Read-only state exposed as properties whose setters are accepted and ignored.
STDMETHODIMP TVXFPEngX::get_Active(VARIANT_BOOL* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = toVariantBool(engine_->Active());
  return S_OK;
}
// The value is discarded and S_OK returned, so a container that writes every property back does
// not get an error here.
STDMETHODIMP TVXFPEngX::put_Active(VARIANT_BOOL) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_IsRegister(VARIANT_BOOL* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = toVariantBool(engine_->IsRegister());
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_IsRegister(VARIANT_BOOL) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_EnrollIndex(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->EnrollIndex();
  return S_OK;
}
// EnrollIndex can only be read; the written value never reaches the engine.
STDMETHODIMP TVXFPEngX::put_EnrollIndex(LONG) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_SensorSN(BSTR* Value) {
  TAMSEK_REQUIRE(Value);
  return putString(Value, engine_->SensorSN());
}
STDMETHODIMP TVXFPEngX::put_SensorSN(BSTR) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_FPEngineVersion(BSTR* Value) {
  TAMSEK_REQUIRE(Value);
  return putString(Value, engine_->FPEngineVersion());
}
// Unlike the ignored setters around it, this one forwards to the engine and marks the control
// dirty.
STDMETHODIMP TVXFPEngX::put_FPEngineVersion(BSTR Value) {
  engine_->SetFPEngineVersion(toEngineString(Value));
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_ImageWidth(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->ImageWidth();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_ImageWidth(LONG) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_ImageHeight(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->ImageHeight();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_ImageHeight(LONG) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_SensorCount(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->SensorCount();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_SensorCount(LONG) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_TemplateLen(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->TemplateLen();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_TemplateLen(LONG) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_EngineValid(VARIANT_BOOL* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = toVariantBool(engine_->EngineValid());
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_EngineValid(VARIANT_BOOL) { return S_OK; }
STDMETHODIMP TVXFPEngX::get_ForceSecondMatch(VARIANT_BOOL* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = toVariantBool(engine_->ForceSecondMatch());
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_ForceSecondMatch(VARIANT_BOOL Value) {
  // fromVariantBool turns the automation boolean back into a C++ bool for the engine.
  engine_->SetForceSecondMatch(fromVariantBool(Value));
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_Vendor(BSTR* Value) {
  TAMSEK_REQUIRE(Value);
  return putString(Value, engine_->Vendor());
}
STDMETHODIMP TVXFPEngX::get_ProduceName(BSTR* Value) {
  TAMSEK_REQUIRE(Value);
  return putString(Value, engine_->ProduceName());
}
STDMETHODIMP TVXFPEngX::get_IsSupportAuxDevice(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->IsSupportAuxDevice();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_ReservedParam(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->ReservedParam();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_LastQuality(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->LastQuality();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_LowestQuality(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->LowestQuality();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_LowestQuality(LONG Value) {
  // The lowest quality is stored like the other plain settings: no guarded wrapper, and dirty_ is
  // set afterwards.
  engine_->SetLowestQuality(Value);
  dirty_ = true;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::get_FakeFunOn(LONG* Value) {
  TAMSEK_REQUIRE(Value);
  *Value = engine_->FakeFunOn();
  return S_OK;
}
STDMETHODIMP TVXFPEngX::put_FakeFunOn(LONG Value) {
  // As in put_Threshold, the engine call runs inside guarded, and dirty_ is set only after it
  // returns.
  return guarded([&] {
    engine_->SetFakeFunOn(Value);
    dirty_ = true;
    return S_OK;
  });
}

// --- lifecycle, enrollment and capture ----------------------------------------------

STDMETHODIMP TVXFPEngX::InitEngine(LONG* Result) {
  // Result is zeroed before the engine starts. If InitEngine fails inside guarded, the caller
  // still reads 0 alongside the failing HRESULT.
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->InitEngine();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::EndEngine() {
  // EndEngine, like the other lifecycle calls below, returns S_OK unless guarded reports a failure
  // from the engine call.
  return guarded([&] {
    engine_->EndEngine();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::BeginEnroll() {
  // The engine reports enrollment through OnEnroll and OnEnrollToFile, which connectEngineEvents
  // forwards to connected sinks.
  return guarded([&] {
    engine_->BeginEnroll();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::CancelEnroll() {
  return guarded([&] {
    engine_->CancelEnroll();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::BeginCapture() {
  // Capture outcomes come back through OnCapture and OnCaptureToFile, forwarded by
  // connectEngineEvents.
  return guarded([&] {
    engine_->BeginCapture();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::CancelCapture() {
  return guarded([&] {
    engine_->CancelCapture();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::FlushFPImages() { return S_OK; }
STDMETHODIMP TVXFPEngX::UsingXTFTemplate(VARIANT_BOOL) { return S_OK; }

// Accepted members that produce nothing: the result is false for callers
// through the virtual table, and ADest stays as the caller passed it.
STDMETHODIMP TVXFPEngX::GenRegTemplateAsStringFromFile(BSTR, LONG, BSTR*, VARIANT_BOOL* Result) {
  if (Result) *Result = VARIANT_FALSE;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::GenVerTemplateAsStringFromFile(BSTR, LONG, BSTR*, VARIANT_BOOL* Result) {
  if (Result) *Result = VARIANT_FALSE;
  return S_OK;
}

// --- templates held by the engine -------------------------------------------------------

STDMETHODIMP TVXFPEngX::GetTemplate(VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  // VariantInit leaves Result as VT_EMPTY, so a failure inside guarded hands back an empty variant
  // rather than whatever the caller passed in.
  VariantInit(Result);
  // toComVariant converts the engine's template variant into *Result; its HRESULT becomes the
  // member's result.
  return guarded([&] { return toComVariant(engine_->GetTemplate(), Result); });
}
STDMETHODIMP TVXFPEngX::GetVerTemplate(VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  return guarded([&] { return toComVariant(engine_->GetVerTemplate(), Result); });
}
// VerScore is read without guarded and returns the engine's current verification score.
STDMETHODIMP TVXFPEngX::GetVerScore(LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = engine_->VerScore();
  return S_OK;
}
// *Result is set to null first, so a failure leaves the caller nothing to free.
STDMETHODIMP TVXFPEngX::GetTemplateAsString(BSTR* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = nullptr;
  return guarded([&] { return putString(Result, engine_->GetTemplateAsString()); });
}
STDMETHODIMP TVXFPEngX::GetTemplateEx(BSTR AFPEngineVersion, VARIANT* Result) {
  // The Ex variants pass the requested FPEngineVersion string, converted by toEngineString, to the
  // engine along with the request.
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  return guarded(
      [&] { return toComVariant(engine_->GetTemplateEx(toEngineString(AFPEngineVersion)), Result); });
}
STDMETHODIMP TVXFPEngX::GetTemplateAsStringEx(BSTR AFPEngineVersion, BSTR* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = nullptr;
  return guarded(
      [&] { return putString(Result, engine_->GetTemplateAsStringEx(toEngineString(AFPEngineVersion))); });
}
STDMETHODIMP TVXFPEngX::GetVerTemplateEx(BSTR AFPEngineVersion, VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  return guarded(
      [&] { return toComVariant(engine_->GetVerTemplateEx(toEngineString(AFPEngineVersion)), Result); });
}

// --- template strings, files and conversions ------------------------------------------------

STDMETHODIMP TVXFPEngX::SaveTemplate(BSTR FileName, VARIANT ATemplate, VARIANT_BOOL* Result) {
  // Result starts false. If ATemplate cannot be converted, the conversion's HRESULT is returned
  // and SaveTemplate is never called.
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  return guarded([&] {
    engine::Variant t;
    // toEngineVariant copies the COM template into t; a failed conversion ends the call before the
    // engine sees the file name.
    if (const HRESULT hr = toEngineVariant(ATemplate, t); FAILED(hr)) return hr;
    *Result = toVariantBool(engine_->SaveTemplate(toEngineString(FileName), t));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::SaveTemplateStr(BSTR FileName, BSTR ATemplateStr) {
  // SaveTemplateStr reports nothing here, so only the HRESULT from guarded tells the caller
  // anything went wrong.
  return guarded([&] {
    engine_->SaveTemplateStr(toEngineString(FileName), toEngineString(ATemplateStr));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::DecodeTemplate(BSTR ASour, VARIANT* ADest, VARIANT_BOOL* Result) {
  // Result is cleared before ADest is checked, so even a null ADest leaves the caller with false.
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  TAMSEK_REQUIRE(ADest);
  return guarded([&] {
    engine::Variant dest;
    // An unconvertible *ADest is not an error: dest falls back to an empty engine variant and
    // decoding proceeds.
    if (const HRESULT hr = toEngineVariant(*ADest, dest); FAILED(hr)) dest = engine::Variant();
    *Result = toVariantBool(engine_->DecodeTemplate(toEngineString(ASour), dest));
    // replaceVariant writes the decoded value over the caller's *ADest, also when DecodeTemplate
    // returned false, and its HRESULT is the result.
    return replaceVariant(ADest, dest);
  });
}
STDMETHODIMP TVXFPEngX::EncodeTemplate(VARIANT ASour, BSTR* ADest, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  TAMSEK_REQUIRE(ADest);
  return guarded([&] {
    engine::Variant source;
    if (const HRESULT hr = toEngineVariant(ASour, source); FAILED(hr)) return hr;
    // dest starts from the caller's current string because EncodeTemplate takes it by reference;
    // replaceString then puts the final text back into *ADest.
    std::string dest = toEngineString(*ADest);
    *Result = toVariantBool(engine_->EncodeTemplate(source, dest));
    return replaceString(ADest, dest);
  });
}
STDMETHODIMP TVXFPEngX::DecodeTemplate1(BSTR ASour, VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  // The template comes back as a return value rather than through an in/out parameter, so Result
  // is only initialised empty first.
  return guarded([&] { return toComVariant(engine_->DecodeTemplate1(toEngineString(ASour)), Result); });
}
STDMETHODIMP TVXFPEngX::EncodeTemplate1(VARIANT ASour, BSTR* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = nullptr;
  return guarded([&] {
    engine::Variant source;
    // A source that toEngineVariant cannot convert returns that HRESULT and leaves *Result null.
    if (const HRESULT hr = toEngineVariant(ASour, source); FAILED(hr)) return hr;
    return putString(Result, engine_->EncodeTemplate1(source));
  });
}
// IsOneToOneTemplate, its Str and its File forms ask the same question of a variant, a string and
// a file name; all three start from false.
STDMETHODIMP TVXFPEngX::IsOneToOneTemplate(VARIANT ATemplate, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  return guarded([&] {
    engine::Variant t;
    if (const HRESULT hr = toEngineVariant(ATemplate, t); FAILED(hr)) return hr;
    *Result = toVariantBool(engine_->IsOneToOneTemplate(t));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::IsOneToOneTemplateStr(BSTR ATemplate, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  return guarded([&] {
    *Result = toVariantBool(engine_->IsOneToOneTemplateStr(toEngineString(ATemplate)));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::IsOneToOneTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  return guarded([&] {
    *Result = toVariantBool(engine_->IsOneToOneTemplateFile(toEngineString(ATemplateFileName)));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::ModifyTemplate(VARIANT* ATemplate, VARIANT_BOOL AOneToOne) {
  TAMSEK_REQUIRE(ATemplate);
  return guarded([&] {
    engine::Variant t;
    // ATemplate is in/out: the caller's variant is converted, changed by ModifyTemplate, then
    // replaced with the changed copy.
    if (const HRESULT hr = toEngineVariant(*ATemplate, t); FAILED(hr)) return hr;
    engine_->ModifyTemplate(t, fromVariantBool(AOneToOne));
    // When the conversion fails, replaceVariant is never reached, so the caller's variant is left
    // as it was.
    return replaceVariant(ATemplate, t);
  });
}
STDMETHODIMP TVXFPEngX::ModifyTemplateStr(BSTR* ATemplate, VARIANT_BOOL AOneToOne) {
  TAMSEK_REQUIRE(ATemplate);
  return guarded([&] {
    // Same round trip for a string: the BSTR is read into text, modified, then written back
    // through replaceString.
    std::string text = toEngineString(*ATemplate);
    engine_->ModifyTemplateStr(text, fromVariantBool(AOneToOne));
    return replaceString(ATemplate, text);
  });
}
STDMETHODIMP TVXFPEngX::ModifyTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL AOneToOne) {
  return guarded([&] {
    engine_->ModifyTemplateFile(toEngineString(ATemplateFileName), fromVariantBool(AOneToOne));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::SetTemplateLen(VARIANT* ATemplate, LONG ALen, LONG* Result) {
  // Result is 0 until SetTemplateLen runs. The engine's return value then replaces it, and the
  // resized template is written back into *ATemplate.
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  TAMSEK_REQUIRE(ATemplate);
  return guarded([&] {
    engine::Variant t;
    if (const HRESULT hr = toEngineVariant(*ATemplate, t); FAILED(hr)) return hr;
    *Result = engine_->SetTemplateLen(t, ALen);
    return replaceVariant(ATemplate, t);
  });
}
STDMETHODIMP TVXFPEngX::CompressTemplate(BSTR ATemplate, VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  return guarded([&] { return toComVariant(engine_->CompressTemplate(toEngineString(ATemplate)), Result); });
}
STDMETHODIMP TVXFPEngX::ConvertAttTemplate(VARIANT ATemplate, VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  return guarded([&] {
    engine::Variant t;
    if (const HRESULT hr = toEngineVariant(ATemplate, t); FAILED(hr)) return hr;
    // Conversions return a new variant; ATemplate is passed by value, so the caller's copy is not
    // changed.
    return toComVariant(engine_->ConvertAttTemplate(t), Result);
  });
}
STDMETHODIMP TVXFPEngX::ConvertToTamsek(VARIANT OriTemplate, VARIANT* Result) {
  TAMSEK_REQUIRE(Result);
  VariantInit(Result);
  return guarded([&] {
    engine::Variant t;
    if (const HRESULT hr = toEngineVariant(OriTemplate, t); FAILED(hr)) return hr;
    return toComVariant(engine_->ConvertToTamsek(t), Result);
  });
}
STDMETHODIMP TVXFPEngX::SetImageDirection(VARIANT_BOOL AIsImageChange) {
  // Applied directly, without guarded and without setting dirty_, so the image direction does not
  // mark the control as changed.
  engine_->SetIsImageChange(fromVariantBool(AIsImageChange));
  return S_OK;
}

}  // namespace tamsek::activex
