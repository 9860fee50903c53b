// The control's single connection point for IVXFPEngXEvents.
//
// One sink at a time: a second Advise while a sink is connected fails with
// CONNECT_E_ADVISELIMIT. The sink is called through IDispatch::Invoke with the
// event's DISPID (DISPATCH_METHOD), on the thread that raises the event, which
// is the control's own (apartment) thread.
//
// Ownership: the connection point lives inside the control and forwards its
// reference counting to it (a host holding the connection point keeps the
// control alive); it holds one reference on the connected sink until Unadvise
// or the control's destruction.
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <ocidl.h>

namespace tamsek::activex {

class EventConnectionPoint final : public IConnectionPoint {
 public:
  EventConnectionPoint(IUnknown* owner, IConnectionPointContainer* container);
  ~EventConnectionPoint();
  EventConnectionPoint(const EventConnectionPoint&) = delete;
  EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

  // IUnknown (reference counts go to the owning control).
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) override;

  // Calls the connected sink's method `dispid` with `args` in the order of the
  // event's parameter list (reversed into DISPPARAMS here). No sink: nothing.
  void fire(DISPID dispid, VARIANTARG* args, UINT count);
  bool connected() const { return sink_ != nullptr; }
  // Drops the sink (control destruction).
  void disconnect();

 private:
  static constexpr DWORD kCookie = 1;
  IUnknown* owner_;
  IConnectionPointContainer* container_;
  IDispatch* sink_ = nullptr;
};

}  // namespace tamsek::activex
