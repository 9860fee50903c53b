/*
 * Tests TfrmMain end to end on a scene made of a package, a client folder, settings files and a
 * server folder. The tests cover the controls it starts with, what creation and showing read, the
 * mode buttons, the folder-dialog hook and each way an upgrade run can end. open() builds the
 * window from scene.setup() and waits until it is exposed, so the loading done at show time has
 * happened before a test looks. databaseMode clicks chkServer before filling the server and
 * database list, which turns on the database inputs. MessageLog records every box, so no run
 * blocks on one.
 */
#include "update/gui/main_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "update/gui/tests/gui_fixture.h"

namespace halvor::update::gui {
namespace {

using namespace testing;

std::string text(const QLabel* l) { return l->text().toStdString(); }
std::string text(const QLineEdit* e) { return e->text().toStdString(); }

class MainWindowTest : public ::testing::Test {
 protected:
  // Opens the window as the program does; messages are recorded.
  std::unique_ptr<TfrmMain> open() {
    auto window = std::make_unique<TfrmMain>(scene.setup());
    window->show();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }
  void databaseMode(TfrmMain& w, const QString& server, const QString& databases) {
    QTest::mouseClick(w.chkServer, Qt::LeftButton);
    w.edtServer->setEditText(server);
    w.edtData->setText(databases);
  }

