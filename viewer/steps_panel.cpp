/*
 * Loads a step directory file into the board, lists the loaded steps and runs them. load() starts
 * a LoadWorker, whose batched log lines and progress feed the log and the progress bar. When the
 * worker finishes, a load without error is recorded through client::rememberLoad, and listSteps()
 * refills two lists, one by display name and one by file name. When the board holds no freshly
 * downloaded steps, the lists come instead from the names recorded for the board's last load.
 * run() looks a name up by alias, then by file name, then in that record, starts it with the
 * matching library call, and a 20 ms timer keeps asking for the step state while the board reports
 * it running.
 */
#include "viewer/steps_panel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSet>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "formats/picture_formats.h"
#include "viewer/key_hints.h"

namespace varlo::viewer {
namespace {

// At most this many step directory files are kept under recentKey in QSettings, newest first.
constexpr int kRecentCount = 8;
const QString recentKey = QStringLiteral("steps/recentDirectories");

// A FORMAT with its name: "5 SGRBG10" (the number alone when it has none).
QString formatText(int format) {
  const std::string_view name = formats::pictureFormatName(std::uint32_t(format));
  QString text = QString::number(format);
  if (!name.empty()) text += QLatin1Char(' ') + QString::fromLatin1(name.data(), qsizetype(name.size()));
  return text;
}

// Four columns: the given name, the step id, the picture size and the FORMAT. The name column
// stretches, and the other three are sized to their contents each time the lists are filled.
QTreeWidget* makeStepList(const QString& firstColumn, const QString& objectName, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(objectName);
  list->setHeaderLabels({firstColumn, QObject::tr("Step"), QObject::tr("Picture"), QObject::tr("FORMAT")});
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->header()->setStretchLastSection(false);
  return list;
}

}  // namespace

// Builds, for example, "state 2 (done), result kind 1, 2 values: 5 7". Only state bytes 0 to 3 get
// a name. Result kind 2 prints resultCount bytes in hex from head.resultBytes, kind 1 prints
// resultCount values from kind1.resultValues, and any other kind adds nothing more.
QString stepStateText(const VarloRunStepState& state) {
  static const char* const names[] = {"idle", "running", "done", "failed"};
  const unsigned stateByte = state.head.stateByte;
  QString text = QStringLiteral("state %1").arg(stateByte);
  if (stateByte < 4) text += QStringLiteral(" (%1)").arg(QLatin1String(names[stateByte]));
  text += QStringLiteral(", result kind %1").arg(state.head.resultKind);
  const unsigned count = state.head.resultCount;
  if (state.head.resultKind == 2) {
    text += QStringLiteral(", %1 bytes:").arg(count);
    for (unsigned i = 0; i < count; ++i)
      text += QStringLiteral(" %1").arg(state.head.resultBytes[i], 2, 16, QLatin1Char('0'));
  } else if (state.head.resultKind == 1) {
    text += QStringLiteral(", %1 values:").arg(count);
    for (unsigned i = 0; i < count; ++i) text += QStringLiteral(" %1").arg(state.kind1.resultValues[i]);
  }
  return text;
}

StepsPanel::StepsPanel(BoardTurns& boardTurns, DirectoryPicker picker, QWidget* parent)
    : QWidget(parent), boardTurns_(boardTurns), picker_(std::move(picker)) {
  // The worker shares the same BoardTurns, so a load and the panel's own board calls take turns.
  loader_ = new LoadWorker(boardTurns_, this);
  loadButton_ = new QToolButton(this);
  loadButton_->setObjectName(QStringLiteral("loadSteps"));
  loadButton_->setText(tr("Loa&d steps..."));
  setKeyHint(loadButton_, tr("Load a step directory into the board; the arrow lists the recent ones"));
  loadButton_->setPopupMode(QToolButton::MenuButtonPopup);
  // Clicking the button itself opens the picker, and its arrow opens this menu of recent
  // directories, which rebuildRecentMenu() fills.
  loadButton_->setMenu(new QMenu(loadButton_));
  directory_ = new QLabel(tr("no step directory loaded"), this);
  directory_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("loadProgress"));
  // A range of 0..1 shows an empty bar; a 0..0 range would make Qt show a busy indicator instead.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat(tr("%v of %m scripts"));
  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("loadLog"));
  log_->setReadOnly(true);
  // appendLog() trims against this block count in one cut.
  log_->setMaximumBlockCount(2000);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  byName_ = makeStepList(tr("Display name"), QStringLiteral("stepsByName"), this);
  byFile_ = makeStepList(tr("File name"), QStringLiteral("stepsByFile"), this);
  tabs_ = new QTabWidget(this);
  tabs_->addTab(byName_, tr("By &name"));
  tabs_->addTab(byFile_, tr("By fil&e"));
  setTabKeyHint(tabs_, 0, tr("The loaded steps by display name; Enter or double-click runs one"));
  setTabKeyHint(tabs_, 1, tr("The loaded steps by file name; Enter or double-click runs one"));
  runState_ = new QLabel(this);
  runState_->setObjectName(QStringLiteral("runState"));
  runState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  runState_->setWordWrap(true);

  auto* top = new QHBoxLayout;
  top->addWidget(loadButton_);
  top->addWidget(directory_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(progress_);
  layout->addWidget(log_, 1);
  layout->addWidget(tabs_, 2);
  layout->addWidget(runState_);

  connect(loadButton_, &QToolButton::clicked, this, &StepsPanel::chooseAndLoad);
  connect(loader_, &LoadWorker::logLines, this, &StepsPanel::appendLog);
  connect(loader_, &LoadWorker::progress, this, [this](int loaded, int total) {
    // A total of 0 becomes a maximum of 1 for the same reason, so the bar stays empty rather than
    // busy before the total is known.
    progress_->setRange(0, std::max(total, 1));
    progress_->setValue(loaded);
  });
  // Any error marks the bar as failed, and only a load without error is recorded. listSteps() runs
  // before statusChanged, so the step count in the message comes from the refilled file list.
  connect(loader_, &LoadWorker::finished, this, [this](int result, const QString& error) {
    if (!error.isEmpty()) progress_->setFormat(tr("load failed: %v of %m scripts"));
    // A failed result has the library's own line in the log; a load that
    // the library calls done but that is not whole has none.
    if (!error.isEmpty() && result == 0) log_->appendPlainText(tr("load failed: %1").arg(error));
    if (error.isEmpty()) rememberLoad();
    listSteps();
    loadButton_->setEnabled(true);
    emit statusChanged(error.isEmpty() ? tr("steps loaded: %n step(s)", nullptr, byFile_->topLevelItemCount())
                       : result != 0   ? tr("load failed (result %1)").arg(result)
                                       : tr("load failed: %1").arg(error));
    emit loadFinished(result, error);
  });
  // itemActivated comes from Enter or a double-click, and the row's first column is the name that
  // gets run.
  for (QTreeWidget* list : {byName_, byFile_})
    connect(list, &QTreeWidget::itemActivated, this, &StepsPanel::runItem);
  // Polled every 20 ms; pollState() stops after 3000 polls.
  poll_ = new QTimer(this);
  poll_->setInterval(20);
  connect(poll_, &QTimer::timeout, this, &StepsPanel::pollState);
  rebuildRecentMenu();
}

