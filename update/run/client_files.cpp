/*
 * Works on a client folder tree through POSIX calls and std::filesystem. CopyFolder refuses a
 * target that lies inside the source, then builds a Copier rooted at the target. The Copier's
 * recursive copyFolder walks the source and matches each name against the target's existing names,
 * ignoring ASCII letter case. It writes each file through a temporary name and collects failures
 * below the top level, which CopyFolder returns. IsFileInUse scans every /proc/<pid> except the
 * caller's, asking holdsOpen about the process's descriptors and hasMapped about its memory map,
 * and both compare device and inode with the file's stat.
 */
#include "update/run/client_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "update/engine/settings.h"
#include "update/engine/text.h"

namespace halvor::update {

namespace fs = std::filesystem;

namespace {

// Only A to Z change, so the UTF-8 bytes of names such as 门店.fr3 pass through untouched, and two
// names fold together only when they differ in ASCII letter case alone.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An empty name is not a number; the check keeps ".", "..", "self" and other entries that are not
// processes out of the scans.
bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Closes a DIR* on every path out.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

// Reads the process's descriptor table; fds closes the directory on every return below.
bool holdsOpen(const std::string& pid, const struct stat& file) {
  std::string fdFolder = "/proc/" + pid + "/fd";
  DirCloser fds{::opendir(fdFolder.c_str())};
  if (!fds.dir) return false;  // gone, or another user's process
  while (dirent* e = ::readdir(fds.dir)) {
    if (!allDigits(e->d_name)) continue;
    struct stat held {};
    // The link of an open descriptor leads to the open file itself, even when it was
    // renamed since.
    if (::fstatat(::dirfd(fds.dir), e->d_name, &held, 0) != 0) continue;
    // Device and inode together identify the file, so a descriptor opened under a hard link's
    // other name matches too.
    if (held.st_dev == file.st_dev && held.st_ino == file.st_ino) return true;
  }
  return false;
}

// A line with a nonzero inode is a file mapping; it matches either by device and inode or by its
// path text.
bool hasMapped(const std::string& pid, const struct stat& file, const std::string& canonical) {
  std::ifstream maps("/proc/" + pid + "/maps");
  if (!maps) return false;
  std::string line;
  while (std::getline(maps, line)) {
    // address perms offset major:minor inode [path]
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pathAt = 0;
    // sscanf counts only the three stored fields and not %n, so a line with fewer is skipped;
    // pathAt marks where the path would begin, after the blanks that follow the inode, and the
    // path must then equal canonical exactly.
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3)
      continue;
    if (inode == 0) continue;  // anonymous memory
    if (inode == file.st_ino && ::makedev(major, minor) == file.st_dev) return true;
    // On overlay file systems the maps show the lower layer's device and inode; the
    // path still names the file.
    if (!canonical.empty() && pathAt > 0 && static_cast<size_t>(pathAt) < line.size() &&
        line.compare(static_cast<size_t>(pathAt), std::string::npos, canonical) == 0)
      return true;
  }
  return false;
}

// failures and chain_ persist across the recursive calls, so one Copier serves a single CopyFolder
// call.
class Copier {
 public:
  Copier(const fs::path& root, const std::function<void()>& afterEach)
      : root_(root), afterEach_(afterEach) {}

