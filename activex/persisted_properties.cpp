/*
 * Saves and restores the control's design-time properties, either as a versioned binary stream or
 * as named values in a container's property bag. Each value goes out and back in through the
 * control's own IDispatch, using getProperty and putProperty. The two save functions, the bag load
 * and propertiesSizeMax all walk the kPersisted table, and stream loading looks each stored name
 * up in it with findPersisted. Stream loading checks the header and bounds every length before it
 * reads on, and propertiesSizeMax mirrors the stream layout entry by entry.
 */
#include "activex/persisted_properties.h"

#include <cstring>
#include <string>
#include <vector>

namespace tamsek::activex {
namespace {

// One stored property: its name in the stream and in the bag, the DISPID it is read and written
// through, and the type its value is coerced to.
struct Persisted {
  const wchar_t* name;
  DISPID dispid;
  VARTYPE type;
};

// The properties a host sets at design time and expects back when the form
// is loaded. Read-only and run-time state (Active, EngineValid, ...) is not
// stored.
constexpr Persisted kPersisted[] = {
    {L"EnrollCount", 6, VT_I4},          {L"SensorIndex", 37, VT_I4},
    {L"Threshold", 21, VT_I4},           {L"OneToOneThreshold", 49, VT_I4},
    {L"VerTplFileName", 43, VT_BSTR},    {L"RegTplFileName", 44, VT_BSTR},
    {L"ForceSecondMatch", 71, VT_BOOL},  {L"FPEngineVersion", 51, VT_BSTR},
    {L"LowestQuality", 230, VT_I4},      {L"FakeFunOn", 231, VT_I4},
};

constexpr char kMagic[4] = {'T', 'V', 'X', 'P'};
constexpr uint32_t kVersion = 1;
// Limits on loading: a name over 64 characters, a text over 64 KiB or more than 256 entries makes
// the whole load fail with E_FAIL.
constexpr uint16_t kMaxName = 64;
constexpr uint32_t kMaxTextBytes = 64 * 1024;
constexpr uint32_t kMaxEntries = 256;

HRESULT getProperty(IDispatch* control, DISPID id, VARIANT* out) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out,
                         nullptr, nullptr);
}

// A property put needs its one argument named DISPID_PROPERTYPUT, which is why cNamedArgs is 1.
HRESULT putProperty(IDispatch* control, DISPID id, VARIANT* value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                         nullptr, nullptr);
}

// A short write that still reports success becomes STG_E_WRITEFAULT, and a short read becomes
// STG_E_READFAULT below; that is how a truncated stream is refused.
HRESULT writeAll(IStream* s, const void* data, ULONG size) {
  ULONG written = 0;
  const HRESULT hr = s->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_WRITEFAULT;
}

HRESULT readAll(IStream* s, void* data, ULONG size) {
  ULONG got = 0;
  const HRESULT hr = s->Read(data, size, &got);
  if (FAILED(hr)) return hr;
  return got == size ? S_OK : STG_E_READFAULT;
}

template <typename T>
HRESULT writeValue(IStream* s, T value) {
  return writeAll(s, &value, sizeof value);
}

template <typename T>
HRESULT readValue(IStream* s, T& value) {
  return readAll(s, &value, sizeof value);
}