// Stops polling the previous board and clears its lists and run state; a board index below 0
// leaves the lists empty.
void StepsPanel::setBoard(int board) {
  poll_->stop();
  board_ = board;
  byName_->clear();
  byFile_->clear();
  runState_->clear();
  if (board >= 0) listSteps();
}

// Read from QSettings on every call; empty when nothing has been stored.
QStringList StepsPanel::recentDirectories() const { return QSettings().value(recentKey).toStringList(); }

// Moves the path to the front and drops any earlier copy, then trims the list to kRecentCount.
// Loading the third entry again makes it first, and the list keeps its size.
void StepsPanel::rememberDirectory(const QString& directoryFile) {
  QStringList recent = recentDirectories();
  recent.removeAll(directoryFile);
  recent.prepend(directoryFile);
  while (recent.size() > kRecentCount) recent.removeLast();
  QSettings().setValue(recentKey, recent);
  rebuildRecentMenu();
}

void StepsPanel::rebuildRecentMenu() {
  QMenu* menu = loadButton_->menu();
  menu->clear();
  const QStringList recent = recentDirectories();
  // Each action loads its own path; when there are none, a single disabled entry says so.
  for (const QString& path : recent) menu->addAction(path, this, [this, path] { load(path); });
  if (recent.isEmpty()) menu->addAction(tr("(no recent step directories)"))->setEnabled(false);
}

