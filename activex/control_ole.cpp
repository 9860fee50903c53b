// TVXFPEngX: object identity, IDispatch, events and the hosting interfaces a
// form container needs. The members of IVXFPEngX are in control_members.cpp.
#include "activex/control.h"

#include <new>

#include "activex/card_reader.h"
#include "activex/com_convert.h"
#include "activex/com_module.h"
#include "activex/persisted_properties.h"
#include "activex/registration.h"
#include "activex/script_arguments.h"
#include "engine/engine.h"

namespace tamsek::activex {
namespace {

// Serves as both the registered window class name and the name of the bitmap resource that
// controlWindowProc and Draw load.
constexpr const wchar_t* kWindowClass = L"TVXFPEng";

// DISPIDs of IVXFPEngXEvents.
constexpr DISPID kEventFingerTouching = 1;
// These numbers must equal the DISPIDs declared for IVXFPEngXEvents in the type library, since
// events_.fire calls sinks by number.
constexpr DISPID kEventCaptureToFile = 2;
constexpr DISPID kEventFingerLeaving = 3;
constexpr DISPID kEventFeatureInfo = 5;
constexpr DISPID kEventImageReceived = 8;
constexpr DISPID kEventEnroll = 9;
constexpr DISPID kEventCapture = 10;
constexpr DISPID kEventEnrollToFile = 11;

// The in-place window shows the class picture (bitmap resource "TVXFPEng")
// stretched over its client area; the control is invisible at run time, so
// only design environments ever show it.
LRESULT CALLBACK controlWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    // The bitmap is loaded on every paint and deleted afterwards, so no GDI handle is kept between
    // paints; a missing resource leaves the area unpainted.
    if (HBITMAP picture = LoadBitmapW(moduleHandle(), kWindowClass)) {
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(memory, picture);
      BITMAP info;
      GetObjectW(picture, sizeof info, &info);
      // Client coordinates start at 0,0, so right and bottom are the width and height. The whole
      // bitmap, sized from GetObjectW, is scaled to fit them.
      StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, info.bmWidth, info.bmHeight,
                 SRCCOPY);
      // The original bitmap is selected back before the memory DC is deleted, so the picture can
      // then be deleted itself.
      SelectObject(memory, old);
      DeleteDC(memory);
      DeleteObject(picture);
    }
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

bool registerWindowClass() {
  WNDCLASSW wc{};
  // An earlier activation in the same module may already have registered the class; that counts as
  // success.
  if (GetClassInfoW(moduleHandle(), kWindowClass, &wc)) return true;
  wc.lpfnWndProc = controlWindowProc;
  wc.hInstance = moduleHandle();
  wc.lpszClassName = kWindowClass;
  // IDC_ARROW is a system cursor, hence the null instance.
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  return RegisterClassW(&wc) != 0;
}

// A container's ambient UserMode: false only in design environments.
bool ambientUserMode(IOleClientSite* site) {
  // Every doubtful case answers true: no site, no IDispatch, a failed call or a non-boolean reply.
  // The window therefore stays hidden unless the container clearly reports design mode.
  if (!site) return true;
  IDispatch* ambient = nullptr;
  if (FAILED(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient)))) return true;
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const HRESULT hr = ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                     DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  ambient->Release();
  // Only a VT_BOOL reply equal to VARIANT_FALSE yields false; for example, a VT_I4 reply of 0
  // still gives true.
  const bool userMode = FAILED(hr) || v.vt != VT_BOOL || v.boolVal != VARIANT_FALSE;
  VariantClear(&v);
  return userMode;
}

// IEnumConnectionPoints over the control's single connection point.
class SingleConnectionPointEnum final : public IEnumConnectionPoints {
 public:
  // position_ is 0 while the single point is still to be returned and 1 once it has been. The
  // constructor takes its own reference on the point, released in the destructor.
  explicit SingleConnectionPointEnum(IConnectionPoint* point, ULONG position = 0)
      : point_(point), position_(position) {
    point_->AddRef();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumConnectionPoints)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    // The destructor is private, so deletion happens only here, when the last reference goes.
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    // At most one point is ever produced. Asking for 3 at position 0 fills out[0], sets fetched to
    // 1 and returns S_FALSE because 1 is less than 3; asking again yields 0 and S_FALSE.
    if (count > 0 && position_ == 0) {
      // The caller owns the returned reference, hence the AddRef.
      out[0] = point_;
      point_->AddRef();
      position_ = 1;
      n = 1;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Skipping 1 from the start succeeds. Skipping 2, or skipping after the point was passed,
    // returns S_FALSE and leaves the enumerator at its end.
    if (count == 0) return S_OK;
    const bool had = position_ == 0;
    position_ = 1;
    return had && count == 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) SingleConnectionPointEnum(point_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~SingleConnectionPointEnum() { point_->Release(); }
  // Starts at 1: the creator holds the first reference, which is handed straight to the caller of
  // EnumConnectionPoints or Clone.
  LONG refs_ = 1;
  IConnectionPoint* point_;
  ULONG position_;
};

}  // namespace

