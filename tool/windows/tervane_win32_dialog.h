#pragma once
// Tervane's dialog on Windows: the dialog template 102 of tervane.rc run by
// a dialog procedure, with the same naming, questions and status texts as
// the Qt dialog on Linux (tool/tervane_names.h).

#include <windows.h>

#include <filesystem>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "tool/tervane_names.h"
#include "tool/tervane_version.h"

namespace varlo::win32 {

// What a browse button asks the open-file dialog for.
struct Win32FileRequest {
  std::wstring defaultExtension;  // "Test step file", also the picker's title
  std::wstring initialName;       // "*.txt;*.TXT" or "*.ovt;*.OVT", in the name box
  std::wstring directory;         // where the picker starts
};

// What the dialog asks and tells the user beyond its own controls; tests
// replace these.
struct DialogPrompts {
  // The full path of the chosen file; none when the user cancels.
  std::function<std::optional<std::wstring>(HWND owner, const Win32FileRequest&)> pickFile;
  // Whether the listed existing files may be replaced.
  std::function<bool(HWND owner, const std::wstring& question, const std::wstring& files)> confirmReplace;
  // A failure or warning too long for the status line.
  std::function<void(HWND owner, const std::wstring& text)> notify;
};

// The prompts of the program: the open-file dialog (IFileOpenDialog, else
// GetOpenFileNameW) and message boxes.
DialogPrompts systemPrompts();

// The file version in a file's version resource; none when it has none.
std::optional<FileVersion> fileVersionOf(const std::wstring& path);

// The state and handlers behind one dialog window.
class TervaneWin32Dialog {
 public:
  explicit TervaneWin32Dialog(DialogPrompts prompts);
  // Destroys a modeless window that is still open.
  ~TervaneWin32Dialog();
  TervaneWin32Dialog(const TervaneWin32Dialog&) = delete;
  TervaneWin32Dialog& operator=(const TervaneWin32Dialog&) = delete;

  // Runs the dialog modally until it is closed.
  INT_PTR runModal(HINSTANCE instance);
  // Creates the dialog modeless (for tests); it is destroyed by
  // DestroyWindow, or when it is closed.
  HWND createModeless(HINSTANCE instance);

 private:
  static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
  void initialise();
  void command(int id, int code);
  bool paintMinimised();
  void showAbout();
  void close(INT_PTR result);

  std::wstring text(int id) const;
  void setText(int id, std::u16string_view value);
  std::optional<std::wstring> pickFile(const wchar_t* defaultExtension, const wchar_t* initialName);
  void browseTestStep();
  void browseMergeInput(const wchar_t* defaultExtension, const wchar_t* initialName, int field,
                        std::u16string& baseName);
  void fillSplitNames(const std::wstring& scriptPath);
  void rebuildOutputName();
  bool confirmReplacing(const std::vector<std::filesystem::path>& outputs);
  void showResult(std::u16string_view status, std::u16string_view problem);
  void showFailure(std::u16string_view head, const std::exception& error);
  void split();
  void merge();

  DialogPrompts prompts_;
  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  bool modal_ = false;
  HICON icon_ = nullptr;       // shared: loaded once, never destroyed
  HICON smallIcon_ = nullptr;  // shared too
  std::u16string settingBaseName_;
  std::u16string registerBaseName_;
  std::u16string outputName_;
  // Relative names are resolved against the directory of the file chosen
  // last (at first the working directory).
  std::filesystem::path baseDirectory_;
  WrittenFiles written_;
};

// Tervane without arguments: shows the dialog until it is closed.
int runTervaneWindow(HINSTANCE instance);

}  // namespace varlo::win32
