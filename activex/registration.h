// Registration of the control as an in-process ActiveX server.
//
// registerServer writes, under HKEY_CLASSES_ROOT:
//   CLSID\{CLSID}                    "VXFPEngX Control"
//     InprocServer32                 <path of Tamsek.ocx>, ThreadingModel "Apartment"
//     ProgID                         "VXFPEngXControl.VXFPEngX"
//     TypeLib                        {LIBID}
//     Version                        "4.0"
//     Control
//     MiscStatus                     "0"
//       1                            "132497" (invisible at run time, widened for containers)
//     ToolboxBitmap32                <path>, 1
//     Verb\0                         "&Activate,0,2"
//   VXFPEngXControl.VXFPEngX         "VXFPEngX Control", CLSID {CLSID}
// and registers the embedded type library (its interfaces get the automation
// marshaler). unregisterServer removes all of it; keys that are already gone
// are not an error, so both are safe to repeat.
#pragma once

#include <windows.h>

namespace tamsek::activex {

// The status the control reports through IOleObject::GetMiscStatus and in the
// registry: OLEMISC_INVISIBLEATRUNTIME widened by recompose-on-resize,
// can't-link-inside, inside-out, activate-when-visible and set-client-site-first.
constexpr DWORD kMiscStatus = OLEMISC_INVISIBLEATRUNTIME | OLEMISC_RECOMPOSEONRESIZE |
                              OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
static_assert(kMiscStatus == 0x20591);

constexpr const wchar_t* kProgId = L"VXFPEngXControl.VXFPEngX";
constexpr const wchar_t* kClassName = L"VXFPEngX Control";

HRESULT registerServer();
HRESULT unregisterServer();

}  // namespace tamsek::activex
