// A C++ host of Tamsek.ocx under Windows (Wine in CI): registration, creation
// by ProgID, calls through IDispatch (by name and by DISPID) and through the
// dual interface's virtual table, the type library's layout, the event
// connection point, persistence and the server's unload rule.
//
// The control is loaded from the module folder, beside vxfpCap.dll, fpslib.dll
// and mi.dll, as a host installation has it.
#include "activex/tests/com_host.h"
#include "sensor/tests/sensor_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tamsek::activex::test {
namespace {

// One row per virtual-table slot of the dual interface, compared field by field against the type
// library. A property appears twice, once for its getter and once for its setter.
struct ExpectedMember {
  const char* name;
  DISPID dispid;
  INVOKEKIND kind;
  // For example "I4,I4->BOOL" has two inputs and a BOOL result, "BSTR" has one input and no
  // result, and "" has neither.
  const char* signature;  // parameter types, "->" and the [out, retval] type
};

// The interface as hosts compiled against it: virtual-table order after the
// seven IUnknown and IDispatch slots, each getter directly followed by its
// setter.
const ExpectedMember kMembers[] = {
    {"EnrollCount", 6, INVOKE_PROPERTYGET, "->I4"},
    {"EnrollCount", 6, INVOKE_PROPERTYPUT, "I4"},
    {"VerFinger", 8, INVOKE_FUNC, "VARIANT*,VARIANT,BOOL,BOOL*->BOOL"},
    {"VerRegFingerFile", 10, INVOKE_FUNC, "BSTR,VARIANT,BOOL,BOOL*->BOOL"},
    {"PrintImageAt", 12, INVOKE_FUNC, "OLE_HANDLE,I4,I4,I4,I4"},
    {"PrintImageEllipseAt", 13, INVOKE_FUNC, "OLE_HANDLE,I4,I4,I4,I4,OLE_COLOR"},
    {"BeginEnroll", 14, INVOKE_FUNC, ""},
    {"SaveTemplate", 18, INVOKE_FUNC, "BSTR,VARIANT->BOOL"},
    {"SaveBitmap", 22, INVOKE_FUNC, "BSTR"},
    {"SaveJPG", 24, INVOKE_FUNC, "BSTR"},
    {"InitEngine", 26, INVOKE_FUNC, "->I4"},
    {"SensorIndex", 37, INVOKE_PROPERTYGET, "->I4"},
    {"SensorIndex", 37, INVOKE_PROPERTYPUT, "I4"},
    {"CancelEnroll", 1, INVOKE_FUNC, ""},
    {"CreateFPCacheDB", 9, INVOKE_FUNC, "->I4"},
    {"FreeFPCacheDB", 11, INVOKE_FUNC, "I4"},
    {"AddRegTemplateToFPCacheDB", 15, INVOKE_FUNC, "I4,I4,VARIANT->I4"},
    {"RemoveRegTemplateFromFPCacheDB", 16, INVOKE_FUNC, "I4,I4->I4"},
    {"AddRegTemplateFileToFPCacheDB", 20, INVOKE_FUNC, "I4,I4,BSTR->I4"},
    {"Threshold", 21, INVOKE_PROPERTYGET, "->I4"},
    {"Threshold", 21, INVOKE_PROPERTYPUT, "I4"},
    {"VerFingerFromFile", 42, INVOKE_FUNC, "BSTR,BSTR,BOOL,BOOL*->BOOL"},
    {"VerTplFileName", 43, INVOKE_PROPERTYGET, "->BSTR"},
    {"VerTplFileName", 43, INVOKE_PROPERTYPUT, "BSTR"},
    {"RegTplFileName", 44, INVOKE_PROPERTYGET, "->BSTR"},
    {"RegTplFileName", 44, INVOKE_PROPERTYPUT, "BSTR"},
    {"GetTemplate", 45, INVOKE_FUNC, "->VARIANT"},
    {"GetFingerImage", 46, INVOKE_FUNC, "VARIANT*->BOOL"},
    {"OneToOneThreshold", 49, INVOKE_PROPERTYGET, "->I4"},
    {"OneToOneThreshold", 49, INVOKE_PROPERTYPUT, "I4"},
    {"IsOneToOneTemplate", 7, INVOKE_FUNC, "VARIANT->BOOL"},
    {"ModifyTemplate", 25, INVOKE_FUNC, "VARIANT*,BOOL"},
    {"FlushFPImages", 19, INVOKE_FUNC, ""},
    {"Active", 32, INVOKE_PROPERTYGET, "->BOOL"},
    {"Active", 32, INVOKE_PROPERTYPUT, "BOOL"},
    {"IsRegister", 40, INVOKE_PROPERTYGET, "->BOOL"},
    {"IsRegister", 40, INVOKE_PROPERTYPUT, "BOOL"},
    {"EnrollIndex", 47, INVOKE_PROPERTYGET, "->I4"},
    {"EnrollIndex", 47, INVOKE_PROPERTYPUT, "I4"},
    {"SensorSN", 50, INVOKE_PROPERTYGET, "->BSTR"},
    {"SensorSN", 50, INVOKE_PROPERTYPUT, "BSTR"},
    {"FPEngineVersion", 51, INVOKE_PROPERTYGET, "->BSTR"},
    {"FPEngineVersion", 51, INVOKE_PROPERTYPUT, "BSTR"},
    {"ImageWidth", 52, INVOKE_PROPERTYGET, "->I4"},
    {"ImageWidth", 52, INVOKE_PROPERTYPUT, "I4"},
    {"ImageHeight", 53, INVOKE_PROPERTYGET, "->I4"},
    {"ImageHeight", 53, INVOKE_PROPERTYPUT, "I4"},
    {"SensorCount", 54, INVOKE_PROPERTYGET, "->I4"},
    {"SensorCount", 54, INVOKE_PROPERTYPUT, "I4"},
    {"TemplateLen", 55, INVOKE_PROPERTYGET, "->I4"},
    {"TemplateLen", 55, INVOKE_PROPERTYPUT, "I4"},
    {"EngineValid", 56, INVOKE_PROPERTYGET, "->BOOL"},
    {"EngineValid", 56, INVOKE_PROPERTYPUT, "BOOL"},
    {"DecodeTemplate", 2, INVOKE_FUNC, "BSTR,VARIANT*->BOOL"},
    {"EncodeTemplate", 3, INVOKE_FUNC, "VARIANT,BSTR*->BOOL"},
    {"BeginCapture", 4, INVOKE_FUNC, ""},
    {"CancelCapture", 5, INVOKE_FUNC, ""},
    {"EndEngine", 27, INVOKE_FUNC, ""},
    {"DecodeTemplate1", 31, INVOKE_FUNC, "BSTR->VARIANT"},
    {"EncodeTemplate1", 33, INVOKE_FUNC, "VARIANT->BSTR"},
    {"AddRegTemplateStrToFPCacheDB", 35, INVOKE_FUNC, "I4,I4,BSTR->I4"},
    {"VerFingerFromStr", 36, INVOKE_FUNC, "BSTR*,BSTR,BOOL,BOOL*->BOOL"},
    {"GetTemplateAsString", 39, INVOKE_FUNC, "->BSTR"},
    {"IsOneToOneTemplateStr", 48, INVOKE_FUNC, "BSTR->BOOL"},
    {"ModifyTemplateStr", 57, INVOKE_FUNC, "BSTR*,BOOL"},
    {"SaveTemplateStr", 61, INVOKE_FUNC, "BSTR,BSTR"},
    {"GetTemplateCount", 62, INVOKE_FUNC, "I4,I4*,I4*"},
    {"IdentificationInFPCacheDB", 64, INVOKE_FUNC, "I4,VARIANT,I4*,I4*->I4"},
    {"IdentificationFromFileInFPCacheDB", 65, INVOKE_FUNC, "I4,BSTR,I4*,I4*->I4"},
    {"IdentificationFromStrInFPCacheDB", 66, INVOKE_FUNC, "I4,BSTR,I4*,I4*->I4"},
    {"SetAutoIdentifyPara", 17, INVOKE_FUNC, "BOOL,I4,I4"},
    {"SetImageDirection", 41, INVOKE_FUNC, "BOOL"},
    {"IsOneToOneTemplateFile", 34, INVOKE_FUNC, "BSTR->BOOL"},
    {"ModifyTemplateFile", 58, INVOKE_FUNC, "BSTR,BOOL"},
    {"GetVerTemplate", 59, INVOKE_FUNC, "->VARIANT"},
    {"GetVerScore", 60, INVOKE_FUNC, "->I4"},
    {"AddImageFile", 63, INVOKE_FUNC, "BSTR,I4->BOOL"},
    {"SetOneToOnePara", 67, INVOKE_FUNC, "I4,I4"},
    {"CompressTemplate", 68, INVOKE_FUNC, "BSTR->VARIANT"},
    {"ConvertAttTemplate", 70, INVOKE_FUNC, "VARIANT->VARIANT"},
    {"ForceSecondMatch", 71, INVOKE_PROPERTYGET, "->BOOL"},
    {"ForceSecondMatch", 71, INVOKE_PROPERTYPUT, "BOOL"},
    {"AddBitmap", 201, INVOKE_FUNC, "OLE_HANDLE,I4,I4,I4,I4,I4->BOOL"},
    {"UsingXTFTemplate", 202, INVOKE_FUNC, "BOOL"},
    {"ExtractImageFromURU4000", 69, INVOKE_FUNC, "UI1*,I4,BOOL,VARIANT*->I4"},
    {"ConvertToTamsek", 204, INVOKE_FUNC, "VARIANT->VARIANT"},
    {"GenRegTemplateAsStringFromFile", 205, INVOKE_FUNC, "BSTR,I4,BSTR*->BOOL"},
    {"GenVerTemplateAsStringFromFile", 206, INVOKE_FUNC, "BSTR,I4,BSTR*->BOOL"},
    {"ExtractImageFromURU", 691, INVOKE_FUNC, "BSTR,I4,BOOL,VARIANT*->I4"},
    {"Vendor", 203, INVOKE_PROPERTYGET, "->BSTR"},
    {"ProduceName", 207, INVOKE_PROPERTYGET, "->BSTR"},
    {"SetTemplateLen", 208, INVOKE_FUNC, "VARIANT*,I4->I4"},
    {"ControlSensor", 209, INVOKE_FUNC, "I4,I4->I4"},
    {"IsSupportAuxDevice", 210, INVOKE_PROPERTYGET, "->I4"},
    {"ExtractImageFromTerminal", 211, INVOKE_FUNC, "VARIANT,I4,BOOL,VARIANT*->I4"},
    {"CreateFPCacheDBEx", 212, INVOKE_FUNC, "->I4"},
    {"FreeFPCacheDBEx", 213, INVOKE_FUNC, "I4"},
    {"AddRegTemplateToFPCacheDBEx", 214, INVOKE_FUNC, "I4,I4,VARIANT,VARIANT->I4"},
    {"RemoveRegTemplateFromFPCacheDBEx", 215, INVOKE_FUNC, "I4,I4->I4"},
    {"AddRegTemplateFileToFPCacheDBEx", 216, INVOKE_FUNC, "I4,I4,BSTR,BSTR->I4"},
    {"GetTemplateEx", 217, INVOKE_FUNC, "BSTR->VARIANT"},
    {"AddRegTemplateStrToFPCacheDBEx", 218, INVOKE_FUNC, "I4,I4,BSTR,BSTR->I4"},
    {"GetTemplateAsStringEx", 219, INVOKE_FUNC, "BSTR->BSTR"},
    {"GetVerTemplateEx", 220, INVOKE_FUNC, "BSTR->VARIANT"},
    {"MF_GET_SNR", 221, INVOKE_FUNC, "I4,I4,UI1,UI1,UI1*,UI1*->BOOL"},
    {"MF_GetSerNum", 222, INVOKE_FUNC, "I4,I4,UI1*->BOOL"},
    {"MF_SetSerNum", 223, INVOKE_FUNC, "I4,I4,UI1*,UI1*->BOOL"},
    {"MF_GetVersionNum", 224, INVOKE_FUNC, "I4,I4,UI1*->BOOL"},
    {"MF_PCDRead", 225, INVOKE_FUNC, "I4,I4,UI1,UI1,UI1,UI1*,UI1*->BOOL"},
    {"MF_PCDWrite", 226, INVOKE_FUNC, "I4,I4,UI1,UI1,UI1,UI1*,UI1*->BOOL"},
    {"ReservedParam", 228, INVOKE_PROPERTYGET, "->I4"},
    {"LastQuality", 229, INVOKE_PROPERTYGET, "->I4"},
    {"LowestQuality", 230, INVOKE_PROPERTYGET, "->I4"},
    {"LowestQuality", 230, INVOKE_PROPERTYPUT, "I4"},
    {"FakeFunOn", 231, INVOKE_PROPERTYGET, "->I4"},
    {"FakeFunOn", 231, INVOKE_PROPERTYPUT, "I4"},
};

// Renders one parameter type as the table writes it.
std::string typeName(ITypeInfo* info, const TYPEDESC& t) {
  // Only the element types used in kMembers get names. Any other type comes out as "vt" plus its
  // number, so an unexpected type shows up as a visible mismatch rather than a crash.
  switch (t.vt) {
    case VT_PTR:
      // Pointers recurse on the pointee and add a star, so a pointer to VT_BOOL renders as "BOOL*"
      // and a pointer to a pointer as "X**".
      return typeName(info, *t.lptdesc) + "*";
    case VT_I4:
      return "I4";
    case VT_BSTR:
      return "BSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_BOOL:
      return "BOOL";
    case VT_UI1:
      return "UI1";
    // A user-defined type renders as its referenced type's name, such as OLE_HANDLE or OLE_COLOR
    // in the table; if the lookup fails, it renders as "?".
    case VT_USERDEFINED: {
      ITypeInfo* ref = nullptr;
      std::string name = "?";
      if (SUCCEEDED(info->GetRefTypeInfo(t.hreftype, &ref))) {
        BSTR text = nullptr;
        if (SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr))) {
          name = narrow(text);
          SysFreeString(text);
        }
        ref->Release();
      }
      return name;
    }
    default:
      return "vt" + std::to_string(t.vt);
  }
}

