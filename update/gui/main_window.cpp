/*
 * Builds the main upgrade dialog and connects its fields to the engine's run. The constructor
 * reads the settings file in the Windows folder, builds the controls, then FormCreate loads the
 * saved client path and the release notes, and opens the package database kept for the window's
 * life. On first show the window is centred and the saved server's credentials are filled in;
 * leaving or choosing a server refills them. OK copies the fields into a RunRequest and calls
 * runUpgrade directly, with a Host that sends status and boxes to the window and pumps events;
 * meanwhile running_ disables the controls and blocks close, Escape and double-click. Most
 * handlers go through guarded, which turns exceptions into error boxes.
 */
#include "update/gui/main_window.h"

#include <iconv.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "update/engine/connection.h"
#include "update/engine/package.h"
#include "update/engine/text.h"
#include "update/gui/data_picker.h"
#include "update/gui/messages.h"

namespace halvor::update::gui {

namespace fs = std::filesystem;

namespace {

constexpr int kClientWidth = 892;
constexpr int kClientHeight = 449;
// Looked up in the program folder through findEntry.
constexpr const char* kReleaseNotesFile = "升级日志.TXT";
constexpr const char* kMsgServerConnect = "对不起,服务器连接错误,请检查！";

// q and s convert between UTF-8 std::string and QString in both directions.
QString q(const std::string& utf8) { return QString::fromStdString(utf8); }
QString q(const char* utf8) { return QString::fromUtf8(utf8); }
std::string s(const QString& text) { return text.toStdString(); }

// Lets the window repaint and answer while the upgrade works on its thread.
void processPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// The buddy ties the caption to the field it names.
QLabel* caption(const char* text, QWidget* parent, QWidget* buddy = nullptr) {
  auto* label = new QLabel(q(text), parent);
  if (buddy) label->setBuddy(buddy);
  return label;
}

}  // namespace

// Converts GBK bytes to UTF-8 in 4096-byte chunks and normalises line ends; if the converter
// cannot be opened, the bytes are decoded with the local 8-bit codec instead.
QString decodeReleaseNotes(const std::string& bytes) {
  std::string utf8;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // iconv takes and advances a non-const input pointer, so it works on a copy.
  std::string input = bytes;
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    // Each pass appends whatever was produced, even when iconv stopped on an error. E2BIG only
    // means the buffer filled up, so the loop goes round again with a fresh buffer.
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    utf8.append(buffer, static_cast<size_t>(out - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // Not GBK here (or cut off at the end): show a replacement character and go on.
      utf8 += "\xEF\xBF\xBD";
      // Skips one byte and goes on. A lead byte cut off at the end leaves inLeft at 1, so the skip
      // brings it to 0 and ends the loop.
      ++in;
      --inLeft;
      // Resets the converter's shift state before conversion resumes after the skipped byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  QString text = QString::fromStdString(utf8);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return text;
}

// The run's view of the window: the status label, the boxes and the event pump.
class TfrmMain::Host : public RunHost {
 public:
  explicit Host(TfrmMain& window) : window_(window) {}
  // The run holds the event loop, so repaint paints the label at once; the pump then handles other
  // pending events.
  void status(const std::string& text) override {
    window_.lbInformation->setText(q(text));
    window_.lbInformation->repaint();
    processPendingEvents();
  }
  void warning(const std::string& text) override { ShowWarning(q(text)); }
  void info(const std::string& text) override { ShowInfo(q(text)); }
  void pump() override { processPendingEvents(); }

 private:
  TfrmMain& window_;
};

// chooseFolder is a replaceable member whose default is the native folder dialog. FormCreate runs
// guarded, so a failure there shows an error box and the window still opens.
TfrmMain::TfrmMain(Setup setup, QWidget* parent) : QDialog(parent), setup_(std::move(setup)) {
  settings_ = std::make_unique<SettingsFile>(SettingsFile::inWindowsFolder(setup_.environment));
  chooseFolder = [](QWidget* owner, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
  };
  buildControls();
  guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildControls() {
  setObjectName("frmMain");
  setWindowTitle(q(kAppTitle));
  // A fixed dialog-style window.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setSizeGripEnabled(false);

  auto* root = new QVBoxLayout(this);
  auto* pages = new QTabWidget(this);
  pages->setObjectName("pcOption");
  auto* page = new QWidget(pages);
  page->setObjectName("tsOption");
  pages->addTab(page, q("升级选项"));
  root->addWidget(pages, 1);

  // Left: the notice and the options; right: the release notes.
  auto* columns = new QHBoxLayout(page);
  auto* form = new QGridLayout();
  form->setColumnStretch(1, 1);
  columns->addLayout(form, 5);

  lbMark = new QLabel(q("注意事项"), page);
  lbMark->setObjectName("lbMark");
  lbMark->setStyleSheet("color: red; font-weight: bold;");
  lbInfo = new QLabel(
      q("    升级系统前请退出当前计算机中已打开的所有岚拓软件客户端，默认仅升级客户端文件，升级数据库前建议做好数据备份！"),
      page);
  lbInfo->setObjectName("lbInfo");
  lbInfo->setStyleSheet("color: red;");
  lbInfo->setWordWrap(true);
  form->addWidget(lbMark, 0, 0, 1, 3);
  form->addWidget(lbInfo, 1, 0, 1, 3);

  chkServer = new QRadioButton(q("数据库端"), page);
  chkServer->setObjectName("chkServer");
  chkClient = new QRadioButton(q("电脑客户端"), page);
  chkClient->setObjectName("chkClient");
  // Client mode is the default, which is why the database inputs start disabled.
  chkClient->setChecked(true);
  auto* modes = new QHBoxLayout();
  modes->addWidget(chkServer);
  modes->addWidget(chkClient);
  modes->addStretch(1);
  form->addWidget(caption("我要升级：", page), 2, 0);
  form->addLayout(modes, 2, 1, 1, 2);

  edtServer = new QComboBox(page);
  edtServer->setObjectName("edtServer");
  edtServer->setEditable(true);
  // Typed server names are not added to the list.
  edtServer->setInsertPolicy(QComboBox::NoInsert);
  edtServer->addItems({q("."), q(".\\Qmtv"), q(".\\SQLEXPRESS")});
  edtServer->setCurrentIndex(0);
  edtServer->setEditText(q("."));
  form->addWidget(caption("服务器名：", page, edtServer), 3, 0);
  form->addWidget(edtServer, 3, 1, 1, 2);

  edtData = new QLineEdit(q("Halvor"), page);
  edtData->setObjectName("edtData");
  btnData = new QPushButton(q("..."), page);
  btnData->setObjectName("btnData");
  btnData->setAutoDefault(false);
  btnData->setFixedWidth(32);
  form->addWidget(caption("数据库名：", page, edtData), 4, 0);
  form->addWidget(edtData, 4, 1);
  form->addWidget(btnData, 4, 2);

  edtUserName = new QLineEdit(page);
  edtUserName->setObjectName("edtUserName");
  form->addWidget(caption("用户名称：", page, edtUserName), 5, 0);
  form->addWidget(edtUserName, 5, 1, 1, 2);

  edtPassword = new QLineEdit(page);
  edtPassword->setObjectName("edtPassword");
  edtPassword->setEchoMode(QLineEdit::Password);
  // Code 42 is the '*' character.
  edtPassword->setStyleSheet("lineedit-password-character: 42;");  // masked with '*'
  form->addWidget(caption("用户密码：", page, edtPassword), 6, 0);
  form->addWidget(edtPassword, 6, 1, 1, 2);

  edtReport = new QComboBox(page);
  edtReport->setObjectName("edtReport");
  edtReport->addItems({q("不更新打印格式(推荐)"), q("仅更新有变动的打印格式"),
                       q("删除所有打印格式并强制更新为系统格式(慎重)")});
  edtReport->setCurrentIndex(0);
  form->addWidget(caption("打印更新：", page, edtReport), 7, 0);
  form->addWidget(edtReport, 7, 1, 1, 2);

  edtPath = new QLineEdit(q(kDefaultClientPath.data()), page);
  edtPath->setObjectName("edtPath");
  // The path changes only through btnDir.
  edtPath->setReadOnly(true);
  btnDir = new QPushButton(q("..."), page);
  btnDir->setObjectName("btnDir");
  btnDir->setAutoDefault(false);
  btnDir->setFixedWidth(32);
  form->addWidget(caption("软件位置：", page, edtPath), 8, 0);
  form->addWidget(edtPath, 8, 1);
  form->addWidget(btnDir, 8, 2);
  form->setRowStretch(9, 1);

  auto* notes = new QVBoxLayout();
  edtLog = new QPlainTextEdit(page);
  edtLog->setObjectName("edtLog");
  edtLog->setReadOnly(true);
  edtLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  notes->addWidget(caption("升级日志：", page, edtLog));
  notes->addWidget(edtLog, 1);
  columns->addLayout(notes, 6);

  // Bottom: the status text and the buttons.
  auto* bottom = new QHBoxLayout();
  lbInformation = new QLabel(this);
  lbInformation->setObjectName("lbInformation");
  lbInformation->setMinimumWidth(200);
  btnOk = new QPushButton(q("升级(&U)"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(q("取消(&C)"), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  bottom->addWidget(caption("升级提示：", this));
  bottom->addWidget(lbInformation, 1);
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  root->addLayout(bottom);

  // Matches client mode being checked at start.
  setDatabaseInputs(false);

  connect(chkServer, &QRadioButton::clicked, this, [this] { guarded([this] { chkServerClick(); }); });
  connect(chkClient, &QRadioButton::clicked, this, [this] { guarded([this] { chkClientClick(); }); });
  // activated fires when the user picks an entry from the list, not while typing.
  connect(edtServer, &QComboBox::activated, this, [this] { guarded([this] { edtServerSelect(); }); });
  edtServer->installEventFilter(this);
  // An editable combo box passes focus to its line edit, so both need the filter to see focus
  // leaving.
  if (edtServer->lineEdit()) edtServer->lineEdit()->installEventFilter(this);
  connect(btnDir, &QPushButton::clicked, this, [this] { guarded([this] { btnDirClick(); }); });
  connect(btnData, &QPushButton::clicked, this, [this] { guarded([this] { btnDataClick(); }); });
  // Not guarded here: btnOkClick guards runUpgrade itself so that setRunning(false) always runs
  // afterwards.
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

// Catches only std::exception and shows its message in an error box.
void TfrmMain::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(q(e.what()));
  }
}

void TfrmMain::FormCreate() {
  // 1. The client folder the business application was installed in.
  edtPath->setText(q(settings_->read("Halvor", "Path", kDefaultClientPath)));
  // 2. The program folder is given by the setup.
  // 3. The release notes of the package.
  fs::path notesFile = findEntry(setup_.programFolder, kReleaseNotesFile);
  std::ifstream in(notesFile, std::ios::binary);
  // Throwing here skips step 4, so package_ stays empty.
  if (!in) throw std::runtime_error("无法打开文件 " + notesFile.string());
  std::ostringstream notes;
  notes << in.rdbuf();
  edtLog->setPlainText(decodeReleaseNotes(notes.str()));
  // 4. The package database stays open while the window lives.
  package_ = openPackage(setup_.programFolder);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent runs on every show; shown_ limits the centring and FormShow to the first one.
  if (shown_) return;
  shown_ = true;
  // Centred on the screen the window opens on.
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
  guarded([this] { FormShow(); });
}

// Only the first show loads the saved server name; the other callers keep the server as typed.
void TfrmMain::FormShow() { GetDbSet(true); }

void TfrmMain::FormDblClick() { GetDbSet(false); }

void TfrmMain::mouseDoubleClickEvent(QMouseEvent* event) {
  QDialog::mouseDoubleClickEvent(event);
  // Ignored during a run so that the fields do not change under it.
  if (!running_) guarded([this] { FormDblClick(); });
}

void TfrmMain::edtServerExit() { GetDbSet(false); }

void TfrmMain::edtServerSelect() { GetDbSet(false); }

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && !running_ &&
      (watched == edtServer || watched == edtServer->lineEdit())) {
    // Leaving the combo box: moving between its edit and its list is not an exit.
    QWidget* next = QApplication::focusWidget();
    // Skipped while running, like the double-click.
    if (next != edtServer && next != edtServer->lineEdit()) guarded([this] { edtServerExit(); });
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmMain::GetDbSet(bool withServer) {
  if (withServer) edtServer->setEditText(q(savedServer(*settings_)));
  const std::string server = trimmed(s(edtServer->currentText()));
  // With a blank server the user and password fields are left as they are.
  if (server.empty()) return;
  // Each field is filled on its own: a damaged password leaves the user name read.
  edtUserName->setText(q(gbkToUtf8(UnscrambleSetting(settings_->read(server, "Usna"), kSettingsKey))));
  edtPassword->setText(q(gbkToUtf8(UnscrambleSetting(settings_->read(server, "Pswd"), kSettingsKey))));
}

void TfrmMain::setDatabaseInputs(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{edtServer, edtData, edtUserName, edtPassword, edtReport, btnData})
    w->setEnabled(enabled);
}

void TfrmMain::chkServerClick() { setDatabaseInputs(true); }

void TfrmMain::chkClientClick() { setDatabaseInputs(false); }

void TfrmMain::btnDirClick() {
  QString start;
  std::error_code ec;
  fs::path current = clientFolderPath(s(edtPath->text()), winePrefix(setup_.environment));
  if (fs::is_directory(current, ec)) start = q(current.string());
  // The dialog starts in the current folder only when that folder exists; otherwise start is
  // empty.
  QString chosen = chooseFolder(this, q("请选择软件路径"), start);
  if (chosen.isEmpty()) return;
  // Adds a trailing separator of the style already used: "C:\App" becomes "C:\App\", "/opt/app"
  // becomes "/opt/app/".
  if (!chosen.endsWith(QLatin1Char('\\')) && !chosen.endsWith(QLatin1Char('/')))
    chosen += chosen.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
  edtPath->setText(chosen);
}

void TfrmMain::btnDataClick() {
  const std::string server = s(edtServer->currentText());
  // Any earlier master connection is closed first; after a failed open sqlConn_ stays null.
  sqlConn_.reset();
  try {
    // Connects to the "master" database with the server text untrimmed.
    sqlConn_ = setup_.connectors(server)->open(
        BuildConnectionString(server, s(edtUserName->text()), s(edtPassword->text()), "master"));
  } catch (const std::exception&) {
    lbInformation->setText(q(kMsgServerConnect));
    return;
  }
  // Modal; on OK it writes the chosen names into edtData.
  TfrmData picker(*sqlConn_, edtData, this);
  picker.exec();
}

void TfrmMain::setRunning(bool running) {
  running_ = running;
  const bool idle = !running;
  for (QWidget* w : std::initializer_list<QWidget*>{chkServer, chkClient, btnDir, btnOk, btnCancel})
    w->setEnabled(idle);
  // The database inputs are enabled only when idle and in server mode.
  setDatabaseInputs(idle && chkServer->isChecked());
  if (running)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void TfrmMain::btnOkClick() {
  if (running_) return;  // one run at a time
  // Cleared first so that a run that throws leaves no earlier result behind.
  lastRun_.reset();
  RunRequest request;
  request.clientFolder = s(edtPath->text());
  request.programFolder = setup_.programFolder;
  request.databaseMode = chkServer->isChecked();
  request.databases = s(edtData->text());
  request.options.server = s(edtServer->currentText());
  request.options.user = s(edtUserName->text());
  request.options.password = s(edtPassword->text());
  request.options.reportOption = edtReport->currentIndex();
  // Holds the package pointer, the connectors, the settings file and the prefix derived from the
  // environment.
  RunContext context{package_.get(), setup_.connectors, settings_.get(), winePrefix(setup_.environment)};
  Host host(*this);
  setRunning(true);
  // Exceptions from the run are shown as an error box, and the controls are enabled again
  // afterwards.
  guarded([&] { lastRun_ = runUpgrade(request, context, host); });
  setRunning(false);
}

void TfrmMain::btnCancelClick() { close(); }

void TfrmMain::reject() {
  // Escape reaches reject, so it is blocked during a run just as closing is.
  if (running_) return;  // Escape does not leave a run half done
  QDialog::reject();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The window stays open until the run ends.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace halvor::update::gui
