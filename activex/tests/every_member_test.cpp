// Every member of the dual interface called at least once through IDispatch
// (by name, as script and VB hosts call), on a started engine, with what each
// should answer. Members with raw byte pointers (card reader) are called
// through the virtual table as C++ hosts do.
#include "activex/tests/com_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tamsek::activex::test {
namespace {

// Only the first line of the fixture is read, and each char is widened to one wchar_t, which keeps
// ASCII text such as base64 unchanged. If the file is missing, getline fails quietly and the
// result is an empty string.
std::wstring readFixture(const char* name) {
  std::ifstream in(std::filesystem::path(TAMSEK_FIXTURE_DIR) / name);
  std::string text;
  std::getline(in, text);
  return std::wstring(text.begin(), text.end());
}

// The byRef overloads wrap a caller's variable as a by-reference VARIANT so that a member can
// write its answer back into that variable. The wrapper only points at the variable, so the
// variable must outlive the call, and the caller clears or frees whatever the member stored there.
VARIANT byRef(LONG* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = value;
  return v;
}
VARIANT byRef(VARIANT_BOOL* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BOOL;
  v.pboolVal = value;
  return v;
}
VARIANT byRef(VARIANT* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = value;
  return v;
}
VARIANT byRef(BSTR* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = value;
  return v;
}
// A VT_NULL argument; the Ex cache test below passes it where a second-generation template may be
// left out.
VARIANT nullVariant() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}

// Each test gets a scratch folder under the temp directory, created in SetUp and removed in
// TearDown, for the template, bitmap and JPEG files the members write.
class EveryMemberTest : public ComHostTest {
 protected:
  void SetUp() override {
    ComHostTest::SetUp();
    folder_ = std::filesystem::temp_directory_path() / "tamsek_every_member";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal, such as a file still held open, from
    // throwing before the base TearDown runs.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    ComHostTest::TearDown();
  }
  // Builds the wide path that the members take as text for a name inside the scratch folder.
  std::wstring file(const char* name) const { return (folder_ / name).wstring(); }
  std::filesystem::path folder_;
};

