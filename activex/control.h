// TVXFPEngX: the ActiveX control. One instance owns one engine (TVXFPEng) and
// forwards every member of the dual interface IVXFPEngX to it, converting COM
// types on the way (BSTR <-> 8-bit strings in the system code page,
// VARIANT_BOOL, byte-array and four-integer SAFEARRAYs with lower bound 0).
//
// Contract for hosts:
// - Apartment threaded: create, call and release the control on one thread,
//   which must pump window messages; events (IVXFPEngXEvents) are raised on
//   that thread from the engine's window, never from a capture thread.
// - Every member returns S_OK unless the engine raised an error, in which case
//   it returns E_UNEXPECTED and sets the thread's error information
//   (IErrorInfo) to the error's message. Members the interface documents as
//   "accepted, no effect" return S_OK and change nothing.
// - Out-parameters of type VARIANT are cleared before they are filled; a
//   [out, retval] parameter is always written, also on failure.
// - One event sink at a time (see EventConnectionPoint).
// - The hosting interfaces (IOleObject, IOleControl, in-place activation,
//   IViewObject2, IPersistStreamInit, IPersistPropertyBag, IProvideClassInfo2)
//   let a form container site the control; it is invisible at run time and
//   persists its stored properties (see persisted_properties.h).
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <memory>

#include "activex/connection_point.h"
#include "tamsek_idl.h"

namespace tamsek::engine {
// Declared only. engine_ can hold it through unique_ptr while the type is incomplete, because the
// destructor is declared in this header and defined where the type is complete.
class TVXFPEng;
}

