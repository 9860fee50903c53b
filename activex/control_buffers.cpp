// TVXFPEngX: the members with raw byte-pointer parameters (the six card-reader
// members and ControlSensor; the raw image buffer member is with the image
// members). Through the virtual table a C++ host passes whole buffers of the
// sizes the card-reader library uses; through IDispatch a script passes one
// byte by reference, a byte array, or a variant holding either, and gets back
// exactly what that parameter holds (see CardReader).
#include <new>
#include <vector>

#include "activex/card_reader.h"
#include "activex/com_convert.h"
#include "activex/com_module.h"
#include "activex/control.h"
#include "engine/engine.h"

namespace tamsek::activex {
namespace {

// A whole buffer of the library's size, as a C++ host passes it.
Bytes whole(unsigned char* data, std::size_t size) { return Bytes{data, data ? size : 0}; }

// One byte-pointer argument of an IDispatch call.
class ByteArgument {
 public:
  // False when the argument is of a kind no byte buffer can come from.
  bool take(VARIANTARG& arg) {
    VARIANTARG* v = &arg;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) {
      variant_ = v->pvarVal;
      v = v->pvarVal;
    }
    switch (v->vt) {
      case VT_ERROR:  // left out
      case VT_EMPTY:
        return true;
      case VT_BYREF | VT_UI1:
        bytes_ = Bytes{v->pbVal, v->pbVal ? 1u : 0u};
        return true;
      case VT_BYREF | VT_ARRAY | VT_UI1:
        return access(v->pparray ? *v->pparray : nullptr, true);
      case VT_ARRAY | VT_UI1:
        // By value: the caller keeps its array; the library works on a copy.
        return access(v->parray, variant_ != nullptr);
      default:
        if (!variant_) return false;
        // A script variable holding a number: one byte in, one byte back.
        VARIANT b;
        VariantInit(&b);
        if (FAILED(VariantChangeType(&b, v, 0, VT_UI1))) return false;
        scalar_ = b.bVal;
        bytes_ = Bytes{&scalar_, 1};
        scalarVariant_ = true;
        return true;
    }
  }
  Bytes bytes() const { return bytes_; }
  // Hands the result back: a script variable gets its byte as a number.
  void finish() {
    // An array taken by value returns nothing (the library worked on copy_).
    if (array_) {
      SafeArrayUnaccessData(array_);
      array_ = nullptr;
    }
    if (scalarVariant_) {
      VariantClear(variant_);
      variant_->vt = VT_UI1;
      variant_->bVal = scalar_;
    }
  }
  ~ByteArgument() {
    if (array_) SafeArrayUnaccessData(array_);
  }

 private:
  bool access(SAFEARRAY* array, bool inPlace) {
    if (!array || SafeArrayGetDim(array) != 1) return false;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    array_ = array;
    const std::size_t n = static_cast<std::size_t>(upper - lower + 1);
    if (inPlace) {
      bytes_ = Bytes{static_cast<std::uint8_t*>(data), n};
    } else {
      copy_.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
      bytes_ = Bytes{copy_.data(), copy_.size()};
    }
    return true;
  }

  Bytes bytes_;
  VARIANT* variant_ = nullptr;
  SAFEARRAY* array_ = nullptr;
  std::vector<std::uint8_t> copy_;
  std::uint8_t scalar_ = 0;
  bool scalarVariant_ = false;
};

struct CardDispatch {
  DISPID id;
  CardMember member;
  int bytesArgs;    // mode, RDM_halt / blkIndex, blkNum: how many byte values
  int pointerArgs;  // byte-pointer parameters after them
};

constexpr CardDispatch kCardMembers[] = {
    {221, CardMember::kGetSnr, 2, 2},        {222, CardMember::kGetSerNum, 0, 1},
    {223, CardMember::kSetSerNum, 0, 2},     {224, CardMember::kGetVersionNum, 0, 1},
    {225, CardMember::kPcdRead, 3, 2},       {226, CardMember::kPcdWrite, 3, 2},
};

}  // namespace

CardReader& TVXFPEngX::cardReader() {
  if (!cardReader_) cardReader_ = std::make_unique<CardReader>(std::filesystem::path(modulePath()).parent_path());
  return *cardReader_;
}

