#include "update/gui/window_app.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "update/engine/servers.h"
#include "update/engine/settings.h"
#include "update/gui/data_picker.h"
#include "update/gui/main_window.h"
#include "update/gui/messages.h"

namespace halvor::update::gui {

namespace {

constexpr int kSettleMs = 400;  // time for the window system to map and paint a window

// The window as the screen shows it; the widget's own rendering when the platform
// cannot read the screen back.
bool savePicture(QWidget* w, const QString& file) {
  QPixmap picture;
  if (QScreen* screen = w->screen()) picture = screen->grabWindow(w->winId());
  if (picture.isNull()) picture = w->grab();
  bool ok = picture.save(file, "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", file.toLocal8Bit().constData());
  return ok;
}

void takeScreenshots(TfrmMain& window, const QString& folder, int& failures) {
  QDir().mkpath(folder);
  QTimer::singleShot(kSettleMs, &window, [&window, folder, &failures] {
    failures += !savePicture(&window, folder + "/main.png");
    window.chkServer->click();
    QTimer::singleShot(kSettleMs, &window, [&window, folder, &failures] {
      failures += !savePicture(&window, folder + "/main-database.png");
      // The picker is modal: look at it from inside its own event loop.
      QTimer::singleShot(kSettleMs, &window, [folder, &failures] {
        auto* picker = qobject_cast<TfrmData*>(QApplication::activeModalWidget());
        if (!picker) {
          std::fprintf(stderr, "the database picker did not open (is the saved server reachable?)\n");
          ++failures;
          return;
        }
        for (int i = 0; i < picker->edtData->count() && i < 2; ++i)
          picker->edtData->item(i)->setCheckState(Qt::Checked);
        QTimer::singleShot(kSettleMs / 2, picker, [picker, folder, &failures] {
          failures += !savePicture(picker, folder + "/picker.png");
          picker->reject();
        });
      });
      window.btnData->click();
      window.done(0);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
  });
}

}  // namespace

int runUpgradeWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("halvor-update"));
  // The application title: window systems show it beside each window's own caption.
  QApplication::setApplicationDisplayName(QString::fromUtf8(kAppTitle));

  const char* screenshots = std::getenv("HALVOR_UPDATE_SCREENSHOTS");
  const bool takingPictures = screenshots && *screenshots;
  if (takingPictures) {
    // Nothing may wait for a click: messages go to the terminal.
    setMessageSink([](MessageKind, const QString& text) {
      std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
    });
  }

  TfrmMain::Setup setup;
  setup.programFolder = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "";
  setup.environment = Environment::current();
  setup.connectors = [](const std::string& server) { return connectorFor(server); };
  TfrmMain window(std::move(setup));

  if (takingPictures) {
    int failures = 0;
    window.show();
    takeScreenshots(window, QString::fromLocal8Bit(screenshots), failures);
    app.exec();
    return failures == 0 ? 0 : 1;
  }
  window.show();
  return app.exec();
}

}  // namespace halvor::update::gui
