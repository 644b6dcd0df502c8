// Tervane's dialog, driven through its controls under the offscreen platform.
// The open-file dialogs are replaced by a picker that the test controls.
#include "tool/tervane_dialog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "build_version.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

// Goes through the text's UTF-8 bytes, so the path built from a QString keeps the non-ASCII
// directory name that init() creates.
fs::path pathOf(const QString& text) { return text.toUtf8().toStdString(); }

// Reads in binary, so the expected texts compare byte for byte with "\n" endings; a file that
// cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps each "\n" as one byte. The temporary stream flushes and closes at the end of
// the statement, so the file is complete before the next line reads it.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Answers the browse buttons with queued paths (none: cancelled) and keeps
// what each button asked for.
struct ScriptedPicker {
  // One answer is consumed per browse click, front first. An empty optional means the picker was
  // cancelled, and so does an empty queue (see the lambda in init()).
  std::deque<std::optional<QString>> answers;
  // Every call from the dialog is appended here, cancelled or not, so tests can check the title,
  // filter and start directory of each request.
  std::vector<FileRequest> requests;
};

// A small test-step script. The split tests expect the I2C_W and I2C_R lines to move to the
// register file and the rest to stay in the setting file. For example, I2C_ADDR 0x36 shifted left
// is 0x6c for writes and 0x6d for reads, which gives "6c 3a1c 05" and "6d 2 3a1c".
constexpr const char* script =
    "[SETTING]\n"
    "$ALIAS = Preview\n"
    "I2C_ADDR = 0x36\n"
    "[STREAM_ON]\n"
    "I2C_W: 3, 0x3a, 0x1c, 0x05\n"
    "I2C_R: 2, 2, 0x3a, 0x1c\n"
    "DELAY: 10\n"
    "[STREAM_OFF]\n";

// The whole text of a label shows: it fits its width (wrapped, when the label
// wraps) and its height, and the label lies inside the window.
bool showsWhole(const QLabel* label) {
  // A wrapping label fits when the height it needs at its current width is no more than its
  // height. A label that does not wrap fits when its unwrapped preferred width is within its
  // width.
  const bool fitsWidth = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                           : label->sizeHint().width() <= label->width();
  const QWidget* window = label->window();
  return fitsWidth && label->isVisibleTo(window) && window->rect().contains(label->geometry());
}

// What the question box showed when it came, and the dialog's state then.
struct BoxSeen {
  // Set only when a QMessageBox was the active modal widget when the zero timer fired; tests read
  // it to learn whether a question came at all.
  bool came = false;
  // The main text and the informative text, joined with a newline, so one contains() check covers
  // both.
  QString text;
  bool defaultNo = false;
  // The status label's text while the question is open, so a test can check that the previous
  // result was cleared before asking.
  QString status;
  // Whether the merge warning label was visible while the question was open.
  bool warningShown = false;
};

}  // namespace

