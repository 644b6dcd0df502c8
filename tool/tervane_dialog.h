#pragma once
// Tervane's main dialog: the upper half picks a test-step script and splits
// it into a setting file and a register file, the lower half picks a setting
// file and a register file and merges them into test-step scripts.

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tool/dialog_units.h"
#include "tool/tervane_names.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace varlo {

// What a browse button asks the file picker for.
struct FileRequest {
  QString title;        // "Test step file", "Merge test step file", "Merge register file"
  QString initialName;  // name patterns: "*.txt;*.TXT" or "*.ovt;*.OVT"
  QString directory;    // where the picker starts
};

// Gives the full path of the chosen file, or none when the user cancels.
using FilePicker = std::function<std::optional<QString>(QWidget* parent, const FileRequest&)>;

// The picker of the program: an open-file dialog.
std::optional<QString> pickFileWithDialog(QWidget* parent, const FileRequest& request);

class TervaneDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TervaneDialog(FilePicker picker = pickFileWithDialog, QWidget* parent = nullptr);

  // Shows the About box modally.
  void showAbout();
  // Shows the outcome of a run in the status line, and a warning (none:
  // empty) under it; both wrap, a path too wide for a line is cut in the
  // middle with the whole text in the tooltip.
  void showStatus(const QString& text, const QString& warning = {});

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class Stretch { none, widen, moveRight };  // as the window grows wider
  struct Placement {
    QWidget* widget;
    QRect units;  // dialog units
    Stretch stretch;
  };

  template <typename Widget>
  Widget* place(Widget* widget, const char* name, QRect units, Stretch stretch = Stretch::none);
  QLabel* addLabel(const char* name, const QString& text, QRect units, Qt::Alignment alignment,
                   Stretch stretch = Stretch::none);
  QLineEdit* addEdit(const char* name, QRect units);
  void applyFont();
  void layoutControls();
  void fitNoteText();
  void fitStatusArea();

  void browseTestStep();
  void split();
  void browseSetting();
  void browseRegister();
  void merge();
  std::optional<QString> pickFile(const QString& title, const QString& initialName);
  void rebuildOutputName();
  void fillSplitNames(const QString& scriptPath);
  std::filesystem::path resolveName(const QString& text) const;
  bool confirmReplacing(const std::vector<std::filesystem::path>& outputs);

  FilePicker picker_;
  DialogBaseUnits base_;
  std::vector<Placement> placements_;
  QPushButton* splitButton_ = nullptr;
  QLineEdit* scriptEdit_ = nullptr;        // 1001
  QLineEdit* settingNameEdit_ = nullptr;   // 1002
  QLineEdit* registerNameEdit_ = nullptr;  // 1004
  QLineEdit* mergeSettingEdit_ = nullptr;  // 1008
  QLineEdit* mergeRegisterEdit_ = nullptr; // 1009
  QLineEdit* outputEdit_ = nullptr;        // 1010
  QLabel* note_ = nullptr;
  QLabel* status_ = nullptr;               // 1012
  QLabel* statusWarning_ = nullptr;        // the warning icon
  QLabel* warningText_ = nullptr;          // the warning, under the status line

  // The status and warning texts in full; the labels cut a path that no
  // line of theirs holds in the middle.
  QString statusText_;
  QString warningFull_;
  // The height the dialog took to show the status area, while the user has
  // not resized it since (0: none).
  int grownHeight_ = 0;
  // The files this dialog wrote: replacing them again asks nothing.
  WrittenFiles written_;

  std::u16string settingBaseName_;
  std::u16string registerBaseName_;
  std::u16string outputName_;
  // Relative names are resolved against the directory of the file chosen
  // last (at first the working directory), as if choosing a file made its
  // directory the current one.
  std::filesystem::path baseDirectory_;
};

// The About box: the icon, "Tervane, Version 1.0", a rights line and "OK".
class TervaneAboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TervaneAboutDialog(QWidget* parent = nullptr);
};

// The window icon of the tool.
QIcon tervaneIcon();

}  // namespace varlo
