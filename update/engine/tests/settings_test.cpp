// Settings file, scrambling, Windows folder resolution and connection strings.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "update/engine/connection.h"
#include "update/engine/odbc_db.h"
#include "update/engine/settings.h"
#include "update/engine/text.h"
#include "update/engine/tests/test_support.h"

namespace halvor::update {
namespace {

using testing::TempDir;

// Tests the settings layer. It covers the seeded hex scrambling of stored values and the INI file
// that saveConnection writes and savedServer and savedCredentials read back. It also covers where
// the Windows folder and drive-letter paths land under a Wine prefix, the SQLOLEDB connection
// strings and their FreeTDS translation, and the rewriting of :name parameters for ODBC. upperHex
// accepts only the digits 0 to 9 and the capitals A to F, so an empty string passes. The folder
// tests build their Environment by hand instead of reading the process environment.
bool upperHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

TEST(Scramble, KnownValueWithFixedSeed) {
  // seed 0x10; ((16+'s')%255)^'q' = 0xF2; ((0xF2+'a')%255)^'u' = 0x21 (default key)
  EXPECT_EQ(ScrambleSetting("sa", "", 0x10), "10F221");
  // The first two hex digits carry the seed, so unscrambling needs no seed argument. An empty key
  // again means the default key.
  EXPECT_EQ(UnscrambleSetting("10F221", ""), "sa");
}

TEST(Scramble, RoundTripsEveryByteFrom1To254AndGbkText) {
  std::string all;
  // Byte values 0 and 255 are left out. A 255 is the case EmptyAndBlankCases shows coming back as
  // 0.
  for (int b = 1; b <= 254; ++b) all += static_cast<char>(b);
  // The seeds cover both ends of the byte range, including 255, and each must round-trip.
  for (int seed : {0, 1, 127, 254, 255}) {
    std::string s = ScrambleSetting(all, kSettingsKey, static_cast<unsigned char>(seed));
    // One hex pair for the seed plus one pair per input byte: 254 bytes give 2 + 508 = 510
    // characters.
    EXPECT_EQ(s.size(), 2 + 2 * all.size());
    EXPECT_TRUE(upperHex(s));
    EXPECT_EQ(UnscrambleSetting(s, kSettingsKey), all) << "seed " << seed;
  }
  std::string gbk = utf8ToGbk("管理员 sa");
  EXPECT_EQ(UnscrambleSetting(ScrambleSetting(gbk, kSettingsKey), kSettingsKey), gbk);
}

TEST(Scramble, RandomSeedsDifferButUnscrambleAlike) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // With no seed given, a random seed is drawn each time.
    std::string s = ScrambleSetting("password", kSettingsKey);
    EXPECT_EQ(UnscrambleSetting(s, kSettingsKey), "password");
    seen.insert(s);
  }
  // If all 20 scrambles came out as a single string, the seed would not be varying.
  EXPECT_GT(seen.size(), 1u);
}

TEST(Scramble, EmptyAndBlankCases) {
  EXPECT_EQ(ScrambleSetting("", kSettingsKey), "");
  // A value made only of blanks and a tab scrambles to nothing, the same as an empty one.
  EXPECT_EQ(ScrambleSetting("   \t", kSettingsKey), "");
  EXPECT_EQ(UnscrambleSetting("", kSettingsKey), "");
  EXPECT_EQ(UnscrambleSetting("  ", kSettingsKey), "");
  // A byte 255 after a scrambled value of 255 comes back as 0 (outside GBK, documented).
  EXPECT_EQ(UnscrambleSetting(ScrambleSetting("\xff", "", 255), ""), std::string(1, '\0'));
}

TEST(Scramble, DamagedValuesAreConversionErrors) {
  EXPECT_THROW(UnscrambleSetting("A1", kSettingsKey), ConversionError);   // seed pair only
  // The seed pair itself is not hex.
  EXPECT_THROW(UnscrambleSetting("ZZ10", kSettingsKey), ConversionError);
  // The seed pair is valid but a data pair holds G, which is not a hex digit.
  EXPECT_THROW(UnscrambleSetting("10G1", kSettingsKey), ConversionError);
}