// Builds the table's signature string. For VerFinger, the parameters VARIANT*, VARIANT, BOOL,
// BOOL* and a retval of BOOL* become "VARIANT*,VARIANT,BOOL,BOOL*->BOOL".
std::string signatureOf(ITypeInfo* info, const FUNCDESC& f) {
  std::string params, result;
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ELEMDESC& e = f.lprgelemdescParam[i];
    const std::string name = typeName(info, e.tdesc);
    // The retval parameter is left out of the comma list wherever it appears and is written only
    // after the arrow.
    if (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) {
      // The last character is dropped on the assumption that it is the retval pointer's star, so
      // "I4*" yields "I4".
      result = name.substr(0, name.size() - 1);  // the retval's pointer is the call's, not the type's
      continue;
    }
    if (!params.empty()) params += ",";
    params += name;
  }
  // With no retval the arrow is omitted; with only a retval the string starts with the arrow, as
  // in "->I4".
  return result.empty() ? params : params + "->" + result;
}

// Adds nothing to ComHostTest, so each test below gets that fixture's setup and teardown
// unchanged.
class ControlHostTest : public ComHostTest {};

TEST_F(ControlHostTest, RegistrationWritesTheControlKeysAndUnregistrationRemovesThem) {
  const std::wstring clsid = L"CLSID\\{CA69969C-2F27-41D3-954D-A48B941C3BA7}";
  // The InprocServer32 default value must be the full path of the loaded control, compared as a
  // narrow string.
  EXPECT_EQ(registryText(clsid + L"\\InprocServer32"), narrow(controlPath().wstring()));
  EXPECT_EQ(registryText(clsid + L"\\InprocServer32", L"ThreadingModel"), "Apartment");
  EXPECT_EQ(registryText(clsid + L"\\ProgID"), "VXFPEngXControl.VXFPEngX");
  EXPECT_EQ(registryText(clsid + L"\\TypeLib"), "{D95CB779-00CB-4B49-97B9-9F0B61CAB3C1}");
  EXPECT_EQ(registryText(clsid + L"\\Version"), "4.0");
  EXPECT_EQ(registryText(clsid + L"\\MiscStatus"), "0");
  // 132497 is the decimal form of 0x20591, the status the container test expects from
  // GetMiscStatus.
  EXPECT_EQ(registryText(clsid + L"\\MiscStatus\\1"), "132497");
  EXPECT_EQ(registryText(clsid + L"\\ToolboxBitmap32"), narrow(controlPath().wstring()) + ", 1");
  EXPECT_TRUE(registryKeyExists(clsid + L"\\Control"));
  EXPECT_EQ(registryText(L"VXFPEngXControl.VXFPEngX\\CLSID"), "{CA69969C-2F27-41D3-954D-A48B941C3BA7}");
  EXPECT_TRUE(registryKeyExists(L"TypeLib\\{D95CB779-00CB-4B49-97B9-9F0B61CAB3C1}\\4.0"));

  // Unregistration must remove each of the three trees whole: the CLSID key, the ProgID key and
  // the type library key.
  ASSERT_EQ(server().call("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(registryKeyExists(clsid));
  EXPECT_FALSE(registryKeyExists(L"VXFPEngXControl.VXFPEngX"));
  EXPECT_FALSE(registryKeyExists(L"TypeLib\\{D95CB779-00CB-4B49-97B9-9F0B61CAB3C1}"));
  // A second unregistration is harmless; registering again restores everything.
  EXPECT_EQ(server().call("DllUnregisterServer"), S_OK);
  // Registering again puts back the keys removed above; the ProgID key is checked as evidence.
  ASSERT_EQ(server().call("DllRegisterServer"), S_OK);
  EXPECT_EQ(registryText(clsid + L"\\ProgID"), "VXFPEngXControl.VXFPEngX");
}

TEST_F(ControlHostTest, TypeLibraryDescribesEveryMemberInVirtualTableOrder) {
  ITypeLib* lib = nullptr;
  // REGKIND_NONE reads the library embedded in the control file without writing to the registry,
  // so this test does not depend on registration.
  ASSERT_EQ(LoadTypeLibEx(controlPath().wstring().c_str(), REGKIND_NONE, &lib), S_OK);
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
  EXPECT_TRUE(IsEqualGUID(libAttr->guid, LIBID_VXFPEngXControl)) << "the embedded library id";
  EXPECT_EQ(libAttr->wMajorVerNum, 4);
  EXPECT_EQ(libAttr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(libAttr);

  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IVXFPEngX, &info), S_OK);
  // The dual interface's own description (the vtable side of it).
  HREFTYPE vtableSide = 0;
  ITypeInfo* vtable = nullptr;
  // For a dual interface, index -1 leads from the dispinterface description to the interface
  // description, whose functions carry virtual-table offsets.
  ASSERT_EQ(info->GetRefTypeOfImplType(-1, &vtableSide), S_OK);
  ASSERT_EQ(info->GetRefTypeInfo(vtableSide, &vtable), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
  const UINT functions = attr->cFuncs;
  vtable->ReleaseTypeAttr(attr);
  // The count must match before the loop, because the loop indexes kMembers by the function index
  // and would otherwise read past its end.
  ASSERT_EQ(functions, std::size(kMembers));

  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
    BSTR name = nullptr;
    vtable->GetDocumentation(f->memid, &name, nullptr, nullptr, nullptr);
    const ExpectedMember& want = kMembers[i];
    // Slots are numbered from 7 because IUnknown and IDispatch take slots 0 to 6; the trace names
    // the slot in any failure inside this iteration.
    SCOPED_TRACE(std::string("slot ") + std::to_string(7 + i) + " " + want.name);
    EXPECT_EQ(narrow(name), want.name);
    EXPECT_EQ(f->memid, want.dispid);
    EXPECT_EQ(f->invkind, want.kind);
    // oVft is a byte offset. For i = 0 it is 7 * 8 = 56 on a 64-bit build and 7 * 4 = 28 on a
    // 32-bit build.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    EXPECT_EQ(signatureOf(vtable, *f), want.signature);
    SysFreeString(name);
    vtable->ReleaseFuncDesc(f);
  }
  vtable->Release();
  info->Release();

  // The event interface: eight methods with their DISPIDs.
  ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID_IVXFPEngXEvents, &info), S_OK);
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  ASSERT_EQ(attr->cFuncs, 8);
  info->ReleaseTypeAttr(attr);
  const std::pair<const char*, DISPID> events[] = {
      {"OnFeatureInfo", 5}, {"OnImageReceived", 8}, {"OnEnroll", 9},        {"OnCapture", 10},
      {"OnCaptureToFile", 2}, {"OnEnrollToFile", 11}, {"OnFingerTouching", 1}, {"OnFingerLeaving", 3}};
  // The events array lists the expected order of the function descriptions, which is not the order
  // of their DISPIDs.
  for (UINT i = 0; i < 8; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    BSTR name = nullptr;
    info->GetDocumentation(f->memid, &name, nullptr, nullptr, nullptr);
    EXPECT_EQ(narrow(name), events[i].first);
    EXPECT_EQ(f->memid, events[i].second);
    SysFreeString(name);
    info->ReleaseFuncDesc(f);
  }
  info->Release();

  // The coclass: creatable control with both default interfaces.
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_VXFPEngX, &info), S_OK);
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // Both flags must be set for hosts to create the coclass and to offer it as a control.
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCONTROL);
  info->ReleaseTypeAttr(attr);
  info->Release();
  lib->Release();
}