// events_ receives the control both as its IVXFPEngX and as itself; objectCreated is paired with
// objectDestroyed at the end of the destructor.
TVXFPEngX::TVXFPEngX() : events_(static_cast<IVXFPEngX*>(this), this) { objectCreated(); }

TVXFPEngX::~TVXFPEngX() {
  // Sinks are dropped before the engine, the window and the held interfaces are released.
  events_.disconnect();
  // The engine goes first: it stops capture, so no event can arrive while the
  // rest of the control is taken down.
  engine_.reset();
  cardReader_.reset();
  // window_ is non-null only between a successful DoVerb and InPlaceDeactivate, so a control that
  // is still active destroys its window here.
  if (window_) DestroyWindow(window_);
  // Each interface stored by the control was AddRef'ed or created when stored and is released once
  // here.
  if (viewSink_) viewSink_->Release();
  if (adviseHolder_) adviseHolder_->Release();
  if (site_) site_->Release();
  if (classInfo_) classInfo_->Release();
  if (typeInfo_) typeInfo_->Release();
  objectDestroyed();
}

// new with std::nothrow returns null instead of throwing, so both out-of-memory and a failed
// initialise come back as null.
TVXFPEngX* TVXFPEngX::create() {
  TVXFPEngX* control = new (std::nothrow) TVXFPEngX;
  if (!control) return nullptr;
  if (!control->initialise()) {
    // On failure the new object is released rather than returned, so the destructor runs the same
    // teardown as for any final Release.
    control->Release();
    return nullptr;
  }
  return control;
}

bool TVXFPEngX::initialise() {
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the type library from the module file without registering it. Both type
  // infos are needed: typeInfo_ for IDispatch and classInfo_ for IProvideClassInfo.
  if (FAILED(LoadTypeLibEx(modulePath().c_str(), REGKIND_NONE, &lib))) return false;
  const bool ok = SUCCEEDED(lib->GetTypeInfoOfGuid(IID_IVXFPEngX, &typeInfo_)) &&
                  SUCCEEDED(lib->GetTypeInfoOfGuid(CLSID_VXFPEngX, &classInfo_));
  lib->Release();
  if (!ok) return false;
  // The engine is created only after the type information is in place, and its events are
  // connected right after, before any caller can start it.
  engine_.reset(new (std::nothrow) engine::TVXFPEng);
  if (!engine_) return false;
  connectEngineEvents();
  return true;
}

// Every engine event is assigned, so the engine's file writes depend only on
// the file names; an event reaches the host only when a sink is connected.
// The engine raises them on the thread of its window, the control's thread.
void TVXFPEngX::connectEngineEvents() {
  engine::TVXFPEng& e = *engine_;
  e.OnFeatureInfo = [this](engine::TVXFPEng&, std::int32_t quality) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = quality;
    // A plain VT_I4 argument owns no memory, so no VariantClear is needed.
    events_.fire(kEventFeatureInfo, &a, 1);
  };
  e.OnImageReceived = [this](engine::TVXFPEng&, std::int16_t& imageValid) {
    // The engine's int16 flag is passed by reference as a VARIANT_BOOL, so a sink may overwrite
    // it, and the possibly changed value is copied back. A sink setting VARIANT_FALSE leaves
    // imageValid at 0; VARIANT_TRUE leaves it at -1.
    VARIANT_BOOL valid = imageValid ? VARIANT_TRUE : VARIANT_FALSE;
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BYREF | VT_BOOL;
    a.pboolVal = &valid;
    events_.fire(kEventImageReceived, &a, 1);
    imageValid = valid;
  };
  // action builds one handler per DISPID, shared by OnEnroll and OnCapture; each event carries the
  // success flag and the template.
  auto action = [this](DISPID id) {
    return [this, id](engine::TVXFPEng&, bool ok, const engine::Variant& templ) {
      VARIANT a[2];
      VariantInit(&a[0]);
      a[0].vt = VT_BOOL;
      a[0].boolVal = toVariantBool(ok);
      // A template that cannot be converted is sent as an empty variant, and the event is still
      // raised.
      if (FAILED(toComVariant(templ, &a[1]))) VariantInit(&a[1]);
      events_.fire(id, a, 2);
      // Only a[1] can own memory, so only it is cleared once the sinks have returned.
      VariantClear(&a[1]);
    };
  };
  e.OnEnroll = action(kEventEnroll);
  e.OnCapture = action(kEventCapture);
  // fileAction does the same for the to-file events, which carry only the success flag.
  auto fileAction = [this](DISPID id) {
    return [this, id](engine::TVXFPEng&, bool ok) {
      VARIANT a;
      VariantInit(&a);
      a.vt = VT_BOOL;
      a.boolVal = toVariantBool(ok);
      events_.fire(id, &a, 1);
    };
  };
  e.OnEnrollToFile = fileAction(kEventEnrollToFile);
  e.OnCaptureToFile = fileAction(kEventCaptureToFile);
  // Touch and leave notifications carry no arguments.
  e.OnFingerTouching = [this](engine::TVXFPEng&) { events_.fire(kEventFingerTouching, nullptr, 0); };
  e.OnFingerLeaving = [this](engine::TVXFPEng&) { events_.fire(kEventFingerLeaving, nullptr, 0); };
}

