/*
 * Loads shared libraries by folder and base name through dlopen, and finds the file that a loaded
 * address belongs to through dladdr. Library::load builds the file name with libraryFileName and
 * checks that it is a regular file. It then opens the file with every symbol resolved at once and
 * kept private, and hands the handle to a Library, which closes it when destroyed. symbol looks
 * names up in that handle.
 */
#include <dlfcn.h>

#include <system_error>

#include "platform/library.h"

namespace tamsek::platform {

std::string libraryFileName(std::string_view baseName) { return std::string(baseName) + ".so"; }

std::filesystem::path modulePath(const void* address) {
  Dl_info info{};
  // An address outside any loaded module, or a module with no recorded file name, gives an empty
  // path.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(info.dli_fname, ec);
  // When the name cannot be made canonical, the name as dladdr reported it is returned instead of
  // nothing.
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

std::filesystem::path moduleFolder(const void* address) {
  std::filesystem::path path = modulePath(address);
  return path.empty() ? path : path.parent_path();
}

std::unique_ptr<Library> Library::load(const std::filesystem::path& folder, std::string_view baseName,
                                       std::string* error) {
  std::filesystem::path path = folder / libraryFileName(baseName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error) *error = "no library file " + path.string();
    return nullptr;
  }
  // A path with a slash makes dlopen take exactly this file; the library's own
  // search path ($ORIGIN) finds what it depends on beside it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      // dlerror describes the most recent dlopen failure; the fixed message covers a null reply.
      const char* reason = dlerror();
      *error = reason ? reason : "cannot load " + path.string();
    }
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle, std::move(path)));
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace tamsek::platform