TEST_F(ControlHostTest, ControlCreatedByProgIdAnswersByNameAndByDispid) {
  Dispatch control = createByProgId();
  // id() resolves a name through GetIDsOfNames; the three values must match the DISPIDs in
  // kMembers, including 691, which is out of sequence.
  EXPECT_EQ(control.id(L"Threshold"), 21);
  EXPECT_EQ(control.id(L"IdentificationInFPCacheDB"), 64);
  EXPECT_EQ(control.id(L"ExtractImageFromURU"), 691);

  control.put(L"Threshold", variantLong(55));
  EXPECT_EQ(control.getLong(21), 55);
  // Writing by DISPID 21 reaches the same property as writing by the name Threshold.
  control.put(21, variantLong(0));  // outside 1..100: the default
  EXPECT_EQ(control.getLong(L"Threshold"), 10);
  control.put(L"EnrollCount", variantLong(7));
  // Writing 7 reads back as 4, and writing 0 reads back as 1, as the virtual-table test shows.
  EXPECT_EQ(control.getLong(L"EnrollCount"), 4);
  control.put(L"Active", variantBool(true));  // accepted, no effect
  // Active reads true only after InitEngine, as the sensor test checks.
  EXPECT_EQ(control.getBool(L"Active"), false);
  control.put(L"VerTplFileName", variantText(L"C:\\ver.tpl"));
  EXPECT_EQ(control.getText(L"VerTplFileName"), L"C:\\ver.tpl");
  EXPECT_EQ(control.getText(L"FPEngineVersion"), L"9");

  // A member that does not exist is the dispatch error hosts expect.
  DISPID none = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"NoSuchMember");
  // GetIDsOfNames is called directly so the raw HRESULT is seen; it needs a writable name pointer,
  // hence the const_cast.
  EXPECT_EQ(control.get()->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &none), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlHostTest, VirtualTableCallsReachTheSameEngine) {
  Dispatch control = createByProgId();
  IVXFPEngX* direct = control.as<IVXFPEngX>(IID_IVXFPEngX);
  ASSERT_NE(direct, nullptr);
  LONG value = 0;
  // 101 is just above 1..100, and OneToOneThreshold reads back as 10, as Threshold does for an
  // out-of-range 0.
  EXPECT_EQ(direct->put_OneToOneThreshold(101), S_OK);
  EXPECT_EQ(direct->get_OneToOneThreshold(&value), S_OK);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(direct->put_EnrollCount(0), S_OK);
  EXPECT_EQ(control.getLong(L"EnrollCount"), 1) << "set through the vtable, read through IDispatch";

  // Accepted members that produce nothing leave ADest and give false.
  BSTR dest = SysAllocString(L"unchanged");
  VARIANT_BOOL result = VARIANT_TRUE;
  // The same BSTR is passed as the file name and as the output. Since the call leaves the output
  // untouched, a single SysFreeString releases it.
  EXPECT_EQ(direct->GenRegTemplateAsStringFromFile(dest, 500, &dest, &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  EXPECT_STREQ(dest, L"unchanged");
  SysFreeString(dest);
  direct->Release();
}

TEST_F(ControlHostTest, EngineErrorsBecomeUnexpectedWithTheMessage) {
  Dispatch control = createByProgId();
  IVXFPEngX* direct = control.as<IVXFPEngX>(IID_IVXFPEngX);
  ASSERT_NE(direct, nullptr);
  // Fitting a template to the second-generation size needs a started engine.
  BSTR text = SysAllocString(L"yoCAAA==");
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(direct->CompressTemplate(text, &out), E_UNEXPECTED);
  IErrorInfo* info = nullptr;
  // GetErrorInfo returns S_OK only when the failing call set an error object, and it clears that
  // object, so the IDispatch path below starts without it.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_GT(SysStringLen(description), 0u);
  SysFreeString(description);
  info->Release();
  // Through IDispatch the same error arrives as an exception with its text.
  EXCEPINFO excep{};
  VARIANT arg = variantText(L"yoCAAA==");
  // DISPID 68 is CompressTemplate in kMembers. Through Invoke, the same failure becomes
  // DISP_E_EXCEPTION, with the original HRESULT in scode.
  EXPECT_EQ(control.invokeRaw(68, DISPATCH_METHOD, &arg, 1, &out, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_UNEXPECTED);
  EXPECT_NE(excep.bstrDescription, nullptr);
  // The caller owns the three EXCEPINFO strings; freeing a null BSTR does nothing, so all three
  // are freed unconditionally.
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  VariantClear(&arg);
  VariantClear(&out);
  SysFreeString(text);
  direct->Release();
}

TEST_F(ControlHostTest, ASecondEventSinkIsRefusedUntilTheFirstDisconnects) {
  Dispatch control = createByProgId();
  EventSink first, second;
  IConnectionPoint* point = connectionPoint(control);
  ASSERT_NE(point, nullptr);
  DWORD cookie = 0, other = 0;
  // The connection point accepts one sink at a time: the second Advise fails until the first
  // cookie is unadvised, and then it succeeds.
  ASSERT_EQ(point->Advise(&first, &cookie), S_OK);
  EXPECT_EQ(point->Advise(&second, &other), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Advise(&second, &other), S_OK);
  EXPECT_EQ(point->Unadvise(other), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, DIID_IVXFPEngXEvents));
  point->Release();
}

TEST_F(ControlHostTest, PropertiesSurviveAStreamAndAPropertyBag) {
  Dispatch original = createByProgId();
  original.put(L"Threshold", variantLong(42));
  original.put(L"EnrollCount", variantLong(2));
  original.put(L"RegTplFileName", variantText(L"C:\\reg.tpl"));
  original.put(L"ForceSecondMatch", variantBool(true));

  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  IPersistStreamInit* persist = original.as<IPersistStreamInit>(IID_IPersistStreamInit);
  ASSERT_NE(persist, nullptr);
  // The puts above mark the control dirty. Save with TRUE must clear that, so IsDirty changes from
  // S_OK to S_FALSE.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  persist->Release();

  Dispatch loaded = createByProgId();
  IPersistStreamInit* loader = loaded.as<IPersistStreamInit>(IID_IPersistStreamInit);
  ASSERT_NE(loader, nullptr);
  LARGE_INTEGER start{};
  // The stream is rewound because Save leaves its pointer at the end.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(loader->Load(stream), S_OK);
  EXPECT_EQ(loaded.getLong(L"Threshold"), 42);
  EXPECT_EQ(loaded.getLong(L"EnrollCount"), 2);
  EXPECT_EQ(loaded.getText(L"RegTplFileName"), L"C:\\reg.tpl");
  EXPECT_EQ(loaded.getBool(L"ForceSecondMatch"), true);

  // A stream cut short is refused, not half read.
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  ULARGE_INTEGER shorter;
  // Three bytes are dropped from the end of the saved data, so the loader runs out partway
  // through, and Load must fail rather than succeed on partial data.
  shorter.QuadPart = stat.cbSize.QuadPart - 3;
  stream->SetSize(shorter);
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  EXPECT_TRUE(FAILED(loader->Load(stream)));
  loader->Release();
  stream->Release();

  // Property bag: values pass the same setter rules as the host's own calls.
  MemoryPropertyBag bag;
  // A value of 500 is outside 1..100, so the loaded Threshold is the default 10, just as when the
  // host sets it; SensorIndex 3 is kept.
  bag.values[L"Threshold"] = variantLong(500);
  bag.values[L"SensorIndex"] = variantLong(3);
  Dispatch fromBag = createByProgId();
  IPersistPropertyBag* persistBag = fromBag.as<IPersistPropertyBag>(IID_IPersistPropertyBag);
  ASSERT_NE(persistBag, nullptr);
  ASSERT_EQ(persistBag->Load(&bag, nullptr), S_OK);
  EXPECT_EQ(fromBag.getLong(L"Threshold"), 10);
  EXPECT_EQ(fromBag.getLong(L"SensorIndex"), 3);
  MemoryPropertyBag saved;
  // Saving into a second bag shows that the loaded SensorIndex is written back under the same
  // name.
  ASSERT_EQ(persistBag->Save(&saved, TRUE, TRUE), S_OK);
  EXPECT_EQ(saved.values[L"SensorIndex"].lVal, 3);
  persistBag->Release();
}

TEST_F(ControlHostTest, ServerStaysLoadedWhileAControlOrALockIsHeld) {
  {
    Dispatch control = createByProgId();
    // A live control keeps the server from unloading; once the control is released at the end of
    // the block, DllCanUnloadNow answers S_OK.
    EXPECT_EQ(server().call("DllCanUnloadNow"), S_FALSE);
  }
  EXPECT_EQ(server().call("DllCanUnloadNow"), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_VXFPEngX, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock outlives the factory's own reference, so the server still refuses to unload after the
  // Release below.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(server().call("DllCanUnloadNow"), S_FALSE);
  ASSERT_EQ(CoGetClassObject(CLSID_VXFPEngX, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // This undoes the earlier lock, so the factory reference is now the only thing keeping the
  // server loaded.
  factory->LockServer(FALSE);
  // The factory is passed as an outer object to request aggregation, which the control refuses.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  IUnknown* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  factory->Release();
  // With the lock undone and the factory released, nothing holds the server.
  EXPECT_EQ(server().call("DllCanUnloadNow"), S_OK);
}


// The control on the virtual sensor: three captures enroll finger 101, the
// registration template goes into a cache, and later captures are identified,
// once by the host and once automatically. Every event reaches the sink on the
// host's thread while it pumps messages.
class ControlOnSensorTest : public ComHostTest {
 protected:
  // The test is skipped when the print set is missing; a missing vxfpCap is a failure. The sensor
  // size is written to an ini file, and its path is exported as VXFPCAP_INI before any control is
  // created.
  void SetUp() override {
    ComHostTest::SetUp();
    if (!std::filesystem::exists(print(101, 1))) GTEST_SKIP() << "shared prints not found in " << TAMSEK_DATA_DIR;
    ASSERT_TRUE(sensor_.ready()) << "vxfpCap not built in " << TAMSEK_MODULE_DIR;
    folder_ = sensor::test::makeTempFolder("activex");
    const std::filesystem::path ini = folder_ / "vxfpCap.ini";
    std::ofstream(ini) << "[Sensor]\nWidth=388\nHeight=374\n";
    sensor::test::setEnvironment("VXFPCAP_INI", ini.string());
  }
  void TearDown() override {
    sensor::test::clearEnvironment("VXFPCAP_INI");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing during teardown.
    std::filesystem::remove_all(folder_, ec);
    ComHostTest::TearDown();
  }
  // For example, print(101, 1) is TAMSEK_DATA_DIR/fvc2002_db1_b/101_1.tif.
  static std::filesystem::path print(int finger, int impression) {
    return std::filesystem::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b" /
           (std::to_string(finger) + "_" + std::to_string(impression) + ".tif");
  }
  // Places a print and pumps until the sink has seen `dispid` `count` times.
  void placeAndWait(int finger, int impression, DISPID dispid, int count) {
    // The print goes on sensor 0; a nonzero result fails the test with the sensor's error text.
    ASSERT_EQ(sensor_.placeFinger(0, print(finger, impression).string().c_str()), 0) << sensor_.error();
    // The sink's counts are cumulative over the test, so callers pass the total they expect so
    // far, not the number for this one print.
    ASSERT_TRUE(pumpUntil([&] { return sink_.count(dispid) >= count; }))
        << "print " << finger << "_" << impression << ": event " << dispid << " did not arrive";
  }
  // Places impressions of `finger` from `first` on until one is captured (a
  // print of too low quality raises only OnFeatureInfo); returns the event.
  const EventSink::Event* captureFinger(int finger, int first) {
    // Tries impressions from `first` through 8. For example, first = 4 tries at most 4, 5, 6, 7
    // and 8, then gives up with nullptr.
    for (int impression = first; impression <= 8; ++impression) {
      // The counts are taken before placing, so each wait below looks only for events caused by
      // this print.
      const int features = sink_.count(5), captures = sink_.count(10);
      placeAndWait(finger, impression, 5, features + 1);
      // A nonzero first argument of the newest OnFeatureInfo (DISPID 5) means this print will not
      // be captured, so the loop moves on without waiting for OnCapture.
      if (sink_.last(5)->args[0].lVal != 0) continue;
      // Waits for one more OnCapture (DISPID 10) than before this print and returns the newest
      // one.
      if (pumpUntil([&] { return sink_.count(10) > captures; })) return sink_.last(10);
    }
    return nullptr;
  }

  sensor::test::VirtualSensorControl sensor_;
  std::filesystem::path folder_;
  EventSink sink_;
};

TEST_F(ControlOnSensorTest, EnrollmentAndIdentificationReachTheSinkOnTheHostThread) {
  Dispatch control = createByProgId();
  IConnectionPoint* point = connectionPoint(control);
  ASSERT_NE(point, nullptr);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink_, &cookie), S_OK);

  VARIANT started = control.call(L"InitEngine");
  // InitEngine answers 0 when it opens the virtual sensor, and Active then reads true.
  EXPECT_EQ(started.lVal, 0) << "the virtual sensor is open";
  EXPECT_EQ(control.getBool(L"Active"), true);
  control.call(L"BeginEnroll");
  // The i-th print waits for the i-th OnFeatureInfo, so the three enrollment prints are handled
  // strictly one after another.
  for (int i = 1; i <= 3; ++i) placeAndWait(101, i, 5, i);
  // OnEnroll (DISPID 9) must arrive exactly once, after the third print; its arguments are a
  // success flag and the registration template bytes.
  ASSERT_TRUE(pumpUntil([&] { return sink_.count(9) == 1; })) << "OnEnroll";
  const EventSink::Event* enrolled = sink_.last(9);
  ASSERT_NE(enrolled, nullptr);
  ASSERT_EQ(enrolled->args.size(), 2u);
  EXPECT_EQ(enrolled->args[0].boolVal, VARIANT_TRUE);
  const std::vector<std::uint8_t> registration = bytesOf(enrolled->args[1]);
  ASSERT_GE(registration.size(), 2u);
  EXPECT_EQ(registration[0], 0x9A) << "a version-26 registration template";
  EXPECT_EQ(registration[1], 0xCA);
  // The loop body runs at most once, checking only the most recent OnFeatureInfo.
  for (const EventSink::Event* e = sink_.last(5); e; e = nullptr) EXPECT_EQ(e->args[0].lVal, 0) << "good quality";
  EXPECT_EQ(sink_.count(8), 3) << "OnImageReceived once per image";

  // A zero handle would mean no cache was created.
  VARIANT handle = control.call(L"CreateFPCacheDB");
  ASSERT_NE(handle.lVal, 0);
  VARIANT added = control.call(L"AddRegTemplateToFPCacheDB", {variantLong(handle.lVal), variantLong(101),
                                                              variantBytes(registration)});
  // The call returns 1 for this addition of a single template.
  EXPECT_EQ(added.lVal, 1);

  // A capture identified by the host.
  control.call(L"BeginCapture");
  // Impressions 1 to 3 were used for enrollment, so the search for a capture starts at impression
  // 4.
  const EventSink::Event* captured = captureFinger(101, 4);
  ASSERT_NE(captured, nullptr) << "no later impression of 101 was captured";
  EXPECT_EQ(captured->args[0].boolVal, VARIANT_TRUE);
  const std::vector<std::uint8_t> verification = bytesOf(captured->args[1]);
  ASSERT_FALSE(verification.empty());
  // Score in: the lowest score (tenths of the matcher's) that identifies.
  constexpr LONG kMinimumScore = 5;
  VARIANT score = variantLong(kMinimumScore), processed = variantLong(0);
  // The score and processed count go by reference, so Invoke writes the outputs into score.lVal
  // and processed.lVal.
  VARIANT args[] = {variantLong(handle.lVal), variantBytes(verification), {}, {}};
  args[2].vt = VT_BYREF | VT_I4;
  args[2].plVal = &score.lVal;
  args[3].vt = VT_BYREF | VT_I4;
  args[3].plVal = &processed.lVal;
  VARIANT id;
  VariantInit(&id);
  ASSERT_EQ(control.invokeRaw(control.id(L"IdentificationInFPCacheDB"), DISPATCH_METHOD, args, 4, &id), S_OK);
  EXPECT_EQ(id.lVal, 101);
  // The returned score must be at least the minimum that was passed in, and exactly one cached
  // template was processed.
  EXPECT_GE(score.lVal, kMinimumScore);
  EXPECT_EQ(processed.lVal, 1);
  // Only args[1] owns memory, the byte array from variantBytes; the by-reference entries point
  // into local variables.
  VariantClear(&args[1]);

  // Automatic identification: the capture event carries the four integers.
  control.call(L"SetAutoIdentifyPara", {variantBool(true), variantLong(handle.lVal), variantLong(kMinimumScore)});
  captured = captureFinger(101, 6);
  ASSERT_NE(captured, nullptr) << "no later impression of 101 was captured";
  // In automatic mode, the capture event's second argument is a LONG array rather than template
  // bytes: element 0 is the identified finger and element 1 is its score.
  ASSERT_EQ(captured->args[1].vt, VT_ARRAY | VT_I4);
  LONG* result = nullptr;
  // The array stays locked between SafeArrayAccessData and SafeArrayUnaccessData, which releases
  // it after the two reads.
  SafeArrayAccessData(captured->args[1].parray, reinterpret_cast<void**>(&result));
  EXPECT_EQ(result[0], 101);
  EXPECT_GE(result[1], kMinimumScore);
  SafeArrayUnaccessData(captured->args[1].parray);

  const DWORD host = GetCurrentThreadId();
  // The sink records the thread of each call, so every event must have arrived on the test's own
  // thread, the one that pumps messages.
  for (const EventSink::Event& e : sink_.events) EXPECT_EQ(e.thread, host) << "event " << e.id;
  // EndEngine stops the engine before the sink is disconnected.
  control.call(L"EndEngine");
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point->Release();
}

TEST_F(ControlOnSensorTest, CardReaderMembersNeverWritePastWhatTheCallerPassed) {
  Dispatch control = createByProgId();
  // Through IDispatch a script passes one byte by reference: only that byte
  // is written, the bytes after it stay as they were.
  std::uint8_t buffer[16];
  // 0xEE marks bytes the call has not touched, so any write beyond the first byte shows as a
  // changed value.
  std::memset(buffer, 0xEE, sizeof buffer);
  VARIANT args[] = {variantLong(0), variantLong(0), {}};
  args[2].vt = VT_BYREF | VT_UI1;
  // DISPID 222 is MF_GetSerNum, whose third parameter is UI1*; a single byte by reference gives
  // the control room for one byte only.
  args[2].pbVal = buffer;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(control.invokeRaw(222, DISPATCH_METHOD, args, 3, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE) << "our card reader answers its serial number";
  EXPECT_EQ(buffer[0], 0) << "status byte";
  for (int i = 1; i < 16; ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;

  // A byte array by reference receives the whole answer, as far as it reaches.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 9);
  VARIANT arrayArgs[] = {variantLong(0), variantLong(0), {}};
  arrayArgs[2].vt = VT_BYREF | VT_ARRAY | VT_UI1;
  arrayArgs[2].pparray = &array;
  ASSERT_EQ(control.invokeRaw(222, DISPATCH_METHOD, arrayArgs, 3, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE) << "our card reader answers its serial number";
  std::uint8_t* data = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
  EXPECT_EQ(data[0], 0) << "status";
  SafeArrayUnaccessData(array);
  SafeArrayDestroy(array);

  // Through the virtual table a C++ host passes whole buffers.
  IVXFPEngX* direct = control.as<IVXFPEngX>(IID_IVXFPEngX);
  ASSERT_NE(direct, nullptr);
  // The buffer is zeroed, so strlen stops within it even if the answer is shorter than 16 bytes.
  unsigned char version[16] = {};
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(direct->MF_GetVersionNum(0, 0, version, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_GT(std::strlen(reinterpret_cast<char*>(version)), 0u);
  LONG always = 0;
  // ControlSensor's result must come back as 1 for these arguments.
  EXPECT_EQ(direct->ControlSensor(12, 1, &always), S_OK);
  EXPECT_EQ(always, 1);
  direct->Release();
}

}  // namespace
}  // namespace tamsek::activex::test