// Each test function (and each data row) gets a fresh temporary directory, picker and shown dialog
// from init(), and cleanup() discards them.
class TervaneDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  fs::path dir_;  // a directory whose name is not ASCII
  // Shared with the callback handed to the dialog, so the dialog's copy stays valid for as long as
  // the dialog calls it.
  std::shared_ptr<ScriptedPicker> picker_;
  std::unique_ptr<TervaneDialog> dialog_;

  // Looks a control up by objectName. A missing name (or the wrong widget type) stops the whole
  // run with qFatal, so renaming a control breaks every test that uses it.
  template <typename Widget = QWidget>
  Widget* control(const char* name) const {
    auto* widget = dialog_->findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no control %s", name);
    return widget;
  }
  // Tries a line edit, then a label, then a push button. A control of any other type ends the run
  // through control()'s qFatal.
  QString text(const char* name) const {
    if (auto* edit = qobject_cast<QLineEdit*>(control(name))) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(control(name))) return label->text();
    return control<QPushButton>(name)->text();
  }
  // An absolute path inside dir_, as text for the edit boxes and for comparing with what the
  // dialog shows.
  QString file(const std::string& name) const {
    return QString::fromStdString((dir_ / name).string());
  }
  // Clicks a browse button that the picker answers with `answer`.
  void browse(const char* button, std::optional<QString> answer) {
    // The answer has to be queued before the click, because the dialog asks the picker while the
    // click is being handled.
    picker_->answers.push_back(std::move(answer));
    QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
  }
  void click(const char* button) { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }

  // Answers the next question box with `answer`; box_ tells what it showed.
  QTimer boxTimer_;
  QMessageBox::StandardButton boxAnswer_ = QMessageBox::No;
  BoxSeen box_;
  // Clears box_ so a question from an earlier step cannot count. It must be called before the
  // action that opens the box: the zero timer fires inside the box's modal event loop.
  void answerNextBox(QMessageBox::StandardButton answer) {
    box_ = {};
    boxAnswer_ = answer;
    boxTimer_.start(0);
  }
  void answerBox() {
    // If no message box is modal when the timer fires, box_.came stays false. The tests rely on
    // this to show that no question came.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    box_.came = true;
    box_.text = box->text() + '\n' + box->informativeText();
    box_.defaultNo = box->defaultButton() == box->button(QMessageBox::No);
    box_.status = text("idc1012");
    auto* warning = dialog_->findChild<QLabel*>(QStringLiteral("warningText"));
    box_.warningShown = warning != nullptr && warning->isVisibleTo(dialog_.get());
    // Clicking the chosen button ends the box's modal loop, and control returns to the key or
    // click that opened it.
    box->button(boxAnswer_)->click();
  }
  // Types `path` over the script path, as the user does.
  void typeScriptPath(const QString& path) {
    // Focus and selectAll make the typed text replace the old path, as when a user types over it.
    // The dialog then sees the change as typed, not as set through setText().
    auto* edit = control<QLineEdit>("idc1001");
    edit->setFocus();
    edit->selectAll();
    // One key event a character: QTest::keyClicks() takes ASCII only.
    for (const QChar character : path)
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(character), Qt::NoModifier);
  }

 private slots:
  void initTestCase() {
    // Single shot, so each answerNextBox() answers at most one box. The connection is made once
    // for every test.
    boxTimer_.setSingleShot(true);
    connect(&boxTimer_, &QTimer::timeout, this, [this] { answerBox(); });
  }
  void init() {
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    // dir_ lies inside the temporary directory, so it is removed along with it.
    dir_ = pathOf(temp_->path()) / "Kamera-\xC3\xA9t\xC3\xA9 \xE7\x9B\xB8\xE6\x9C\xBA";
    fs::create_directories(dir_);
    picker_ = std::make_shared<ScriptedPicker>();
    // The callback records each request and returns the front queued answer; with the queue empty
    // it returns nullopt, a cancel.
    dialog_ = std::make_unique<TervaneDialog>(
        [picker = picker_](QWidget*, const FileRequest& request) -> std::optional<QString> {
          picker->requests.push_back(request);
          if (picker->answers.empty()) return std::nullopt;
          auto answer = picker->answers.front();
          picker->answers.pop_front();
          return answer;
        });
    // Waiting for exposure makes geometry, focus and visibility checks see the laid-out window.
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  void cleanup() {
    // The dialog goes first, before the directory its files live in is removed.
    dialog_.reset();
    temp_.reset();
  }

  // One row per control: objectName, class name, initial text, and rectangle in dialog units.
  void controlsFollowTheTemplate_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("units");
    const auto row = [](const char* name, const char* kind, const QString& text, QRect units) {
      QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << text << units;
    };
    row("idc1", "QPushButton", "Split", {260, 19, 54, 17});
    // The double space is part of the expected button text.
    row("idc1000", "QPushButton", "Select  test step:", {7, 18, 71, 17});
    row("idc1001", "QLineEdit", "", {77, 19, 182, 16});
    row("labelSettingName", "QLabel", "Setting file name:", {7, 41, 69, 18});
    row("idc1002", "QLineEdit", "", {77, 41, 181, 18});
    row("labelRegisterName", "QLabel", "Register file name:", {7, 65, 69, 17});
    row("idc1004", "QLineEdit", "", {77, 66, 182, 17});
    // The note's text, including its run of 18 spaces, must match exactly.
    row("labelNote", "QLabel",
        "1. i2c address in register file would replace setting file default." + QString(18, ' ') +
            "2. when register file includes multiple i2c addresses, multiple test-step files would be "
            "created. extended file name \"~nn\" would be appended. ",
        {25, 89, 235, 25});
    row("idc1006", "QPushButton", "Merge setting file", {7, 124, 69, 18});
    row("idc1007", "QPushButton", "Merge register file", {7, 145, 70, 19});
    row("idc1008", "QLineEdit", "", {75, 125, 181, 17});
    row("idc1009", "QLineEdit", "", {76, 146, 180, 17});
    row("labelOutput", "QLabel", "output test step file:", {7, 170, 69, 13});
    row("idc1010", "QLineEdit", "", {76, 168, 180, 17});
    row("idc1011", "QPushButton", "Merge", {258, 126, 56, 37});
    row("idc1012", "QLabel", "", {77, 188, 179, 10});
    row("labelReadWrite", "QLabel", "3. Register file supports i2c read/write operation.", {25, 114, 236, 11});
  }
  void controlsFollowTheTemplate() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, units);
    const QByteArray id = name.toLatin1();
    QWidget* widget = control(id.constData());
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(this->text(id.constData()), text);
    // Each rectangle in dialog units is converted with the base units of the dialog's current
    // font; see dialogUnitsFollowTheFont for a worked conversion.
    QCOMPARE(widget->geometry(), dialogRectToPixels(units, dialogBaseUnits(dialog_->font())));
  }

  void dialogShowsTitleDefaultButtonAndTabOrder() {
    // VARLO_VERSION_TEXT is pasted into the literal, so the expected title follows the build
    // version.
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("QBNCaptureDemoTool(V" VARLO_VERSION_TEXT ")"));
    QCOMPARE(dialog_->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    QVERIFY(control<QPushButton>("idc1")->isDefault());
    QCOMPARE(dialog_->size(), dialogRectToPixels({0, 0, 321, 206}, dialogBaseUnits(dialog_->font())).size());
    // The default Split button has the initial focus.
    QCOMPARE(QApplication::focusWidget(), control("idc1"));
    auto* note = control<QLabel>("labelNote");
    QVERIFY(note->heightForWidth(note->width()) <= note->height());  // the whole note shows
    QStringList order;
    QWidget* widget = control("idc1");
    // Walks the circular focus chain from idc1 back to idc1, keeping only widgets that take Tab
    // focus. The labels drop out, and the list is the Tab order.
    do {
      if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
      widget = widget->nextInFocusChain();
    } while (widget != control("idc1"));
    QCOMPARE(order, QStringList({"idc1", "idc1000", "idc1001", "idc1002", "idc1004", "idc1006", "idc1007",
                                 "idc1008", "idc1009", "idc1010", "idc1011"}));
  }

  void dialogUnitsFollowTheFont() {
    // Corners are mapped and rounded, as a dialog template's are.
    QCOMPARE(dialogRectToPixels({260, 19, 54, 17}, {6, 13}), QRect(390, 31, 81, 28));
    QCOMPARE(dialogRectToPixels({77, 188, 179, 10}, {7, 15}), QRect(135, 353, 313, 18));
    const DialogBaseUnits normal = dialogBaseUnits(dialog_->font());
    QFont big = dialog_->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    const DialogBaseUnits doubled = dialogBaseUnits(big);
    // Both base units must grow, or the relayout checks that follow would prove nothing.
    QVERIFY(doubled.width > normal.width && doubled.height > normal.height);
    // Changing the font relays the controls out and raises the minimum size to the template size
    // in the new units.
    dialog_->setFont(big);
    QCOMPARE(control("idc1001")->geometry(), dialogRectToPixels({77, 19, 182, 16}, doubled));
    QCOMPARE(dialog_->minimumSize(), dialogRectToPixels({0, 0, 321, 206}, doubled).size());
  }

  void wideningTheWindowWidensTheEditBoxes() {
    const QRect edit = control("idc1001")->geometry();
    const QRect splitButton = control("idc1")->geometry();
    const QRect mergeButton = control("idc1011")->geometry();
    const QRect note = control("labelNote")->geometry();
    // The extra width goes to the edit boxes; the buttons to their right move by the same 120
    // pixels. The note and the rest keep their places, and the extra height moves nothing checked
    // here.
    dialog_->resize(dialog_->width() + 120, dialog_->height() + 40);
    QCOMPARE(control("idc1001")->geometry(), edit.adjusted(0, 0, 120, 0));
    QCOMPARE(control("idc1")->geometry(), splitButton.translated(120, 0));
    QCOMPARE(control("idc1011")->geometry(), mergeButton.translated(120, 0));
    QCOMPARE(control("labelNote")->geometry(), note);
  }

  // Each row is a browse button, the expected title and filter of its request, the picked path,
  // and name=text for the edits that change. Every other edit must keep "typed".
  void browseButtonsFillTheNames_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("initialName");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QStringList>("expected");  // name=text of the controls that change
    // Picking /steps/cam.txt fills the script path and derives bare output names from the base
    // name "cam", without a directory.
    QTest::newRow("script") << "idc1000" << "Test step file" << "*.txt;*.TXT" << "/steps/cam.txt"
                            << QStringList{"idc1001=/steps/cam.txt", "idc1002=cam.setting.txt",
                                           "idc1004=cam.Register.ovt"};
    // Only the last extension is dropped, and the dot in the directory name is ignored, so the
    // base name is "a.b".
    QTest::newRow("script, last extension only")
        << "idc1000" << "Test step file" << "*.txt;*.TXT" << "/steps.d/a.b.TXT"
        << QStringList{"idc1001=/steps.d/a.b.TXT", "idc1002=a.b.setting.txt", "idc1004=a.b.Register.ovt"};
    QTest::newRow("script without extension")
        << "idc1000" << "Test step file" << "*.txt;*.TXT" << "/steps.d/cam"
        << QStringList{"idc1001=/steps.d/cam", "idc1002=cam.setting.txt", "idc1004=cam.Register.ovt"};
    // The output name is the setting base, "+", the register base and ".txt". With no register
    // chosen yet, this gives "cam.setting+.txt".
    QTest::newRow("setting first") << "idc1006" << "Merge test step file" << "*.txt;*.TXT"
                                   << "/s/cam.setting.txt"
                                   << QStringList{"idc1008=/s/cam.setting.txt", "idc1010=cam.setting+.txt"};
    QTest::newRow("register first") << "idc1007" << "Merge register file" << "*.ovt;*.OVT"
                                    << "/r/cam.Register.ovt"
                                    << QStringList{"idc1009=/r/cam.Register.ovt", "idc1010=+cam.Register.txt"};
  }
  void browseButtonsFillTheNames() {
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, initialName);
    QFETCH(QString, picked);
    QFETCH(QStringList, expected);
    const char* edits[] = {"idc1001", "idc1002", "idc1004", "idc1008", "idc1009", "idc1010"};
    // Presetting every edit lets the test tell the edits the pick changed from those it left
    // alone.
    for (const char* name : edits) control<QLineEdit>(name)->setText(QStringLiteral("typed"));
    const QByteArray id = button.toLatin1();

    // A cancelled pick must leave every edit as typed, even though the request is still recorded.
    browse(id.constData(), std::nullopt);  // cancelled: nothing changes
    for (const char* name : edits) QCOMPARE(text(name), QStringLiteral("typed"));

    browse(id.constData(), picked);
    // The cancelled request and the answered one are both recorded, and both carry the same title
    // and filter.
    QCOMPARE(picker_->requests.size(), std::size_t{2});
    for (const FileRequest& request : picker_->requests) {
      QCOMPARE(request.title, title);
      QCOMPARE(request.initialName, initialName);
    }
    for (const char* name : edits) {
      QString want = QStringLiteral("typed");
      for (const QString& item : expected)
        if (item.startsWith(QLatin1String(name) + '=')) want = item.section('=', 1);
      QCOMPARE(text(name), want);
    }
  }

  // The output name is rebuilt from base names remembered from browse picks, not from the text in
  // the path edits.
  void outputNameIsRebuiltFromTheChosenBaseNames() {
    browse("idc1006", QStringLiteral("/s/cam.setting.txt"));
    QCOMPARE(text("idc1010"), QStringLiteral("cam.setting+.txt"));
    browse("idc1007", QStringLiteral("/r/cam.Register.ovt"));
    QCOMPARE(text("idc1010"), QStringLiteral("cam.setting+cam.Register.txt"));
    // A typed setting path and a merge do not change the setting base name.
    control<QLineEdit>("idc1008")->setText(file("other.txt"));
    // Whatever the outcome of this merge, it must not change the remembered setting base, so the
    // next register pick gives "cam.setting+night.txt".
    click("idc1011");
    browse("idc1007", QStringLiteral("/r/night.ovt"));
    QCOMPARE(text("idc1010"), QStringLiteral("cam.setting+night.txt"));
    QCOMPARE(text("idc1008"), file("other.txt"));
  }

  void splitAndMergeThroughTheButtons() {
    writeFile(dir_ / "cam.txt", script);
    browse("idc1000", file("cam.txt"));
    // With no file chosen yet, the request starts in the working directory. Later requests start
    // in the directory of the file chosen before (checked at the second browse).
    QCOMPARE(picker_->requests.back().directory, QDir::currentPath());
    click("idc1");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));
    // The names without a directory land beside the chosen script.
    QCOMPARE(readFile(dir_ / "cam.Register.ovt"), "6c 3a1c 05\n6d 2 3a1c\n");
    QCOMPARE(readFile(dir_ / "cam.setting.txt"),
             "[SETTING]\n$ALIAS = Preview\nI2C_ADDR = 0x36\n[STREAM_ON]\nDELAY: 10\n[STREAM_OFF]\n");

    browse("idc1006", file("cam.setting.txt"));
    QCOMPARE(picker_->requests.back().directory, QString::fromStdString(dir_.string()));
    browse("idc1007", file("cam.Register.ovt"));
    click("idc1011");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing merge test step has done!"));
    QVERIFY(control("idc1012")->toolTip().isEmpty());
    QVERIFY(control("statusWarning")->isHidden());
    // The merge puts the register lines back just before [STREAM_OFF], writes I2C_ADDR without
    // spaces, and writes the read count as 0x2.
    QCOMPARE(readFile(dir_ / "cam.setting+cam.Register.txt"),
             "[SETTING]\n$ALIAS = Preview\nI2C_ADDR=0x36\n[STREAM_ON]\nDELAY: 10\n"
             "I2C_W: 3, 0x3a, 0x1c, 0x05\nI2C_R: 2, 0x2, 0x3a, 0x1c\n[STREAM_OFF]\n");
  }

  void enterInAnyEditBoxRunsTheSplitAndEscapeCloses() {
    writeFile(dir_ / "cam.txt", script);
    browse("idc1000", file("cam.txt"));
    // Enter in every edit runs the split through the default button. Removing the register file
    // first proves that each run writes it again. No box is answered here, so these runs must not
    // ask: the setting file exists only because this dialog wrote it.
    for (const char* name : {"idc1001", "idc1002", "idc1004", "idc1008", "idc1009", "idc1010"}) {
      fs::remove(dir_ / "cam.Register.ovt");
      control(name)->setFocus();
      QTest::keyClick(control(name), Qt::Key_Return);
      QCOMPARE(readFile(dir_ / "cam.Register.ovt"), "6c 3a1c 05\n6d 2 3a1c\n");
      QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));
      QVERIFY(dialog_->isVisible());
    }
    // Escape closes the dialog as rejected.
    QTest::keyClick(control("idc1001"), Qt::Key_Escape);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
  }

  void mergeWarnsOfActionsAfterStreamOff() {
    const std::string setting = "[SETTING]\nI2C_ADDR = 0x10\n[STREAM_ON]\nPWR: 1\n[STREAM_OFF]\n"
                                "// not an action\n\nRST: 0\nPWR: 0\n";
    writeFile(dir_ / "s.txt", setting);
    writeFile(dir_ / "r.ovt", "6c 1a 80\n");
    browse("idc1006", file("s.txt"));
    browse("idc1007", file("r.ovt"));
    click("idc1011");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing merge test step has done!"));
    QCOMPARE(control("idc1012")->toolTip(),
             "Warning: the merge leaves out 2 lines after [STREAM_OFF] in \"" + file("s.txt") +
                 "\" (first at line 8)");
    QVERIFY(control("statusWarning")->isVisibleTo(dialog_.get()));
    QCOMPARE(control("statusWarning")->toolTip(), control("idc1012")->toolTip());
    // The warning shows in the window itself, whole.
    auto* warning = dialog_->findChild<QLabel*>(QStringLiteral("warningText"));
    QVERIFY(warning != nullptr);
    QCOMPARE(warning->text(), control("idc1012")->toolTip());
    QVERIFY(showsWhole(warning));
    QVERIFY(showsWhole(control<QLabel>("idc1012")));
    // The register's 0x6c becomes I2C_ADDR=0x36 and replaces the setting file's 0x10. "6c 1a 80"
    // becomes "I2C_W: 2, 0x1a, 0x80", and the lines after [STREAM_OFF] are left out.
    QCOMPARE(readFile(dir_ / "s+r.txt"), "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");

    // A later run without such lines clears the mark.
    writeFile(dir_ / "s.txt", "[SETTING]\n[STREAM_ON]\n[STREAM_OFF]\n// only a comment\n");
    // Here s+r.txt is replaced without a question because this dialog wrote it. A comment alone
    // after [STREAM_OFF] raises no warning, so the tooltip, mark and warning label all clear.
    click("idc1011");
    QVERIFY(control("idc1012")->toolTip().isEmpty());
    QVERIFY(control("statusWarning")->isHidden());
    QVERIFY(warning->isHidden());
  }

  // Relative names in a row lie in the directory of the chosen script. "%1" in the expected status
  // stands for that directory, and a "no/" prefix names a subdirectory that does not exist.
  void failuresAreNamedInTheStatusLine_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("edits");  // name=text; relative names lie in the chosen directory
    QTest::addColumn<QString>("status");
    const QString split = QStringLiteral("Processing split test step failed: ");
    const QString merge = QStringLiteral("Processing merge test step failed: ");
    QTest::newRow("script missing") << "idc1" << QStringList{"idc1001=missing.txt"}
                                    << split + "cannot open test-step script \"%1/missing.txt\"";
    QTest::newRow("setting not creatable") << "idc1" << QStringList{"idc1002=no/s.txt"}
                                           << split + "cannot write setting file \"%1/no/s.txt\"";
    QTest::newRow("register not creatable") << "idc1" << QStringList{"idc1004=no/r.ovt"}
                                            << split + "cannot write register file \"%1/no/r.ovt\"";
    QTest::newRow("setting missing") << "idc1011" << QStringList{"idc1008=missing.txt"}
                                     << merge + "cannot open setting file \"%1/missing.txt\"";
    QTest::newRow("register missing") << "idc1011" << QStringList{"idc1009=missing.ovt"}
                                      << merge + "cannot open register file \"%1/missing.ovt\"";
    QTest::newRow("output not creatable") << "idc1011" << QStringList{"idc1010=no/out.txt"}
                                          << merge + "cannot write test-step script \"%1/no/out.txt\"";
  }
  void failuresAreNamedInTheStatusLine() {
    QFETCH(QString, button);
    QFETCH(QStringList, edits);
    QFETCH(QString, status);
    // Every edit first gets a value that works, so the single value a row overrides is the only
    // cause of failure.
    writeFile(dir_ / "cam.txt", script);
    writeFile(dir_ / "r.ovt", "6c 1a 80\n");
    browse("idc1000", file("cam.txt"));
    control<QLineEdit>("idc1008")->setText(file("cam.txt"));
    control<QLineEdit>("idc1009")->setText(QStringLiteral("r.ovt"));
    control<QLineEdit>("idc1010")->setText(QStringLiteral("out.txt"));
    for (const QString& edit : edits)
      control<QLineEdit>(edit.section('=', 0, 0).toLatin1().constData())->setText(edit.section('=', 1));
    click(button.toLatin1().constData());
    QCOMPARE(text("idc1012"), status.arg(QString::fromStdString(dir_.string())));
    // A failure message naming a path must still show whole in the status line.
    QVERIFY(showsWhole(control<QLabel>("idc1012")));
  }

  void aPathTooLongForTheWindowIsCutInTheMiddle() {
    // A 120-character folder name makes the message longer than the status label can show.
    const std::string folder(120, 'f');
    fs::create_directories(dir_ / folder);
    const QString missing = file(folder + "/missing.txt");
    control<QLineEdit>("idc1001")->setText(missing);
    click("idc1");
    const QString full = "Processing split test step failed: cannot open test-step script \"" + missing + '"';
    auto* status = control<QLabel>("idc1012");
    QVERIFY(showsWhole(status));
    QCOMPARE(status->toolTip(), full);
    QVERIFY(status->text().startsWith("Processing split test step failed: cannot open test-step script \""));
    QVERIFY(status->text().endsWith("/missing.txt\""));
    // The middle of the path is elided with U+2026, the start and end of the message stay, and the
    // tooltip keeps the full text.
    QVERIFY(status->text().contains(QChar(0x2026)));  // the middle of the path gave way
    // A wider window shows more of it; a success clears the tooltip.
    const QString narrow = status->text();
    // A wider window leaves room for more of the elided text.
    dialog_->resize(dialog_->width() + 200, dialog_->height());
    QVERIFY(status->text().size() > narrow.size() && showsWhole(status));
    writeFile(dir_ / "cam.txt", script);
    browse("idc1000", file("cam.txt"));
    click("idc1");
    QCOMPARE(status->text(), QStringLiteral("Processing split test step has done!"));
    QVERIFY(status->toolTip().isEmpty() && showsWhole(status));
  }

  void typedScriptPathGivesTheOutputNames() {
    // The picker answers with a path that does not exist; only the derived names matter here.
    browse("idc1000", file("cam.txt"));
    typeScriptPath(QStringLiteral("/lab/night.shot.txt"));
    QCOMPARE(text("idc1002"), QStringLiteral("night.shot.setting.txt"));
    QCOMPARE(text("idc1004"), QStringLiteral("night.shot.Register.ovt"));
    // Names typed afterwards stay until the script path changes again.
    control<QLineEdit>("idc1002")->setFocus();
    // Typing into the setting name changes only that edit.
    QTest::keyClicks(control<QLineEdit>("idc1002"), QStringLiteral("x"));
    QCOMPARE(text("idc1002"), QStringLiteral("night.shot.setting.txtx"));
    // Backspace on the script path turns it into "night.shot.tx", which derives the names again
    // and drops the "x" typed before.
    QTest::keyClick(control<QLineEdit>("idc1001"), Qt::Key_Backspace);
    QCOMPARE(text("idc1002"), QStringLiteral("night.shot.setting.txt"));  // "night.shot.tx": last extension off
  }

  void splitOfATypedScriptAsksBeforeReplacingFilesItDidNotWrite() {
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    writeFile(dir_ / "a" / "cam.txt", script);
    writeFile(dir_ / "b" / "night.txt", script);
    writeFile(dir_ / "b" / "night.setting.txt", "another run's\n");
    // The first split writes its outputs beside a/cam.txt, and the dialog remembers them as its
    // own.
    browse("idc1000", file("a/cam.txt"));
    click("idc1");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));

    typeScriptPath(file("b/night.txt"));
    // The pre-existing b/night.setting.txt was not written by this dialog, so the typed-path split
    // asks, with No as the default.
    answerNextBox(QMessageBox::No);
    QTest::keyClick(control("idc1001"), Qt::Key_Return);
    QVERIFY(box_.came);
    QVERIFY(box_.defaultNo);
    QVERIFY(box_.text.contains(file("b/night.setting.txt")));
    QVERIFY(!box_.text.contains(QStringLiteral("night.Register.ovt")));  // not there yet: not asked for
    // After No, nothing is written: not the existing setting file, not the register file, and no
    // outputs beside the script picked earlier.
    QCOMPARE(readFile(dir_ / "b" / "night.setting.txt"), "another run's\n");
    QVERIFY(!fs::exists(dir_ / "b" / "night.Register.ovt"));
    QVERIFY(!fs::exists(dir_ / "a" / "night.setting.txt"));  // nothing beside the script picked before
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step cancelled: the existing files are kept"));

    // After Yes, both outputs are written beside the typed script.
    answerNextBox(QMessageBox::Yes);
    QTest::keyClick(control("idc1001"), Qt::Key_Return);
    QVERIFY(box_.came);
    QCOMPARE(readFile(dir_ / "b" / "night.Register.ovt"), "6c 3a1c 05\n6d 2 3a1c\n");
    QCOMPARE(readFile(dir_ / "b" / "night.setting.txt"),
             "[SETTING]\n$ALIAS = Preview\nI2C_ADDR = 0x36\n[STREAM_ON]\nDELAY: 10\n[STREAM_OFF]\n");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));

    // What this run wrote is replaced without a question.
    answerNextBox(QMessageBox::No);
    QTest::keyClick(control("idc1001"), Qt::Key_Return);
    // No modal loop ran, so the zero timer is still pending. processEvents lets it fire now, and
    // answerBox finds no box, which proves that no question came.
    QCoreApplication::processEvents();
    QVERIFY(!box_.came);
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));
  }

  void mergeAsksBeforeReplacingEachScriptItWouldWrite() {
    writeFile(dir_ / "s.txt", "[SETTING]\nI2C_ADDR = 0x10\n[STREAM_ON]\n[STREAM_OFF]\n");
    // The register file names two devices, so the merge would write s+r.txt and s+r~01.txt. Only
    // the existing ~01 file is asked about; ~02 is not one of the outputs.
    writeFile(dir_ / "r.ovt", "6c 1a 80\n20 02 01\n");  // two devices: s+r.txt and s+r~01.txt
    writeFile(dir_ / "s+r~01.txt", "kept\n");
    writeFile(dir_ / "s+r~02.txt", "not a merge output\n");
    browse("idc1006", file("s.txt"));
    browse("idc1007", file("r.ovt"));
    answerNextBox(QMessageBox::No);
    control<QPushButton>("idc1011")->click();
    QVERIFY(box_.came && box_.defaultNo);
    QVERIFY(box_.text.contains(file("s+r~01.txt")));
    QVERIFY(!box_.text.contains(QStringLiteral("s+r~02.txt")));
    // After No, the merge writes neither output, not even the one that did not exist before.
    QVERIFY(!fs::exists(dir_ / "s+r.txt"));
    QCOMPARE(readFile(dir_ / "s+r~01.txt"), "kept\n");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing merge test step cancelled: the existing files are kept"));
  }

  void aJobStartingClearsTheResultOfTheOtherHalf() {
    writeFile(dir_ / "cam.txt", script);
    browse("idc1000", file("cam.txt"));
    click("idc1");
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));
    // The merge's output is there already: the question comes before the merge runs.
    writeFile(dir_ / "s.txt", "[SETTING]\n[STREAM_ON]\n[STREAM_OFF]\nPWR: 0\n");
    writeFile(dir_ / "r.ovt", "6c 1a 80\n");
    // The existing merge output makes the merge ask, so box_ records the state at the moment the
    // merge starts.
    writeFile(dir_ / "s+r.txt", "earlier\n");
    browse("idc1006", file("s.txt"));
    browse("idc1007", file("r.ovt"));
    answerNextBox(QMessageBox::Yes);
    control<QPushButton>("idc1011")->click();
    QVERIFY(box_.came);
    QVERIFY(box_.status.isEmpty());  // the split's "has done!" is gone
    QCOMPARE(text("idc1012"), QStringLiteral("Processing merge test step has done!"));
    auto* warning = dialog_->findChild<QLabel*>(QStringLiteral("warningText"));
    QVERIFY(warning != nullptr && warning->isVisibleTo(dialog_.get()));

    // And the merge's warning goes when a split starts.
    writeFile(dir_ / "night.txt", script);
    // The existing setting output makes the typed split ask, so box_ shows that the merge warning
    // was already hidden when the split started.
    writeFile(dir_ / "night.setting.txt", "earlier\n");
    typeScriptPath(file("night.txt"));
    answerNextBox(QMessageBox::Yes);
    QTest::keyClick(control("idc1001"), Qt::Key_Return);
    QVERIFY(box_.came);
    QVERIFY(box_.status.isEmpty() && !box_.warningShown);
    QCOMPARE(text("idc1012"), QStringLiteral("Processing split test step has done!"));
    QVERIFY(warning->isHidden() && control("statusWarning")->isHidden());
  }

  void aboutBoxOpensFromTheContextMenuAndClosesWithOk() {
    // With ActionsContextMenu, the dialog's own actions form its right-click menu.
    QCOMPARE(dialog_->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* about = nullptr;
    for (QAction* action : dialog_->actions())
      if (action->text() == QStringLiteral("&About Tervane...")) about = action;
    QVERIFY(about != nullptr);

    QString title;
    QStringList texts;
    bool okDefault = false;
    // The about box's exec() runs a modal loop, where this zero-delay call inspects it. If the OK
    // button is missing, the box is rejected so the test cannot hang.
    QTimer::singleShot(0, dialog_.get(), [&] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      title = box->windowTitle();
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
        if (!label->pixmap().isNull()) texts << QStringLiteral("icon");
      }
      auto* ok = box->findChild<QPushButton*>(QStringLiteral("idc1"));
      if (ok == nullptr) return box->reject();
      okDefault = ok->isDefault() && ok->text() == QStringLiteral("OK");
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    about->trigger();
    QCOMPARE(title, QStringLiteral("About Tervane"));
    QVERIFY(texts.contains(QStringLiteral("Tervane, Version 1.0")));
    QVERIFY(texts.contains(QStringLiteral("icon")));
    QVERIFY(okDefault);
    // After trigger() returns, the about box is no longer a child of the dialog, and the dialog
    // itself stays open.
    QVERIFY(dialog_->findChild<TervaneAboutDialog*>() == nullptr);  // closed and gone
    QVERIFY(dialog_->isVisible());
  }
};

}  // namespace varlo

// QTEST_MAIN creates the application and runs the private slots in order, with init() and
// cleanup() around each test. The moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(varlo::TervaneDialogTest)
#include "tervane_dialog_test.moc"
