// What every member of the control shares: errors of the engine turned into
// E_UNEXPECTED (or E_OUTOFMEMORY) with the thread's error information, and the
// writing of [out] and [in, out] parameters. For the member files only.
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <stdexcept>
#include <string>

#include "activex/com_convert.h"
#include "activex/registration.h"
#include "engine/template_files.h"
#include "tamsek_idl.h"

namespace tamsek::activex {

// E_UNEXPECTED with the engine's message as the thread's error information.
inline HRESULT reportError(const std::string& message, HRESULT hr = E_UNEXPECTED) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(IID_IVXFPEngX);
    create->SetSource(const_cast<LPOLESTR>(kProgId));
    if (BSTR text = toBstr(message)) {
      create->SetDescription(text);
      SysFreeString(text);
    }
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return hr;
}

// Runs one engine call; an error the engine raises becomes the member's result.
template <typename Body>
HRESULT guarded(Body&& body) {
  try {
    return body();
  } catch (const engine::EngineError& e) {
    return reportError(e.what());
  } catch (const std::bad_alloc&) {
    return reportError("out of memory", E_OUTOFMEMORY);
  } catch (const std::exception& e) {
    return reportError(e.what());
  }
}

inline HRESULT putString(BSTR* out, const std::string& text) {
  *out = toBstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Replaces an [in, out] BSTR.
inline HRESULT replaceString(BSTR* inOut, const std::string& text) {
  BSTR fresh = toBstr(text);
  if (!fresh) return E_OUTOFMEMORY;
  SysFreeString(*inOut);
  *inOut = fresh;
  return S_OK;
}

// Replaces an [in, out] VARIANT: cleared first, then filled.
inline HRESULT replaceVariant(VARIANT* inOut, const engine::Variant& value) {
  VariantClear(inOut);
  return toComVariant(value, inOut);
}

#define TAMSEK_REQUIRE(p) \
  if (!(p)) return E_POINTER


}  // namespace tamsek::activex
