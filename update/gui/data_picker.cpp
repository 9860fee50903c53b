/*
 * Builds a modal picker that lists the server's databases from listDatabases(master_) as checkable
 * items in a wrapping list, with buttons to check all, invert, confirm or cancel. The constructor
 * lays out the controls, wires each button to its handler, and only then fills the list through
 * FormCreate. Confirming joins the checked names with commas into the target line edit and accepts
 * the dialog. The list's grid cell size is recomputed on every show and resize so that the names
 * fill three equal columns.
 */
#include "update/gui/data_picker.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "update/gui/messages.h"

namespace halvor::update::gui {

namespace {

constexpr int kClientWidth = 590;
constexpr int kClientHeight = 334;
// layoutColumns divides the viewport width by this to get each grid cell's width.
constexpr int kColumns = 3;

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TfrmData::TfrmData(Database& master, QLineEdit* target, QWidget* parent)
    : QDialog(parent), master_(master), target_(target) {
  setObjectName("frmData");
  setWindowTitle(q("选择数据库"));
  // Title bar with system menu and close button only, so no minimize or maximize buttons, matching
  // the fixed size set next.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);

  auto* root = new QVBoxLayout(this);
  auto* pages = new QTabWidget(this);
  auto* page = new QWidget(pages);
  pages->addTab(page, q("选择数据库"));
  root->addWidget(pages, 1);

  auto* pageLayout = new QVBoxLayout(page);
  edtData = new QListWidget(page);
  edtData->setObjectName("edtData");
  // Three columns, filled top to bottom and then left to right.
  edtData->setFlow(QListView::TopToBottom);
  edtData->setWrapping(true);
  // Adjust lays the items out again when the view is resized, so the wrapping follows the new
  // height.
  edtData->setResizeMode(QListView::Adjust);
  // Uniform item sizes let the view lay out every name in the same grid cell without measuring
  // each one.
  edtData->setUniformItemSizes(true);
  edtData->setSelectionMode(QAbstractItemView::SingleSelection);
  pageLayout->addWidget(edtData);

  auto* buttons = new QHBoxLayout();
  btnAll = new QPushButton(q("全选"), this);
  btnAll->setObjectName("btnAll");
  btnUn = new QPushButton(q("反选"), this);
  btnUn->setObjectName("btnUn");
  btnOk = new QPushButton(q("确定(&O)"), this);
  btnOk->setObjectName("btnOk");
  btnCancel = new QPushButton(q("取消(&C)"), this);
  btnCancel->setObjectName("btnCancel");
  // Only OK takes Enter; without autoDefault off, a focused button would become the default and
  // Enter would press it instead.
  for (QPushButton* b : {btnAll, btnUn, btnCancel}) b->setAutoDefault(false);
  btnOk->setDefault(true);
  buttons->addWidget(btnAll);
  buttons->addWidget(btnUn);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);

  connect(btnAll, &QPushButton::clicked, this, [this] { btnAllClick(); });
  connect(btnUn, &QPushButton::clicked, this, [this] { btnUnClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  // A failed listing is shown as an error box; the dialog is still built and opens with an empty
  // list.
  try {
    FormCreate();
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
}

void TfrmData::FormCreate() {
  edtData->clear();
  for (const std::string& name : listDatabases(master_)) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), edtData);
    // Checking is separate from selection: checkedNames reads only the check state, so a selected
    // but unchecked name is not chosen.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

void TfrmData::btnAllClick() {
  for (int i = 0; i < edtData->count(); ++i) edtData->item(i)->setCheckState(Qt::Checked);
}

void TfrmData::btnUnClick() {
  for (int i = 0; i < edtData->count(); ++i) {
    QListWidgetItem* item = edtData->item(i);
    // Each item is flipped on its own; anything not Checked, a partial state included, becomes
    // Checked.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void TfrmData::btnOkClick() {
  QStringList chosen = checkedNames();
  if (chosen.isEmpty()) {
    ShowInfo(q(kMsgChooseDatabase));
    return;  // the dialog stays open
  }
  // With a null target the choice is only available through checkedNames. Checked "A" and "C" give
  // "A,C".
  if (target_) target_->setText(chosen.join(QLatin1Char(',')));
  accept();
}

void TfrmData::btnCancelClick() { reject(); }

QStringList TfrmData::names() const {
  QStringList out;
  for (int i = 0; i < edtData->count(); ++i) out << edtData->item(i)->text();
  return out;
}

QStringList TfrmData::checkedNames() const {
  QStringList out;
  for (int i = 0; i < edtData->count(); ++i)
    if (edtData->item(i)->checkState() == Qt::Checked) out << edtData->item(i)->text();
  return out;
}

void TfrmData::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  layoutColumns();
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    // Centres the whole frame, title bar included, on the screen area left free by task bars.
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
}

void TfrmData::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutColumns();
}

void TfrmData::layoutColumns() {
  // Six pixels of spacing are added to the font height for each row.
  const int row = edtData->fontMetrics().height() + 6;
  const int width = edtData->viewport()->width() / kColumns;
  // Before the viewport is laid out its width can be zero, which would give an empty grid cell;
  // the grid is then left as it was. A 570-pixel viewport gives 190-pixel columns.
  if (width > 0) edtData->setGridSize(QSize(width, row));
}

}  // namespace halvor::update::gui
