// TfrmData: the database picker. Lists the databases of the server the main window is
// connected to (without the system databases) in a three-column check list; confirming
// writes the checked names, joined with ",", into the main window's database field.
#pragma once

#include <QDialog>
#include <QStringList>

#include "update/engine/database.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace halvor::update::gui {

inline constexpr const char* kMsgChooseDatabase = "请选择要升级的数据库！";

class TfrmData : public QDialog {
  Q_OBJECT

 public:
  // `master` is the open connection to the server's "master"; `target` receives the
  // chosen names. Runs FormCreate.
  TfrmData(Database& master, QLineEdit* target, QWidget* parent = nullptr);

  QListWidget* edtData = nullptr;
  QPushButton* btnAll = nullptr;
  QPushButton* btnUn = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  void FormCreate();
  void btnAllClick();
  void btnUnClick();
  void btnOkClick();
  void btnCancelClick();

  // The names listed, and the checked ones, in list order.
  QStringList names() const;
  QStringList checkedNames() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutColumns();

  Database& master_;
  QLineEdit* target_;
};

}  // namespace halvor::update::gui
