// Pieces of a COM host for the control's tests under Windows (Wine in CI):
// the server module loaded from the module folder and registered, a small
// IDispatch wrapper, an event sink that records what it is called with, an
// in-memory property bag, and registry reads.
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tamsek_idl.h"

namespace tamsek::activex::test {

// Converts UTF-16 to UTF-8; a null pointer gives an empty string.
inline std::string narrow(const wchar_t* text) {
  if (!text) return {};
  // With length -1 the count includes the terminator, so "ab" gives n = 3 and a string of 2
  // characters.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}
inline std::string narrow(const std::wstring& text) { return narrow(text.c_str()); }

inline std::filesystem::path controlPath() {
  // make_preferred turns the separators into backslashes under Windows.
  return (std::filesystem::path(TAMSEK_MODULE_DIR) / "Tamsek.ocx").make_preferred();
}

inline VARIANT variantLong(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
inline VARIANT variantBool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
inline VARIANT variantText(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // SysAllocString gives the variant its own copy of the text.
  v.bstrVal = SysAllocString(text);
  return v;
}
inline VARIANT variantBytes(const std::vector<std::uint8_t>& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  // A zero-based, one-dimensional array owned by the variant, so VariantClear frees it.
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(v.parray, &data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(v.parray);
  return v;
}
inline std::vector<std::uint8_t> bytesOf(const VARIANT& v) {
  std::vector<std::uint8_t> out;
  if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return out;
  // upper starts at -1 so that failed bound queries give 0 bytes; bounds 0 and 3 give 4 bytes.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  void* data = nullptr;
  SafeArrayAccessData(v.parray, &data);
  out.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + (upper - lower + 1));
  SafeArrayUnaccessData(v.parray);
  return out;
}

// The control's module, loaded by the test itself so that its exports can be
// called directly.
class ServerModule {
 public:
  bool load() {
    // Loaded by path, not through the registry, so the exports can be called before registration.
    module_ = LoadLibraryW(controlPath().wstring().c_str());
    return module_ != nullptr;
  }
  ~ServerModule() {
    if (module_) FreeLibrary(module_);
  }
  // Calls one of the module's no-argument exports by name; a missing export reads as E_NOTIMPL.
  HRESULT call(const char* exportName) const {
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, exportName)));
    return fn ? fn() : E_NOTIMPL;
  }
  HMODULE handle() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

inline bool registryKeyExists(const std::wstring& path) {
  // Opened for reading only; a key that exists but cannot be opened this way counts as absent.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline std::string registryText(const std::wstring& path, const wchar_t* name = nullptr) {
  wchar_t text[1024] = {};
  // size is in bytes, here 2048. RRF_RT_REG_SZ refuses values of other types, which then read as
  // "<missing>", like absent ones.
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return "<missing>";
  return narrow(text);
}

// A thin IDispatch wrapper; failures are test failures.
class Dispatch {
 public:
  explicit Dispatch(IDispatch* d = nullptr) : d_(d) {}
  Dispatch(Dispatch&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  // Swapping hands the old pointer to the moved-from object, whose destructor releases it.
  Dispatch& operator=(Dispatch&& o) noexcept {
    std::swap(d_, o.d_);
    return *this;
  }
  ~Dispatch() {
    if (d_) d_->Release();
  }
  IDispatch* get() const { return d_; }
  template <typename I>
  I* as(REFIID iid) const {
    I* out = nullptr;
    if (FAILED(d_->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return nullptr;
    return out;
  }

  // A failed lookup records a test failure and returns DISPID_UNKNOWN.
  DISPID id(const wchar_t* name) const {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(d_->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK) << narrow(name);
    return id;
  }

  // `args` in the member's parameter order; DISPPARAMS wants them reversed.
  HRESULT invokeRaw(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result,
                    EXCEPINFO* excep = nullptr) const {
    std::vector<VARIANT> reversed(args, args + count);
    // For example, args {a, b, c} become rgvarg {c, b, a}. The copies are shallow, so ownership
    // stays with args.
    for (UINT i = 0; i < count / 2; ++i) std::swap(reversed[i], reversed[count - 1 - i]);
    // A property put must name its value DISPID_PROPERTYPUT, or Invoke does not accept it as the
    // new value.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, count,
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO local{};
    UINT argError = 0;
    const HRESULT hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                  excep ? excep : &local, &argError);
    // Strings the member put into the local EXCEPINFO are freed here; with a caller's EXCEPINFO,
    // they are the caller's to free.
    if (!excep) {
      SysFreeString(local.bstrSource);
      SysFreeString(local.bstrDescription);
      SysFreeString(local.bstrHelpFile);
    }
    return hr;
  }
  // Takes ownership of args and clears them after the call; the caller clears the returned result.
  VARIANT call(DISPID id, std::vector<VARIANT> args = {}) const {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(invokeRaw(id, DISPATCH_METHOD, args.data(), static_cast<UINT>(args.size()), &result), S_OK)
        << "DISPID " << id;
    for (VARIANT& a : args) VariantClear(&a);
    return result;
  }
  VARIANT call(const wchar_t* name, std::vector<VARIANT> args = {}) const { return call(id(name), std::move(args)); }

  VARIANT getValue(DISPID id) const {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(invokeRaw(id, DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK) << "DISPID " << id;
    return result;
  }
  // value is consumed: it is cleared after the put.
  void put(DISPID id, VARIANT value) const {
    EXPECT_EQ(invokeRaw(id, DISPATCH_PROPERTYPUT, &value, 1, nullptr), S_OK) << "DISPID " << id;
    VariantClear(&value);
  }
  void put(const wchar_t* name, VARIANT value) const { put(id(name), value); }

  LONG getLong(DISPID id) const {
    VARIANT v = getValue(id);
    // The conversion in place also frees a text result, so only lVal is read afterwards.
    VariantChangeType(&v, &v, 0, VT_I4);
    return v.lVal;
  }
  LONG getLong(const wchar_t* name) const { return getLong(id(name)); }
  bool getBool(const wchar_t* name) const {
    VARIANT v = getValue(id(name));
    // Only a genuine VT_BOOL counts, so a number such as 1 reads as false.
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
  }
  // A value that is not text reads as an empty string.
  std::wstring getText(const wchar_t* name) const {
    VARIANT v = getValue(id(name));
    std::wstring text = v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : L"";
    VariantClear(&v);
    return text;
  }

 private:
  IDispatch* d_;
};

// Records the events a control raises: DISPID, the thread, and the arguments.
class EventSink final : public IDispatch {
 public:
  struct Event {
    DISPID id;
    DWORD thread;
    std::vector<VARIANT> args;  // in parameter order, copies
  };
  ~EventSink() {
    for (Event& e : events)
      for (VARIANT& a : e.args) VariantClear(&a);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, DIID_IVXFPEngXEvents)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed: Release never deletes the sink, so the test must keep it alive while it
  // is connected.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e{id, GetCurrentThreadId(), {}};
    // rgvarg holds the arguments last first, so walking it backwards stores them in parameter
    // order; VariantCopyInd dereferences by-reference arguments into owned copies.
    for (UINT i = params->cArgs; i-- > 0;) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopyInd(&copy, &params->rgvarg[i]);
      e.args.push_back(copy);
    }
    // OnImageReceived passes its flag by reference: answer "not valid" to show
    // that nothing depends on it.
    if (id == 8 && params->cArgs == 1 && params->rgvarg[0].vt == (VT_BYREF | VT_BOOL))
      *params->rgvarg[0].pboolVal = VARIANT_FALSE;
    events.push_back(std::move(e));
    return S_OK;
  }
  int count(DISPID id) const {
    int n = 0;
    for (const Event& e : events) n += e.id == id;
    return n;
  }
  // The most recent event with this DISPID, searched from the end. Events pushed later can move
  // the vector and invalidate the pointer.
  const Event* last(DISPID id) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }
  std::vector<Event> events;
};

// Named values, as a container stores a control's properties.
class MemoryPropertyBag final : public IPropertyBag {
 public:
  ~MemoryPropertyBag() {
    for (auto& [name, v] : values) VariantClear(&v);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    auto it = values.find(name);
    // A missing name returns E_INVALIDARG, which loadProperties treats as keeping the property's
    // default.
    if (it == values.end()) return E_INVALIDARG;
    // VariantCopy clears value first, so the type hint the caller set is replaced by the stored
    // variant.
    return VariantCopy(value, &it->second);
  }
  STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
    // operator[] creates an empty slot for a new name; an existing value is cleared before it is
    // overwritten.
    VARIANT& slot = values[name];
    VariantClear(&slot);
    return VariantCopy(&slot, value);
  }
  std::map<std::wstring, VARIANT> values;
};

