#include <windows.h>

#include <string>
#include <system_error>

#include "platform/library.h"

namespace tamsek::platform {

namespace {

std::string systemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : "system error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

std::string libraryFileName(std::string_view baseName) { return std::string(baseName) + ".dll"; }

std::filesystem::path modulePath(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  // GetModuleFileNameW truncates silently when the buffer is short; grow it
  // until the name fits (long paths reach 32767 characters).
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

std::filesystem::path moduleFolder(const void* address) {
  std::filesystem::path path = modulePath(address);
  return path.empty() ? path : path.parent_path();
}

std::unique_ptr<Library> Library::load(const std::filesystem::path& folder, std::string_view baseName,
                                       std::string* error) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder / libraryFileName(baseName), ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    if (error) *error = "no library file " + (folder / libraryFileName(baseName)).string();
    return nullptr;
  }
  // An absolute path with LOAD_WITH_ALTERED_SEARCH_PATH loads exactly this
  // file and looks for the libraries it depends on in its own folder first.
  // Unlike SetDllDirectory this changes no process-wide setting, so loads on
  // other threads of the host are not affected. Error boxes stay off for the
  // load: a damaged file is reported to the caller, not to the user.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD code = GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (module == nullptr) {
    if (error) *error = path.string() + ": " + systemMessage(code);
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(module, std::move(path)));
}

Library::~Library() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  return reinterpret_cast<void*>(address);
}

}  // namespace tamsek::platform