// --- IUnknown ---------------------------------------------------------------

STDMETHODIMP TVXFPEngX::QueryInterface(REFIID riid, void** out) {
  // *out is nulled first, so an unsupported IID leaves it null when E_NOINTERFACE is returned.
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown, IDispatch and IVXFPEngX all map to the same pointer, which keeps the object's
  // IUnknown identity the same across queries.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IVXFPEngX))
    *out = static_cast<IVXFPEngX*>(this);
  else if (IsEqualIID(riid, IID_IConnectionPointContainer))
    *out = static_cast<IConnectionPointContainer*>(this);
  else if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2))
    *out = static_cast<IProvideClassInfo2*>(this);
  else if (IsEqualIID(riid, IID_IOleObject))
    *out = static_cast<IOleObject*>(this);
  else if (IsEqualIID(riid, IID_IOleControl))
    *out = static_cast<IOleControl*>(this);
  else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject))
    *out = static_cast<IOleInPlaceObject*>(this);
  else if (IsEqualIID(riid, IID_IOleInPlaceActiveObject))
    *out = static_cast<IOleInPlaceActiveObject*>(this);
  else if (IsEqualIID(riid, IID_IViewObject) || IsEqualIID(riid, IID_IViewObject2))
    *out = static_cast<IViewObject2*>(this);
  else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStreamInit))
    *out = static_cast<IPersistStreamInit*>(this);
  else if (IsEqualIID(riid, IID_IPersistPropertyBag))
    *out = static_cast<IPersistPropertyBag*>(this);
  if (!*out) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) TVXFPEngX::AddRef() { return InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) TVXFPEngX::Release() {
  const LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return n;
}

// --- IDispatch ----------------------------------------------------------------

STDMETHODIMP TVXFPEngX::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::GetTypeInfo(UINT index, LCID, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // There is a single type info at index 0; the caller receives its own reference to it.
  if (index != 0) return DISP_E_BADINDEX;
  typeInfo_->AddRef();
  *out = typeInfo_;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                      DISPID* ids) {
  // IDispatch requires riid to be IID_NULL; names are resolved against the IVXFPEngX type info.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return DispGetIDsOfNames(typeInfo_, names, count, ids);
}

// The type information dispatches to the virtual table, converting arguments
// (by-reference variants, coercion of script values) on the way.
STDMETHODIMP TVXFPEngX::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, UINT* argError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // Clears error info left by an earlier call, so a caller that checks for it after this call does
  // not see stale details.
  SetErrorInfo(0, nullptr);
  HRESULT hr = S_OK;
  // Method calls are first offered to the card-reader and image-buffer handlers. If one claims the
  // DISPID, it has already set hr, and the type information is skipped.
  if ((flags & DISPATCH_METHOD) && (invokeCardMember(id, params, result, argError, hr) ||
                                    invokeImageBuffer(id, params, result, argError, hr)))
    return hr;
  // ScriptArguments rebuilds params for the declared parameter types. A null result means the
  // arguments could not be adapted, and its error and failing argument index are reported.
  ScriptArguments args(typeInfo_, id, flags, params);
  DISPPARAMS* adapted = args.params();
  if (!adapted) {
    if (argError) *argError = args.argError();
    return args.error();
  }
  hr = typeInfo_->Invoke(static_cast<IVXFPEngX*>(this), id, flags, adapted, result, excep, argError);
  // Converted by-reference arguments are copied back to the caller only when the call succeeded.
  if (SUCCEEDED(hr)) args.writeBack();
  return hr;
}