// Pumps the thread's messages until `done` holds or `limit` passes.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits up to 5 ms, or until input arrives, then dispatches every queued message, so done is
    // checked every few milliseconds; the function returns false once limit passes without done.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// Each test runs in a COM apartment with the control registered from the
// module folder.
class ComHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An apartment-threaded thread, matching the ThreadingModel the registration writes.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(server_.load()) << "Tamsek.ocx not found at " << controlPath().string();
    // Registers again in every test, relying on registration being repeatable.
    ASSERT_EQ(server_.call("DllRegisterServer"), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  const ServerModule& server() const { return server_; }

  // Goes through the registry: from the ProgID to the CLSID, then through InprocServer32 to the
  // module.
  Dispatch createByProgId() const {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"VXFPEngXControl.VXFPEngX", &clsid), S_OK);
    IDispatch* d = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              S_OK);
    return Dispatch(d);
  }

  // The caller releases the returned point; the result is nullptr if the control has no container
  // or no point for the event interface.
  static IConnectionPoint* connectionPoint(const Dispatch& control) {
    IConnectionPointContainer* container = control.as<IConnectionPointContainer>(IID_IConnectionPointContainer);
    if (!container) return nullptr;
    IConnectionPoint* point = nullptr;
    container->FindConnectionPoint(DIID_IVXFPEngXEvents, &point);
    container->Release();
    return point;
  }

 private:
  // As a member it is destroyed after TearDown, so FreeLibrary runs after CoUninitialize.
  ServerModule server_;
};

}  // namespace tamsek::activex::test