void StepsPanel::chooseAndLoad() {
  const QStringList recent = recentDirectories();
  // The picker opens in the folder of the newest recent file, or with an empty start when there is
  // none. A cancelled pick (empty) loads nothing.
  const QString start = recent.isEmpty() ? QString() : QFileInfo(recent.first()).absolutePath();
  const QString chosen = picker_(this, start);
  if (!chosen.isEmpty()) load(chosen);
}

bool StepsPanel::load(const QString& directoryFile) {
  if (board_ < 0) {
    emit statusChanged(tr("open a board before loading steps"));
    return false;
  }
  // The path is made absolute, so the recent list, the label and the record all name it in one
  // form.
  const QString path = QFileInfo(directoryFile).absoluteFilePath();
  // The library loads nothing, and calls that a success, when the file is missing.
  if (!QFileInfo(path).isFile()) {
    emit statusChanged(tr("no step directory file %1").arg(path));
    return false;
  }
  // false while a load is running; the panel is then left as it was.
  if (!loader_->start(board_, path)) return false;
  loadedPath_ = path;
  poll_->stop();  // the load holds the board until it is done
  log_->clear();
  progress_->setFormat(tr("%v of %m scripts"));
  directory_->setText(path);
  // The button stays disabled until the finished handler enables it again.
  loadButton_->setEnabled(false);
  rememberDirectory(path);
  emit loadStarted();
  emit statusChanged(tr("loading %1").arg(path));
  return true;
}

// With a maximum of 2000 blocks, a document of 1990 blocks and 30 new lines, excess is 1990 + 30 -
// 2000 = 20, so everything before block 20 is cut in one selection. With 2500 new lines, keep is
// 2000 and excess equals the block count, so the log is cleared and only the last 2000 lines are
// added.
void StepsPanel::appendLog(const QStringList& lines) {
  // The log keeps its last lines. What goes is cut here in one piece, by
  // position: the document's own cut walks the cursor block by block, which
  // lays out every line it passes.
  const int most = log_->maximumBlockCount();
  qsizetype keep = lines.size();
  if (most > 0) {
    keep = std::min<qsizetype>(keep, most);
    QTextDocument* document = log_->document();
    const int excess = int(document->blockCount() + keep - most);
    if (excess >= document->blockCount()) {
      log_->clear();
    } else if (excess > 0) {
      QTextCursor cut(document);
      cut.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
      cut.removeSelectedText();
    }
  }
  // The kept lines go in with one appendPlainText call.
  log_->appendPlainText(lines.sliced(lines.size() - keep).join(QLatin1Char('\n')));
}

// Prefers the shape in the remembered record when the id falls inside it. Otherwise it asks the
// board for size and format, and keeps a value only from a call that returns 0.
StepPicture StepsPanel::pictureOf(int stepId, const QString& name) const {
  StepPicture picture;
  picture.stepId = stepId;
  picture.name = name;
  if (remembered_ && stepId >= 0 && size_t(stepId) < remembered_->steps.size()) {
    const client::PictureShape& shape = remembered_->steps[size_t(stepId)].shape;
    picture.width = shape.width, picture.height = shape.height;
    picture.format = shape.format, picture.bytesPerPixel = shape.bytesPerPixel;
    return picture;
  }
  int32_t size[2] = {0, 0}, format[2] = {0, 0};
  if (getStepIdPicFrameSizInfo(board_, stepId, size) == 0) picture.width = size[0], picture.height = size[1];
  if (getStepIdPicFormatInfo(board_, stepId, format) == 0)
    picture.format = format[0], picture.bytesPerPixel = format[1];
  return picture;
}

