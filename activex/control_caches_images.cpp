// TVXFPEngX: cache, identification and one-to-one members, and the image
// members (drawing on the host's device context, export, raw image buffers,
// picture files and bitmaps). Thin forwards to the engine, as in
// control_members.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "activex/com_convert.h"
#include "activex/control.h"
#include "activex/member_support.h"
#include "engine/engine.h"
#include "engine/win32/gdi_device_context.h"

namespace tamsek::activex {
namespace {

// A byte array (by value or by reference, also inside a by-reference
// variant) with at least `size` bytes, as an engine variant of its first
// `size` bytes; false for anything else.
bool imageBufferOf(const VARIANT& arg, LONG size, engine::Variant& out) {
  // byteArrayOf fills a vector that owns its storage, so the engine variant never points into the
  // caller's array. A negative size, or an array shorter than size, fails here before anything is
  // built.
  std::vector<std::uint8_t> bytes;
  if (!byteArrayOf(arg, bytes) || size < 0 || bytes.size() < static_cast<std::size_t>(size)) return false;
  // Bytes past size are dropped. For example, a 10-byte array with size 6 yields bytes 0 to 5, and
  // size 0 yields an empty variant.
  bytes.resize(static_cast<std::size_t>(size));
  out = engine::Variant::fromBytes(std::move(bytes));
  return true;
}

// The bitmap as 8-bit grey (luminance of its colours), top row first.
bool greyOfBitmap(HBITMAP bitmap, engine::GreyBitmap& grey) {
  BITMAP info{};
  // GetObjectW fills BITMAP with the bitmap's dimensions. A zero return, a width of zero or less,
  // or a height of zero rejects the handle before any buffer is sized.
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight == 0) return false;
  const int width = info.bmWidth;
  // A negative bmHeight marks a bitmap stored top row first. Only its size is kept, because the
  // request built below fixes the row order itself.
  const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  request.bmiHeader.biWidth = width;
  request.bmiHeader.biHeight = -height;  // top row first
  request.bmiHeader.biPlanes = 1;
  // Asking for 32 bits with BI_RGB makes GetDIBits convert any source format to BGRA with no
  // palette and no row padding. Every pixel is then exactly 4 bytes, at offset i * 4.
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  // The product is formed in size_t, so for example 1000 x 1000 gives 4,000,000 bytes with no int
  // overflow in the first multiplication.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  // GetDIBits needs a device context for the conversion. The screen DC is borrowed and released
  // before the row count is checked, so neither outcome keeps it.
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bgra.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // A row count other than height means the read failed or was partial. grey is left untouched in
  // that case.
  if (rows != height) return false;
  grey = engine::GreyBitmap(width, height);
  // Pixel i of grey is paired with the 4-byte group at i * 4 in bgra. This relies on grey.pixels
  // holding width * height entries.
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    // In BGRA order, p[0] is blue, p[1] green and p[2] red. White (255, 255, 255) gives 255 * 256
    // >> 8 = 255, and pure red gives 255 * 77 >> 8 = 76.
    const std::uint8_t* p = &bgra[i * 4];
    // ITU-R BT.601 luma in integer arithmetic (weights sum to 256).
    grey.pixels[i] = static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
  }
  return true;
}

// The frame the identification members share: Result is -1 until the engine
// answers, Score is the minimum score in and the best score out,
// ProcessedFPNumber the entries compared. `search(score, processed, result)`
// runs the engine's search and returns S_OK or a failed argument conversion.
template <typename Search>
HRESULT identifyInto(LONG* Score, LONG* ProcessedFPNumber, LONG* Result, Search&& search) {
  // Result is set to -1 ahead of the second check, so it already holds -1 whatever that check
  // decides.
  TAMSEK_REQUIRE(Result);
  *Result = -1;
  TAMSEK_REQUIRE(Score && ProcessedFPNumber);
  return guarded([&] {
    // Score is read in as the minimum score. processed starts at 0 and result at -1, so a search
    // that leaves them alone reports nothing found.
    std::int32_t score = *Score, processed = 0;
    LONG result = -1;
    // On a failed conversion, nothing further is written: Result stays -1, and Score and
    // ProcessedFPNumber keep what the caller passed.
    if (const HRESULT hr = search(score, processed, result); FAILED(hr)) return hr;
    *Result = result;
    *Score = score;
    *ProcessedFPNumber = processed;
    return S_OK;
  });
}

}  // namespace

// --- caches and identification ------------------------------------------------------------