TEST(SettingsFile, WritesGbkAndKeepsOtherSectionsKeysAndComments) {
  TempDir dir;
  auto path = dir / "HalvorPath.Ini";
  testing::writeFile(path, utf8ToGbk("; 岚拓软件设置\r\n[Halvor]\r\nPath=D:\\岚拓\\Clt\\\r\nOther=1\r\n"
                                     "[Shop]\r\nName=总店\r\n"));
  SettingsFile settings(path);
  EXPECT_EQ(settings.read("Halvor", "Path"), "D:\\岚拓\\Clt\\");
  EXPECT_EQ(settings.read("halvor", "path"), "D:\\岚拓\\Clt\\");  // names ignore letter case
  // Blanks around the server, user and password are dropped before storing, as the reads below
  // show.
  saveConnection(settings, " 服务器\\SQL ", " sa ", " 密码 ");

  std::string raw = testing::readFile(path);
  EXPECT_NE(raw.find(utf8ToGbk("; 岚拓软件设置")), std::string::npos);
  EXPECT_NE(raw.find(utf8ToGbk("Name=总店")), std::string::npos);
  EXPECT_NE(raw.find("Other=1\r\n"), std::string::npos);
  // The server goes into the Halvor section's Serv key. It also becomes the name of its own
  // section, which holds the credentials.
  EXPECT_NE(raw.find(utf8ToGbk("Serv=服务器\\SQL\r\n")), std::string::npos);
  EXPECT_NE(raw.find(utf8ToGbk("[服务器\\SQL]")), std::string::npos);
  EXPECT_EQ(raw.find("\xe6"), std::string::npos) << "no UTF-8 lead bytes of these characters";

  EXPECT_EQ(settings.read("Halvor", "Path"), "D:\\岚拓\\Clt\\");
  EXPECT_EQ(savedServer(settings), "服务器\\SQL");
  // The lookup name carries a trailing blank and still finds the section, so the server name is
  // trimmed on reading too.
  Credentials c = savedCredentials(settings, "服务器\\SQL ");
  EXPECT_EQ(c.user, "sa");
  EXPECT_EQ(c.password, "密码");
  std::string usna = settings.read("服务器\\SQL", "Usna");
  // Usna is the scrambled user: one seed pair plus one pair for each of the two bytes of "sa",
  // making 6 characters.
  EXPECT_EQ(usna.size(), 2u + 2u * 2u);
}

TEST(SettingsFile, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
  TempDir dir;
  // Neither the file nor its "sub" folder exists yet. Reads then return defaults: savedServer
  // gives .\SQLEXPRESS and the credentials come back blank.
  SettingsFile settings(dir / "sub" / "HalvorPath.Ini");
  EXPECT_EQ(savedServer(settings), ".\\SQLEXPRESS");
  EXPECT_EQ(settings.read("Halvor", "Path", kDefaultClientPath), "D:\\HALVOR\\Clt\\");
  Credentials c = savedCredentials(settings, "nothing-stored");
  EXPECT_EQ(c.user, "");
  EXPECT_EQ(c.password, "");
  // This first write creates the missing folder as well as the file.
  settings.write("Halvor", "Serv", "x");
  EXPECT_TRUE(std::filesystem::exists(settings.path()));
  EXPECT_EQ(savedServer(settings), "x");
}

TEST(SettingsFile, DamagedStoredValueRaisesConversionError) {
  TempDir dir;
  SettingsFile settings(dir / "HalvorPath.Ini");
  // "7F" is a lone seed pair with no data after it, so decoding the stored user throws.
  settings.write("S", "Usna", "7F");
  EXPECT_THROW(savedCredentials(settings, "S"), ConversionError);
}