void StepsPanel::rememberLoad() {
  // Records only when a board is open and holds freshly downloaded steps. The record uses the
  // absolute path of the load, and a reason for failure goes into the log as one line.
  if (board_ < 0 || getRegisterStepsCntJustDownload(board_) <= 0) return;
  std::string why;
  {
    std::lock_guard access(boardTurns_);
    why = client::rememberLoad(board_, loadedPath_.toStdString());
  }
  if (!why.empty())
    appendLog({tr("the step names are not remembered for later runs: %1").arg(QString::fromStdString(why))});
}

void StepsPanel::listRememberedSteps() {
  client::RecalledNames recalled;
  {
    std::lock_guard access(boardTurns_);
    recalled = client::recallLoad(board_);
  }
  // The recall message is kept in recallText_, so run() can add it when a name is not found.
  if (!recalled.message.empty()) {
    recallText_ = QString::fromStdString(recalled.message);
    runState_->setText(recallText_);
    emit statusChanged(runState_->text());
  }
  if (!recalled.usable()) return;
  remembered_ = std::move(recalled.load);
  directory_->setText(tr("%1 (names of the board's last load)").arg(QString::fromStdString(remembered_->directory)));
  const auto rows = [this](const std::vector<client::NamedStep>& names) {
    QList<QTreeWidgetItem*> items;
    for (const client::NamedStep& named : names) {
      // Each row's size and FORMAT come from the record's shape for that step id, not from the
      // board.
      const client::PictureShape& shape = remembered_->steps[size_t(named.id)].shape;
      auto* item = new QTreeWidgetItem;
      item->setText(0, QString::fromStdString(named.name));
      item->setText(1, QString::number(named.id));
      item->setText(2, shape.width > 0 && shape.height > 0 ? QStringLiteral("%1x%2").arg(shape.width).arg(shape.height)
                                                           : QStringLiteral("-"));
      item->setText(3, shape.format > 0 ? formatText(shape.format) : QStringLiteral("-"));
      items << item;
    }
    return items;
  };
  byName_->addTopLevelItems(rows(remembered_->displayNames));
  byFile_->addTopLevelItems(rows(remembered_->fileNames));
  for (QTreeWidget* list : {byName_, byFile_})
    for (int column = 1; column < 4; ++column) list->resizeColumnToContents(column);
}

void StepsPanel::listSteps() {
  byName_->clear();
  byFile_->clear();
  remembered_.reset();
  recallText_.clear();
  if (board_ < 0) return;
  // With no freshly downloaded steps, the lists come from the board's last recorded load.
  if (getRegisterStepsCntJustDownload(board_) <= 0) return listRememberedSteps();
  const auto makeRow = [this](const QString& name, int stepId) {
    const StepPicture picture = pictureOf(stepId, name);
    auto* item = new QTreeWidgetItem;
    item->setText(0, name);
    item->setText(1, QString::number(stepId));
    item->setText(2, picture.width > 0 && picture.height > 0
                         ? QStringLiteral("%1x%2").arg(picture.width).arg(picture.height)
                         : QStringLiteral("-"));
    item->setText(3, picture.format > 0 ? formatText(picture.format) : QStringLiteral("-"));
    return item;
  };
  // The names are copied out first: a lookup by file name ends the walk's names.
  QStringList aliases, files;
  for (const char* name = get1stDownloadStepAliasName(board_); name; name = getNextDownloadStepAliasName(board_))
    aliases << QString::fromUtf8(name);
  for (const char* name = get1stDownloadRegisterStepName(board_); name;
       name = getNextDownloadRegisterStepName(board_))
    files << QString::fromUtf8(name);
  // Rows are added to a list all at once: one by one, each would update the view.
  QList<QTreeWidgetItem*> rows;
  // Each alias gets its step id from a lookup in the alias list.
  for (const QString& name : aliases)
    rows << makeRow(name, getRunStepIdFromDownloadAliasList(board_, name.toUtf8().constData()));
  byName_->addTopLevelItems(rows);
  rows.clear();
  // The file names come in step-id order with reserved steps left out: when
  // none is left out (as many names as steps, none twice), a name's step id
  // is its place, and the lookups, each a search from the first step, are
  // not needed.
  const bool idsInPlace =
      files.size() == getRegisterStepsCntJustDownload(board_) && QSet<QString>(files.begin(), files.end()).size() == files.size();
  for (qsizetype i = 0; i < files.size(); ++i)
    rows << makeRow(files[i], idsInPlace ? int(i)
                                         : getRunStepIdFromDownloadRegisterStepList(board_, files[i].toUtf8().constData()));
  byFile_->addTopLevelItems(rows);
  for (QTreeWidget* list : {byName_, byFile_})
    for (int column = 1; column < 4; ++column) list->resizeColumnToContents(column);
}