// --- IConnectionPointContainer ------------------------------------------------

STDMETHODIMP TVXFPEngX::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) SingleConnectionPointEnum(&events_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP TVXFPEngX::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IVXFPEngXEvents is the only outgoing interface; any other IID gets CONNECT_E_NOCONNECTION.
  if (!IsEqualIID(riid, DIID_IVXFPEngXEvents)) return CONNECT_E_NOCONNECTION;
  *out = &events_;
  events_.AddRef();
  return S_OK;
}

// --- IProvideClassInfo2 -------------------------------------------------------

STDMETHODIMP TVXFPEngX::GetClassInfo(ITypeInfo** out) {
  if (!out) return E_POINTER;
  classInfo_->AddRef();
  *out = classInfo_;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::GetGUID(DWORD kind, GUID* out) {
  if (!out) return E_POINTER;
  // Only the default source dispinterface is answered; other kinds get GUID_NULL and E_INVALIDARG.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *out = GUID_NULL;
    return E_INVALIDARG;
  }
  *out = DIID_IVXFPEngXEvents;
  return S_OK;
}

// --- IOleObject -----------------------------------------------------------------

STDMETHODIMP TVXFPEngX::SetClientSite(IOleClientSite* site) {
  // The new site is AddRef'ed before the old one is released, so passing the same site again never
  // drops its count to zero in between. A null site only releases the current one.
  if (site) site->AddRef();
  if (site_) site_->Release();
  site_ = site;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::GetClientSite(IOleClientSite** out) {
  if (!out) return E_POINTER;
  *out = site_;
  if (site_) site_->AddRef();
  return S_OK;
}

STDMETHODIMP TVXFPEngX::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP TVXFPEngX::Close(DWORD) {
  // Leaving the in-place state destroys the window and tells the site first; advise sinks then
  // hear that the object closed.
  InPlaceDeactivate();
  if (adviseHolder_) adviseHolder_->SendOnClose();
  return S_OK;
}

STDMETHODIMP TVXFPEngX::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
STDMETHODIMP TVXFPEngX::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP TVXFPEngX::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
STDMETHODIMP TVXFPEngX::GetClipboardData(DWORD, IDataObject** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// Every activating verb in-place activates the control: it asks the site,
// creates its (small) window in the container's window and reports itself
// active. The window stays hidden while the container runs in user mode.
STDMETHODIMP TVXFPEngX::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                               LPCRECT rect) {
  // Verbs that show or activate fall through to activation, and OLEIVERB_HIDE only hides an
  // existing window. Other negative verbs give E_NOTIMPL, and unknown positive ones give
  // OLEOBJ_S_INVALIDVERB.
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      break;
    case OLEIVERB_HIDE:
      if (window_) ShowWindow(window_, SW_HIDE);
      return S_OK;
    default:
      return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
  }
  // An existing window means the control is already active, so the call succeeds without changes.
  if (window_) return S_OK;
  // A site passed to DoVerb takes precedence over the one from SetClientSite, but it is not
  // stored.
  IOleClientSite* useSite = site ? site : site_;
  IOleInPlaceSite* inPlace = nullptr;
  if (!useSite ||
      FAILED(useSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))))
    return E_UNEXPECTED;
  HRESULT hr = inPlace->CanInPlaceActivate();
  // Any answer other than S_OK, including S_FALSE, refuses activation.
  if (hr != S_OK) {
    inPlace->Release();
    return E_FAIL;
  }
  inPlace->OnInPlaceActivate();
  HWND container = parent;
  // Without a parent from the caller, the site's own window becomes the parent.
  if (!container) inPlace->GetWindow(&container);
  // The fallback is 24 by 24 pixels at the container's origin. When the caller gave no rectangle
  // and GetWindowContext succeeds, its position replaces the fallback.
  RECT position = rect ? *rect : RECT{0, 0, 24, 24};
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = nullptr;
  RECT pos{}, clip{};
  OLEINPLACEFRAMEINFO frameInfo{};
  frameInfo.cb = sizeof frameInfo;
  if (SUCCEEDED(inPlace->GetWindowContext(&frame, &document, &pos, &clip, &frameInfo))) {
    if (!rect) position = pos;
    // The frame and document windows are not kept; they are only released.
    if (frame) frame->Release();
    if (document) document->Release();
  }
  if (registerWindowClass()) {
    // WS_VISIBLE is added only when the container reports design mode, so in user mode the window
    // exists but is not shown.
    const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (ambientUserMode(useSite) ? 0 : WS_VISIBLE);
    window_ = CreateWindowExW(0, kWindowClass, L"", style, position.left, position.top,
                              position.right - position.left, position.bottom - position.top,
                              container, nullptr, moduleHandle(), nullptr);
  }
  inPlace->Release();
  // Success depends only on window creation; a failed class registration also ends as E_FAIL.
  return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP TVXFPEngX::EnumVerbs(IEnumOLEVERB** out) {
  // The verbs and the user type come from the registry entries under CLSID_VXFPEngX.
  return OleRegEnumVerbs(CLSID_VXFPEngX, out);
}
STDMETHODIMP TVXFPEngX::Update() { return S_OK; }
STDMETHODIMP TVXFPEngX::IsUpToDate() { return S_OK; }
STDMETHODIMP TVXFPEngX::GetUserClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_VXFPEngX;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::GetUserType(DWORD form, LPOLESTR* out) {
  return OleRegGetUserType(CLSID_VXFPEngX, form, out);
}

