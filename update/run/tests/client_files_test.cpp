/*
 * Checks findEntry, clientFolderPath, CopyFolder and IsFileInUse on real temporary folders. The
 * Scene fixture supplies a package Files tree (Halvor.exe, Sys.dll, Report/Sale.fr3,
 * Report/Shop/门店.fr3) and a client folder holding older copies plus Keep.txt. HeldOpen and
 * HeldMapped start child processes that hold a file.
 */
#include "update/run/client_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "update/run/tests/run_fixture.h"

namespace halvor::update {
namespace {

using namespace testing;

// Sorted and with '/' separators, so the expectations do not depend on directory order or the
// platform's separator.
std::vector<std::string> failedFiles(const std::vector<CopyFailure>& failures) {
  std::vector<std::string> out;
  for (const auto& f : failures) out.push_back(f.file.generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// With only halvor.EXE present the case-insensitive match is returned; once Halvor.exe exists the
// exact name wins; a missing name, or a missing folder, gives the plain join.
TEST(FindEntry, PrefersExactNameThenAnyLetterCase) {
  TempDir dir;
  writeFile(dir / "halvor.EXE", "x");
  EXPECT_EQ(findEntry(dir.path(), "Halvor.exe"), dir / "halvor.EXE");
  writeFile(dir / "Halvor.exe", "y");
  EXPECT_EQ(findEntry(dir.path(), "Halvor.exe"), dir / "Halvor.exe");
  EXPECT_EQ(findEntry(dir.path(), "Sys.dll"), dir / "Sys.dll");            // missing: plain join
  EXPECT_EQ(findEntry(dir / "nowhere", "Sys.dll"), dir / "nowhere" / "Sys.dll");
}

// The prefix's dosdevices/d: link leads to drive_d; the blanks must be trimmed and the differently
// cased HALVOR\Clt must still reach Halvor/clt. A Unix path comes back unchanged, trailing
// separator included.
TEST(ClientFolderPath, WindowsPathsGoThroughTheWinePrefix) {
  TempDir dir;
  fs::create_directories(dir / "drive_d" / "Halvor" / "clt");
  fs::create_directories(dir / "prefix" / "dosdevices");
  fs::create_directory_symlink(dir / "drive_d", dir / "prefix" / "dosdevices" / "d:");
  fs::path resolved = clientFolderPath("  D:\\HALVOR\\Clt\\ ", dir / "prefix");
  EXPECT_TRUE(fs::equivalent(resolved, dir / "drive_d" / "Halvor" / "clt"));
  EXPECT_EQ(clientFolderPath("/srv/clt/", dir / "prefix"), fs::path("/srv/clt/"));
}

TEST(CopyFolder, CopiesTheTreeAndReplacesFiles) {
  Scene scene;
  // halvor.EXE.bak folds to a different name than halvor.exe, so it must not be taken for the file
  // to replace.
  writeFile(scene.client / "halvor.EXE.bak", "unrelated");
  std::vector<CopyFailure> failures = CopyFolder(scene.program / "Files", scene.client);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
  EXPECT_EQ(readFile(scene.client / "Sys.dll"), "new dll");
  EXPECT_EQ(readFile(scene.client / "Report" / "Sale.fr3"), "new report");
  EXPECT_EQ(readFile(scene.client / "Report" / "Shop" / "门店.fr3"), "new shop report");
  // Keep.txt exists only in the client: the copy adds and replaces files but leaves it alone.
  EXPECT_EQ(readFile(scene.client / "Keep.txt"), "user file");
  // No temporary file is left behind.
  for (const auto& e : fs::recursive_directory_iterator(scene.client))
    EXPECT_EQ(e.path().filename().string().find(".halvor-update.tmp"), std::string::npos) << e.path();
}

TEST(CopyFolder, CreatesTheTargetAndReplacesNamesThatDifferInCaseOnly) {
  Scene scene;
  // Neither new nor clt exists yet, so the top-level target is created with its parent.
  fs::path target = scene.root / "new" / "clt";
  fs::create_directories(target / "REPORT");
  writeFile(target / "halvor.exe", "old");
  EXPECT_TRUE(CopyFolder(scene.program / "Files", target).empty());
  EXPECT_EQ(readFile(target / "halvor.exe"), "new exe");
  // Passes when Halvor.exe is absent or, on a case-insensitive file system, is the same file as
  // halvor.exe.
  EXPECT_FALSE(fs::exists(target / "Halvor.exe") && !fs::equivalent(target / "Halvor.exe", target / "halvor.exe"));
  EXPECT_EQ(readFile(target / "REPORT" / "Sale.fr3"), "new report");
  // The existing REPORT folder receives Report's files, and no second folder is made.
  EXPECT_FALSE(fs::exists(target / "Report"));
}

TEST(CopyFolder, ListsFilesThatCannotBeWrittenAndCopiesTheRest) {
  Scene scene;
  // A folder where a file must go cannot be replaced (whatever the user's rights).
  fs::create_directories(scene.client / "Sys.dll" / "inner");
  fs::remove(scene.client / "Report" / "Sale.fr3");
  fs::create_directories(scene.client / "Report" / "Sale.fr3" / "inner");
  int calls = 0;
  // Sys.dll and Report/Sale.fr3 are folders with content, so renaming the temporary file onto them
  // fails.
  std::vector<CopyFailure> failures = CopyFolder(scene.program / "Files", scene.client, [&] { ++calls; });
  EXPECT_EQ(failedFiles(failures), (std::vector<std::string>{"Report/Sale.fr3", "Sys.dll"}));
  for (const auto& f : failures) EXPECT_FALSE(f.reason.empty());
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
  EXPECT_EQ(readFile(scene.client / "Report" / "Shop" / "门店.fr3"), "new shop report");
  // Four calls: one for each of the four source files, the two failed ones included.
  EXPECT_EQ(calls, 4);
}

TEST(CopyFolder, AFileWhereAFolderMustGoIsListed) {
  Scene scene;
  fs::remove_all(scene.client / "Report");
  writeFile(scene.client / "Report", "a file");
  std::vector<CopyFailure> failures = CopyFolder(scene.program / "Files", scene.client);
  // Only Report is listed, not its files, because its contents are skipped.
  EXPECT_EQ(failedFiles(failures), (std::vector<std::string>{"Report"}));
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
}

TEST(CopyFolder, MissingSourceIsAnError) {
  TempDir dir;
  EXPECT_THROW(CopyFolder(dir / "Files", dir / "clt"), std::runtime_error);
  // The missing source throws before the target is created.
  EXPECT_FALSE(fs::exists(dir / "clt"));
}

TEST(CopyFolder, AFolderLinkBackToItsParentDoesNotRecurseForever) {
  Scene scene;
  fs::create_directory_symlink(scene.program / "Files", scene.program / "Files" / "Report" / "loop");
  std::vector<CopyFailure> failures = CopyFolder(scene.program / "Files", scene.client);
  // The link leads back to Files, which is already on the path being copied, so it alone is listed
  // and the rest is copied.
  EXPECT_EQ(failedFiles(failures), (std::vector<std::string>{"Report/loop"}));
  EXPECT_EQ(readFile(scene.client / "Report" / "Sale.fr3"), "new report");
}

TEST(IsFileInUse, MissingOrClosedFilesAreFree) {
  TempDir dir;
  EXPECT_FALSE(IsFileInUse(dir / "Halvor.exe"));
  writeFile(dir / "Halvor.exe", "x");
  EXPECT_FALSE(IsFileInUse(dir / "Halvor.exe"));
}

// The hard link shares Halvor.exe's inode, so it counts as held, while Other.exe, never opened,
// does not.
TEST(IsFileInUse, AFileOpenInAnotherProcessIsInUseUntilItCloses) {
  TempDir dir;
  writeFile(dir / "Halvor.exe", "x");
  writeFile(dir / "Other.exe", "x");
  {
    HeldOpen held(dir / "Halvor.exe");
    ASSERT_TRUE(held.started());
    EXPECT_TRUE(IsFileInUse(dir / "Halvor.exe"));
    EXPECT_FALSE(IsFileInUse(dir / "Other.exe"));
    // Another name of the same file is the same file.
    fs::create_hard_link(dir / "Halvor.exe", dir / "link.exe");
    EXPECT_TRUE(IsFileInUse(dir / "link.exe"));
  }
  // Leaving the block kills and reaps the process, so the file is free again.
  EXPECT_FALSE(IsFileInUse(dir / "Halvor.exe"));
}

// HeldMapped closes its descriptor after mapping, so only the /proc maps entry can show the file
// in use.
TEST(IsFileInUse, AFileMappedByAnotherProcessIsInUse) {
  TempDir dir;
  writeFile(dir / "Halvor.bpl", "module bytes");
  HeldMapped held(dir / "Halvor.bpl");
  ASSERT_TRUE(held.mapped());
  EXPECT_TRUE(IsFileInUse(dir / "Halvor.bpl"));
}

}  // namespace
}  // namespace halvor::update