// Hostile and unlucky settings files: what is stored reads back, and everything else
// in the file stays as it was.
TEST(SettingsFile, EveryFileAndValueReadsBackAndKeepsTheRest) {
  // The UTF-16 case and the check after the loop use this text, written here in UTF-8 and
  // converted with recode.
  const std::string utf16Body = "; kept\r\n[Halvor]\r\nPath=D:\\岚拓\\\r\n[Shop]\r\nName=总店\r\n";
  struct Case {
    const char* name;
    std::string file;          // the file before (GBK unless marked)
    std::string server;        // saveConnection's server
    bool refused;              // the save must be refused, the file unchanged
    std::vector<std::string> kept;  // byte strings that must survive
  } cases[] = {
      {"malformed header", "[Halvor\r\nServ=old\r\n[Shop]\r\nName=x\r\n", "srv", false, {"[Halvor\r\nServ=old\r\n", "[Shop]\r\nName=x\r\n"}},
      {"brackets in the server name", "", "[srv]x]", false, {}},
      {"equals sign in the server name", "", "host=1", false, {}},
      {"line break in the server name", "[Halvor]\r\nServ=old\r\n", "srv\r\n[Halvor]\r\nServ=evil", true, {}},
      {"server outside GBK", "[Halvor]\r\nServ=old\r\n", "srv😀", true, {}},
      {"trailing comment", "[Halvor]\r\nPath=C:\\\r\n; last words\r\n", "srv", false, {"; last words\r\n", "Path=C:\\\r\n"}},
      {"no line end at the end", "[Halvor]\r\nPath=C:\\", "srv", false, {"Path=C:\\\r\n"}},
      {"Unix line ends", "[Halvor]\nPath=C:\\\n", "srv", false, {"[Halvor]\nPath=C:\\\nServ=srv\n"}},
      {"bytes that are not GBK", "[Halvor]\r\nPath=\x81\r\n\xff\xfe\xfd\r\n", "srv", false, {"\xff\xfe\xfd\r\n"}},
      {"UTF-16", "\xff\xfe" + recode(utf16Body, "UTF-16LE", "UTF-8"), "服务器", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SettingsFile settings(dir / "HalvorPath.Ini");
    // An empty file field means no file exists before the save. readFile then gives an empty
    // string as "before".
    if (!c.file.empty()) testing::writeFile(settings.path(), c.file);
    const std::string before = testing::readFile(settings.path());
    // A refused save must throw before writing anything, so the file's bytes stay as they were.
    if (c.refused) {
      EXPECT_ANY_THROW(saveConnection(settings, c.server, "sa", "pw"));
      EXPECT_EQ(testing::readFile(settings.path()), before);
      continue;
    }
    saveConnection(settings, c.server, "sa", "pw");
    const std::string once = testing::readFile(settings.path());
    // Servers containing brackets or an equals sign still read back exactly, and so does the
    // section holding their credentials.
    EXPECT_EQ(savedServer(settings), c.server);
    Credentials back = savedCredentials(settings, c.server);
    EXPECT_EQ(back.user, "sa");
    EXPECT_EQ(back.password, "pw");
    for (const std::string& part : c.kept) EXPECT_NE(once.find(part), std::string::npos) << part;
    // A second save rewrites its own lines only: the file does not grow.
    saveConnection(settings, c.server, "sa", "pw");
    EXPECT_EQ(testing::readFile(settings.path()).size(), once.size());
  }
  // The UTF-16 file stays UTF-16 and keeps its other sections.
  TempDir dir;
  SettingsFile settings(dir / "HalvorPath.Ini");
  // Writes the file as UTF-16LE behind its FF FE byte order mark.
  testing::writeFile(settings.path(), "\xff\xfe" + recode(utf16Body, "UTF-16LE", "UTF-8"));
  saveConnection(settings, "srv", "sa", "pw");
  const std::string raw = testing::readFile(settings.path());
  ASSERT_EQ(raw.substr(0, 2), "\xff\xfe");
  // Drops the two-byte mark and converts the rest to UTF-8 so the text can be checked.
  const std::string text = recode(raw.substr(2), "UTF-8", "UTF-16LE");
  // Calling rfind at position 0 is a prefix test. It shows Serv is placed right under the existing
  // Path line, the new server section is appended after Shop, and CRLF line ends are kept.
  EXPECT_EQ(text.rfind("; kept\r\n[Halvor]\r\nPath=D:\\岚拓\\\r\nServ=srv\r\n[Shop]\r\nName=总店\r\n[srv]\r\nUsna=", 0),
            0u)
      << text;
  EXPECT_EQ(settings.read("Shop", "Name"), "总店");
}

TEST(SettingsFile, ALinkStaysALinkAndPermissionsStay) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  testing::writeFile(dir / "real" / "HalvorPath.Ini", "[Halvor]\r\nPath=C:\\\r\n");
  // Only owner read and write are set. A rewrite that made a new file with default permissions
  // would show up in the permission check below.
  std::filesystem::permissions(dir / "real" / "HalvorPath.Ini", std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_write);
  std::filesystem::create_directories(dir / "win");
  // The settings path is a relative symbolic link into "real". The save must write through the
  // link and not replace it with a plain file.
  std::filesystem::create_symlink("../real/HalvorPath.Ini", dir / "win" / "HalvorPath.Ini");
  SettingsFile settings(dir / "win" / "HalvorPath.Ini");
  saveConnection(settings, "srv", "sa", "pw");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "win" / "HalvorPath.Ini"));
  EXPECT_EQ(savedServer(SettingsFile(dir / "real" / "HalvorPath.Ini")), "srv");
  EXPECT_EQ(std::filesystem::status(dir / "real" / "HalvorPath.Ini").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1);  // no temporary left
}

