// Conversions between COM's automation types and the engine's types.
//
// - Strings: BSTR (UTF-16) <-> 8-bit strings in the system code page (CP_ACP),
//   as the engine's file names and template strings are.
// - Booleans: VARIANT_BOOL -1 / 0 out; any non-zero value in is true.
// - Variants: VT_EMPTY <-> unassigned, VT_NULL <-> null, a one-dimensional
//   SAFEARRAY of VT_UI1 (lower bound 0 when we make it, any bound accepted)
//   <-> byte array, a SAFEARRAY of four VT_I4 <-> the identification result.
//   Incoming arrays may also be by reference, wrapped in a VT_VARIANT by
//   reference, or script arrays (VT_ARRAY | VT_VARIANT) whose elements are
//   numbers 0..255. Anything else is refused with DISP_E_TYPEMISMATCH.
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/variant.h"

namespace tamsek::activex {

std::string toEngineString(BSTR text);
// A new BSTR (the caller frees it); nullptr only when out of memory.
BSTR toBstr(const std::string& text);

inline VARIANT_BOOL toVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
inline bool fromVariantBool(VARIANT_BOOL value) { return value != 0; }

// S_OK and `out` filled, or DISP_E_TYPEMISMATCH / E_OUTOFMEMORY.
HRESULT toEngineVariant(const VARIANT& in, engine::Variant& out);
// Fills `out`, which must be cleared (VT_EMPTY) or freshly initialised.
HRESULT toComVariant(const engine::Variant& in, VARIANT* out);

// Bytes of a byte-array variant (by value or by reference) for members that
// take a raw buffer through IDispatch; false when `in` holds no byte array.
bool byteArrayOf(const VARIANT& in, std::vector<std::uint8_t>& bytes);

}  // namespace tamsek::activex