bool TVXFPEngX::invokeCardMember(DISPID id, DISPPARAMS* params, VARIANT* result, UINT* argError, HRESULT& hr) {
  const CardDispatch* d = nullptr;
  for (const CardDispatch& c : kCardMembers)
    if (c.id == id) d = &c;
  if (!d) return false;
  const UINT expected = static_cast<UINT>(2 + d->bytesArgs + d->pointerArgs);
  if (!params || params->cNamedArgs != 0) {
    hr = DISP_E_NONAMEDARGS;
    return true;
  }
  if (params->cArgs != expected) {
    hr = DISP_E_BADPARAMCOUNT;
    return true;
  }
  // Arguments come last first.
  auto arg = [&](UINT position) -> VARIANTARG& { return params->rgvarg[expected - 1 - position]; };
  LONG scalars[2] = {};
  std::uint8_t byteValues[3] = {};
  for (UINT i = 0; i < 2 + static_cast<UINT>(d->bytesArgs); ++i) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &arg(i), 0, i < 2 ? VT_I4 : VT_UI1))) {
      if (argError) *argError = expected - 1 - i;
      hr = DISP_E_TYPEMISMATCH;
      return true;
    }
    if (i < 2)
      scalars[i] = v.lVal;
    else
      byteValues[i - 2] = v.bVal;
  }
  ByteArgument pointers[2];
  for (int k = 0; k < d->pointerArgs; ++k) {
    const UINT position = static_cast<UINT>(2 + d->bytesArgs + k);
    if (!pointers[k].take(arg(position))) {
      if (argError) *argError = expected - 1 - position;
      hr = DISP_E_TYPEMISMATCH;
      return true;
    }
  }
  const bool ok = cardReader().call(d->member, scalars[0], scalars[1], byteValues[0], byteValues[1], byteValues[2],
                                    pointers[0].bytes(), pointers[1].bytes());
  for (ByteArgument& p : pointers) p.finish();
  if (result) {
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = toVariantBool(ok);
  }
  hr = S_OK;
  return true;
}

// --- through the virtual table ---------------------------------------------------------

STDMETHODIMP TVXFPEngX::MF_GET_SNR(LONG commHandle, LONG DeviceAddress, unsigned char mode, unsigned char RDM_halt,
                                   unsigned char* snr, unsigned char* Value, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  const auto sizes = cardBufferSizes(CardMember::kGetSnr);
  *Result = toVariantBool(cardReader().call(CardMember::kGetSnr, commHandle, DeviceAddress, mode, RDM_halt, 0,
                                            whole(snr, sizes.first), whole(Value, sizes.second)));
  return S_OK;
}

STDMETHODIMP TVXFPEngX::MF_GetSerNum(LONG commHandle, LONG DeviceAddress, unsigned char* buffer,
                                     VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  const auto sizes = cardBufferSizes(CardMember::kGetSerNum);
  *Result = toVariantBool(cardReader().call(CardMember::kGetSerNum, commHandle, DeviceAddress, 0, 0, 0,
                                            whole(buffer, sizes.first), {}));
  return S_OK;
}

STDMETHODIMP TVXFPEngX::MF_SetSerNum(LONG commHandle, LONG DeviceAddress, unsigned char* newValue,
                                     unsigned char* buffer, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  const auto sizes = cardBufferSizes(CardMember::kSetSerNum);
  *Result = toVariantBool(cardReader().call(CardMember::kSetSerNum, commHandle, DeviceAddress, 0, 0, 0,
                                            whole(newValue, sizes.first), whole(buffer, sizes.second)));
  return S_OK;
}

STDMETHODIMP TVXFPEngX::MF_GetVersionNum(LONG commHandle, LONG DeviceAddress, unsigned char* VersionNum,
                                         VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  const auto sizes = cardBufferSizes(CardMember::kGetVersionNum);
  *Result = toVariantBool(cardReader().call(CardMember::kGetVersionNum, commHandle, DeviceAddress, 0, 0, 0,
                                            whole(VersionNum, sizes.first), {}));
  return S_OK;
}

STDMETHODIMP TVXFPEngX::MF_PCDRead(LONG commHandle, LONG DeviceAddress, unsigned char mode, unsigned char blkIndex,
                                   unsigned char blkNum, unsigned char* key, unsigned char* buffer,
                                   VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  const auto sizes = cardBufferSizes(CardMember::kPcdRead);
  *Result = toVariantBool(cardReader().call(CardMember::kPcdRead, commHandle, DeviceAddress, mode, blkIndex, blkNum,
                                            whole(key, sizes.first), whole(buffer, sizes.second)));
  return S_OK;
}

STDMETHODIMP TVXFPEngX::MF_PCDWrite(LONG commHandle, LONG DeviceAddress, unsigned char mode, unsigned char blkIndex,
                                    unsigned char blkNum, unsigned char* key, unsigned char* buffer,
                                    VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  const auto sizes = cardBufferSizes(CardMember::kPcdWrite);
  *Result = toVariantBool(cardReader().call(CardMember::kPcdWrite, commHandle, DeviceAddress, mode, blkIndex,
                                            blkNum, whole(key, sizes.first), whole(buffer, sizes.second)));
  return S_OK;
}

STDMETHODIMP TVXFPEngX::ControlSensor(LONG ACode, LONG AValue, LONG* Result) {
  if (!Result) return E_POINTER;
  *Result = cardReader().controlSensor(engine_->manager(), ACode, AValue);
  return S_OK;
}

}  // namespace tamsek::activex
