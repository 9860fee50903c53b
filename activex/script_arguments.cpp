/*
 * Builds a substitute DISPPARAMS for one method call. The constructor looks the method up in the
 * type information. For each typed pointer parameter it coerces the matching argument into a
 * Slot's temporary, and points a copied argument at that temporary by reference. The caller passes
 * params() on and afterwards calls writeBack, which hands results to by-reference variants; the
 * destructor clears whatever writeBack did not take.
 */
#include "activex/script_arguments.h"

namespace tamsek::activex {
namespace {

// The function description of member `id` called as `flags`, or nullptr.
FUNCDESC* findFunction(ITypeInfo* info, DISPID id, WORD flags, UINT& index) {
  // The FUNCDESC returned belongs to the caller, who must release it with ReleaseFuncDesc.
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return nullptr;
  const UINT count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  for (index = 0; index < count; ++index) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(index, &f))) continue;
    if (f->memid == id && (f->invkind & flags)) return f;
    info->ReleaseFuncDesc(f);
  }
  return nullptr;
}

// The pointed-to type of a typed pointer parameter (VT_EMPTY otherwise).
VARTYPE pointee(const TYPEDESC& t) {
  if (t.vt != VT_PTR || !t.lptdesc) return VT_EMPTY;
  switch (t.lptdesc->vt) {
    case VT_I4:
    case VT_BOOL:
    case VT_BSTR:
      return t.lptdesc->vt;
    default:
      return VT_EMPTY;  // VARIANT* and byte pointers are left to their own handling
  }
}

void* valueAddress(VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return &v.lVal;
    case VT_BOOL:
      return &v.boolVal;
    default:
      // The default case serves VT_BSTR, the only other type that pointee lets through.
      return &v.bstrVal;
  }
}

}  // namespace

ScriptArguments::ScriptArguments(ITypeInfo* info, DISPID id, WORD flags, const DISPPARAMS* params) {
  adapted_ = params ? *params : DISPPARAMS{};
  if (!params || params->cNamedArgs != 0 || !(flags & DISPATCH_METHOD)) return;
  UINT index = 0;
  FUNCDESC* f = findFunction(info, id, DISPATCH_METHOD, index);
  if (!f) return;
  const UINT count = params->cArgs;
  for (SHORT i = 0; i < f->cParams && static_cast<UINT>(i) < count; ++i) {
    const VARTYPE type = pointee(f->lprgelemdescParam[i].tdesc);
    if (type == VT_EMPTY) continue;
    // For example, with three arguments, parameter 0 is rgvarg[2] and parameter 2 is rgvarg[0].
    const UINT at = count - 1 - static_cast<UINT>(i);  // arguments come last first
    const VARIANTARG& arg = params->rgvarg[at];
    if (arg.vt == (VT_BYREF | type)) continue;  // already what the parameter takes
    Slot slot{at, arg.vt == (VT_BYREF | VT_VARIANT) ? arg.pvarVal : nullptr, {}};
    VariantInit(&slot.value);
    const VARIANT* source = slot.target ? slot.target : &arg;
    // An empty argument is not coerced; it becomes a zero of the parameter's type, or an empty
    // BSTR.
    HRESULT hr = source->vt == VT_EMPTY ? S_OK : VariantChangeType(&slot.value, const_cast<VARIANT*>(source), 0, type);
    if (source->vt == VT_EMPTY) {
      slot.value.vt = type;
      if (type == VT_BSTR) slot.value.bstrVal = SysAllocString(L"");
    }
    if (FAILED(hr)) {
      failed_ = true;
      argError_ = at;
      break;
    }
    slots_.push_back(slot);
  }
  info->ReleaseFuncDesc(f);
  if (slots_.empty()) return;
  // Pointers into slots_ are taken only after the loop, because push_back may move the Slot
  // values.
  args_.assign(params->rgvarg, params->rgvarg + count);
  for (Slot& s : slots_) {
    VARIANTARG& a = args_[s.index];
    a.vt = VT_BYREF | s.value.vt;
    a.byref = valueAddress(s.value);
  }
  adapted_.rgvarg = args_.data();
}

void ScriptArguments::writeBack() {
  for (Slot& s : slots_) {
    if (!s.target) continue;
    VariantClear(s.target);
    *s.target = s.value;  // the caller's variant takes over the value (and a BSTR)
    // Reinitialised so that the destructor does not clear the value the caller now owns.
    VariantInit(&s.value);
  }
}

ScriptArguments::~ScriptArguments() {
  for (Slot& s : slots_) VariantClear(&s.value);
}

}  // namespace tamsek::activex
