/*
 * Routes ShowInfo, ShowWarning and ShowError through one function-local sink. When a sink is
 * installed it gets the kind and the raw text and no box opens; otherwise a modal box with the
 * application title and one OK button is built and run. setMessageSink swaps in a new sink and
 * returns the old one, so callers can put it back.
 */
#include "update/gui/messages.h"

#include <QApplication>
#include <QMessageBox>

namespace halvor::update::gui {

namespace {

MessageSink& currentSink() {
  static MessageSink sink;
  return sink;
}

void show(MessageKind kind, const QString& text) {
  // A non-empty sink gets the text unchanged, with its CRs still in it, and no box is shown.
  if (const MessageSink& sink = currentSink()) {
    sink(kind, text);
    return;
  }
  // The engine separates the parts of its messages with CR alone.
  QString body = text;
  // CR LF must be folded before lone CRs are replaced: "a\r\nb" becomes "a\nb", but the other
  // order would give "a\n\nb".
  body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QMessageBox::Icon icon = kind == MessageKind::Information ? QMessageBox::Information
                           : kind == MessageKind::Warning   ? QMessageBox::Warning
                                                            : QMessageBox::Critical;
  QMessageBox box(icon, QString::fromUtf8(kAppTitle), body, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

MessageSink setMessageSink(MessageSink sink) {
  MessageSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

void ShowInfo(const QString& text) { show(MessageKind::Information, text); }
void ShowWarning(const QString& text) { show(MessageKind::Warning, text); }
void ShowError(const QString& text) { show(MessageKind::Error, text); }

}  // namespace halvor::update::gui
