// Run-time libraries: load one from a given folder and bind its functions by name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tamsek::platform {

// File name of a run-time library on this system: "name.dll" on Windows,
// "name.so" elsewhere (our libraries are built without the "lib" prefix so the
// base name is the same everywhere).
std::string libraryFileName(std::string_view baseName);

// Full path of the module (executable or shared library) that contains
// `address`; empty when it cannot be found.
std::filesystem::path modulePath(const void* address);
// Folder of that module; empty when unknown.
std::filesystem::path moduleFolder(const void* address);

// One loaded library. Unloads it when destroyed.
class Library {
 public:
  // Loads `folder`/libraryFileName(baseName). Only that file is tried; the
  // libraries it depends on are looked for in `folder` as well (Windows makes
  // the folder the extra search folder for the duration of the load, the
  // libraries built here carry their own folder as a search path elsewhere).
  // Returns none when the file is missing or cannot be loaded; `error` (when
  // given) then receives the reason.
  static std::unique_ptr<Library> load(const std::filesystem::path& folder, std::string_view baseName,
                                       std::string* error = nullptr);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Address of the exported symbol `name`; none when it is not exported.
  void* symbol(const char* name) const;

  // Binds `target` to the exported function `name`; false (and `target` set to
  // none) when the library does not export it.
  template <typename Function>
  bool bind(const char* name, Function& target) const {
    target = reinterpret_cast<Function>(symbol(name));
    return target != nullptr;
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  Library(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

}  // namespace tamsek::platform