STDMETHODIMP TVXFPEngX::CreateFPCacheDB(LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  // Result was set to 0 first, so it holds 0 whenever the engine call does not complete inside
  // guarded.
  return guarded([&] {
    *Result = engine_->CreateFPCacheDB();
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::CreateFPCacheDBEx(LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->CreateFPCacheDBEx();
    return S_OK;
  });
}
// There is no output here. The handle goes to the engine unchecked, so what happens with an
// unknown handle is decided there.
STDMETHODIMP TVXFPEngX::FreeFPCacheDB(LONG fpcHandle) {
  return guarded([&] {
    engine_->FreeFPCacheDB(fpcHandle);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::FreeFPCacheDBEx(LONG fpcHandle) {
  return guarded([&] {
    engine_->FreeFPCacheDBEx(fpcHandle);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::AddRegTemplateToFPCacheDB(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    engine::Variant t;
    // pRegTemplate arrives by value. A failed conversion returns its HRESULT with Result still 0,
    // and nothing reaches the cache.
    if (const HRESULT hr = toEngineVariant(pRegTemplate, t); FAILED(hr)) return hr;
    *Result = engine_->AddRegTemplateToFPCacheDB(fpcHandle, FPID, t);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::AddRegTemplateFileToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile,
                                                      LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  // Only the path text is converted here; the engine opens and reads the file.
  return guarded([&] {
    *Result = engine_->AddRegTemplateFileToFPCacheDB(fpcHandle, FPID, toEngineString(pRegTemplateFile));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::AddRegTemplateStrToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr,
                                                     LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->AddRegTemplateStrToFPCacheDB(fpcHandle, FPID, toEngineString(ARegTemplateStr));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::AddRegTemplateToFPCacheDBEx(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate,
                                                    VARIANT pRegTemplate10, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    engine::Variant t9, t10;
    // Both templates are converted before the engine is called. If either conversion fails, the
    // engine sees neither, and Result stays 0.
    if (const HRESULT hr = toEngineVariant(pRegTemplate, t9); FAILED(hr)) return hr;
    if (const HRESULT hr = toEngineVariant(pRegTemplate10, t10); FAILED(hr)) return hr;
    *Result = engine_->AddRegTemplateToFPCacheDBEx(fpcHandle, FPID, t9, t10);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::AddRegTemplateFileToFPCacheDBEx(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile,
                                                        BSTR pRegTemplate10File, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->AddRegTemplateFileToFPCacheDBEx(fpcHandle, FPID, toEngineString(pRegTemplateFile),
                                                       toEngineString(pRegTemplate10File));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::AddRegTemplateStrToFPCacheDBEx(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr,
                                                       BSTR ARegTemplate10Str, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->AddRegTemplateStrToFPCacheDBEx(fpcHandle, FPID, toEngineString(ARegTemplateStr),
                                                      toEngineString(ARegTemplate10Str));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::RemoveRegTemplateFromFPCacheDB(LONG fpcHandle, LONG FPID, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->RemoveRegTemplateFromFPCacheDB(fpcHandle, FPID);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::RemoveRegTemplateFromFPCacheDBEx(LONG fpcHandle, LONG FPID, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  return guarded([&] {
    *Result = engine_->RemoveRegTemplateFromFPCacheDBEx(fpcHandle, FPID);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::GetTemplateCount(LONG AFPHandle, LONG* AOneToOneCnt, LONG* ATotalCnt) {
  // Both count pointers must be non-null. They are written only after the engine call returns,
  // from locals that start at 0.
  TAMSEK_REQUIRE(AOneToOneCnt && ATotalCnt);
  return guarded([&] {
    std::int32_t oneToOne = 0, total = 0;
    engine_->GetTemplateCount(AFPHandle, oneToOne, total);
    *AOneToOneCnt = oneToOne;
    *ATotalCnt = total;
    return S_OK;
  });
}

STDMETHODIMP TVXFPEngX::IdentificationInFPCacheDB(LONG fpcHandle, VARIANT pVerTemplate, LONG* Score,
                                                  LONG* ProcessedFPNumber, LONG* Result) {
  // The lambda matches identifyInto's search shape. It reports a template conversion failure as
  // its HRESULT, which leaves identifyInto's outputs untouched.
  return identifyInto(Score, ProcessedFPNumber, Result, [&](std::int32_t& score, std::int32_t& processed, LONG& result) {
    engine::Variant t;
    if (const HRESULT hr = toEngineVariant(pVerTemplate, t); FAILED(hr)) return hr;
    result = engine_->IdentificationInFPCacheDB(fpcHandle, t, score, processed);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::IdentificationFromFileInFPCacheDB(LONG fpcHandle, BSTR pVerTemplateFile, LONG* Score,
                                                          LONG* ProcessedFPNumber, LONG* Result) {
  return identifyInto(Score, ProcessedFPNumber, Result, [&](std::int32_t& score, std::int32_t& processed, LONG& result) {
    // A BSTR conversion cannot fail in this frame, so this lambda always returns S_OK and the
    // outputs are always written back.
    result = engine_->IdentificationFromFileInFPCacheDB(fpcHandle, toEngineString(pVerTemplateFile), score, processed);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::IdentificationFromStrInFPCacheDB(LONG fpcHandle, BSTR AVerTemplateStr, LONG* Score,
                                                         LONG* ProcessedFPNumber, LONG* Result) {
  return identifyInto(Score, ProcessedFPNumber, Result, [&](std::int32_t& score, std::int32_t& processed, LONG& result) {
    result = engine_->IdentificationFromStrInFPCacheDB(fpcHandle, toEngineString(AVerTemplateStr), score, processed);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::SetAutoIdentifyPara(VARIANT_BOOL AAutoIdentify, LONG ACacheDBHandle, LONG AScore) {
  return guarded([&] {
    // Nothing is returned beyond the HRESULT from guarded.
    engine_->SetAutoIdentifyPara(fromVariantBool(AAutoIdentify), ACacheDBHandle, AScore);
    return S_OK;
  });
}

// --- one-to-one ------------------------------------------------------------------------------

STDMETHODIMP TVXFPEngX::VerFinger(VARIANT* regTemplate, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                                  VARIANT_BOOL* ARegFeatureChanged, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  // regTemplate is a pointer but is only read. Its variant is converted and never written back.
  TAMSEK_REQUIRE(regTemplate && ARegFeatureChanged);
  return guarded([&] {
    engine::Variant reg, ver;
    if (const HRESULT hr = toEngineVariant(*regTemplate, reg); FAILED(hr)) return hr;
    if (const HRESULT hr = toEngineVariant(verTemplate, ver); FAILED(hr)) return hr;
    // ARegFeatureChanged is in-out. Its current value seeds changed, the engine may update it, and
    // the result is written back afterwards.
    bool changed = fromVariantBool(*ARegFeatureChanged);
    *Result = toVariantBool(engine_->VerFinger(reg, ver, fromVariantBool(ADoLearning), changed));
    *ARegFeatureChanged = toVariantBool(changed);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::VerRegFingerFile(BSTR regTemplateFile, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                                         VARIANT_BOOL* ARegFeatureChanged, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  TAMSEK_REQUIRE(ARegFeatureChanged);
  return guarded([&] {
    engine::Variant ver;
    if (const HRESULT hr = toEngineVariant(verTemplate, ver); FAILED(hr)) return hr;
    bool changed = fromVariantBool(*ARegFeatureChanged);
    *Result = toVariantBool(
        engine_->VerRegFingerFile(toEngineString(regTemplateFile), ver, fromVariantBool(ADoLearning), changed));
    *ARegFeatureChanged = toVariantBool(changed);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::VerFingerFromFile(BSTR regTemplateFile, BSTR verTemplateFile, VARIANT_BOOL ADoLearning,
                                          VARIANT_BOOL* ARegFeatureChanged, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  TAMSEK_REQUIRE(ARegFeatureChanged);
  return guarded([&] {
    bool changed = fromVariantBool(*ARegFeatureChanged);
    *Result = toVariantBool(engine_->VerFingerFromFile(toEngineString(regTemplateFile), toEngineString(verTemplateFile),
                                                       fromVariantBool(ADoLearning), changed));
    *ARegFeatureChanged = toVariantBool(changed);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::VerFingerFromStr(BSTR* regTemplateStr, BSTR verTemplateStr, VARIANT_BOOL ADoLearning,
                                         VARIANT_BOOL* ARegFeatureChanged, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  TAMSEK_REQUIRE(regTemplateStr && ARegFeatureChanged);
  return guarded([&] {
    std::string reg = toEngineString(*regTemplateStr);
    // The text is kept as it was before the call, so the line after the engine call can tell
    // whether VerFingerFromStr altered reg.
    const std::string before = reg;
    bool changed = fromVariantBool(*ARegFeatureChanged);
    *Result = toVariantBool(
        engine_->VerFingerFromStr(reg, toEngineString(verTemplateStr), fromVariantBool(ADoLearning), changed));
    *ARegFeatureChanged = toVariantBool(changed);
    // The caller's BSTR is replaced only when reg differs from before. An unchanged template
    // leaves the caller's string exactly as passed.
    return reg == before ? S_OK : replaceString(regTemplateStr, reg);
  });
}
STDMETHODIMP TVXFPEngX::SetOneToOnePara(LONG ADoLearning, LONG AMatchSecurity) {
  return guarded([&] {
    engine_->SetOneToOnePara(ADoLearning, AMatchSecurity);
    return S_OK;
  });
}

// --- images --------------------------------------------------------------------------------------

STDMETHODIMP TVXFPEngX::PrintImageAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight) {
  return guarded([&] {
    // The 32-bit OLE_HANDLE is widened through UINT_PTR before it becomes an HDC. GdiDeviceContext
    // wraps the host's DC for the engine's drawing.
    engine::GdiDeviceContext dc(reinterpret_cast<HDC>(static_cast<UINT_PTR>(hdc)));
    engine_->PrintImageAt(dc, x, y, aWidth, aHeight);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::PrintImageEllipseAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight,
                                            OLE_COLOR bkColor) {
  return guarded([&] {
    // A system colour (high byte 0x80) becomes its RGB value first.
    COLORREF colour = bkColor;
    // The low byte is the index passed to GetSysColor; for example, 0x80000005 reads system colour
    // 5.
    if (bkColor & 0x80000000u) colour = GetSysColor(static_cast<int>(bkColor & 0xFF));
    engine::GdiDeviceContext dc(reinterpret_cast<HDC>(static_cast<UINT_PTR>(hdc)));
    engine_->PrintImageEllipseAt(dc, x, y, aWidth, aHeight, colour);
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::SaveBitmap(BSTR FileName) {
  return guarded([&] {
    engine_->SaveBitmap(toEngineString(FileName));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::SaveJPG(BSTR FileName) {
  return guarded([&] {
    engine_->SaveJPG(toEngineString(FileName));
    return S_OK;
  });
}
STDMETHODIMP TVXFPEngX::GetFingerImage(VARIANT* AFingerImage, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  TAMSEK_REQUIRE(AFingerImage);
  return guarded([&] {
    engine::Variant image;
    if (!engine_->GetFingerImage(image)) return S_OK;  // no image: the argument stays as passed
    *Result = VARIANT_TRUE;
    // replaceVariant writes the image into the caller's variant, and its HRESULT becomes the
    // method's result, with Result already set true.
    return replaceVariant(AFingerImage, image);
  });
}

// The vtable form trusts a C++ host's buffer of Size bytes; the IDispatch form
// (invokeImageBuffer) checks a script's array against Size first.
STDMETHODIMP TVXFPEngX::ExtractImageFromURU4000(unsigned char* AOriImageBuf, LONG Size, VARIANT_BOOL AAutoIdentify,
                                                VARIANT* iResult, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  TAMSEK_REQUIRE(iResult);
  return guarded([&] {
    // A null buffer, or a Size of zero or less, gives an empty span. Size itself still reaches the
    // engine unchanged.
    const std::size_t n = AOriImageBuf && Size > 0 ? static_cast<std::size_t>(Size) : 0;
    engine::Variant buffer = engine::Variant::fromBytes(std::span<const std::uint8_t>(AOriImageBuf, n));
    engine::Variant result;
    // iResult is in-out: its contents go to the engine. If it cannot be converted, an empty
    // Variant is used instead and the call continues.
    if (const HRESULT hr = toEngineVariant(*iResult, result); FAILED(hr)) result = engine::Variant();
    *Result = engine_->ExtractImageFromURU4000(buffer, Size, fromVariantBool(AAutoIdentify), result);
    return replaceVariant(iResult, result);
  });
}
STDMETHODIMP TVXFPEngX::ExtractImageFromURU(BSTR AOriImageStr, LONG Size, VARIANT_BOOL AAutoIdentify,
                                            VARIANT* iResult, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  TAMSEK_REQUIRE(iResult);
  return guarded([&] {
    // A null BSTR becomes an empty view. SysStringLen returns 0 for null, so the view's length
    // still matches.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(AOriImageStr ? AOriImageStr : L""),
                                   SysStringLen(AOriImageStr));
    engine::Variant result;
    if (const HRESULT hr = toEngineVariant(*iResult, result); FAILED(hr)) result = engine::Variant();
    *Result = engine_->ExtractImageFromURU(text, Size, fromVariantBool(AAutoIdentify), result);
    return replaceVariant(iResult, result);
  });
}
STDMETHODIMP TVXFPEngX::ExtractImageFromTerminal(VARIANT AOriImage, LONG Size, VARIANT_BOOL AAutoIdentify,
                                                 VARIANT* iResult, LONG* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = 0;
  TAMSEK_REQUIRE(iResult);
  return guarded([&] {
    engine::Variant image, result;
    // Unlike iResult, an image that cannot be converted ends the call with that HRESULT, and
    // Result stays 0.
    if (const HRESULT hr = toEngineVariant(AOriImage, image); FAILED(hr)) return hr;
    if (const HRESULT hr = toEngineVariant(*iResult, result); FAILED(hr)) result = engine::Variant();
    *Result = engine_->ExtractImageFromTerminal(image, Size, fromVariantBool(AAutoIdentify), result);
    return replaceVariant(iResult, result);
  });
}
STDMETHODIMP TVXFPEngX::AddImageFile(BSTR AFileName, LONG ADPI, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  return guarded([&] {
    *Result = toVariantBool(engine_->AddImageFile(toEngineString(AFileName), ADPI));
    return S_OK;
  });
}
// The control takes over the bitmap handle (and deletes it) only while the
// engine is started, as the engine then reads it.
STDMETHODIMP TVXFPEngX::AddBitmap(OLE_HANDLE BitmapHandle, LONG ValidRectX1, LONG ValidRectY1, LONG ValidRectX2,
                                  LONG ValidRectY2, LONG DPI, VARIANT_BOOL* Result) {
  TAMSEK_REQUIRE(Result);
  *Result = VARIANT_FALSE;
  return guarded([&] {
    // While the engine is not valid, Result stays false and the handle is not deleted, so the
    // caller keeps the bitmap.
    if (!engine_->EngineValid()) return S_OK;
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(BitmapHandle));
    engine::GreyBitmap grey;
    const bool read = greyOfBitmap(bitmap, grey);
    // The handle is deleted right after reading, whether or not the read succeeded, because only
    // the grey copy is used from here on.
    DeleteObject(bitmap);
    // A failed read returns the HRESULT from reportError, and Result stays false.
    if (!read) return reportError("the bitmap handle names no readable bitmap");
    *Result = toVariantBool(
        engine_->AddBitmap(std::move(grey), ValidRectX1, ValidRectY1, ValidRectX2, ValidRectY2, DPI));
    return S_OK;
  });
}

// Only DISPID 69 is handled here. Returning false passes any other id on, and true means hr holds
// the outcome of this call.
bool TVXFPEngX::invokeImageBuffer(DISPID id, DISPPARAMS* params, VARIANT* result, UINT* argError, HRESULT& hr) {
  constexpr DISPID kExtractImageFromURU4000 = 69;
  if (id != kExtractImageFromURU4000) return false;
  if (!params || params->cNamedArgs != 0) {
    hr = DISP_E_NONAMEDARGS;
    return true;
  }
  if (params->cArgs != 4) {
    hr = DISP_E_BADPARAMCOUNT;
    return true;
  }
  VARIANTARG* args = params->rgvarg;  // last first: iResult, AAutoIdentify, Size, AOriImageBuf
  VARIANT size, autoIdentify;
  VariantInit(&size);
  VariantInit(&autoIdentify);
  // rgvarg counts from the last argument, so args[2] is Size and argError 2 points at it in that
  // reversed order.
  if (FAILED(VariantChangeType(&size, &args[2], 0, VT_I4))) {
    if (argError) *argError = 2;
    hr = DISP_E_TYPEMISMATCH;
    return true;
  }
  if (FAILED(VariantChangeType(&autoIdentify, &args[1], 0, VT_BOOL))) {
    if (argError) *argError = 1;
    hr = DISP_E_TYPEMISMATCH;
    return true;
  }
  VARIANT* out = nullptr;
  // iResult is written back only when it is passed as a variant by reference. Otherwise the
  // engine's result variant is dropped.
  if (args[0].vt == (VT_BYREF | VT_VARIANT)) out = args[0].pvarVal;
  engine::Variant buffer;
  // The array is checked against Size as already converted. For example, Size 512 with a 500-byte
  // array fails with E_INVALIDARG, and argError is 3.
  if (!imageBufferOf(args[3], size.lVal, buffer)) {
    if (argError) *argError = 3;
    hr = reportError("AOriImageBuf must be a byte array of at least Size bytes", E_INVALIDARG);
    return true;
  }
  LONG code = 0;
  hr = guarded([&] {
    engine::Variant r;
    // r starts empty here, unlike the vtable form, which passes iResult's current contents to the
    // engine.
    code = engine_->ExtractImageFromURU4000(buffer, size.lVal, autoIdentify.boolVal != VARIANT_FALSE, r);
    return out ? replaceVariant(out, r) : S_OK;
  });
  // The engine's code reaches result only on success. When guarded fails, result is not touched
  // and hr carries the failure.
  if (SUCCEEDED(hr) && result) {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = code;
  }
  return true;
}

}  // namespace tamsek::activex