  // top marks the call for the copy's own source and target, where every problem throws; below it
  // the problem is recorded in failures and the entry is skipped. stat follows links, so a folder
  // link is copied as the folder it leads to.
  void copyFolder(const fs::path& source, const fs::path& target, bool top) {
    std::error_code ec;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (top) throw std::runtime_error("无法打开文件夹 " + source.string() + "：" + std::error_code(errno, std::generic_category()).message());
      fail(target, std::error_code(errno, std::generic_category()).message());
      return;
    }
    // A folder link leading back to a folder being copied would never end.
    for (const auto& [dev, ino] : chain_) {
      // chain_ holds the folders on the current recursion path, so a link back to any of them,
      // such as Report/loop leading to Files, is recorded instead of entered.
      if (dev == st.st_dev && ino == st.st_ino) {
        fail(target, "folder link loop");
        return;
      }
    }
    fs::directory_iterator it(source, ec);
    if (ec) {
      if (top) throw std::runtime_error("无法打开文件夹 " + source.string() + "：" + ec.message());
      fail(target, ec.message());
      return;
    }
    // An existing target is reused; a missing top target is made with createFolders so that its
    // error becomes the thrown message.
    if (!fs::is_directory(target, ec)) {
      if (top) {
        try {
          createFolders(target);
        } catch (const std::exception& e) {
          throw std::runtime_error("无法创建文件夹 " + target.string() + "：" + e.what());
        }
      } else {
        fs::create_directories(target, ec);
        if (ec) {
          fail(target, ec.message());
          return;
        }
      }
    }
    // Pushed only once the folder will be walked, so every push meets the pop at the end.
    chain_.emplace_back(st.st_dev, st.st_ino);
    // Read before anything is copied, so names written during this walk are not in it; emplace
    // keeps the first of several names that differ only in case.
    std::map<std::string, std::string> existing = namesByLowerCase(target);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      auto found = existing.find(lowerAscii(name));
      // Example: source Halvor.exe with an existing halvor.exe writes to halvor.exe, so no second
      // file appears beside it.
      fs::path destination = target / (found != existing.end() ? found->second : name);
      std::error_code typeError;
      if (it->is_directory(typeError)) {
        // A file standing where a folder must go makes create_directory fail, so the entry is
        // listed and its contents are skipped.
        if (!fs::is_directory(destination, typeError)) {
          fs::create_directory(destination, typeError);
          if (typeError) {
            fail(destination, typeError.message());
            continue;
          }
        }
        copyFolder(it->path(), destination, false);
      } else {
        copyFile(it->path(), destination);
      }
    }
    // An error while iterating ends this folder's walk early, and the folder itself is listed.
    if (ec) fail(target, ec.message());
    chain_.pop_back();
  }

  std::vector<CopyFailure> failures;

 private:
  static std::map<std::string, std::string> namesByLowerCase(const fs::path& folder) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      names.emplace(lowerAscii(name), name);
    }
    return names;
  }

  // The temporary name lies in the destination's own folder, so the rename stays on one file
  // system and replaces the destination in one step.
  void copyFile(const fs::path& source, const fs::path& destination) {
    std::string tempName = ".";
    tempName += destination.filename().string();
    tempName += ".halvor-update.tmp";
    fs::path temp = destination.parent_path() / tempName;
    std::error_code ec, ignored;
    // overwrite_existing replaces a temporary file that an interrupted earlier run left behind.
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, destination, ec);
    // A failed copy or rename, such as one onto a folder standing at the destination, removes the
    // temporary file and records the destination.
    if (ec) {
      fs::remove(temp, ignored);
      fail(destination, ec.message());
    }
    // Runs for failed files too, so it counts every file visited.
    if (afterEach_) afterEach_();
  }

  void fail(const fs::path& destination, std::string reason) {
    failures.push_back({destination.lexically_relative(root_), std::move(reason)});
  }

  fs::path root_;
  // A reference, so the function passed to CopyFolder must outlive the Copier; it does, because
  // the Copier lives only inside that call.
  const std::function<void()>& afterEach_;
  std::vector<std::pair<dev_t, ino_t>> chain_;
};

}  // namespace

// symlink_status counts a link as existing even when it leads nowhere. The scan runs only when the
// exact name is absent, and an unreadable folder ends it at once with the plain join.
fs::path findEntry(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (equalsNoCase(it->path().filename().string(), name)) return it->path();
  }
  return exact;
}

fs::path clientFolderPath(std::string_view text, const fs::path& prefix) {
  return resolveWindowsPath(trimmed(text), prefix);
}

// A file that cannot be stat'ed is reported free. The canonical path serves hasMapped's path
// comparison; when it cannot be resolved it is emptied and that comparison is skipped.
bool IsFileInUse(const fs::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  std::error_code ec;
  std::string canonical = fs::canonical(path, ec).string();
  if (ec) canonical.clear();
  // The caller's own process is skipped, so files this program itself holds open do not count.
  const std::string self = std::to_string(::getpid());
  DirCloser proc{::opendir("/proc")};
  if (!proc.dir) return false;
  while (dirent* e = ::readdir(proc.dir)) {
    if (!allDigits(e->d_name) || self == e->d_name) continue;
    if (holdsOpen(e->d_name, file) || hasMapped(e->d_name, file, canonical)) return true;
  }
  return false;
}

// Both paths are made absolute and resolved as far as they exist; then every part of outer must
// match the leading parts of inner.
bool folderWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner), ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(fs::absolute(outer), ec);
  if (ec) return false;
  // Example: outer /x/y/ gives the parts /, x, y and an empty last one; inner /x/y/z first differs
  // at that empty last part, so it lies within, while /x/yz differs at y and does not.
  auto [mismatch, end] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  // "a/b/" ends in an empty part: a trailing separator does not make another folder.
  return mismatch == b.end() || (std::next(mismatch) == b.end() && mismatch->empty());
}

// The containment check runs first, so a target inside the source throws before anything is
// created.
std::vector<CopyFailure> CopyFolder(const fs::path& source, const fs::path& target,
                                    const std::function<void()>& afterEach) {
  // Copying a folder into itself would copy each new copy again, without end.
  if (folderWithin(target, source))
    throw std::runtime_error("目标文件夹 " + target.string() + " 位于源文件夹 " + source.string() + " 之内,无法复制");
  // The target is the root of the failure paths, so a failed entry reads as, for example,
  // Report/Sale.fr3.
  Copier copier(target, afterEach);
  copier.copyFolder(source, target, true);
  return std::move(copier.failures);
}

}  // namespace halvor::update