// Polling stops on any answer other than 1, on a state byte other than 1 (running), or at the
// 3000th poll, which is 3000 × 20 ms. The label changes on every poll, but statusChanged is
// emitted only on the last one.
void StepsPanel::pollState() {
  VarloRunStepState state{};
  int answered;
  {
    std::lock_guard access(boardTurns_);
    answered = getRunStepstate(board_, &state);
  }
  // Given up after a minute, as varlo does.
  if (answered != 1 || state.head.stateByte != 1 || ++polls_ >= 3000) poll_->stop();
  runState_->setText(answered == 1 ? tr("run \"%1\": %2").arg(running_, stepStateText(state))
                                   : tr("run \"%1\": no step state (result %2)").arg(running_).arg(answered));
  if (!poll_->isActive()) emit statusChanged(runState_->text());
}

// The first column is the display name in one list and the file name in the other; run() accepts
// both.
void StepsPanel::runItem(QTreeWidgetItem* item) {
  if (!item) return;
  run(item->text(0));
}

bool StepsPanel::run(const QString& name) {
  // Refused during a load, which holds the board until it ends.
  if (board_ < 0 || loader_->busy()) return false;
  const QByteArray bytes = name.toUtf8();
  int stepId = getRunStepIdFromDownloadAliasList(board_, bytes.constData());
  const bool byAlias = stepId >= 0;
  if (!byAlias) stepId = getRunStepIdFromDownloadRegisterStepList(board_, bytes.constData());
  // A step of the board's last load, named by the record (listed at opening).
  const bool byRecord = stepId < 0 && remembered_;
  if (byRecord) stepId = remembered_->find(name.toStdString());
  // When the recall gave a message, it is added to say why recorded names are missing.
  if (stepId < 0) {
    runState_->setText(recallText_.isEmpty() ? tr("no step \"%1\"").arg(name)
                                             : tr("no step \"%1\": %2").arg(name, recallText_));
    return false;
  }
  int started;
  VarloRunStepState state{};
  int answered = 0;
  {
    std::lock_guard access(boardTurns_);
    // The start call matches the lookup that found the step: the recorded id, the alias name or
    // the file name. The first state is read under the same lock, and only when the start returned
    // 1.
    started = byRecord  ? KickoffRunStep(board_, stepId, 0, 0)
              : byAlias ? RunStepByAliasName(board_, bytes.constData(), 0)
                        : RunTestStepFile(board_, bytes.constData(), 0);
    if (started == 1) answered = getRunStepstate(board_, &state);
  }
  if (started != 1) {
    runState_->setText(tr("run \"%1\": not started (result %2)").arg(name).arg(started));
    return false;
  }
  runState_->setText(answered == 1 ? tr("run \"%1\": %2").arg(name, stepStateText(state))
                                   : tr("run \"%1\": no step state (result %2)").arg(name).arg(answered));
  emit statusChanged(runState_->text());
  // A step with delays runs on in the board: its state is asked again until it ends.
  poll_->stop();
  // Only a step still running (state byte 1) is polled. The name and the poll count are reset for
  // the new run, after any earlier poll was stopped.
  if (answered == 1 && state.head.stateByte == 1) {
    running_ = name;
    polls_ = 0;
    poll_->start();
  }
  // Sent for every started run, whether or not it is still running.
  emit stepRan(pictureOf(stepId, name));
  return true;
}

}  // namespace varlo::viewer
