/*
 * Registers the control as an in-process server. registerServer first registers the type library
 * embedded in the module, then writes the class, ProgID and related keys under HKEY_CLASSES_ROOT
 * from one table. On any registry failure it calls unregisterServer to remove what was already
 * written. unregisterServer deletes both key trees and the type library registration, ignores each
 * result and always returns S_OK.
 */
#include "activex/registration.h"

#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "activex/com_module.h"
#include "tamsek_idl.h"

namespace tamsek::activex {
namespace {

std::wstring guidText(REFGUID id) {
  // 40 characters hold a braced GUID string: 38 characters plus the terminator.
  wchar_t text[40];
  StringFromGUID2(id, text, 40);
  return text;
}

// Creates (or opens) HKCR\<path> and sets one string value (nullptr name: the default).
HRESULT setValue(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT createKey(const std::wstring& path) {
  HKEY key = nullptr;
  const LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  RegCloseKey(key);
  return S_OK;
}

// Removes HKCR\<path> with everything below it; a missing key is fine.
void deleteTree(const std::wstring& path) { RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str()); }

}  // namespace

HRESULT registerServer() {
  const std::wstring path = modulePath();
  // Without the module's own path, neither InprocServer32 nor the type library can be registered.
  if (path.empty()) return SELFREG_E_CLASS;

  ITypeLib* typeLib = nullptr;
  // REGKIND_NONE loads the library without registering it, so registration happens once,
  // explicitly, against the module path.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typeLib);
  if (FAILED(hr)) return SELFREG_E_TYPELIB;
  hr = RegisterTypeLib(typeLib, const_cast<OLECHAR*>(path.c_str()), nullptr);
  typeLib->Release();
  if (FAILED(hr)) return SELFREG_E_TYPELIB;

  const std::wstring clsid = L"CLSID\\" + guidText(CLSID_VXFPEngX);
  // Written in decimal, so 0x20591 is stored as "132497".
  const std::wstring miscStatus = std::to_wstring(kMiscStatus);
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } values[] = {
      {clsid, nullptr, kClassName},
      {clsid + L"\\InprocServer32", nullptr, path},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid + L"\\ProgID", nullptr, kProgId},
      {clsid + L"\\TypeLib", nullptr, guidText(LIBID_VXFPEngXControl)},
      {clsid + L"\\Version", nullptr, L"4.0"},
      {clsid + L"\\MiscStatus", nullptr, L"0"},
      {clsid + L"\\MiscStatus\\1", nullptr, miscStatus},
      {clsid + L"\\ToolboxBitmap32", nullptr, path + L", 1"},
      {clsid + L"\\Verb\\0", nullptr, L"&Activate,0,2"},
      {kProgId, nullptr, kClassName},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, guidText(CLSID_VXFPEngX)},
  };
  for (const auto& v : values) {
    if (FAILED(setValue(v.key, v.name, v.value))) {
      // Rolls back the partial registration, including the type library registered above.
      unregisterServer();
      return SELFREG_E_CLASS;
    }
  }
  // The Control key has no value; its presence alone marks the class as a control for containers.
  if (FAILED(createKey(clsid + L"\\Control"))) {
    unregisterServer();
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT unregisterServer() {
  deleteTree(L"CLSID\\" + guidText(CLSID_VXFPEngX));
  deleteTree(kProgId);
  // Removes the TypeLib key and the interface keys the registration added; a
  // library that is not registered (a repeated unregistration) is no failure.
  UnRegisterTypeLib(LIBID_VXFPEngXControl, 4, 0, LOCALE_NEUTRAL, SYS_WIN32);
  return S_OK;
}

}  // namespace tamsek::activex
