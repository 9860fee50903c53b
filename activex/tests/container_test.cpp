// The control sited in a real container: the system's ATL host window
// ("AtlAxWin", from atl.dll) creates the control from its ProgID, gives it a
// client site, in-place activates it, and loads its properties from a stream
// when one is given. Needs a display (xvfb in CI).
#include "activex/tests/com_host.h"

#include <gtest/gtest.h>

namespace tamsek::activex::test {
namespace {

using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);
using AtlAxCreateControlFn = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**);

// Runs each test against a fresh top-level form window, while atl.dll and its registered host
// window class stay loaded across tests; TearDown destroys the form, and any host window still
// parented to it goes with it.
class ContainerTest : public ComHostTest {
 protected:
  void SetUp() override {
    ComHostTest::SetUp();
    // atl.dll stays loaded for the whole program: its window class, once
    // registered, belongs to that instance of the library.
    atl_ = LoadLibraryW(L"atl.dll");
    // A fatal failure here ends SetUp, so gtest does not run the test body and no call is made
    // through a null function pointer.
    ASSERT_NE(atl_, nullptr) << "the system's ATL host is not available";
    // The cast goes through void* because GetProcAddress returns a generic function pointer, and a
    // direct cast to a different function type draws a compiler warning.
    init_ = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(atl_, "AtlAxWinInit")));
    getControl_ =
        reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(atl_, "AtlAxGetControl")));
    createControl_ = reinterpret_cast<AtlAxCreateControlFn>(
        reinterpret_cast<void*>(GetProcAddress(atl_, "AtlAxCreateControl")));
    ASSERT_TRUE(init_ && getControl_ && createControl_);
    // A function-local static, so AtlAxWinInit runs once per process; later tests reuse its first
    // result rather than registering the window class again.
    static const bool initialised = init_();
    ASSERT_TRUE(initialised);
    // A plain STATIC window serves as the form that parents every AtlAxWin host. It is 400 by 300,
    // so a host at 10,10 sized 48 by 48 fits inside it.
    form_ = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(form_, nullptr);
  }
  void TearDown() override {
    if (form_) DestroyWindow(form_);
    ComHostTest::TearDown();
  }
  HMODULE atl_ = nullptr;
  AtlAxWinInitFn init_ = nullptr;
  AtlAxGetControlFn getControl_ = nullptr;
  AtlAxCreateControlFn createControl_ = nullptr;
  HWND form_ = nullptr;
};

TEST_F(ContainerTest, HostWindowSitesAndActivatesTheControlFromItsProgId) {
  // The AtlAxWin host reads its window text as the ProgID, so creating the window also creates,
  // sites and activates the control.
  HWND host = CreateWindowExW(0, L"AtlAxWin", L"VXFPEngXControl.VXFPEngX", WS_CHILD | WS_VISIBLE, 10, 10, 48, 48,
                              form_, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  IUnknown* unknown = nullptr;
  // AtlAxGetControl hands back the control's IUnknown with a reference, which the test releases
  // near its end.
  ASSERT_EQ(getControl_(host, &unknown), S_OK);
  ASSERT_NE(unknown, nullptr);

  IDispatch* dispatch = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  Dispatch control(dispatch);
  EXPECT_EQ(control.getText(L"FPEngineVersion"), L"9");
  EXPECT_EQ(control.getLong(L"EnrollCount"), 3);

  IOleObject* object = control.as<IOleObject>(IID_IOleObject);
  ASSERT_NE(object, nullptr);
  IOleClientSite* site = nullptr;
  EXPECT_EQ(object->GetClientSite(&site), S_OK);
  EXPECT_NE(site, nullptr) << "the container gave the control a client site";
  if (site) site->Release();
  DWORD status = 0;
  EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  // 0x20591 is 132497 in decimal, the number registration writes under MiscStatus\1, so the
  // control reports the same status it registers.
  EXPECT_EQ(status, 0x20591u);
  object->Release();

  IOleInPlaceObject* inPlace = control.as<IOleInPlaceObject>(IID_IOleInPlaceObject);
  ASSERT_NE(inPlace, nullptr);
  HWND window = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&window), S_OK) << "in-place activated";
  // The in-place window must be a child of the host window, not of the form, which shows the host
  // did the activation.
  EXPECT_EQ(GetParent(window), host);
  inPlace->Release();
  unknown->Release();
  DestroyWindow(host);
}

TEST_F(ContainerTest, ContainerLoadsPropertiesSavedBeforeSiting) {
  IStream* stream = nullptr;
  // With a null HGLOBAL and TRUE, the stream allocates its own memory and frees it on its last
  // Release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  {
    // The designed control lives only in this block, so it is released before siting; the sited
    // instance can get these values only from the stream.
    Dispatch designed = createByProgId();
    designed.put(L"Threshold", variantLong(35));
    designed.put(L"VerTplFileName", variantText(L"C:\\capture.tpl"));
    IPersistStreamInit* persist = designed.as<IPersistStreamInit>(IID_IPersistStreamInit);
    ASSERT_NE(persist, nullptr);
    // Save with TRUE also clears the designed control's dirty flag, which is not checked here.
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    persist->Release();
  }
  LARGE_INTEGER start{};
  // Save leaves the seek pointer at the end, so without rewinding the load would read nothing.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);

  // An empty window text makes the host create no control, so the only control is the one
  // AtlAxCreateControl builds from the stream.
  HWND host = CreateWindowExW(0, L"AtlAxWin", L"", WS_CHILD | WS_VISIBLE, 10, 10, 48, 48, form_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  IUnknown* container = nullptr;
  // The stream argument is what makes the new control load the saved properties instead of
  // starting from its defaults.
  ASSERT_EQ(createControl_(L"VXFPEngXControl.VXFPEngX", host, stream, &container), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(getControl_(host, &unknown), S_OK);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  Dispatch sited(dispatch);
  EXPECT_EQ(sited.getLong(L"Threshold"), 35);
  EXPECT_EQ(sited.getText(L"VerTplFileName"), L"C:\\capture.tpl");
  unknown->Release();
  if (container) container->Release();
  stream->Release();
  DestroyWindow(host);
}

}  // namespace
}  // namespace tamsek::activex::test
