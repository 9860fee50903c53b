/*
 * Converts between COM automation values and the engine's strings and variants. dereferenced
 * strips by-reference variant wrappers, and arrayOf finds an array of a given element type whether
 * it is passed by value or by reference. lengthOf admits only one-dimensional arrays. copyBytes
 * and copyScriptBytes read the elements between SafeArrayAccessData and SafeArrayUnaccessData.
 * toEngineVariant tries byte arrays first, then four-integer arrays, then script arrays;
 * toComVariant builds zero-based vectors.
 */
#include "activex/com_convert.h"

#include <cstring>

namespace tamsek::activex {
namespace {

const VARIANT& dereferenced(const VARIANT& in) {
  // Recursive, so a by-reference variant nested inside another is unwrapped to any depth; a
  // wrapper with a null pointer is returned as it is and refused later.
  if (in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal) return dereferenced(*in.pvarVal);
  return in;
}

SAFEARRAY* arrayOf(const VARIANT& v, VARTYPE element) {
  // The element type must match exactly, so a VT_ARRAY | VT_I2 variant does not count as a byte
  // array here.
  if (v.vt == (VT_ARRAY | element)) return v.parray;
  if (v.vt == (VT_BYREF | VT_ARRAY | element) && v.pparray) return *v.pparray;
  return nullptr;
}

// Element count of a one-dimensional array; -1 for other shapes.
long lengthOf(SAFEARRAY* array) {
  if (!array || SafeArrayGetDim(array) != 1) return -1;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return -1;
  // Any lower bound is accepted: bounds 1..3 give 3, and an empty array with bounds 0 and -1 gives
  // 0.
  return upper - lower + 1;
}

HRESULT copyBytes(SAFEARRAY* array, std::vector<std::uint8_t>& out) {
  const long n = lengthOf(array);
  if (n < 0) return DISP_E_TYPEMISMATCH;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return DISP_E_TYPEMISMATCH;
  // Copies from the first element, whatever the lower bound.
  out.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
  SafeArrayUnaccessData(array);
  return S_OK;
}

// A script array of numbers, each 0..255.
HRESULT copyScriptBytes(SAFEARRAY* array, std::vector<std::uint8_t>& out) {
  const long n = lengthOf(array);
  if (n < 0) return DISP_E_TYPEMISMATCH;
  VARIANT* items = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) return DISP_E_TYPEMISMATCH;
  out.clear();
  out.reserve(static_cast<size_t>(n));
  HRESULT hr = S_OK;
  for (long i = 0; i < n && SUCCEEDED(hr); ++i) {
    VARIANT b;
    VariantInit(&b);
    // Values outside 0..255, or values that cannot be converted, fail; the loop stops at the first
    // failure and leaves the bytes before it in out.
    hr = VariantChangeType(&b, &items[i], 0, VT_UI1);
    if (SUCCEEDED(hr)) out.push_back(b.bVal);
    else hr = DISP_E_TYPEMISMATCH;
  }
  SafeArrayUnaccessData(array);
  return hr;
}

}  // namespace

std::string toEngineString(BSTR text) {
  const int length = static_cast<int>(SysStringLen(text));
  // A null BSTR also has length 0 and gives an empty string.
  if (length == 0) return {};
  // The first call measures the converted length and the second fills the string; passing the
  // length explicitly keeps embedded nulls and counts no terminator.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

BSTR toBstr(const std::string& text) {
  // An empty text still gets a zero-length BSTR, so nullptr means only a failed allocation.
  if (text.empty()) return SysAllocString(L"");
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (!out) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, length);
  return out;
}

HRESULT toEngineVariant(const VARIANT& in, engine::Variant& out) {
  const VARIANT& v = dereferenced(in);
  switch (v.vt) {
    case VT_EMPTY:
    case VT_ERROR:  // an optional argument a script left out
      out = engine::Variant::unassigned();
      return S_OK;
    case VT_NULL:
      out = engine::Variant::null();
      return S_OK;
    default:
      break;
  }
  std::vector<std::uint8_t> bytes;
  if (SAFEARRAY* a = arrayOf(v, VT_UI1)) {
    const HRESULT hr = copyBytes(a, bytes);
    if (FAILED(hr)) return hr;
    out = engine::Variant::fromBytes(std::move(bytes));
    return S_OK;
  }
  if (SAFEARRAY* a = arrayOf(v, VT_I4)) {
    // Exactly four elements are required; a three-element array is refused.
    if (lengthOf(a) != 4) return DISP_E_TYPEMISMATCH;
    std::int32_t* data = nullptr;
    if (FAILED(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)))) return DISP_E_TYPEMISMATCH;
    engine::Variant::Integers values{data[0], data[1], data[2], data[3]};
    SafeArrayUnaccessData(a);
    out = engine::Variant::fromIntegers(values);
    return S_OK;
  }
  // Script arrays arrive as VT_ARRAY | VT_VARIANT and are converted element by element.
  if (SAFEARRAY* a = arrayOf(v, VT_VARIANT)) {
    const HRESULT hr = copyScriptBytes(a, bytes);
    if (FAILED(hr)) return hr;
    out = engine::Variant::fromBytes(std::move(bytes));
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT toComVariant(const engine::Variant& in, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  switch (in.kind()) {
    case engine::VariantKind::kUnassigned:
      return S_OK;
    case engine::VariantKind::kNull:
      out->vt = VT_NULL;
      return S_OK;
    case engine::VariantKind::kBytes: {
      const auto& bytes = in.bytes();
      // A zero-based vector; for empty bytes it stays zero-length and is never accessed.
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
      if (!a) return E_OUTOFMEMORY;
      if (!bytes.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(a, &data);
        std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(a);
      }
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = a;
      return S_OK;
    }
    case engine::VariantKind::kIntegers: {
      SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 4);
      if (!a) return E_OUTOFMEMORY;
      std::int32_t* data = nullptr;
      SafeArrayAccessData(a, reinterpret_cast<void**>(&data));
      for (int i = 0; i < 4; ++i) data[i] = in.integers()[static_cast<size_t>(i)];
      SafeArrayUnaccessData(a);
      out->vt = VT_ARRAY | VT_I4;
      out->parray = a;
      return S_OK;
    }
  }
  // Only a kind outside the four cases reaches this.
  return E_UNEXPECTED;
}

bool byteArrayOf(const VARIANT& in, std::vector<std::uint8_t>& bytes) {
  // Unlike toEngineVariant, this accepts no script arrays of VARIANT, only arrays of VT_UI1.
  SAFEARRAY* a = arrayOf(dereferenced(in), VT_UI1);
  return a && SUCCEEDED(copyBytes(a, bytes));
}

}  // namespace tamsek::activex