STDMETHODIMP TVXFPEngX::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  // The extent is only stored and returned; it does not resize window_.
  extent_ = *size;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::GetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  *size = extent_;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::Advise(IAdviseSink* sink, DWORD* cookie) {
  // The OLE advise holder is created on first use; failing to create it is reported as
  // E_OUTOFMEMORY.
  if (!adviseHolder_ && FAILED(CreateOleAdviseHolder(&adviseHolder_))) return E_OUTOFMEMORY;
  return adviseHolder_->Advise(sink, cookie);
}
STDMETHODIMP TVXFPEngX::Unadvise(DWORD cookie) {
  return adviseHolder_ ? adviseHolder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
}
STDMETHODIMP TVXFPEngX::EnumAdvise(IEnumSTATDATA** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // With no holder yet, there is nothing to enumerate: *out stays null and the call still
  // succeeds.
  return adviseHolder_ ? adviseHolder_->EnumAdvise(out) : S_OK;
}

STDMETHODIMP TVXFPEngX::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

STDMETHODIMP TVXFPEngX::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// --- IOleControl ------------------------------------------------------------------

STDMETHODIMP TVXFPEngX::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  // The control reports no accelerators and no flags, so no mnemonics are routed to it.
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::OnMnemonic(MSG*) { return S_OK; }
STDMETHODIMP TVXFPEngX::OnAmbientPropertyChange(DISPID) { return S_OK; }
// Events are not held back: containers freeze them while loading a form, when
// the engine has not been started and raises nothing.
STDMETHODIMP TVXFPEngX::FreezeEvents(BOOL) { return S_OK; }

// --- in-place activation --------------------------------------------------------

STDMETHODIMP TVXFPEngX::GetWindow(HWND* out) {
  if (!out) return E_POINTER;
  *out = window_;
  // window_ is null before activation and after InPlaceDeactivate; E_FAIL then tells the caller
  // there is no window.
  return window_ ? S_OK : E_FAIL;
}
STDMETHODIMP TVXFPEngX::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP TVXFPEngX::InPlaceDeactivate() {
  // Deactivating an inactive control does nothing. Otherwise the window goes first, and the site
  // is told afterwards through OnInPlaceDeactivate.
  if (!window_) return S_OK;
  DestroyWindow(window_);
  window_ = nullptr;
  IOleInPlaceSite* inPlace = nullptr;
  if (site_ &&
      SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->OnInPlaceDeactivate();
    inPlace->Release();
  }
  return S_OK;
}
STDMETHODIMP TVXFPEngX::UIDeactivate() { return S_OK; }
STDMETHODIMP TVXFPEngX::SetObjectRects(LPCRECT position, LPCRECT) {
  if (!position) return E_POINTER;
  // The new rectangle is applied only to an existing window and is not remembered for a later
  // activation.
  if (window_)
    MoveWindow(window_, position->left, position->top, position->right - position->left,
               position->bottom - position->top, TRUE);
  return S_OK;
}
STDMETHODIMP TVXFPEngX::ReactivateAndUndo() { return INPLACE_E_NOTUNDOABLE; }
STDMETHODIMP TVXFPEngX::TranslateAccelerator(LPMSG) { return S_FALSE; }
STDMETHODIMP TVXFPEngX::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP TVXFPEngX::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP TVXFPEngX::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
STDMETHODIMP TVXFPEngX::EnableModeless(BOOL) { return S_OK; }