const Persisted* findPersisted(const std::wstring& name) {
  for (const Persisted& p : kPersisted)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace

HRESULT saveProperties(IDispatch* control, IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = writeAll(stream, kMagic, sizeof kMagic);
  if (SUCCEEDED(hr)) hr = writeValue<uint32_t>(stream, kVersion);
  if (SUCCEEDED(hr)) hr = writeValue<uint32_t>(stream, std::size(kPersisted));
  for (const Persisted& p : kPersisted) {
    // The previous entry's result is checked here, so a failed get, coercion or write stops the
    // save, and the last entry's result is what gets returned.
    if (FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    hr = getProperty(control, p.dispid, &v);
    // The value is coerced in place so that the union member read below matches the declared type,
    // whatever type the getter returned.
    if (SUCCEEDED(hr)) hr = VariantChangeType(&v, &v, 0, p.type);
    const uint16_t nameLength = static_cast<uint16_t>(wcslen(p.name));
    if (SUCCEEDED(hr)) hr = writeValue(stream, nameLength);
    if (SUCCEEDED(hr)) hr = writeAll(stream, p.name, nameLength * sizeof(wchar_t));
    if (SUCCEEDED(hr)) hr = writeValue<uint16_t>(stream, p.type);
    if (SUCCEEDED(hr)) {
      if (p.type == VT_I4) {
        hr = writeValue<int32_t>(stream, v.lVal);
      } else if (p.type == VT_BOOL) {
        hr = writeValue<int16_t>(stream, v.boolVal);
      } else {
        const uint32_t bytes = SysStringByteLen(v.bstrVal);
        hr = writeValue(stream, bytes);
        if (SUCCEEDED(hr) && bytes) hr = writeAll(stream, v.bstrVal, bytes);
      }
    }
    VariantClear(&v);
  }
  return hr;
}

HRESULT loadProperties(IDispatch* control, IStream* stream) {
  if (!stream) return E_POINTER;
  char magic[4];
  uint32_t version = 0, count = 0;
  HRESULT hr = readAll(stream, magic, sizeof magic);
  if (SUCCEEDED(hr)) hr = readValue(stream, version);
  if (SUCCEEDED(hr)) hr = readValue(stream, count);
  if (FAILED(hr)) return hr;
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || version != kVersion || count > kMaxEntries)
    return E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t nameLength = 0, type = 0;
    if (FAILED(hr = readValue(stream, nameLength))) return hr;
    if (nameLength == 0 || nameLength > kMaxName) return E_FAIL;
    std::wstring name(nameLength, L'\0');
    // nameLength counts UTF-16 units: EnrollCount is 11 units, or 22 bytes, with no terminator in
    // the stream.
    if (FAILED(hr = readAll(stream, name.data(), nameLength * sizeof(wchar_t)))) return hr;
    if (FAILED(hr = readValue(stream, type))) return hr;
    VARIANT v;
    VariantInit(&v);
    if (type == VT_I4) {
      int32_t value = 0;
      if (FAILED(hr = readValue(stream, value))) return hr;
      v.vt = VT_I4;
      v.lVal = value;
    } else if (type == VT_BOOL) {
      int16_t value = 0;
      if (FAILED(hr = readValue(stream, value))) return hr;
      v.vt = VT_BOOL;
      v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (type == VT_BSTR) {
      uint32_t bytes = 0;
      if (FAILED(hr = readValue(stream, bytes))) return hr;
      // The byte length must be even: 6 bytes give 3 UTF-16 units, while 5 bytes are refused.
      if (bytes > kMaxTextBytes || bytes % sizeof(wchar_t) != 0) return E_FAIL;
      std::wstring text(bytes / sizeof(wchar_t), L'\0');
      if (bytes && FAILED(hr = readAll(stream, text.data(), bytes))) return hr;
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!v.bstrVal) return E_OUTOFMEMORY;
    } else {
      // An unknown type tag ends the load, because the size of its value, and so where the next
      // entry starts, cannot be known.
      return E_FAIL;
    }
    // An unknown name is skipped after its value was consumed. The setter's result is not checked,
    // so a put the control refuses does not stop the load.
    if (const Persisted* p = findPersisted(name)) putProperty(control, p->dispid, &v);
    VariantClear(&v);
  }
  return S_OK;
}

HRESULT saveProperties(IDispatch* control, IPropertyBag* bag) {
  if (!bag) return E_POINTER;
  for (const Persisted& p : kPersisted) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = getProperty(control, p.dispid, &v);
    // The value is written with whatever type the getter returned, without coercion, and a failed
    // get or write stops the save.
    if (SUCCEEDED(hr)) hr = bag->Write(p.name, &v);
    VariantClear(&v);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A bag holds only what the host wrote; missing names keep their defaults.
HRESULT loadProperties(IDispatch* control, IPropertyBag* bag, IErrorLog* log) {
  if (!bag) return E_POINTER;
  for (const Persisted& p : kPersisted) {
    VARIANT v;
    VariantInit(&v);
    // The type is set as a hint for the bag. The value is still coerced below, because a bag may
    // hand back another type, such as text.
    v.vt = p.type;
    if (SUCCEEDED(bag->Read(p.name, &v, log))) {
      if (SUCCEEDED(VariantChangeType(&v, &v, 0, p.type))) putProperty(control, p.dispid, &v);
    }
    VariantClear(&v);
  }
  return S_OK;
}

ULONGLONG propertiesSizeMax(IDispatch* control) {
  // The header takes 12 bytes. Each entry then adds its name prefix, name, type tag and 4 more
  // bytes, which is enough for an I4, a 2-byte Boolean or a text's length prefix; EnrollCount adds
  // 2 + 22 + 2 + 4 = 30.
  ULONGLONG size = sizeof kMagic + 2 * sizeof(uint32_t);
  for (const Persisted& p : kPersisted) {
    size += sizeof(uint16_t) + wcslen(p.name) * sizeof(wchar_t) + sizeof(uint16_t) + sizeof(uint32_t);
    if (p.type == VT_BSTR) {
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(getProperty(control, p.dispid, &v)) && v.vt == VT_BSTR)
        size += SysStringByteLen(v.bstrVal);
      VariantClear(&v);
    }
  }
  return size;
}

}  // namespace tamsek::activex