namespace tamsek::activex {

// Declared only, and held by cardReader_ under the same unique_ptr rule as the engine.
class CardReader;

// One object carries every interface. IOleInPlaceObject and IOleInPlaceActiveObject both derive
// from IOleWindow, and IPersistStreamInit and IPersistPropertyBag both derive from IPersist. A
// single override of GetWindow, ContextSensitiveHelp and GetClassID therefore serves both bases.
class TVXFPEngX final : public IVXFPEngX,
                        public IConnectionPointContainer,
                        public IProvideClassInfo2,
                        public IOleObject,
                        public IOleControl,
                        public IOleInPlaceObject,
                        public IOleInPlaceActiveObject,
                        public IViewObject2,
                        public IPersistStreamInit,
                        public IPersistPropertyBag {
 public:
  // Creates a control with its engine; nullptr when out of memory or when the
  // embedded type library cannot be loaded.
  static TVXFPEngX* create();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  // events_ forwards its AddRef and Release to its owner, so references held on the connection
  // point are counted here too.
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch (through the type information of IVXFPEngX)
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                             DISPID* ids) override;
  // The card-reader members and ExtractImageFromURU4000 take unsigned char pointers;
  // invokeCardMember and invokeImageBuffer, declared below, are the IDispatch paths for them.
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* excep, UINT* argError) override;

  // IVXFPEngX, in virtual-table order
  STDMETHODIMP get_EnrollCount(LONG *Value) override;
  STDMETHODIMP put_EnrollCount(LONG Value) override;
  // regTemplate is both in and out. Clearing VARIANT out-parameters before filling them matters
  // because toComVariant only initialises its target, so it expects a cleared VARIANT.
  STDMETHODIMP VerFinger(VARIANT *regTemplate, VARIANT verTemplate, VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Result) override;
  STDMETHODIMP VerRegFingerFile(BSTR regTemplateFile, VARIANT verTemplate, VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Result) override;
  STDMETHODIMP PrintImageAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight) override;
  STDMETHODIMP PrintImageEllipseAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight, OLE_COLOR bkColor) override;
  STDMETHODIMP BeginEnroll() override;
  STDMETHODIMP SaveTemplate(BSTR FileName, VARIANT ATemplate, VARIANT_BOOL *Result) override;
  STDMETHODIMP SaveBitmap(BSTR FileName) override;
  STDMETHODIMP SaveJPG(BSTR FileName) override;
  STDMETHODIMP InitEngine(LONG *Result) override;
  STDMETHODIMP get_SensorIndex(LONG *Value) override;
  STDMETHODIMP put_SensorIndex(LONG Value) override;
  STDMETHODIMP CancelEnroll() override;
  STDMETHODIMP CreateFPCacheDB(LONG *Result) override;
  STDMETHODIMP FreeFPCacheDB(LONG fpcHandle) override;
  STDMETHODIMP AddRegTemplateToFPCacheDB(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate, LONG *Result) override;
  STDMETHODIMP RemoveRegTemplateFromFPCacheDB(LONG fpcHandle, LONG FPID, LONG *Result) override;
  STDMETHODIMP AddRegTemplateFileToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile, LONG *Result) override;
  STDMETHODIMP get_Threshold(LONG *Value) override;
  STDMETHODIMP put_Threshold(LONG Value) override;
  STDMETHODIMP VerFingerFromFile(BSTR regTemplateFile, BSTR verTemplateFile, VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Result) override;
  STDMETHODIMP get_VerTplFileName(BSTR *Value) override;
  STDMETHODIMP put_VerTplFileName(BSTR Value) override;
  STDMETHODIMP get_RegTplFileName(BSTR *Value) override;
  STDMETHODIMP put_RegTplFileName(BSTR Value) override;
  STDMETHODIMP GetTemplate(VARIANT *Result) override;
  STDMETHODIMP GetFingerImage(VARIANT *AFingerImage, VARIANT_BOOL *Result) override;
  STDMETHODIMP get_OneToOneThreshold(LONG *Value) override;
  STDMETHODIMP put_OneToOneThreshold(LONG Value) override;
  STDMETHODIMP IsOneToOneTemplate(VARIANT ATemplate, VARIANT_BOOL *Result) override;
  STDMETHODIMP ModifyTemplate(VARIANT *ATemplate, VARIANT_BOOL AOneToOne) override;
  STDMETHODIMP FlushFPImages() override;
  STDMETHODIMP get_Active(VARIANT_BOOL *Value) override;
  STDMETHODIMP put_Active(VARIANT_BOOL Value) override;
  STDMETHODIMP get_IsRegister(VARIANT_BOOL *Value) override;
  STDMETHODIMP put_IsRegister(VARIANT_BOOL Value) override;
  STDMETHODIMP get_EnrollIndex(LONG *Value) override;
  STDMETHODIMP put_EnrollIndex(LONG Value) override;
  STDMETHODIMP get_SensorSN(BSTR *Value) override;
  STDMETHODIMP put_SensorSN(BSTR Value) override;
  STDMETHODIMP get_FPEngineVersion(BSTR *Value) override;
  STDMETHODIMP put_FPEngineVersion(BSTR Value) override;
  STDMETHODIMP get_ImageWidth(LONG *Value) override;
  STDMETHODIMP put_ImageWidth(LONG Value) override;
  STDMETHODIMP get_ImageHeight(LONG *Value) override;
  STDMETHODIMP put_ImageHeight(LONG Value) override;
  STDMETHODIMP get_SensorCount(LONG *Value) override;
  STDMETHODIMP put_SensorCount(LONG Value) override;
  STDMETHODIMP get_TemplateLen(LONG *Value) override;
  STDMETHODIMP put_TemplateLen(LONG Value) override;
  STDMETHODIMP get_EngineValid(VARIANT_BOOL *Value) override;
  STDMETHODIMP put_EngineValid(VARIANT_BOOL Value) override;
  STDMETHODIMP DecodeTemplate(BSTR ASour, VARIANT *ADest, VARIANT_BOOL *Result) override;
  STDMETHODIMP EncodeTemplate(VARIANT ASour, BSTR *ADest, VARIANT_BOOL *Result) override;
  STDMETHODIMP BeginCapture() override;
  STDMETHODIMP CancelCapture() override;
  STDMETHODIMP EndEngine() override;
  STDMETHODIMP DecodeTemplate1(BSTR ASour, VARIANT *Result) override;
  STDMETHODIMP EncodeTemplate1(VARIANT ASour, BSTR *Result) override;
  STDMETHODIMP AddRegTemplateStrToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr, LONG *Result) override;
  STDMETHODIMP VerFingerFromStr(BSTR *regTemplateStr, BSTR verTemplateStr, VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Result) override;
  STDMETHODIMP GetTemplateAsString(BSTR *Result) override;
  STDMETHODIMP IsOneToOneTemplateStr(BSTR ATemplate, VARIANT_BOOL *Result) override;
  STDMETHODIMP ModifyTemplateStr(BSTR *ATemplate, VARIANT_BOOL AOneToOne) override;
  STDMETHODIMP SaveTemplateStr(BSTR FileName, BSTR ATemplateStr) override;
  STDMETHODIMP GetTemplateCount(LONG AFPHandle, LONG *AOneToOneCnt, LONG *ATotalCnt) override;
  STDMETHODIMP IdentificationInFPCacheDB(LONG fpcHandle, VARIANT pVerTemplate, LONG *Score, LONG *ProcessedFPNumber, LONG *Result) override;
  STDMETHODIMP IdentificationFromFileInFPCacheDB(LONG fpcHandle, BSTR pVerTemplateFile, LONG *Score, LONG *ProcessedFPNumber, LONG *Result) override;
  STDMETHODIMP IdentificationFromStrInFPCacheDB(LONG fpcHandle, BSTR AVerTemplateStr, LONG *Score, LONG *ProcessedFPNumber, LONG *Result) override;
  STDMETHODIMP SetAutoIdentifyPara(VARIANT_BOOL AAutoIdentify, LONG ACacheDBHandle, LONG AScore) override;
  STDMETHODIMP SetImageDirection(VARIANT_BOOL AIsImageChange) override;
  STDMETHODIMP IsOneToOneTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL *Result) override;
  STDMETHODIMP ModifyTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL AOneToOne) override;
  STDMETHODIMP GetVerTemplate(VARIANT *Result) override;
  STDMETHODIMP GetVerScore(LONG *Result) override;
  STDMETHODIMP AddImageFile(BSTR AFileName, LONG ADPI, VARIANT_BOOL *Result) override;
  STDMETHODIMP SetOneToOnePara(LONG ADoLearning, LONG AMatchSecurity) override;
  STDMETHODIMP CompressTemplate(BSTR ATemplate, VARIANT *Result) override;
  STDMETHODIMP ConvertAttTemplate(VARIANT ATemplate, VARIANT *Result) override;
  STDMETHODIMP get_ForceSecondMatch(VARIANT_BOOL *Value) override;
  STDMETHODIMP put_ForceSecondMatch(VARIANT_BOOL Value) override;
  STDMETHODIMP AddBitmap(OLE_HANDLE BitmapHandle, LONG ValidRectX1, LONG ValidRectY1, LONG ValidRectX2, LONG ValidRectY2, LONG DPI, VARIANT_BOOL *Result) override;
  STDMETHODIMP UsingXTFTemplate(VARIANT_BOOL ADoUsingXTFTemplate) override;
  // AOriImageBuf carries no length of its own; Size is the bound that comes with it.
  STDMETHODIMP ExtractImageFromURU4000(unsigned char *AOriImageBuf, LONG Size, VARIANT_BOOL AAutoIdentify, VARIANT *iResult, LONG *Result) override;
  STDMETHODIMP ConvertToTamsek(VARIANT OriTemplate, VARIANT *Result) override;
  STDMETHODIMP GenRegTemplateAsStringFromFile(BSTR AImageFileName, LONG ADPI, BSTR *ADest, VARIANT_BOOL *Result) override;
  STDMETHODIMP GenVerTemplateAsStringFromFile(BSTR AImageFileName, LONG ADPI, BSTR *ADest, VARIANT_BOOL *Result) override;
  STDMETHODIMP ExtractImageFromURU(BSTR AOriImageStr, LONG Size, VARIANT_BOOL AAutoIdentify, VARIANT *iResult, LONG *Result) override;
  STDMETHODIMP get_Vendor(BSTR *Value) override;
  STDMETHODIMP get_ProduceName(BSTR *Value) override;
  STDMETHODIMP SetTemplateLen(VARIANT *ATemplate, LONG ALen, LONG *Result) override;
  // The card-reader side's controlSensor: codes 11 and 13 sound the beeper and 12 lights the LED.
  // It uses the built-in reader for products 2313 and 2085, and otherwise sets sensor parameters
  // 102 to 104. That function returns 1 for every input.
  STDMETHODIMP ControlSensor(LONG ACode, LONG AValue, LONG *Result) override;
  STDMETHODIMP get_IsSupportAuxDevice(LONG *Value) override;
  STDMETHODIMP ExtractImageFromTerminal(VARIANT AOriImage, LONG Size, VARIANT_BOOL AAutoIdentify, VARIANT *iResult, LONG *Result) override;
  STDMETHODIMP CreateFPCacheDBEx(LONG *Result) override;
  STDMETHODIMP FreeFPCacheDBEx(LONG fpcHandle) override;
  STDMETHODIMP AddRegTemplateToFPCacheDBEx(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate, VARIANT pRegTemplate10, LONG *Result) override;
  STDMETHODIMP RemoveRegTemplateFromFPCacheDBEx(LONG fpcHandle, LONG FPID, LONG *Result) override;
  STDMETHODIMP AddRegTemplateFileToFPCacheDBEx(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile, BSTR pRegTemplate10File, LONG *Result) override;
  STDMETHODIMP GetTemplateEx(BSTR AFPEngineVersion, VARIANT *Result) override;
  STDMETHODIMP AddRegTemplateStrToFPCacheDBEx(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr, BSTR ARegTemplate10Str, LONG *Result) override;
  STDMETHODIMP GetTemplateAsStringEx(BSTR AFPEngineVersion, BSTR *Result) override;
  STDMETHODIMP GetVerTemplateEx(BSTR AFPEngineVersion, VARIANT *Result) override;
  // CardMember::kGetSnr: mode and RDM_halt reach the library as mode and a. snr is staged as a
  // 1-byte buffer and Value as a 4-byte buffer, and both are copied back.
  STDMETHODIMP MF_GET_SNR(LONG commHandle, LONG DeviceAddress, unsigned char mode, unsigned char RDM_halt, unsigned char *snr, unsigned char *Value, VARIANT_BOOL *Result) override;
  // CardMember::kGetSerNum: buffer is one 9-byte buffer, read in and written back.
  STDMETHODIMP MF_GetSerNum(LONG commHandle, LONG DeviceAddress, unsigned char *buffer, VARIANT_BOOL *Result) override;
  // CardMember::kSetSerNum: newValue gives the library 8 bytes and is never written back; buffer
  // is a 1-byte status area.
  STDMETHODIMP MF_SetSerNum(LONG commHandle, LONG DeviceAddress, unsigned char *newValue, unsigned char *buffer, VARIANT_BOOL *Result) override;
  // CardMember::kGetVersionNum: VersionNum is a 16-byte buffer; a caller with less room gets only
  // its first bytes.
  STDMETHODIMP MF_GetVersionNum(LONG commHandle, LONG DeviceAddress, unsigned char *VersionNum, VARIANT_BOOL *Result) override;
  // CardMember::kPcdRead: key is 6 bytes, and buffer holds kCardMaxBlocksPerCall blocks of
  // kCardBlockSize bytes whatever blkNum is; blkIndex and blkNum go in as a and b.
  STDMETHODIMP MF_PCDRead(LONG commHandle, LONG DeviceAddress, unsigned char mode, unsigned char blkIndex, unsigned char blkNum, unsigned char *key, unsigned char *buffer, VARIANT_BOOL *Result) override;
  // CardMember::kPcdWrite: the same buffers and arguments as MF_PCDRead, with only the library
  // function differing.
  STDMETHODIMP MF_PCDWrite(LONG commHandle, LONG DeviceAddress, unsigned char mode, unsigned char blkIndex, unsigned char blkNum, unsigned char *key, unsigned char *buffer, VARIANT_BOOL *Result) override;
  STDMETHODIMP get_ReservedParam(LONG *Value) override;
  STDMETHODIMP get_LastQuality(LONG *Value) override;
  STDMETHODIMP get_LowestQuality(LONG *Value) override;
  STDMETHODIMP put_LowestQuality(LONG Value) override;
  STDMETHODIMP get_FakeFunOn(LONG *Value) override;
  STDMETHODIMP put_FakeFunOn(LONG Value) override;

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  // events_ is the control's only connection point, and it serves DIID_IVXFPEngXEvents.
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** out) override;
  // With GUIDKIND_DEFAULT_SOURCE_DISP_IID a caller asks for the default event interface; the one
  // events_ serves is DIID_IVXFPEngXEvents.
  STDMETHODIMP GetGUID(DWORD kind, GUID* out) override;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** out) override;
  STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
  STDMETHODIMP Close(DWORD saveOption) override;
  STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
  STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** out) override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                      LPCRECT rect) override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** out) override;
  STDMETHODIMP Update() override;
  STDMETHODIMP IsUpToDate() override;
  STDMETHODIMP GetUserClassID(CLSID* out) override;
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR* out) override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
  // IOleObject's extent in HIMETRIC. The IViewObject2 GetExtent further down is an overload with a
  // different signature, not the same method.
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
  // The container's IAdviseSink pair, separate from the event sinks that
  // EventConnectionPoint::Advise takes.
  STDMETHODIMP Advise(IAdviseSink* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** out) override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
  STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
  STDMETHODIMP OnMnemonic(MSG* msg) override;
  STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
  STDMETHODIMP FreezeEvents(BOOL freeze) override;

  // IOleWindow (shared by both in-place interfaces)
  STDMETHODIMP GetWindow(HWND* out) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceObject
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP UIDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
  STDMETHODIMP ReactivateAndUndo() override;
  // IOleInPlaceActiveObject
  STDMETHODIMP TranslateAccelerator(LPMSG msg) override;
  STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
  STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
  STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;

  // IViewObject2
  STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC target,
                    HDC dc, LPCRECTL bounds, LPCRECTL wBounds, BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR),
                    ULONG_PTR contArg) override;
  STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                           HDC target, LOGPALETTE** out) override;
  STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* cookie) override;
  STDMETHODIMP Unfreeze(DWORD cookie) override;
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;

  // IPersist (shared), IPersistStreamInit, IPersistPropertyBag
  STDMETHODIMP GetClassID(CLSID* out) override;
  STDMETHODIMP IsDirty() override;
  // Load and Save are overloaded: the stream versions belong to IPersistStreamInit and the
  // property-bag versions to IPersistPropertyBag.
  STDMETHODIMP Load(LPSTREAM stream) override;
  STDMETHODIMP Save(LPSTREAM stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
  STDMETHODIMP InitNew() override;
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
  STDMETHODIMP Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

 private:
  // Private, so only create() can build a control; with the destructor also private, only members
  // such as Release can delete it.
  TVXFPEngX();
  ~TVXFPEngX();
  TVXFPEngX(const TVXFPEngX&) = delete;
  TVXFPEngX& operator=(const TVXFPEngX&) = delete;

  bool initialise();
  void connectEngineEvents();
  // The CardReader behind this loads its library on the first call that needs it. Without the
  // library each card member answers false and ControlSensor sends no reader signal.
  CardReader& cardReader();
  // IDispatch calls of the card-reader members (raw byte pointers): true when
  // `id` is one of them, with the call's outcome in `hr`.
  bool invokeCardMember(DISPID id, DISPPARAMS* params, VARIANT* result, UINT* argError, HRESULT& hr);
  // The same for ExtractImageFromURU4000: a script's byte array is checked
  // against Size before the engine sees it.
  bool invokeImageBuffer(DISPID id, DISPPARAMS* params, VARIANT* result, UINT* argError, HRESULT& hr);

  // Starts at 1, so the pointer create() returns already owns one reference.
  LONG refs_ = 1;
  // The type information behind GetTypeInfo, GetIDsOfNames and Invoke; null until it is set.
  ITypeInfo* typeInfo_ = nullptr;       // IVXFPEngX
  // Coclass type information, the kind that IProvideClassInfo2::GetClassInfo hands out.
  ITypeInfo* classInfo_ = nullptr;      // coclass VXFPEngX
  std::unique_ptr<engine::TVXFPEng> engine_;
  std::unique_ptr<CardReader> cardReader_;
  // Declared after engine_ and cardReader_, so it is destroyed before them; its destructor drops
  // the sink first, so no sink is still connected while the engine is torn down.
  EventConnectionPoint events_;
  IOleClientSite* site_ = nullptr;
  IOleAdviseHolder* adviseHolder_ = nullptr;
  IAdviseSink* viewSink_ = nullptr;
  HWND window_ = nullptr;               // in-place window (invisible at run time)
  // Worked: 24 pixels at 96 dpi is 0.25 inch, or 6.35 mm, which is 635 in HIMETRIC's hundredths of
  // a millimetre.
  SIZEL extent_{635, 635};              // 24 x 24 pixels in HIMETRIC at 96 dpi
  // What IsDirty reports; Save's clearDirty argument is the standard request to reset it.
  bool dirty_ = false;
};

}  // namespace tamsek::activex
