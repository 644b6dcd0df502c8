/*
 * Builds and runs Tervane's main window and its About box. The constructor creates each control
 * and records its place in dialog units, with a rule for a wider window. applyFont and resizeEvent
 * turn those places into pixels through layoutControls, which also shrinks the note's font and
 * sizes the status area. Browse buttons go through the injected picker, which moves baseDirectory_
 * for relative names. Split and merge resolve their paths, ask before replacing files not in
 * written_, run the job, and report through showStatus, which keeps the full texts and lays the
 * window out again.
 */
#include "tool/tervane_dialog.h"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "tool/tervane_jobs.h"
#include "tool/tervane_names.h"
#include "tool/tervane_version.h"

// The icon's resource lives in this static library: it is registered on
// first use, since no linker keeps an object that nothing refers to.
static void registerTervaneResources() { Q_INIT_RESOURCE(tervane); }

namespace varlo {
namespace {

// Dialog size of the main dialog and of the About box, in dialog units.
constexpr QSize mainDialogUnits(321, 206);
constexpr QSize aboutDialogUnits(170, 62);
// The status line and the warning icon before it; the warning text goes
// under the status line, the window keeping its margin below.
constexpr QRect statusUnits(77, 188, 179, 10);
constexpr QRect warningIconUnits(66, 187, 10, 10);
// Gap between the status line and the warning text, in eighths of the height unit.
constexpr int warningGapUnits = 2;

const QString noteText = QStringLiteral(
    "1. i2c address in register file would replace setting file default."
    "                  "
    "2. when register file includes multiple i2c addresses, multiple test-step files would be created. "
    "extended file name \"~nn\" would be appended. ");

QString qText(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }

std::filesystem::path pathOf(const QString& text) { return pathFromText(text.toStdU16String()); }

QString textOf(const std::filesystem::path& path) { return qText(textFromPath(path)); }

// The text with its quoted path cut in the middle when a word of the path is
// wider than a line of `width` pixels: word wrap cannot break it.
QString fitPath(const QString& text, const QFontMetrics& metrics, int width) {
  const qsizetype open = text.indexOf(QLatin1Char('"'));
  const qsizetype close = text.lastIndexOf(QLatin1Char('"'));
  if (open < 0 || close <= open) return text;
  const QString quoted = text.mid(open, close - open + 1);
  // Each word is measured as word wrap would place it on a line of its own; if every word fits,
  // wrapping alone shows the whole path.
  const QStringList words = quoted.split(QLatin1Char(' '));
  const bool fits = std::all_of(words.begin(), words.end(),
                                [&](const QString& word) { return metrics.horizontalAdvance(word) <= width; });
  if (fits) return text;
  const QString path = text.mid(open + 1, close - open - 1);
  // Room for the path alone is the width less both quotes and one pixel; e.g. 200 less 8 gives
  // 191. std::max keeps it from going negative on a very narrow line.
  const int room = width - metrics.horizontalAdvance(QStringLiteral("\"\"")) - 1;
  // The text before and after the quoted part stays whole; only the path loses its middle.
  return text.left(open + 1) + metrics.elidedText(path, Qt::ElideMiddle, std::max(room, 0)) + text.mid(close);
}

}  // namespace

QIcon tervaneIcon() {
  // The static's initialisation runs the registration once, on the first call.
  static const bool registered = (registerTervaneResources(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/tervane/tervane-64.png"));
}

std::optional<QString> pickFileWithDialog(QWidget* parent, const FileRequest& request) {
  // initialName holds patterns separated by ';'; e.g. "*.txt;*.TXT" gives the filter "Test step
  // file (*.txt *.TXT);;All files (*)".
  QStringList patterns = request.initialName.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  const QString filters = request.title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                          QStringLiteral(");;All files (*)");
  const QString path = QFileDialog::getOpenFileName(parent, request.title, request.directory, filters);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

TervaneDialog::TervaneDialog(FilePicker picker, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      picker_(std::move(picker)) {
  setObjectName(QStringLiteral("TervaneDialog"));
  std::error_code error;
  // With the error_code form, a failing current_path gives an empty path instead of throwing.
  baseDirectory_ = std::filesystem::current_path(error);

  const auto right = Qt::AlignRight | Qt::AlignTop;
  // Controls in tab order, at their places in dialog units.
  splitButton_ = place(new QPushButton(QStringLiteral("Split"), this), "idc1", {260, 19, 54, 17},
                       Stretch::moveRight);
  splitButton_->setDefault(true);
  auto* browseScript =
      place(new QPushButton(QStringLiteral("Select  test step:"), this), "idc1000", {7, 18, 71, 17});
  // The style sheet puts its text at the right, like the right-aligned labels beside the edits.
  browseScript->setStyleSheet(QStringLiteral("text-align: right"));
  scriptEdit_ = addEdit("idc1001", {77, 19, 182, 16});
  addLabel("labelSettingName", QStringLiteral("Setting file name:"), {7, 41, 69, 18}, right);
  settingNameEdit_ = addEdit("idc1002", {77, 41, 181, 18});
  addLabel("labelRegisterName", QStringLiteral("Register file name:"), {7, 65, 69, 17}, right);
  registerNameEdit_ = addEdit("idc1004", {77, 66, 182, 17});
  note_ = addLabel("labelNote", noteText, {25, 89, 235, 25}, Qt::AlignLeft | Qt::AlignTop);
  // The note wraps in its box; fitNoteText shrinks its font when the wrapped text is taller than
  // the box.
  note_->setWordWrap(true);
  auto* browseSetting =
      place(new QPushButton(QStringLiteral("Merge setting file"), this), "idc1006", {7, 124, 69, 18});
  auto* browseRegister =
      place(new QPushButton(QStringLiteral("Merge register file"), this), "idc1007", {7, 145, 70, 19});
  mergeSettingEdit_ = addEdit("idc1008", {75, 125, 181, 17});
  mergeRegisterEdit_ = addEdit("idc1009", {76, 146, 180, 17});
  addLabel("labelOutput", QStringLiteral("output test step file:"), {7, 170, 69, 13}, right);
  outputEdit_ = addEdit("idc1010", {76, 168, 180, 17});
  auto* mergeButton =
      place(new QPushButton(QStringLiteral("Merge"), this), "idc1011", {258, 126, 56, 37}, Stretch::moveRight);
  status_ = addLabel("idc1012", {}, statusUnits, Qt::AlignLeft | Qt::AlignTop, Stretch::widen);
  status_->setWordWrap(true);
  addLabel("labelReadWrite", QStringLiteral("3. Register file supports i2c read/write operation."),
           {25, 114, 236, 11}, Qt::AlignLeft | Qt::AlignTop);
  // A warning of the run: its icon and its text under the status line;
  // hidden otherwise.
  statusWarning_ = addLabel("statusWarning", {}, warningIconUnits, Qt::AlignRight | Qt::AlignTop);
  // The icon and the warning text show only while showStatus has a warning.
  statusWarning_->hide();
  // Not placed: fitStatusArea gives it its geometry, since its top depends on how far the status
  // line has wrapped.
  warningText_ = new QLabel(this);
  warningText_->setObjectName(QStringLiteral("warningText"));
  warningText_->setTextFormat(Qt::PlainText);
  warningText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  warningText_->setWordWrap(true);
  warningText_->hide();

  QWidget* focusOrder[] = {splitButton_,      browseScript,      scriptEdit_,    settingNameEdit_,
                           registerNameEdit_, browseSetting,     browseRegister, mergeSettingEdit_,
                           mergeRegisterEdit_, outputEdit_,      mergeButton};
  // Each pair sets one link, so the 11 widgets give 10 calls; the labels are left out of the tab
  // chain.
  for (std::size_t i = 1; i < std::size(focusOrder); ++i) setTabOrder(focusOrder[i - 1], focusOrder[i]);

  connect(splitButton_, &QPushButton::clicked, this, &TervaneDialog::split);
  // A script path typed by hand names the split's outputs as a pick does.
  connect(scriptEdit_, &QLineEdit::textEdited, this, &TervaneDialog::fillSplitNames);
  connect(browseScript, &QPushButton::clicked, this, &TervaneDialog::browseTestStep);
  connect(browseSetting, &QPushButton::clicked, this, &TervaneDialog::browseSetting);
  connect(browseRegister, &QPushButton::clicked, this, &TervaneDialog::browseRegister);
  connect(mergeButton, &QPushButton::clicked, this, &TervaneDialog::merge);

  // Linux windows have no window menu to extend: the About entry is in the
  // dialog's context menu, and F1 opens it too.
  auto* about = new QAction(QStringLiteral("&About Tervane..."), this);
  about->setObjectName(QStringLiteral("aboutAction"));
  about->setShortcut(QKeySequence::HelpContents);
  connect(about, &QAction::triggered, this, &TervaneDialog::showAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  setWindowIcon(tervaneIcon());
  setWindowTitle(QString::fromStdString(tervaneWindowTitle(ownFileVersion())));
  // Sizes the window and places every control, so it needs all the controls created above.
  applyFont();
  splitButton_->setFocus();
}

template <typename Widget>
Widget* TervaneDialog::place(Widget* widget, const char* name, QRect units, Stretch stretch) {
  // Only the place is recorded here; layoutControls sets the geometry in pixels once base_ is
  // known.
  widget->setObjectName(QString::fromLatin1(name));
  placements_.push_back({widget, units, stretch});
  return widget;
}

QLabel* TervaneDialog::addLabel(const char* name, const QString& text, QRect units,
                                Qt::Alignment alignment, Stretch stretch) {
  auto* label = place(new QLabel(text, this), name, units, stretch);
  // Plain text, so a status holding '<' or '&' is shown as typed.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  return label;
}

QLineEdit* TervaneDialog::addEdit(const char* name, QRect units) {
  return place(new QLineEdit(this), name, units, Stretch::widen);
}

void TervaneDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A new font, whether set on the dialog or inherited, changes the units, so the layout is redone
  // after the base class has handled the change.
  if (event->type() == QEvent::FontChange) applyFont();
}

// Turns the dialog units into pixels of the current font.
void TervaneDialog::applyFont() {
  base_ = dialogBaseUnits(font());
  const QSize size = dialogRectToPixels(QRect(QPoint(0, 0), mainDialogUnits), base_).size();
  setMinimumSize(size);
  // A shown window that the user made larger keeps its size; before it is shown, it takes the
  // template's size.
  if (width() < size.width() || height() < size.height() || !isVisible()) resize(size);
  layoutControls();
}

void TervaneDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutControls();
}

void TervaneDialog::layoutControls() {
  // Width beyond the template's, or 0 for a window no wider; e.g. a 600 px template and a 680 px
  // window give 80, so the edits and the status line grow 80 px wider and the Split and Merge
  // buttons move 80 px right.
  const int grown =
      std::max(0, width() - dialogRectToPixels(QRect(QPoint(0, 0), mainDialogUnits), base_).width());
  for (const Placement& p : placements_) {
    QRect pixels = dialogRectToPixels(p.units, base_);
    if (p.stretch == Stretch::widen) pixels.setWidth(pixels.width() + grown);
    if (p.stretch == Stretch::moveRight) pixels.translate(grown, 0);
    p.widget->setGeometry(pixels);
  }
  fitNoteText();
  const int iconSide = statusWarning_->height();
  // The icon is drawn at the label's height, so it scales with the font.
  statusWarning_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSide, iconSide));
  // Comes last, since it reads the status line's place set above; the window may be resized there,
  // which comes back here through resizeEvent.
  fitStatusArea();
}

// The status line wraps and grows downwards, the warning text goes under it,
// and the window grows to hold both (and shrinks back to the template's
// height while the user has not resized it).
void TervaneDialog::fitStatusArea() {
  QRect line = status_->geometry();
  const int lineWidth = line.width();
  // The shown text is cut from statusText_ anew each time, so a wider line shows more of the path
  // again.
  const QString shown = fitPath(statusText_, status_->fontMetrics(), lineWidth);
  status_->setText(shown);
  // The tooltip holds the warning when there is one, else the status text when it was cut, else
  // nothing.
  status_->setToolTip(!warningFull_.isEmpty() ? warningFull_ : shown != statusText_ ? statusText_ : QString());
  // The line grows downwards to what the wrapped text needs, never below its template height.
  line.setHeight(std::max(line.height(), status_->heightForWidth(lineWidth)));
  status_->setGeometry(line);
  int bottom = line.y() + line.height();
  if (!warningFull_.isEmpty()) {
    warningText_->setText(fitPath(warningFull_, warningText_->fontMetrics(), lineWidth));
    const int top = bottom + dialogRectToPixels({0, 0, 0, warningGapUnits}, base_).height();
    warningText_->setGeometry(line.x(), top, lineWidth, warningText_->heightForWidth(lineWidth));
    // The icon moves down to stand beside the warning text.
    statusWarning_->move(statusWarning_->x(), top);
    bottom = top + warningText_->height();
  }
  const QSize templateSize = dialogRectToPixels(QRect(QPoint(0, 0), mainDialogUnits), base_).size();
  const QRect templateLine = dialogRectToPixels(statusUnits, base_);
  // The space under the status line in the template is kept under the lowest text.
  const int margin = templateSize.height() - (templateLine.y() + templateLine.height());
  const int needed = std::max(templateSize.height(), bottom + margin);
  setMinimumSize(templateSize.width(), needed);
  // Grows when too short, and follows the needed height back while the window still has the height
  // it was given last; e.g. once grown to 430 px, it returns to a needed 400 px. A height the user
  // chose differs from grownHeight_ and is left alone.
  if (height() < needed || (height() == grownHeight_ && height() != needed)) {
    grownHeight_ = needed;
    resize(width(), needed);
  }
}

// A font with wider lowercase letters than the template's needs more lines
// for the note than its box holds: its font then shrinks until it fits.
void TervaneDialog::fitNoteText() {
  // Each fit starts again from the dialog's font, so a wider window gets the full size back.
  QFont noteFont = font();
  note_->setFont(noteFont);
  // The font stops shrinking at 6 points, or at its own size when that is already smaller.
  const qreal smallest = std::min<qreal>(6.0, noteFont.pointSizeF());
  while (note_->heightForWidth(note_->width()) > note_->height() && noteFont.pointSizeF() > smallest) {
    // Half-point steps are clamped to the floor, so the loop ends at the floor at the latest.
    noteFont.setPointSizeF(std::max(smallest, noteFont.pointSizeF() - 0.5));
    note_->setFont(noteFont);
  }
}

std::optional<QString> TervaneDialog::pickFile(const QString& title, const QString& initialName) {
  // The picker starts in baseDirectory_, and a chosen file's folder becomes the new base.
  auto path = picker_(this, {title, initialName, textOf(baseDirectory_)});
  if (path) baseDirectory_ = pathOf(*path).parent_path();
  return path;
}

void TervaneDialog::browseTestStep() {
  const auto path = pickFile(QStringLiteral("Test step file"), QStringLiteral("*.txt;*.TXT"));
  if (!path) return;
  // setText emits no textEdited, so the split names are filled here directly.
  scriptEdit_->setText(*path);
  fillSplitNames(*path);
}

void TervaneDialog::fillSplitNames(const QString& scriptPath) {
  const SplitNames names = splitOutputNames(scriptPath.toStdU16String());
  settingNameEdit_->setText(qText(names.setting));
  registerNameEdit_->setText(qText(names.registerFile));
}

void TervaneDialog::browseSetting() {
  const auto path = pickFile(QStringLiteral("Merge test step file"), QStringLiteral("*.txt;*.TXT"));
  if (!path) return;
  mergeSettingEdit_->setText(*path);
  // Both base names are kept, so the output name is rebuilt when either file is picked.
  settingBaseName_ = fileBaseName(path->toStdU16String());
  rebuildOutputName();
}

void TervaneDialog::browseRegister() {
  const auto path = pickFile(QStringLiteral("Merge register file"), QStringLiteral("*.ovt;*.OVT"));
  if (!path) return;
  mergeRegisterEdit_->setText(*path);
  registerBaseName_ = fileBaseName(path->toStdU16String());
  rebuildOutputName();
}

void TervaneDialog::rebuildOutputName() {
  outputName_ = mergeOutputName(settingBaseName_, registerBaseName_);
  outputEdit_->setText(qText(outputName_));
}

std::filesystem::path TervaneDialog::resolveName(const QString& text) const {
  return resolveIn(baseDirectory_, text.toStdU16String());
}

// Asks before files are replaced that this dialog did not write; true when
// none is there or the user agrees.
bool TervaneDialog::confirmReplacing(const std::vector<std::filesystem::path>& outputs) {
  QStringList existing;
  // written_ leaves out the files this dialog wrote, so only the others are listed.
  for (const auto& output : written_.toReplace(outputs)) existing << textOf(output);
  if (existing.isEmpty()) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Replace files"), qText(replaceQuestion(existing.size())),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setInformativeText(existing.join(QLatin1Char('\n')));
  // No is the default, so Enter keeps the files.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TervaneDialog::showStatus(const QString& text, const QString& warning) {
  statusText_ = text;
  warningFull_ = warning;
  // An empty warning hides both the icon and the warning text.
  statusWarning_->setToolTip(warning);
  statusWarning_->setVisible(!warning.isEmpty());
  warningText_->setVisible(!warning.isEmpty());
  layoutControls();
  // Painted at once: the job runs next on this thread, with no turn of the event loop to paint the
  // "running" text.
  status_->repaint();
  if (!warning.isEmpty()) warningText_->repaint();
}

void TervaneDialog::split() {
  // A result of either half is cleared before anything is asked or run.
  showStatus({});
  const SplitFiles files = splitFiles(baseDirectory_, scriptEdit_->text().toStdU16String(),
                                      settingNameEdit_->text().toStdU16String(),
                                      registerNameEdit_->text().toStdU16String());
  // Both outputs are asked about together; refusing runs nothing.
  if (!confirmReplacing({files.setting, files.registerFile})) {
    showStatus(qText(splitKeptText));
    return;
  }
  showStatus(qText(splitRunningText));
  const TervaneOutcome outcome = runSplit(files.script, files.setting, files.registerFile);
  // Only the files of a successful run are remembered, so after a failed run the next one asks
  // again.
  if (outcome.succeeded()) written_.remember({files.setting, files.registerFile});
  showStatus(qText(splitResultText(outcome)));
}

void TervaneDialog::merge() {
  showStatus({});
  const auto setting = resolveName(mergeSettingEdit_->text());
  const auto registerFile = resolveName(mergeRegisterEdit_->text());
  outputName_ = outputEdit_->text().toStdU16String();
  const auto output = resolveName(outputEdit_->text());
  // The scripts the merge will write are worked out before it runs, so all of them are checked
  // before replacing.
  const auto outputs = mergeOutputs(output, setting, registerFile);
  if (!confirmReplacing(outputs)) {
    showStatus(qText(mergeKeptText));
    return;
  }
  showStatus(qText(mergeRunningText));
  const TervaneOutcome outcome = runMerge(output, setting, registerFile);
  if (outcome.succeeded()) written_.remember(outputs);
  showStatus(qText(mergeResultText(outcome)), qText(warningText(outcome)));
}

void TervaneDialog::showAbout() {
  TervaneAboutDialog about(this);
  about.exec();
}

TervaneAboutDialog::TervaneAboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("TervaneAboutDialog"));
  setWindowTitle(QStringLiteral("About Tervane"));
  // Measured once from its own font: the box has a fixed size and is not laid out again.
  const DialogBaseUnits base = dialogBaseUnits(font());
  const auto at = [&](QWidget* widget, const char* name, QRect units) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(dialogRectToPixels(units, base));
  };
  auto* icon = new QLabel(this);
  icon->setPixmap(tervaneIcon().pixmap(32, 32));
  at(icon, "aboutIcon", {14, 14, 21, 20});
  auto* version = new QLabel(QStringLiteral("Tervane, Version 1.0"), this);
  at(version, "aboutVersion", {42, 14, 114, 8});
  auto* rights = new QLabel(QStringLiteral("Copyright (C) 2026"), this);
  at(rights, "aboutRights", {42, 26, 114, 8});
  for (QLabel* text : {version, rights}) text->setTextFormat(Qt::PlainText);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  at(ok, "idc1", {113, 41, 50, 14});
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(dialogRectToPixels(QRect(QPoint(0, 0), aboutDialogUnits), base).size());
}

}  // namespace varlo
