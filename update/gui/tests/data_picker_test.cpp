/*
 * Tests TfrmData, the checklist dialog that lists a server's databases through an open "master"
 * connection and writes the checked names into a line edit, and the main window's button that
 * opens it. The fixture builds a scene with three application databases plus system-named files
 * and opens master through EmbeddedConnector. Each picker test drives the buttons with QTest and
 * checks the field, the dialog's visibility and the messages MessageLog recorded instead of
 * showing.
 */
#include "update/gui/data_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "update/gui/tests/gui_fixture.h"

namespace halvor::update::gui {
namespace {

using namespace testing;

class DataPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.addDatabase("Halvor");
    scene.addDatabase("Branch");
    scene.addDatabase("分店");
    // These files exist so the listing test can prove that model, msdb, Northwind, pubs and tempdb
    // are left out of names().
    for (const char* system : {"model", "msdb", "Northwind", "pubs", "tempdb"})
      sqlite(scene.server / (std::string(system) + ".db"), "CREATE TABLE t(x)");
    // Opened with empty user and password on the scene's server folder, the same way the main
    // window's button reaches "master".
    master = EmbeddedConnector().open(BuildConnectionString(scene.server.string(), "", "", "master"));
  }

  Scene scene;
  MessageLog messages;
  std::unique_ptr<Database> master;
  // Starts as "Halvor" so a test can tell an untouched field from one the picker wrote.
  QLineEdit field{"Halvor"};
};

std::vector<std::string> strings(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

TEST_F(DataPickerTest, ListsTheServersDatabasesWithoutTheSystemOnesNoneChecked) {
  TfrmData picker(*master, &field);
  picker.show();
  EXPECT_EQ(picker.size(), QSize(590, 334));
  EXPECT_EQ(picker.findChild<QTabWidget*>()->tabText(0).toStdString(), "选择数据库");
  // The databases were added as Halvor, Branch, 分店, but the list is expected as Branch, Halvor,
  // 分店.
  EXPECT_EQ(strings(picker.names()), (std::vector<std::string>{"Branch", "Halvor", "分店"}));
  EXPECT_TRUE(picker.checkedNames().isEmpty());
  EXPECT_EQ(picker.btnAll->text().toStdString(), "全选");
  EXPECT_EQ(picker.btnUn->text().toStdString(), "反选");
  EXPECT_EQ(picker.btnOk->text().toStdString(), "确定(&O)");
  EXPECT_TRUE(picker.btnOk->isDefault());
  EXPECT_EQ(picker.btnCancel->text().toStdString(), "取消(&C)");
  // Three columns: the items of one column share its left edge.
  QRect first = picker.edtData->visualItemRect(picker.edtData->item(0));
  EXPECT_GT(first.width(), 0);
  // An item no wider than a third of the viewport means the list is laid out in at least three
  // columns.
  EXPECT_LE(first.width(), picker.edtData->viewport()->width() / 3);
  EXPECT_TRUE(messages.entries.empty());
}

TEST_F(DataPickerTest, NothingCheckedKeepsTheDialogOpen) {
  TfrmData picker(*master, &field);
  picker.show();
  // OK with nothing checked gives one information message and neither closes the dialog nor writes
  // the field.
  QTest::mouseClick(picker.btnOk, Qt::LeftButton);
  EXPECT_EQ(messages.texts(MessageKind::Information), std::vector<std::string>{"请选择要升级的数据库！"});
  EXPECT_TRUE(picker.isVisible());
  EXPECT_EQ(field.text().toStdString(), "Halvor");
}

TEST_F(DataPickerTest, AllInvertAndConfirmWriteTheCheckedNamesInListOrder) {
  TfrmData picker(*master, &field);
  picker.show();
  QTest::mouseClick(picker.btnAll, Qt::LeftButton);
  EXPECT_EQ(picker.checkedNames().size(), 3);
  // Trace: All checks all three; unchecking item 1 leaves Branch and 分店; Invert flips every item,
  // leaving only Halvor; a second Invert brings back Branch and 分店, which OK writes comma-joined
  // in list order.
  picker.edtData->item(1)->setCheckState(Qt::Unchecked);  // Halvor
  QTest::mouseClick(picker.btnUn, Qt::LeftButton);
  EXPECT_EQ(strings(picker.checkedNames()), std::vector<std::string>{"Halvor"});
  QTest::mouseClick(picker.btnUn, Qt::LeftButton);
  QTest::mouseClick(picker.btnOk, Qt::LeftButton);
  EXPECT_EQ(field.text().toStdString(), "Branch,分店");
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.result(), QDialog::Accepted);
}

TEST_F(DataPickerTest, CancelLeavesTheFieldAlone) {
  TfrmData picker(*master, &field);
  picker.show();
  QTest::mouseClick(picker.btnAll, Qt::LeftButton);
  // Checking everything first shows that Cancel throws away the check marks rather than writing
  // them.
  QTest::mouseClick(picker.btnCancel, Qt::LeftButton);
  EXPECT_EQ(field.text().toStdString(), "Halvor");
  EXPECT_FALSE(picker.isVisible());
}

TEST_F(DataPickerTest, TheMainWindowsButtonOpensThePickerOnTheServersMaster) {
  TfrmMain window(scene.setup());
  window.show();
  QTest::mouseClick(window.chkServer, Qt::LeftButton);
  window.edtServer->setEditText(QString::fromStdString(scene.server.string()));
  std::vector<std::string> listed;
  // The picker is modal, so the click below blocks in its event loop. A zero-delay timer runs
  // inside that loop, finds the picker as the active modal widget and answers it. Checking item 2
  // before item 0 shows that the written text follows list order, not click order.
  QTimer::singleShot(0, &window, [&] {
    auto* picker = qobject_cast<TfrmData*>(QApplication::activeModalWidget());
    if (!picker) return;  // reported below: nothing listed
    listed = strings(picker->names());
    picker->edtData->item(2)->setCheckState(Qt::Checked);
    picker->edtData->item(0)->setCheckState(Qt::Checked);
    QTest::mouseClick(picker->btnOk, Qt::LeftButton);
  });
  QTest::mouseClick(window.btnData, Qt::LeftButton);
  // Only "master" was opened, so the picker did not connect to any of the databases it lists.
  EXPECT_EQ(scene.opened, std::vector<std::string>{"master"});
  EXPECT_EQ(listed, (std::vector<std::string>{"Branch", "Halvor", "分店"}));
  EXPECT_EQ(window.edtData->text().toStdString(), "Branch,分店");
  EXPECT_EQ(window.lbInformation->text().toStdString(), "");
}

TEST_F(DataPickerTest, AServerThatCannotBeReachedIsNamedInTheStatusText) {
  TfrmMain window(scene.setup());
  window.show();
  QTest::mouseClick(window.chkServer, Qt::LeftButton);
  // A path under the scene root that does not exist: the failure goes to the status label, not to
  // a box, no picker opens and the field keeps "Halvor".
  window.edtServer->setEditText(QString::fromStdString((scene.root / "no-such-server").string()));
  QTest::mouseClick(window.btnData, Qt::LeftButton);
  EXPECT_EQ(window.lbInformation->text().toStdString(), "对不起,服务器连接错误,请检查！");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(window.edtData->text().toStdString(), "Halvor");
  EXPECT_TRUE(messages.entries.empty());
}

}  // namespace
}  // namespace halvor::update::gui
