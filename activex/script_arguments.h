// Script hosts (VBScript, JScript) can pass an argument by reference only as
// a variant (VT_BYREF | VT_VARIANT), and pass literals and expressions by
// value; a typed pointer parameter (long*, BSTR*, VARIANT_BOOL*) would refuse
// both with a type mismatch. ScriptArguments gives such parameters what they
// expect: each argument is coerced into a temporary of the parameter's type,
// passed by reference, and after the call a by-reference variant receives
// the result (a by-value argument's result is dropped, as the script asked).
//
// Positional arguments of methods only; anything else passes through as is.
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <oaidl.h>

#include <vector>

namespace tamsek::activex {

class ScriptArguments {
 public:
  // `info`: the dispatch type information of the interface; `params`: the
  // caller's arguments (not modified).
  ScriptArguments(ITypeInfo* info, DISPID id, WORD flags, const DISPPARAMS* params);
  ~ScriptArguments();
  ScriptArguments(const ScriptArguments&) = delete;
  ScriptArguments& operator=(const ScriptArguments&) = delete;

  // The arguments to hand on (the caller's own when nothing needed adapting),
  // or nullptr when an argument could not be coerced: `error` then holds
  // DISP_E_TYPEMISMATCH and `argError` the argument's position.
  DISPPARAMS* params() { return failed_ ? nullptr : &adapted_; }
  HRESULT error() const { return DISP_E_TYPEMISMATCH; }
  UINT argError() const { return argError_; }

  // Copies the results of by-reference arguments back to the caller.
  void writeBack();

 private:
  struct Slot {
    UINT index;        // in rgvarg
    VARIANT* target;   // the caller's by-reference variant, or nullptr
    VARIANT value;     // the temporary of the parameter's type
  };
  DISPPARAMS adapted_{};
  std::vector<VARIANTARG> args_;
  std::vector<Slot> slots_;
  bool failed_ = false;
  UINT argError_ = 0;
};

}  // namespace tamsek::activex
