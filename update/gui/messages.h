// The tool's message boxes: modal, captioned with the application title, one OK button.
#pragma once

#include <QString>
#include <functional>

namespace halvor::update::gui {

// The application title: the caption of the main window and of every message box.
inline constexpr const char* kAppTitle = "岚拓软件升级工具(连锁版)";

enum class MessageKind {
  Information,  // ShowInfo: the information icon
  Warning,      // ShowWarning: the exclamation icon
  Error,        // the standard error box of unexpected errors
};

// Where messages go instead of the modal boxes; tests install one to observe them
// without blocking. An empty sink restores the boxes.
using MessageSink = std::function<void(MessageKind kind, const QString& text)>;
// Installs `sink` and returns the one it replaces.
MessageSink setMessageSink(MessageSink sink);

void ShowInfo(const QString& text);
void ShowWarning(const QString& text);
// The standard error box, for an error no handler expected.
void ShowError(const QString& text);

}  // namespace halvor::update::gui
