// Fixtures of the window tests: the upgrade run's scene (see run_fixture.h) seen through
// the window, and message boxes that are recorded instead of shown.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "update/engine/connection.h"
#include "update/engine/embedded.h"
#include "update/engine/package.h"
#include "update/engine/settings.h"
#include "update/engine/text.h"
#include "update/gui/main_window.h"
#include "update/gui/messages.h"
#include "update/run/tests/run_fixture.h"

namespace halvor::update::gui::testing {

namespace fs = std::filesystem;
using update::testing::readFile;
using update::testing::sqlite;
using update::testing::sqliteQuery;
using update::testing::TempDir;
using update::testing::writeFile;
using update::testing::kPackageVersion;
using update::testing::kClientVersion;
using update::testing::HeldMapped;
using update::testing::HeldOpen;
using update::testing::RecordingConnector;
using update::testing::applicationSchema;
using update::testing::foreignSchema;

// Records every message box for the lifetime of the object; `onMessage` runs inside the
// box's call (where a real box would be open).
class MessageLog {
 public:
  MessageLog() {
    previous_ = setMessageSink([this](MessageKind kind, const QString& text) {
      entries.emplace_back(kind, text.toStdString());
      if (onMessage) onMessage(kind, text.toStdString());
    });
  }
  ~MessageLog() { setMessageSink(std::move(previous_)); }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  std::vector<std::string> texts(MessageKind kind) const {
    std::vector<std::string> out;
    for (const auto& [k, t] : entries)
      if (k == kind) out.push_back(t);
    return out;
  }

  std::vector<std::pair<MessageKind, std::string>> entries;
  std::function<void(MessageKind, const std::string&)> onMessage;

 private:
  MessageSink previous_;
};

// The whole scene of an upgrade, with the window's setup.
struct Scene : update::testing::Scene {
  TfrmMain::Setup setup() {
    TfrmMain::Setup s;
    s.programFolder = program / "";
    s.environment.windir = windows.string();
    s.environment.winePrefix = (root / "wine").string();
    s.environment.home = root.path().string();
    s.connectors = connectors();
    return s;
  }
};

}  // namespace halvor::update::gui::testing