TEST(SettingsFile, NoFolderIsMadeForADriveTheWinePrefixDoesNotMap) {
  TempDir dir;
  // The prefix has a dosdevices folder but no c: entry, so drive C: maps nowhere.
  std::filesystem::create_directories(dir / "dosdevices");
  Environment env;
  env.winePrefix = dir.path().string();
  env.windir = "C:\\windows";
  SettingsFile settings = SettingsFile::inWindowsFolder(env);
  // For a path whose drive the prefix does not map, unmappedDrive gives the drive letter in lower
  // case.
  EXPECT_EQ(unmappedDrive(settings.path()), 'c');
  // The write must fail with a message naming the drive. If it succeeds, the test fails.
  try {
    settings.write("Halvor", "Serv", "x");
    ADD_FAILURE() << "written";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("drive C: is not mapped"), std::string::npos) << e.what();
  }
  // The failed write creates no c: entry under dosdevices.
  EXPECT_FALSE(std::filesystem::exists(dir / "dosdevices" / "c:"));
  // Once mapped, the folder is made.
  std::filesystem::create_directories(dir / "drive_c");
  // Once c: links to drive_c, the same SettingsFile can write, and the windows folder is created
  // under drive_c.
  std::filesystem::create_directory_symlink(dir / "drive_c", dir / "dosdevices" / "c:");
  settings.write("Halvor", "Serv", "x");
  EXPECT_TRUE(std::filesystem::exists(dir / "drive_c" / "windows" / "HalvorPath.Ini"));
}

TEST(WindowsFolder, ResolutionOrder) {
  TempDir dir;
  Environment env;
  env.home = dir.path().string();
  // Nothing there: the per-user folder.
  EXPECT_EQ(windowsFolder(env), dir.path() / ".config" / "halvor");
  env.xdgConfigHome = (dir / "xdg").string();
  EXPECT_EQ(windowsFolder(env), dir.path() / "xdg" / "halvor");
  // ~/.wine/drive_c/windows once it exists.
  std::filesystem::create_directories(dir / ".wine/drive_c/windows");
  EXPECT_EQ(windowsFolder(env), dir.path() / ".wine/drive_c/windows");
  // WINEPREFIX wins over ~/.wine (and falls back when its folder is missing).
  env.winePrefix = (dir / "prefix").string();
  // A WINEPREFIX without drive_c/windows does not fall back to ~/.wine. It falls back to the
  // per-user folder.
  EXPECT_EQ(windowsFolder(env), dir.path() / "xdg" / "halvor");
  std::filesystem::create_directories(dir / "prefix/drive_c/windows");
  EXPECT_EQ(windowsFolder(env), dir.path() / "prefix/drive_c/windows");
  // WINDIR first: a Unix path as it is, a Windows path through the prefix.
  env.windir = "/srv/win";
  // A WINDIR in Unix form is used as it is, ahead of the prefix.
  EXPECT_EQ(windowsFolder(env), std::filesystem::path("/srv/win"));
}

TEST(WindowsPaths, DriveLettersGoThroughDosdevicesIgnoringCase) {
  TempDir dir;
  auto prefix = dir.path();
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "drive_d/Halvor/clt");
  std::filesystem::create_directory_symlink(prefix / "drive_d", prefix / "dosdevices/d:");
  EXPECT_EQ(resolveWindowsPath("D:\\HALVOR\\Clt\\", prefix), prefix / "dosdevices/d:/Halvor/clt/");
  EXPECT_TRUE(std::filesystem::is_directory(resolveWindowsPath("d:\\halvor\\CLT", prefix)));
  // Missing parts keep their spelling.
  EXPECT_EQ(resolveWindowsPath("D:\\Halvor\\New\\x.ini", prefix), prefix / "dosdevices/d:/Halvor/New/x.ini");
  // A UNC path goes under dosdevices/unc.
  EXPECT_EQ(resolveWindowsPath("\\\\host\\share\\a", prefix), prefix / "dosdevices/unc/host/share/a");
  // A path already in Unix form comes back unchanged.
  EXPECT_EQ(resolveWindowsPath("/opt/halvor/", prefix), std::filesystem::path("/opt/halvor/"));

  Environment env;
  env.winePrefix = prefix.string();
  env.windir = "C:\\windows";
  // A Windows-form WINDIR goes through the prefix's dosdevices link for its drive.
  EXPECT_EQ(windowsFolder(env), prefix / "dosdevices/c:/windows");
}