// --- IViewObject2 -------------------------------------------------------------------

// Draws the class picture into the container's rectangle (design view).
STDMETHODIMP TVXFPEngX::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc,
                             LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                             ULONG_PTR) {
  // Only the content aspect is drawn; a missing bitmap is treated as success with nothing drawn.
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!dc || !bounds) return E_INVALIDARG;
  HBITMAP picture = LoadBitmapW(moduleHandle(), kWindowClass);
  if (!picture) return S_OK;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, picture);
  BITMAP info;
  GetObjectW(picture, sizeof info, &info);
  // The bounds are given by the container, so the picture is scaled to that rectangle rather than
  // to window_.
  StretchBlt(dc, bounds->left, bounds->top, bounds->right - bounds->left,
             bounds->bottom - bounds->top, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(picture);
  return S_OK;
}
STDMETHODIMP TVXFPEngX::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** out) {
  if (out) *out = nullptr;
  return S_FALSE;
}
STDMETHODIMP TVXFPEngX::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP TVXFPEngX::Unfreeze(DWORD) { return E_NOTIMPL; }
STDMETHODIMP TVXFPEngX::SetAdvise(DWORD, DWORD, IAdviseSink* sink) {
  // Same AddRef-before-Release order as SetClientSite; a null sink removes the current one.
  if (sink) sink->AddRef();
  if (viewSink_) viewSink_->Release();
  viewSink_ = sink;
  return S_OK;
}
STDMETHODIMP TVXFPEngX::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  // The aspect and flags reported are fixed, whatever SetAdvise was given; the sink is returned
  // with a reference added.
  if (aspects) *aspects = DVASPECT_CONTENT;
  if (flags) *flags = 0;
  if (sink) {
    *sink = viewSink_;
    if (viewSink_) viewSink_->AddRef();
  }
  return S_OK;
}
STDMETHODIMP TVXFPEngX::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  // Ignores the index and target device and reports the same stored extent_ as the IOleObject
  // GetExtent.
  return GetExtent(aspect, size);
}

// --- persistence ----------------------------------------------------------------------

STDMETHODIMP TVXFPEngX::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_VXFPEngX;
  return S_OK;
}
// dirty_ is set by the put_ members that forward a value to the engine. It is cleared by a
// successful Load, or by a successful Save that asks for it.
STDMETHODIMP TVXFPEngX::IsDirty() { return dirty_ ? S_OK : S_FALSE; }
STDMETHODIMP TVXFPEngX::InitNew() { return S_OK; }

STDMETHODIMP TVXFPEngX::Load(LPSTREAM stream) {
  // Both Load forms clear dirty_ only when loadProperties succeeds; a failed load leaves the flag
  // as it was.
  const HRESULT hr = loadProperties(static_cast<IVXFPEngX*>(this), stream);
  if (SUCCEEDED(hr)) dirty_ = false;
  return hr;
}
STDMETHODIMP TVXFPEngX::Save(LPSTREAM stream, BOOL clearDirty) {
  // A failed save keeps dirty_ as it was, and a successful one clears it only when clearDirty is
  // TRUE.
  const HRESULT hr = saveProperties(static_cast<IVXFPEngX*>(this), stream);
  if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
  return hr;
}
STDMETHODIMP TVXFPEngX::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  // propertiesSizeMax is given the control's IVXFPEngX interface, the same one Load and Save pass
  // to the property helpers.
  size->QuadPart = propertiesSizeMax(static_cast<IVXFPEngX*>(this));
  return S_OK;
}
STDMETHODIMP TVXFPEngX::Load(IPropertyBag* bag, IErrorLog* log) {
  const HRESULT hr = loadProperties(static_cast<IVXFPEngX*>(this), bag, log);
  if (SUCCEEDED(hr)) dirty_ = false;
  return hr;
}
STDMETHODIMP TVXFPEngX::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  const HRESULT hr = saveProperties(static_cast<IVXFPEngX*>(this), bag);
  if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
  return hr;
}

}  // namespace tamsek::activex
