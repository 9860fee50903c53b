// TfrmMain: the upgrade tool's main window. Shows the package's release notes, collects
// the mode, server, databases, credentials, report option and client folder, and runs
// the upgrade (see upgrade_run.h) on the window's thread, repainting at every status
// change. While a run is under way every input, the OK button and closing the window
// are locked, so a second upgrade cannot start and the inputs cannot change under it.
#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "update/engine/database.h"
#include "update/engine/settings.h"
#include "update/run/upgrade_run.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace halvor::update::gui {

class TfrmMain : public QDialog {
  Q_OBJECT

 public:
  struct Setup {
    // The package: the program's own folder, ending with a separator.
    std::filesystem::path programFolder;
    // Where "HalvorPath.Ini" and the Wine prefix are found.
    Environment environment;
    // How a server name is reached (SQL Server or the embedded server).
    ConnectorFactory connectors;
  };

  // Builds the controls and runs FormCreate.
  explicit TfrmMain(Setup setup, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Controls, named as the business application's developers know them.
  QLabel* lbMark = nullptr;
  QLabel* lbInfo = nullptr;
  QRadioButton* chkServer = nullptr;
  QRadioButton* chkClient = nullptr;
  QComboBox* edtServer = nullptr;
  QLineEdit* edtData = nullptr;
  QPushButton* btnData = nullptr;
  QLineEdit* edtUserName = nullptr;
  QLineEdit* edtPassword = nullptr;
  QComboBox* edtReport = nullptr;
  QLineEdit* edtPath = nullptr;
  QPushButton* btnDir = nullptr;
  QPlainTextEdit* edtLog = nullptr;
  QLabel* lbInformation = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  // The folder dialog of btnDirClick: returns the chosen folder, or an empty text when
  // the user cancels. Replaceable so tests can answer it.
  std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;

  // Event handlers.
  void FormCreate();
  void FormShow();
  void FormDblClick();
  void chkServerClick();
  void chkClientClick();
  void edtServerExit();
  void edtServerSelect();
  void btnDirClick();
  void btnDataClick();
  void btnOkClick();
  void btnCancelClick();
  // Fills the server (when `withServer`), user name and password from the settings file.
  void GetDbSet(bool withServer);

  // The program folder and the open package database (null when it could not be opened).
  const std::filesystem::path& programFolder() const { return setup_.programFolder; }
  Database* packageDatabase() const { return package_.get(); }
  // The connection the picker uses ("master" of the chosen server), kept until the next.
  Database* targetConnection() const { return sqlConn_.get(); }
  bool running() const { return running_; }
  // The outcome of the last run; empty when none ran or it ended in an error box.
  const std::optional<RunResult>& lastRun() const { return lastRun_; }

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Host;
  void buildControls();
  void setDatabaseInputs(bool enabled);
  void setRunning(bool running);
  // Runs a handler; an error it did not expect goes to the standard error box.
  void guarded(const std::function<void()>& handler);

  Setup setup_;
  std::unique_ptr<SettingsFile> settings_;
  std::unique_ptr<Database> package_;
  std::unique_ptr<Database> sqlConn_;
  std::optional<RunResult> lastRun_;
  bool running_ = false;
  bool shown_ = false;
};

// The release notes: GBK text, CR LF line ends; bytes that are not GBK show as U+FFFD.
QString decodeReleaseNotes(const std::string& bytes);

}  // namespace halvor::update::gui