TEST(ConnectionString, TheThreeForms) {
  EXPECT_EQ(BuildConnectionString(".\\SQLEXPRESS", "sa", "pw", "Halvor"),
            "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=false;User ID=sa;Initial Catalog=Halvor;"
            "Data Source=.\\SQLEXPRESS");
  // An empty password drops the Password part altogether.
  EXPECT_EQ(BuildConnectionString("srv", "sa", "", "master"),
            "Provider=SQLOLEDB.1;Persist Security Info=false;User ID=sa;Initial Catalog=master;Data Source=srv");
  // An empty user switches to integrated security, and the password is then left out even though
  // one is given. This form also writes "False" with a capital F.
  EXPECT_EQ(BuildConnectionString("srv", "", "typed anyway", "Halvor"),
            "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=Halvor;"
            "Data Source=srv");
  // The package form points the Jet provider at the Data.Db file in the given folder, with a fixed
  // database password.
  EXPECT_EQ(packageConnectionString("/pkg/"),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/pkg/Data.Db;Persist Security Info=False;"
            "Jet OLEDB:Database Password=5RkPulGanVorb;");
}

TEST(ConnectionString, ParsedBackWholeAndTranslatedForFreeTds) {
  // Semicolons, equals signs and braces in every field, and blanks around the server, must come
  // through the build-and-parse round trip unchanged.
  TargetConnection t = parseConnectionString(BuildConnectionString(" host,1433 ", "u;x", "p;w=}", "Hal;vor"));
  EXPECT_EQ(t.server, " host,1433 ");
  EXPECT_EQ(t.user, "u;x");
  EXPECT_EQ(t.password, "p;w=}");
  EXPECT_EQ(t.catalog, "Hal;vor");
  EXPECT_FALSE(t.integratedSecurity);
  // For FreeTDS the server is trimmed and split at the comma into SERVER and PORT. Values
  // containing ; or } are wrapped in braces, and a } inside is doubled: p;w=} becomes {p;w=}}}.
  EXPECT_EQ(freeTdsConnectionString(t),
            "DRIVER={FreeTDS};SERVER=host;PORT=1433;DATABASE={Hal;vor};UID={u;x};PWD={p;w=}}};"
            "TDS_Version=7.3;ClientCharset=UTF-8;");

  TargetConnection local = parseConnectionString(BuildConnectionString(".\\SQLEXPRESS", "", "", "Halvor"));
  EXPECT_TRUE(local.integratedSecurity);
  EXPECT_EQ(freeTdsConnectionString(local),
            "DRIVER={FreeTDS};SERVER=127.0.0.1\\SQLEXPRESS;DATABASE=Halvor;Trusted_Connection=Yes;"
            "TDS_Version=7.3;ClientCharset=UTF-8;");
  // The tcp: prefix is dropped and the port after the comma becomes PORT. A user with no password
  // still gets an empty PWD.
  TargetConnection userOnly = parseConnectionString(BuildConnectionString("tcp:db.example,1500", "sa", "", "x"));
  EXPECT_EQ(freeTdsConnectionString(userOnly),
            "DRIVER={FreeTDS};SERVER=db.example;PORT=1500;DATABASE=x;UID=sa;PWD=;TDS_Version=7.3;ClientCharset=UTF-8;");
  // A provider other than SQLOLEDB is refused.
  EXPECT_THROW(parseConnectionString("Provider=Other;Data Source=x"), std::invalid_argument);
}

TEST(FreeTds, RefusedConnectionFailsWithinTheLoginTime) {
  // A loopback port that nobody listens on: bind, read the port, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The port starts at zero, so bind lets the system pick a free one, and getsockname reads back
  // which.
  int port = ntohs(addr.sin_port);
  ::close(fd);

  FreeTdsConnector connector;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connector.open(BuildConnectionString("127.0.0.1," + std::to_string(port), "sa", "pw", "Halvor")),
               DbError);
  // The refused connection must fail within the login timeout plus five seconds of slack, not
  // hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kLoginTimeoutSeconds + 5));
}

TEST(Odbc, PositionalParametersSkipLiteralsAndComments) {
  std::vector<std::string> names;
  // Quoted text, including a doubled quote, and -- comments are copied unchanged. Only :Name and
  // :Other_2 outside them become ?, and their names are collected in order.
  EXPECT_EQ(positionalParameters("SELECT ':x' , :Name -- :y\n,:Other_2 FROM t WHERE a='it''s :z'", names),
            "SELECT ':x' , ? -- :y\n,? FROM t WHERE a='it''s :z'");
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Other_2"}));
}

}  // namespace
}  // namespace halvor::update
