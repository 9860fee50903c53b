// The control's stored properties, saved and loaded by a form container
// through IPersistStreamInit (binary stream) or IPersistPropertyBag (named
// values, e.g. in an HTML <object> tag or a form file).
//
// Both go through the control's own IDispatch property members, so a loaded
// value passes the same setter rules as one set by the host (EnrollCount
// clamped to 1..4, Threshold outside 1..100 replaced by 10, ...).
//
// Stream layout (little-endian): "TVXP", version 1, entry count, then per entry
// the name (16-bit length + UTF-16), the variant type (VT_I4, VT_BOOL or
// VT_BSTR) and the value (32-bit integer, 16-bit Boolean, or 32-bit byte
// length + UTF-16 text). Loading bounds every length, refuses a stream that
// is cut short or malformed (STG_E_READFAULT / E_FAIL), and skips names it
// does not know.
#pragma once

#include <ocidl.h>
#include <windows.h>

namespace tamsek::activex {

HRESULT saveProperties(IDispatch* control, IStream* stream);
HRESULT loadProperties(IDispatch* control, IStream* stream);
HRESULT saveProperties(IDispatch* control, IPropertyBag* bag);
HRESULT loadProperties(IDispatch* control, IPropertyBag* bag, IErrorLog* log);
// Upper bound of what saveProperties writes to a stream now.
ULONGLONG propertiesSizeMax(IDispatch* control);

}  // namespace tamsek::activex
