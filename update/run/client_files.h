// The client folder as the upgrade sees it: finding its files without regard to letter
// case (the business application is a Windows program), telling whether one of them is
// held by a running process, and copying the package's client files into it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvor::update {

// The entry `name` of `folder`: the exact name when it exists, otherwise an entry whose
// name differs only in ASCII letter case, otherwise folder/name (which does not exist).
std::filesystem::path findEntry(const std::filesystem::path& folder, std::string_view name);

// The client folder typed in the window mapped to this machine: a Windows path
// ("D:\HALVOR\Clt\") resolves through the Wine prefix, a Unix path stays as it is.
// Leading and trailing blanks are dropped.
std::filesystem::path clientFolderPath(std::string_view text, const std::filesystem::path& prefix);

// True when the file exists and another process holds it open or has it mapped into its
// memory. The business application runs under Wine, whose processes (and the Wine
// server that keeps their handles) show their open files in /proc/<pid>/fd and their
// loaded modules in /proc/<pid>/maps. Processes whose tables cannot be read (those of
// other users) are not seen. A missing file is never in use.
bool IsFileInUse(const std::filesystem::path& path);

// True when `inner` is `outer` or a folder inside it (links and ".." resolved).
bool folderWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// A client file that could not be written, as a path relative to the copy's target,
// with the system's reason.
struct CopyFailure {
  std::filesystem::path file;
  std::string reason;
};

// Copies every file and folder of `source` into `target`, replacing existing files
// (an existing entry whose name differs only in letter case is the one replaced).
// Each file is written beside its destination first and then renamed over it, so an
// interrupted copy never leaves half a file. A file or folder that cannot be written is
// skipped and listed in the result; the copy goes on with the others.
// Throws std::runtime_error when `source` cannot be read, `target` cannot be created
// (an unmapped drive of a Wine prefix included) or lies inside `source`.
// `afterEach` runs after every file (the window repaints there).
std::vector<CopyFailure> CopyFolder(const std::filesystem::path& source,
                                    const std::filesystem::path& target,
                                    const std::function<void()>& afterEach = {});

}  // namespace halvor::update