  Scene scene;
  MessageLog messages;
};

TEST_F(MainWindowTest, ControlsStartAsTheUserKnowsThem) {
  auto w = open();
  EXPECT_EQ(w->size(), QSize(892, 449));
  EXPECT_EQ(w->windowTitle().toStdString(), kAppTitle);
  auto* pages = w->findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->tabText(0).toStdString(), "升级选项");
  EXPECT_EQ(text(w->lbMark), "注意事项");
  EXPECT_TRUE(w->lbMark->styleSheet().contains("red") && w->lbMark->styleSheet().contains("bold"));
  EXPECT_EQ(text(w->lbInfo),
            "    升级系统前请退出当前计算机中已打开的所有岚拓软件客户端，默认仅升级客户端文件，升级数据库前建议做好数据备份！");
  EXPECT_FALSE(w->chkServer->isChecked());
  EXPECT_TRUE(w->chkClient->isChecked());
  EXPECT_EQ(w->chkServer->text().toStdString(), "数据库端");
  EXPECT_EQ(w->chkClient->text().toStdString(), "电脑客户端");
  ASSERT_EQ(w->edtServer->count(), 3);
  EXPECT_EQ(w->edtServer->itemText(1).toStdString(), ".\\Qmtv");
  EXPECT_EQ(w->edtServer->itemText(2).toStdString(), ".\\SQLEXPRESS");
  EXPECT_TRUE(w->edtServer->isEditable());
  EXPECT_EQ(text(w->edtData), "Halvor");
  EXPECT_EQ(w->edtPassword->echoMode(), QLineEdit::Password);
  ASSERT_EQ(w->edtReport->count(), 3);
  EXPECT_EQ(w->edtReport->currentIndex(), 0);
  EXPECT_EQ(w->edtReport->itemText(0).toStdString(), "不更新打印格式(推荐)");
  EXPECT_EQ(w->edtReport->itemText(2).toStdString(), "删除所有打印格式并强制更新为系统格式(慎重)");
  EXPECT_FALSE(w->edtReport->isEditable());
  EXPECT_TRUE(w->edtPath->isReadOnly());
  EXPECT_TRUE(w->edtLog->isReadOnly());
  EXPECT_EQ(w->edtLog->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(text(w->lbInformation), "");
  EXPECT_EQ(w->btnOk->text().toStdString(), "升级(&U)");
  EXPECT_TRUE(w->btnOk->isDefault());
  EXPECT_EQ(w->btnCancel->text().toStdString(), "取消(&C)");
  // Client mode is the default, so every database input starts disabled while the folder button
  // stays usable.
  for (QWidget* c : {static_cast<QWidget*>(w->edtServer), static_cast<QWidget*>(w->edtData),
                     static_cast<QWidget*>(w->btnData), static_cast<QWidget*>(w->edtUserName),
                     static_cast<QWidget*>(w->edtPassword), static_cast<QWidget*>(w->edtReport)})
    EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_TRUE(w->btnDir->isEnabled());
  // The captions are not members, so each is looked for by exact text among all of the window's
  // QLabel children.
  for (const char* label : {"我要升级：", "服务器名：", "数据库名：", "用户名称：", "用户密码：", "打印更新：",
                            "软件位置：", "升级日志：", "升级提示："}) {
    bool found = false;
    for (QLabel* l : w->findChildren<QLabel*>()) found |= l->text().toStdString() == label;
    EXPECT_TRUE(found) << label;
  }
  EXPECT_TRUE(messages.entries.empty());
}

TEST_F(MainWindowTest, CreationReadsTheClientFolderNotesAndPackage) {
  auto w = open();
  // The client folder from the settings is shown with a trailing separator.
  EXPECT_EQ(text(w->edtPath), (scene.client / "").string());
  // The GBK notes' CR LF line ends come out as single LFs.
  EXPECT_EQ(w->edtLog->toPlainText().toStdString(), "2009-01-05 版本说明\n1. 修正零售单打印\n2. 新增会员积分\n");
  EXPECT_NE(w->packageDatabase(), nullptr);
}

TEST_F(MainWindowTest, CreationWithoutSettingsOrNotesUsesDefaultsAndReportsTheError) {
  fs::remove(scene.windows / "HalvorPath.Ini");
  fs::remove(scene.program / "升级日志.TXT");
  auto w = open();
  // With no HalvorPath.Ini the client folder falls back to this default.
  EXPECT_EQ(text(w->edtPath), "D:\\HALVOR\\Clt\\");
  ASSERT_EQ(messages.texts(MessageKind::Error).size(), 1u);
  EXPECT_NE(messages.texts(MessageKind::Error)[0].find("升级日志.TXT"), std::string::npos);
  // Creation stops at the first failing step: the missing notes file gives one error box naming
  // it, and the package database is never opened.
  EXPECT_EQ(w->packageDatabase(), nullptr);  // creation stopped at the failing step
  EXPECT_EQ(w->edtServer->currentText().toStdString(), ".\\SQLEXPRESS");  // the window still opens
}

TEST(ReleaseNotes, BytesThatAreNotGbkDoNotHideTheRest) {
  std::string bytes = utf8ToGbk("第一行\r\n") + "\xFF" + utf8ToGbk("第二行");
  // The lone 0xFF byte becomes U+FFFD (UTF-8 EF BF BD), and the text after it still decodes; CR LF
  // becomes LF.
  EXPECT_EQ(decodeReleaseNotes(bytes).toStdString(), "第一行\n\xEF\xBF\xBD第二行");
}

TEST_F(MainWindowTest, ShowingFillsTheSavedServerAndCredentials) {
  // Credentials saved under the padded name are found for ".\\Shop" and the user name comes back
  // as "sa", so the spaces do not survive.
  saveConnection(scene.settings(), "  .\\Shop  ", " sa ", "密码1");
  saveConnection(scene.settings(), "Other", "boss", "x");  // now the last server used
  // Overwriting Serv makes showing pick ".\\Shop" even though "Other" was saved later.
  scene.settings().write("Halvor", "Serv", ".\\Shop");
  auto w = open();
  EXPECT_EQ(w->edtServer->currentText().toStdString(), ".\\Shop");
  EXPECT_EQ(text(w->edtUserName), "sa");
  EXPECT_EQ(text(w->edtPassword), "密码1");

  // Choosing a server reloads its credentials; one with nothing saved clears them.
  QTest::mouseClick(w->chkServer, Qt::LeftButton);
  w->edtServer->addItem("Other");
  w->edtServer->setCurrentIndex(w->edtServer->count() - 1);
  // setCurrentIndex does not emit activated, so the test emits it to act as a user's choice. Index
  // 1 is ".\\Qmtv", which has nothing saved, so both fields clear.
  emit w->edtServer->activated(w->edtServer->currentIndex());
  EXPECT_EQ(text(w->edtUserName), "boss");
  EXPECT_EQ(text(w->edtPassword), "x");
  w->edtServer->setCurrentIndex(1);
  emit w->edtServer->activated(1);
  EXPECT_EQ(text(w->edtUserName), "");
  EXPECT_EQ(text(w->edtPassword), "");

  // Typing a server and leaving the box reloads too.
  w->edtServer->setFocus();
  w->edtServer->setEditText("Other");
  // Moving the focus to edtData makes the server box lose focus, and that alone reloads the
  // credentials for "Other".
  w->edtData->setFocus();
  EXPECT_EQ(text(w->edtUserName), "boss");
  EXPECT_TRUE(messages.entries.empty());
}

TEST_F(MainWindowTest, ADamagedSavedPasswordIsReportedAndTheUserNameStillRead) {
  saveConnection(scene.settings(), "S1", "sa", "pw");
  // A single digit cannot be read as a saved password, so showing raises one error box.
  scene.settings().write("S1", "Pswd", "7");  // a seed digit alone
  auto w = open();  // S1 is the last server used: showing reads it
  EXPECT_EQ(messages.texts(MessageKind::Error).size(), 1u);
  w->edtUserName->setText("");
  w->edtPassword->setText("typed");
  // The double click reads the settings again: the user name comes back as "sa", the password
  // keeps the typed text, and a second error box is raised.
  QTest::mouseDClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(text(w->edtUserName), "sa");
  EXPECT_EQ(text(w->edtPassword), "typed");
  EXPECT_EQ(messages.texts(MessageKind::Error).size(), 2u);
}

TEST_F(MainWindowTest, ModeButtonsEnableAndDisableTheDatabaseInputs) {
  auto w = open();
  QTest::mouseClick(w->chkServer, Qt::LeftButton);
  EXPECT_TRUE(w->chkServer->isChecked());
  for (QWidget* c : {static_cast<QWidget*>(w->edtServer), static_cast<QWidget*>(w->edtData),
                     static_cast<QWidget*>(w->btnData), static_cast<QWidget*>(w->edtUserName),
                     static_cast<QWidget*>(w->edtPassword), static_cast<QWidget*>(w->edtReport)})
    EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
  QTest::mouseClick(w->chkClient, Qt::LeftButton);
  EXPECT_FALSE(w->edtData->isEnabled());
  EXPECT_FALSE(w->btnData->isEnabled());
}

TEST_F(MainWindowTest, FolderDialogAppendsASeparator) {
  auto w = open();
  std::string title;
  QString answer = "/srv/halvor/clt";
  std::vector<std::string> starts;
  // Stands in for the real folder dialog, recording each title and start folder and returning
  // whatever `answer` holds.
  w->chooseFolder = [&](QWidget*, const QString& t, const QString& start) {
    title = t.toStdString();
    starts.push_back(start.toStdString());
    return answer;
  };
  QTest::mouseClick(w->btnDir, Qt::LeftButton);
  EXPECT_EQ(title, "请选择软件路径");
  // A separator is added when it is missing ("/srv/halvor/clt" becomes "/srv/halvor/clt/") and not
  // doubled when present; an empty answer (cancel) leaves the path alone.
  EXPECT_EQ(text(w->edtPath), "/srv/halvor/clt/");
  answer = "D:\\Halvor\\";
  QTest::mouseClick(w->btnDir, Qt::LeftButton);
  EXPECT_EQ(text(w->edtPath), "D:\\Halvor\\");
  answer = "";  // cancelled
  QTest::mouseClick(w->btnDir, Qt::LeftButton);
  EXPECT_EQ(text(w->edtPath), "D:\\Halvor\\");
  // The dialog starts in the current client folder when it exists.
  EXPECT_EQ(starts, (std::vector<std::string>{(scene.client / "").string(), "", ""}));
}

TEST_F(MainWindowTest, ClientModeCopiesTheFilesAndRecordsTheClientVersion) {
  // The database exists, but client mode is the default, so it is neither opened nor given a
  // version.
  scene.addDatabase("Halvor");
  auto w = open();
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
  EXPECT_EQ(readFile(scene.client / "Report" / "Sale.fr3"), "new report");
  EXPECT_EQ(readFile(scene.client / "Report" / "Shop" / "门店.fr3"), "new shop report");
  EXPECT_EQ(readFile(scene.client / "Keep.txt"), "user file");
  // "CurVer" in the GBK client settings, the other entries kept.
  std::string ini = readFile(scene.client / "HalvorSet.Ini");
  // CurVer is written under [Update] with CR LF line ends, and the existing GBK entry survives
  // unchanged.
  EXPECT_NE(ini.find("[Update]\r\nCurVer=2.0.0.15"), std::string::npos) << ini;
  EXPECT_NE(ini.find(utf8ToGbk("Shop=总店")), std::string::npos);
  EXPECT_EQ(messages.texts(MessageKind::Information), std::vector<std::string>{"Ok,升级完毕！！！"});
  EXPECT_TRUE(scene.opened.empty());  // no database touched
  EXPECT_EQ(scene.version("Halvor"), "");
  EXPECT_EQ(text(w->lbInformation), "");
  ASSERT_TRUE(w->lastRun());
  EXPECT_EQ(w->lastRun()->outcome, RunOutcome::Done);
}

TEST_F(MainWindowTest, AFolderWithoutClientSettingsIsRefusedBeforeAnythingElse) {
  fs::remove(scene.client / "HalvorSet.Ini");
  // A held Halvor.exe would fail the running check, so getting the folder message instead shows
  // that the settings check comes first.
  HeldOpen running(scene.client / "Halvor.exe");  // would stop the run at the next check
  auto w = open();
  databaseMode(*w, QString::fromStdString(scene.server.string()), "Halvor");
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(messages.texts(MessageKind::Information), std::vector<std::string>{"对不起,软件路径不正确,请检查！"});
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "old exe");
  EXPECT_TRUE(scene.opened.empty());
}

TEST_F(MainWindowTest, AClientFileHeldByARunningProgramStopsTheRun) {
  for (const char* name : {"Halvor.exe", "Halvor.bpl", "Sys.dll"}) {
    SCOPED_TRACE(name);
    messages.entries.clear();
    writeFile(scene.client / name, "old");
    HeldOpen running(scene.client / name);
    ASSERT_TRUE(running.started());
    auto w = open();
    databaseMode(*w, QString::fromStdString(scene.server.string()), "Halvor");
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    EXPECT_EQ(messages.texts(MessageKind::Information),
              std::vector<std::string>{"对不起,检测到软件处于运行状态,请先退出软件再升级！"});
    EXPECT_EQ(readFile(scene.client / name), "old");
    EXPECT_TRUE(scene.opened.empty());
    EXPECT_EQ(scene.clientVersionWritten(), "<none>");
  }
}

TEST_F(MainWindowTest, MissingClientProgramFilesDoNotCountAsRunning) {
  // With all three program files absent the running check passes and the copy goes ahead.
  fs::remove(scene.client / "Halvor.exe");  // and no Halvor.bpl or Sys.dll either
  auto w = open();
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(messages.texts(MessageKind::Information), std::vector<std::string>{"Ok,升级完毕！！！"});
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
}

TEST_F(MainWindowTest, DatabaseModeUpgradesEachNamedDatabaseInOrderThenCopies) {
  scene.addDatabase("A");
  scene.addDatabase("B");
  scene.addDatabase("门店 C");
  auto w = open();
  // Trace: spaces are trimmed, the empty entry between the commas is skipped and the quotes are
  // dropped, giving A, B and "门店 C" in that order.
  databaseMode(*w, QString::fromStdString(scene.server.string()), " A, B,,\"门店 C\" ");
  w->edtUserName->setText("sa");
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(scene.opened, (std::vector<std::string>{"A", "B", "门店 C"}));
  for (const char* db : {"A", "B", "门店 C"}) EXPECT_EQ(scene.version(db), kPackageVersion) << db;
  EXPECT_EQ(text(w->lbInformation), "Ok,数据库升级完毕！！！");
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
  EXPECT_EQ(scene.clientVersionWritten(), kClientVersion);
  EXPECT_TRUE(messages.texts(MessageKind::Warning).empty());
  EXPECT_EQ(messages.texts(MessageKind::Information), std::vector<std::string>{"Ok,升级完毕！！！"});
  // The connection is remembered for the next run.
  EXPECT_EQ(savedServer(scene.settings()), scene.server.string());
  EXPECT_EQ(savedCredentials(scene.settings(), scene.server.string()).user, "sa");
}

TEST_F(MainWindowTest, AFailedDatabaseIsListedAndNoClientFileIsCopied) {
  scene.addDatabase("A");
  // The run goes on past A to B; B's failure gives a warning, names B in the status text and
  // blocks the client copy, the "done" box and the version record.
  scene.addDatabase("B", false);  // not a database of the business application
  auto w = open();
  databaseMode(*w, QString::fromStdString(scene.server.string()), "A,B");
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(scene.opened, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(scene.version("A"), kPackageVersion);
  EXPECT_EQ(text(w->lbInformation), "以下数据库升级有误(B)");
  EXPECT_EQ(messages.texts(MessageKind::Warning), std::vector<std::string>{"对不起,数据库B不是岚拓软件,请检查！"});
  EXPECT_TRUE(messages.texts(MessageKind::Information).empty());
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "old exe");
  EXPECT_EQ(scene.clientVersionWritten(), "<none>");
  EXPECT_EQ(w->lastRun()->failedDatabases, std::vector<std::string>{"B"});
}

TEST_F(MainWindowTest, ADatabaseAlreadyCurrentIsNotAFailure) {
  scene.addDatabase("A");
  // A Sys_DataVer row that makes A already current earns a warning, but the status still reports
  // success and the files are copied.
  sqlite(scene.server / "A.db",
         "CREATE TABLE Sys_DataVer(Version,DbDate,DbMemo); INSERT INTO Sys_DataVer VALUES ('09.01.05.0001','','');");
  auto w = open();
  databaseMode(*w, QString::fromStdString(scene.server.string()), "A");
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(messages.texts(MessageKind::Warning), std::vector<std::string>{"对不起,数据库A已是最新版本,请检查！"});
  EXPECT_EQ(text(w->lbInformation), "Ok,数据库升级完毕！！！");
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
}

TEST_F(MainWindowTest, AnEmptyDatabaseListUpgradesNothingAndCopies) {
  auto w = open();
  // " , " holds no names, so nothing is opened, yet the run counts as a success and copies the
  // files.
  databaseMode(*w, QString::fromStdString(scene.server.string()), " , ");
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_TRUE(scene.opened.empty());
  EXPECT_EQ(text(w->lbInformation), "Ok,数据库升级完毕！！！");
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");
  EXPECT_EQ(messages.texts(MessageKind::Information), std::vector<std::string>{"Ok,升级完毕！！！"});
}

TEST_F(MainWindowTest, FilesThatCannotBeCopiedAreListedAndTheRunIsNotReportedDone) {
  // A directory with content where Sys.dll should go cannot be replaced by a file; the other files
  // are still copied.
  fs::create_directories(scene.client / "Sys.dll" / "inner");  // cannot become a file
  auto w = open();
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(readFile(scene.client / "Halvor.exe"), "new exe");  // the others are copied
  EXPECT_EQ(readFile(scene.client / "Report" / "Sale.fr3"), "new report");
  std::vector<std::string> warnings = messages.texts(MessageKind::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("以下客户端文件未能复制"), 0u);
  // The engine separates the heading and each file name with CR; only the file that failed is
  // listed.
  EXPECT_NE(warnings[0].find("\rSys.dll"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find("Halvor.exe"), std::string::npos);
  EXPECT_TRUE(messages.texts(MessageKind::Information).empty());  // no "Ok,升级完毕！！！"
  EXPECT_EQ(scene.clientVersionWritten(), "<none>");
  EXPECT_EQ(text(w->lbInformation), "客户端文件复制有误,请检查！");
  EXPECT_EQ(w->lastRun()->outcome, RunOutcome::CopyFailed);
}

TEST_F(MainWindowTest, AMissingFilesFolderIsAnErrorAndRecordsNoVersion) {
  // A missing Files folder raises an error box: no run result is kept and OK is enabled again
  // afterwards.
  fs::remove_all(scene.program / "Files");
  auto w = open();
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_EQ(messages.texts(MessageKind::Error).size(), 1u);
  EXPECT_TRUE(messages.texts(MessageKind::Information).empty());
  EXPECT_EQ(scene.clientVersionWritten(), "<none>");
  EXPECT_FALSE(w->lastRun());
  EXPECT_TRUE(w->btnOk->isEnabled());  // ready for another try
}

TEST_F(MainWindowTest, InputsAreLockedWhileARunIsUnderWay) {
  scene.addDatabase("A");
  scene.addDatabase("B");
  auto w = open();
  databaseMode(*w, QString::fromStdString(scene.server.string()), "A,B");
  int checks = 0;
  // Called on each database connect, that is once for A and once for B, while the run is in the
  // middle of its work.
  scene.onConnect = [&] {
    ++checks;
    EXPECT_TRUE(w->running());
    for (QWidget* c : {static_cast<QWidget*>(w->btnOk), static_cast<QWidget*>(w->btnCancel),
                       static_cast<QWidget*>(w->chkServer), static_cast<QWidget*>(w->chkClient),
                       static_cast<QWidget*>(w->edtServer), static_cast<QWidget*>(w->edtData),
                       static_cast<QWidget*>(w->btnData), static_cast<QWidget*>(w->btnDir),
                       static_cast<QWidget*>(w->edtPassword)})
      EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    // A second start, Escape or closing the window does nothing meanwhile.
    w->btnOkClick();
    QTest::keyClick(w.get(), Qt::Key_Escape);
    w->close();
    EXPECT_TRUE(w->isVisible());
  };
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  // Two checks and exactly A and B opened show that the nested btnOkClick started no second run.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(scene.opened, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(w->running());
  EXPECT_TRUE(w->btnOk->isEnabled());
  // Once the run ends, the controls go back to the state the current mode gives them, and Cancel
  // closes the window again.
  EXPECT_TRUE(w->edtData->isEnabled());  // still database mode
  QTest::mouseClick(w->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
}

}  // namespace
}  // namespace halvor::update::gui
