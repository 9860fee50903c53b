/*
 * Serves one event sink for the control's event interface, with reference counting passed to the
 * owning control. Advise keeps one IDispatch reference in sink_, and Unadvise or the destructor
 * releases it through disconnect. fire copies the arguments, reverses them into DISPPARAMS order
 * and invokes the sink by DISPID.
 */
#include "activex/connection_point.h"

#include <olectl.h>

#include <vector>

#include "tamsek_idl.h"

namespace tamsek::activex {

EventConnectionPoint::EventConnectionPoint(IUnknown* owner, IConnectionPointContainer* container)
    : owner_(owner), container_(container) {}

EventConnectionPoint::~EventConnectionPoint() { disconnect(); }

STDMETHODIMP EventConnectionPoint::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) EventConnectionPoint::AddRef() { return owner_->AddRef(); }
STDMETHODIMP_(ULONG) EventConnectionPoint::Release() { return owner_->Release(); }

STDMETHODIMP EventConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = DIID_IVXFPEngXEvents;
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  container_->AddRef();
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // While a sink is connected, every further Advise fails until Unadvise.
  if (sink_) return CONNECT_E_ADVISELIMIT;
  // Script hosts hand over a plain IDispatch that answers for the event
  // interface only through IDispatch; take the event interface when offered.
  IDispatch* d = nullptr;
  // The event interface is tried first, and IDispatch only when the sink does not answer for it.
  // The reference added by QueryInterface is the one sink_ keeps.
  if (FAILED(sink->QueryInterface(DIID_IVXFPEngXEvents, reinterpret_cast<void**>(&d))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
    return CONNECT_E_CANNOTCONNECT;
  sink_ = d;
  *cookie = kCookie;
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::Unadvise(DWORD cookie) {
  // The cookie is always 1, so any other value is refused, as is a call with no sink connected.
  if (cookie != kCookie || !sink_) return CONNECT_E_NOCONNECTION;
  disconnect();
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

void EventConnectionPoint::fire(DISPID dispid, VARIANTARG* args, UINT count) {
  IDispatch* sink = sink_;
  if (!sink) return;
  sink->AddRef();  // the sink may unadvise itself while handling the event
  // DISPPARAMS lists arguments last first.
  std::vector<VARIANTARG> reversed(args, args + count);
  // Example: count 3 swaps elements 0 and 2 and leaves 1 in place. The copies are bitwise, so the
  // caller's arguments still own their contents.
  for (UINT i = 0; i < count / 2; ++i) std::swap(reversed[i], reversed[count - 1 - i]);
  DISPPARAMS params{reversed.data(), nullptr, count, 0};
  // The result, the exception information and the returned HRESULT are all discarded.
  sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
               nullptr);
  sink->Release();
}

void EventConnectionPoint::disconnect() {
  IDispatch* sink = sink_;
  // sink_ is cleared before Release, so anything the release sets off finds no sink.
  sink_ = nullptr;
  if (sink) sink->Release();
}

}  // namespace tamsek::activex
