// Fixtures of the upgrade-run tests (and the window's, which build on them): a package
// beside the program, a client folder, a settings file, an embedded server with the
// databases of the business application, and processes that hold a file open or mapped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "update/engine/connection.h"
#include "update/engine/embedded.h"
#include "update/engine/package.h"
#include "update/engine/settings.h"
#include "update/engine/tests/test_support.h"
#include "update/engine/text.h"
#include "update/run/upgrade_run.h"

extern char** environ;

namespace halvor::update::testing {

namespace fs = std::filesystem;

inline constexpr const char* kPackageVersion = "09.01.05.0001";
inline constexpr const char* kClientVersion = "2.0.0.15";

// Opens the embedded server's databases and notes which ones, in order.
class RecordingConnector : public Connector {
 public:
  RecordingConnector(std::vector<std::string>& opened, std::function<void()> onOpen)
      : opened_(opened), onOpen_(std::move(onOpen)) {}
  std::unique_ptr<Database> open(const std::string& connectionString) override {
    opened_.push_back(parseConnectionString(connectionString).catalog);
    if (onOpen_) onOpen_();
    return EmbeddedConnector().open(connectionString);
  }

 private:
  std::vector<std::string>& opened_;
  std::function<void()> onOpen_;
};

// A process that holds `file` open (as its standard input) until destroyed.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    char sleepName[] = "sleep";
    char seconds[] = "300";
    char* argv[] = {sleepName, seconds, nullptr};
    if (posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HeldOpen() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A process that has `file` mapped into its memory, with no descriptor left open, as a
// loaded module is.
class HeldMapped {
 public:
  explicit HeldMapped(const fs::path& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(file.c_str(), O_RDONLY);
      void* map = fd >= 0 ? ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
      if (fd >= 0) ::close(fd);
      char ok = map != MAP_FAILED ? 1 : 0;
      [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    mapped_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~HeldMapped() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool mapped() const { return mapped_; }

 private:
  pid_t pid_ = -1;
  bool mapped_ = false;
};

// Schema of a database of the business application, and of one that is something else.
inline const char* applicationSchema() { return kTargetSchema; }
inline std::string foreignSchema() {
  std::string schema = kTargetSchema;
  return schema.substr(schema.find(';') + 1);  // everything but Sys_Shop
}

// The whole scene of an upgrade.
struct Scene {
  TempDir root;
  fs::path program = root / "package";
  fs::path client = root / "client";
  fs::path windows = root / "windows";
  fs::path server = root / "server";
  std::vector<std::string> opened;          // databases the run connected to
  std::function<void()> onConnect;          // runs at every connection

  Scene() {
    createEmptyPackage(program, kPackageVersion, kClientVersion);
    writeFile(program / "升级日志.TXT",
              utf8ToGbk("2009-01-05 版本说明\r\n1. 修正零售单打印\r\n2. 新增会员积分\r\n"));
    fs::create_directories(program / "Files" / "Report" / "Shop");
    writeFile(program / "Files" / "Halvor.exe", "new exe");
    writeFile(program / "Files" / "Sys.dll", "new dll");
    writeFile(program / "Files" / "Report" / "Sale.fr3", "new report");
    writeFile(program / "Files" / "Report" / "Shop" / "门店.fr3", "new shop report");

    fs::create_directories(client / "Report");
    writeFile(client / "HalvorSet.Ini", utf8ToGbk("[Halvor]\r\nShop=总店\r\n"));
    writeFile(client / "Halvor.exe", "old exe");
    writeFile(client / "Report" / "Sale.fr3", "old report");
    writeFile(client / "Keep.txt", "user file");

    fs::create_directories(windows);
    settings().write("Halvor", "Path", (client / "").string());
    fs::create_directories(server);
  }

  SettingsFile settings() const { return SettingsFile(windows / std::string(kSettingsFileName)); }

  void addDatabase(const std::string& name, bool ofTheApplication = true) {
    sqlite(server / (name + ".db"), ofTheApplication ? applicationSchema() : foreignSchema());
  }
  std::string version(const std::string& name) const {
    fs::path file = server / (name + ".db");
    if (sqliteQuery(file, "SELECT name FROM sqlite_master WHERE name='Sys_DataVer'").empty()) return {};
    ResultSet rs = sqliteQuery(file, "SELECT Version FROM Sys_DataVer");
    return rs.empty() ? std::string() : rs.rows[0][0].asText();
  }

  // Reaches the scene's embedded server, noting every database opened.
  ConnectorFactory connectors() {
    return [this](const std::string&) {
      return std::make_unique<RecordingConnector>(opened, [this] {
        if (onConnect) onConnect();
      });
    };
  }

  std::string clientVersionWritten() const {
    return SettingsFile(client / "HalvorSet.Ini").read("Update", "CurVer", "<none>");
  }
};

}  // namespace halvor::update::testing