TEST_F(EveryMemberTest, EveryMemberAnswersThroughIDispatch) {
  Dispatch c = createByProgId();
  const std::wstring reg101 = readFixture("reg101.b64"), ver101 = readFixture("ver101.b64");
  const std::wstring reg102 = readFixture("reg102.b64");

  // Lifecycle and read-only state.
  VARIANT started = c.call(L"InitEngine");
  // InitEngine must answer 0 or 2; any other code stops the test, because every later member needs
  // a started engine.
  ASSERT_TRUE(started.lVal == 0 || started.lVal == 2) << started.lVal;
  EXPECT_TRUE(c.getBool(L"EngineValid"));
  EXPECT_FALSE(c.getBool(L"IsRegister"));
  EXPECT_EQ(c.getLong(L"EnrollIndex"), 0);
  // 1152 is the template length the engine reports right after start-up.
  EXPECT_EQ(c.getLong(L"TemplateLen"), 1152);
  EXPECT_GT(c.getLong(L"ImageWidth"), 0);
  EXPECT_GT(c.getLong(L"ImageHeight"), 0);
  EXPECT_GE(c.getLong(L"SensorCount"), 0);
  c.getText(L"SensorSN");
  c.getText(L"Vendor");
  c.getText(L"ProduceName");
  const LONG aux = c.getLong(L"IsSupportAuxDevice");
  EXPECT_TRUE(aux == 0 || aux == 1) << aux;
  EXPECT_LE(c.getLong(L"ReservedParam"), 0);
  EXPECT_EQ(c.getLong(L"LastQuality"), 0);
  c.put(L"LowestQuality", variantLong(25));
  EXPECT_EQ(c.getLong(L"LowestQuality"), 25);
  c.put(L"FakeFunOn", variantLong(0));
  EXPECT_EQ(c.getLong(L"FakeFunOn"), 0);
  c.put(L"FPEngineVersion", variantText(L"9"));
  c.put(L"IsRegister", variantBool(true));  // accepted, no effect
  EXPECT_FALSE(c.getBool(L"IsRegister"));
  // These properties are read-only: each put is accepted without failing the call, and the
  // EngineValid check below shows such a put changes nothing.
  c.put(L"EnrollIndex", variantLong(3));
  c.put(L"SensorSN", variantText(L"x"));
  c.put(L"ImageWidth", variantLong(1));
  c.put(L"ImageHeight", variantLong(1));
  c.put(L"SensorCount", variantLong(9));
  c.put(L"TemplateLen", variantLong(9));
  c.put(L"EngineValid", variantBool(false));
  EXPECT_TRUE(c.getBool(L"EngineValid"));
  c.call(L"FlushFPImages");
  c.call(L"UsingXTFTemplate", {variantBool(true)});
  c.call(L"SetImageDirection", {variantBool(false)});
  c.call(L"SetOneToOnePara", {variantLong(1), variantLong(2)});
  // BeginEnroll raises IsRegister and CancelEnroll lowers it again, so enrolment state follows
  // these two calls only.
  c.call(L"BeginEnroll");
  EXPECT_TRUE(c.getBool(L"IsRegister"));
  c.call(L"CancelEnroll");
  EXPECT_FALSE(c.getBool(L"IsRegister"));
  c.call(L"BeginCapture");
  c.call(L"CancelCapture");

  // Template arrays and strings.
  VARIANT bytes = c.call(L"DecodeTemplate1", {variantText(reg101.c_str())});
  // DecodeTemplate1 returns the decoded template as a byte SAFEARRAY; its bytes, reg, are the
  // reference for the decode, encode and compare steps that follow.
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  const std::vector<std::uint8_t> reg = bytesOf(bytes);
  VARIANT decoded;
  VariantInit(&decoded);
  // DecodeTemplate gives the same bytes through its by-reference output and reports success as its
  // bool return.
  VARIANT ok = c.call(L"DecodeTemplate", {variantText(reg101.c_str()), byRef(&decoded)});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  EXPECT_EQ(bytesOf(decoded), reg);
  BSTR encoded = SysAllocString(L"");
  // Encoding reg must give back exactly the fixture text, so decode and encode are a lossless
  // round trip. encoded starts as an allocated empty BSTR for the member to replace, and it is
  // freed afterwards.
  ok = c.call(L"EncodeTemplate", {variantBytes(reg), byRef(&encoded)});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  EXPECT_EQ(std::wstring(encoded), reg101);
  SysFreeString(encoded);
  ok = c.call(L"IsOneToOneTemplate", {variantBytes(reg)});
  EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
  // ModifyTemplate with true changes the array held in decoded in place, after which
  // IsOneToOneTemplate answers true for it while the untouched reg stays false.
  c.call(L"ModifyTemplate", {byRef(&decoded), variantBool(true)});
  ok = c.call(L"IsOneToOneTemplate", {variantBytes(bytesOf(decoded))});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  VariantClear(&decoded);
  // SetTemplateLen fits the array passed by reference into at most 300 bytes and returns a
  // positive length.
  LONG fitted = c.call(L"SetTemplateLen", {byRef(&bytes), variantLong(300)}).lVal;
  EXPECT_GT(fitted, 0);
  EXPECT_LE(bytesOf(bytes).size(), 300u);
  VariantClear(&bytes);
  VARIANT compressed = c.call(L"CompressTemplate", {variantText(reg101.c_str())});
  EXPECT_EQ(compressed.vt, VT_ARRAY | VT_UI1);
  VariantClear(&compressed);
  VARIANT converted = c.call(L"ConvertAttTemplate", {variantBytes(reg)});
  VariantClear(&converted);
  converted = c.call(L"ConvertToTamsek", {variantBytes(reg)});
  VariantClear(&converted);
  VARIANT current = c.call(L"GetTemplate");
  // With no enrolment done, GetTemplate has no template to give and answers VT_NULL.
  EXPECT_EQ(current.vt, VT_NULL) << "nothing enrolled yet";
  VariantClear(&current);
  current = c.call(L"GetVerTemplate");
  VariantClear(&current);
  VARIANT text = c.call(L"GetTemplateAsString");
  EXPECT_EQ(text.vt, VT_BSTR);
  VariantClear(&text);
  // The Ex getters take a version as text; only their answering is checked here.
  for (const wchar_t* member : {L"GetTemplateEx", L"GetVerTemplateEx", L"GetTemplateAsStringEx"}) {
    VARIANT r = c.call(member, {variantText(L"9")});
    VariantClear(&r);
  }

  // Template files.
  const std::wstring regFile = file("reg101.tpl"), verFile = file("ver101.tpl"), regFile102 = file("reg102.tpl");
  // These files serve the file-based verification and cache steps below: reg101 and ver101 are
  // saved from text, and reg102 is saved from its decoded bytes.
  c.call(L"SaveTemplateStr", {variantText(regFile.c_str()), variantText(reg101.c_str())});
  c.call(L"SaveTemplateStr", {variantText(verFile.c_str()), variantText(ver101.c_str())});
  ok = c.call(L"SaveTemplate", {variantText(regFile102.c_str()), variantBytes(bytesOf(c.call(L"DecodeTemplate1", {variantText(reg102.c_str())})))});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  ok = c.call(L"IsOneToOneTemplateFile", {variantText(regFile.c_str())});
  EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
  const std::wstring oneToOneFile = file("one.tpl");
  // one.tpl is a separate copy, so regFile stays a plain registration template for the
  // verification and cache steps that read it later.
  c.call(L"SaveTemplateStr", {variantText(oneToOneFile.c_str()), variantText(reg101.c_str())});
  c.call(L"ModifyTemplateFile", {variantText(oneToOneFile.c_str()), variantBool(true)});
  ok = c.call(L"IsOneToOneTemplateFile", {variantText(oneToOneFile.c_str())});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);

  // One-to-one.
  VARIANT_BOOL changed = VARIANT_FALSE;
  // regArray is passed by reference, yet after the ver101 probe matches, its bytes must still
  // equal reg; changed receives the member's flag.
  VARIANT regArray = variantBytes(reg);
  ok = c.call(L"VerFinger", {byRef(&regArray), c.call(L"DecodeTemplate1", {variantText(ver101.c_str())}),
                             variantBool(false), byRef(&changed)});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  EXPECT_EQ(bytesOf(regArray), reg) << "the registration template is never changed";
  VariantClear(&regArray);
  // A successful match must leave a verification score of at least 10.
  EXPECT_GE(c.call(L"GetVerScore").lVal, 10);
  ok = c.call(L"VerRegFingerFile", {variantText(regFile.c_str()), c.call(L"DecodeTemplate1", {variantText(ver101.c_str())}),
                                    variantBool(false), byRef(&changed)});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  ok = c.call(L"VerFingerFromFile", {variantText(regFile.c_str()), variantText(verFile.c_str()), variantBool(false),
                                     byRef(&changed)});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);

  // Caches, own and both generations.
  const LONG h = c.call(L"CreateFPCacheDB").lVal;
  ASSERT_NE(h, 0);
  EXPECT_EQ(c.call(L"AddRegTemplateFileToFPCacheDB", {variantLong(h), variantLong(101), variantText(regFile.c_str())}).lVal, 1);
  EXPECT_EQ(c.call(L"AddRegTemplateToFPCacheDB", {variantLong(h), variantLong(102), variantBytes(bytesOf(c.call(L"DecodeTemplate1", {variantText(reg102.c_str())})))}).lVal, 1);
  LONG oneToOne = -1, total = -1;
  c.call(L"GetTemplateCount", {variantLong(h), byRef(&oneToOne), byRef(&total)});
  EXPECT_EQ(total, 2);
  EXPECT_EQ(oneToOne, 0);
  // score and processed are by-reference arguments of the search. The answer is the id of the
  // matching entry: 101, because the ver101 probe belongs to the reg101 file.
  LONG score = 5, processed = 0;
  EXPECT_EQ(c.call(L"IdentificationFromFileInFPCacheDB", {variantLong(h), variantText(verFile.c_str()), byRef(&score), byRef(&processed)}).lVal, 101);
  EXPECT_EQ(c.call(L"RemoveRegTemplateFromFPCacheDB", {variantLong(h), variantLong(101)}).lVal, 1);
  // A second removal of the same id answers 0 because the entry is already gone.
  EXPECT_EQ(c.call(L"RemoveRegTemplateFromFPCacheDB", {variantLong(h), variantLong(101)}).lVal, 0);
  c.call(L"FreeFPCacheDB", {variantLong(h)});

  const LONG ex = c.call(L"CreateFPCacheDBEx").lVal;
  ASSERT_NE(ex, 0);
  // In the Ex cache, a null second-generation argument still lets the own-cache template be added.
  EXPECT_EQ(c.call(L"AddRegTemplateToFPCacheDBEx", {variantLong(ex), variantLong(5), variantBytes(reg), nullVariant()}).lVal, 1);
  // An empty second-generation string is a template the library refuses: the
  // failure is reported, not hidden behind the own cache's success.
  EXPECT_LT(c.call(L"AddRegTemplateStrToFPCacheDBEx", {variantLong(ex), variantLong(6), variantText(reg102.c_str()), variantText(L"")}).lVal, 0);
  // A file that cannot be read is an error of the member.
  VARIANT fileArgs[] = {variantLong(ex), variantLong(7), variantText(regFile.c_str()), variantText(L"")};
  VARIANT added;
  VariantInit(&added);
  EXPECT_EQ(c.invokeRaw(c.id(L"AddRegTemplateFileToFPCacheDBEx"), DISPATCH_METHOD, fileArgs, 4, &added), DISP_E_EXCEPTION);
  for (VARIANT& a : fileArgs) VariantClear(&a);
  EXPECT_EQ(c.call(L"RemoveRegTemplateFromFPCacheDBEx", {variantLong(ex), variantLong(5)}).lVal, 1);
  c.call(L"FreeFPCacheDBEx", {variantLong(ex)});

  // Images: a raw buffer (header, then width x height grey bytes), the last
  // image saved, read back and drawn.
  std::vector<std::uint8_t> raw(4 + 300 * 300, 200);
  raw[0] = 300 % 256, raw[1] = 300 / 256, raw[2] = 300 % 256, raw[3] = 300 / 256;
  VARIANT result;
  VariantInit(&result);
  c.call(L"ExtractImageFromTerminal", {variantBytes(raw), variantLong(static_cast<LONG>(raw.size())), variantBool(false), byRef(&result)});
  VariantClear(&result);
  // The text "short" with a Size of 10 cannot hold a header matching that length, so the member
  // answers 0.
  VARIANT code = c.call(L"ExtractImageFromURU", {variantText(L"short"), variantLong(10), variantBool(false), byRef(&result)});
  EXPECT_EQ(code.lVal, 0) << "a buffer whose header does not fit its length";
  VariantClear(&result);
  // A script's array shorter than Size is refused before the engine reads it.
  VARIANT args[] = {variantBytes(std::vector<std::uint8_t>(10)), variantLong(1000), variantBool(false), byRef(&result)};
  EXPECT_EQ(c.invokeRaw(c.id(L"ExtractImageFromURU4000"), DISPATCH_METHOD, args, 4, &code), E_INVALIDARG);
  VariantClear(&args[0]);
  VARIANT args2[] = {variantBytes(raw), variantLong(static_cast<LONG>(raw.size())), variantBool(false), byRef(&result)};
  EXPECT_EQ(c.invokeRaw(c.id(L"ExtractImageFromURU4000"), DISPATCH_METHOD, args2, 4, &code), S_OK);
  VariantClear(&args2[0]);
  VariantClear(&result);

  const std::wstring bmp = file("last.bmp"), jpg = file("last.jpg");
  c.call(L"SaveBitmap", {variantText(bmp.c_str())});
  c.call(L"SaveJPG", {variantText(jpg.c_str())});
  std::ifstream bmpIn(std::filesystem::path(bmp), std::ios::binary), jpgIn(std::filesystem::path(jpg), std::ios::binary);
  // The two leading bytes identify each format: a BMP file starts with "BM", and a JPEG file
  // starts with FF D8, its start-of-image marker.
  char head[2] = {};
  bmpIn.read(head, 2);
  EXPECT_EQ(std::string(head, 2), "BM");
  jpgIn.read(head, 2);
  EXPECT_EQ(static_cast<unsigned char>(head[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(head[1]), 0xD8);
  VARIANT image;
  VariantInit(&image);
  // GetFingerImage returns the last image as bitmap file bytes, so the first byte is 'B'.
  ok = c.call(L"GetFingerImage", {byRef(&image)});
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  const std::vector<std::uint8_t> imageBytes = bytesOf(image);
  ASSERT_GE(imageBytes.size(), 2u);
  EXPECT_EQ(imageBytes[0], 'B');
  VariantClear(&image);
  ok = c.call(L"AddImageFile", {variantText(bmp.c_str()), variantLong(500)});
  EXPECT_EQ(ok.boolVal, VARIANT_FALSE) << "always false";

  // A memory DC with a 64×64 32-bit bitmap selected gives the print members a surface to draw on.
  // The DC handle travels as VT_UINT, and the old object is selected back before the bitmap and DC
  // are deleted.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(64, 64, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  VARIANT handle = variantLong(static_cast<LONG>(reinterpret_cast<UINT_PTR>(dc)));
  handle.vt = VT_UINT;
  c.call(L"PrintImageAt", {handle, variantLong(0), variantLong(0), variantLong(64), variantLong(64)});
  c.call(L"PrintImageEllipseAt", {handle, variantLong(0), variantLong(0), variantLong(64), variantLong(64), variantLong(0xFFFFFF)});
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  // AddBitmap gets a bitmap handle as VT_UINT, uses -1 for each of its four middle arguments, and
  // must answer false.
  HBITMAP taken = CreateBitmap(40, 40, 1, 32, nullptr);
  VARIANT bitmap = variantLong(static_cast<LONG>(reinterpret_cast<UINT_PTR>(taken)));
  bitmap.vt = VT_UINT;
  ok = c.call(L"AddBitmap", {bitmap, variantLong(-1), variantLong(-1), variantLong(-1), variantLong(-1), variantLong(500)});
  EXPECT_EQ(ok.boolVal, VARIANT_FALSE) << "always false";

  BSTR untouched = SysAllocString(L"as passed");
  // The by-reference string must come back exactly as passed, which shows this member leaves its
  // output alone.
  ok = c.call(L"GenVerTemplateAsStringFromFile", {variantText(bmp.c_str()), variantLong(500), byRef(&untouched)});
  EXPECT_STREQ(untouched, L"as passed");
  SysFreeString(untouched);

  // ControlSensor with 11 and 1 answers 1. After EndEngine, EngineValid reads false.
  EXPECT_EQ(c.call(L"ControlSensor", {variantLong(11), variantLong(1)}).lVal, 1);
  c.call(L"EndEngine");
  EXPECT_FALSE(c.getBool(L"EngineValid"));
}

TEST_F(EveryMemberTest, CardReaderMembersWorkThroughTheVirtualTable) {
  Dispatch c = createByProgId();
  // The card reader members take raw byte pointers, so they are called on the dual interface
  // directly, and the pointer is released at the end.
  IVXFPEngX* direct = c.as<IVXFPEngX>(IID_IVXFPEngX);
  ASSERT_NE(direct, nullptr);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // reply holds one leading byte plus 8 serial bytes, and after MF_SetSerNum, MF_GetSerNum must
  // return newSerial in reply[1] to reply[8].
  unsigned char status[1] = {0xEE}, serial[4] = {}, newSerial[8] = {1, 2, 3, 4, 5, 6, 7, 8}, reply[9] = {};
  EXPECT_EQ(direct->MF_SetSerNum(0, 0, newSerial, status, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(direct->MF_GetSerNum(0, 0, reply, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(std::vector<unsigned char>(reply + 1, reply + 9), std::vector<unsigned char>(newSerial, newSerial + 8));
  // GET_SNR, PCDRead and PCDWrite answer with a card or its absence; either
  // way the call returns and the status byte says which.
  EXPECT_EQ(direct->MF_GET_SNR(0, 0, 0x52, 0, status, serial, &ok), S_OK);
  // key is six 0xFF bytes, and blocks is a 64-byte buffer that the read fills and the write sends
  // back; only the S_OK return of each call is checked.
  unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, blocks[64] = {};
  EXPECT_EQ(direct->MF_PCDRead(0, 0, 0, 4, 1, key, blocks, &ok), S_OK);
  EXPECT_EQ(direct->MF_PCDWrite(0, 0, 0, 4, 1, key, blocks, &ok), S_OK);
  direct->Release();
}

}  // namespace
}  // namespace tamsek::activex::test
