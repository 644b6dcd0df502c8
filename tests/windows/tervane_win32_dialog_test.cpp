// Tervane's Win32 dialog, created modeless from its template and driven
// through its controls; the file picker and the message boxes are replaced.
#include "tool/windows/tervane_win32_dialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool/windows/tervane_resources.h"

namespace varlo::win32 {
namespace {

namespace fs = std::filesystem;

// Must match the note label exactly, including the run of spaces between the first two points,
// because the label is found by its text.
constexpr const wchar_t* noteText =
    L"1. i2c address in register file would replace setting file default."
    L"                  "
    L"2. when register file includes multiple i2c addresses, multiple test-step files would be created. "
    L"extended file name \"~nn\" would be appended. ";
// A small script with a setting section, one write in the stream-on section and an empty
// stream-off section. The split and merge tests check exact outputs from it.
constexpr const char* scriptText = "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n";

std::string readFile(const fs::path& path) {
  // Reads in binary, so line endings compare exactly as written. A file that cannot be opened
  // reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary, so "\n" is written as one byte and not as "\r\n".
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::wstring windowText(HWND window) {
  // The buffer has room for the null. The string is then cut to the count GetWindowTextW copied:
  // "Split" gets 6 slots and ends with length 5.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

LONG styleOf(HWND window) { return GetWindowLongW(window, GWL_STYLE); }

// The child with this text (for the labels, which have no id of their own).
HWND childWithText(HWND parent, const std::wstring& text) {
  struct Search {
    const std::wstring* text;
    HWND found;
  } search{&text, nullptr};
  // EnumChildWindows also visits children of children. The callback returns FALSE at the first
  // match to stop the search, and `found` stays null when nothing matches.
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (windowText(child) != *s->text) return TRUE;
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A window's rectangle in its parent's client coordinates.
RECT placeIn(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  // Two points convert both corners of the rectangle from screen to parent client coordinates.
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// A place in dialog units as the dialog manager turns it into pixels: the
// position and the size each mapped on their own.
RECT unitsToPixels(HWND dialog, int x, int y, int width, int height) {
  RECT mapped{x, y, width, height};
  MapDialogRect(dialog, &mapped);
  // MapDialogRect maps right and bottom as a width and a height here. Adding them to the mapped
  // position gives the corner, so (7, 18, 71, 17) ends at mapped x plus mapped 71, not at mapped
  // 78.
  return {mapped.left, mapped.top, mapped.left + mapped.right, mapped.top + mapped.bottom};
}

void pumpMessages(HWND dialog) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // IsDialogMessageW gives the dialog its keyboard handling, which the Enter test needs to turn
    // Enter into the default button.
    if (IsDialogMessageW(dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

class TervaneWin32Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep concurrent runs apart; removing the directory first
    // clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() /
           (L"varlo-tervane-win32-" +
            fs::path(::testing::UnitTest::GetInstance()->current_test_info()->name()).wstring() + L"-" +
            std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    DialogPrompts prompts;
    // Logs each request and gives the queued picks in order. An empty queue or a queued nullopt
    // reads as the user cancelling.
    prompts.pickFile = [this](HWND, const Win32FileRequest& request) -> std::optional<std::wstring> {
      requests_.push_back(request);
      if (picks_.empty()) return std::nullopt;
      auto pick = picks_.front();
      picks_.pop_front();
      return pick;
    };
    prompts.confirmReplace = [this](HWND, const std::wstring& question, const std::wstring& files) {
      // Logs the question and the file list, joined by '|', then answers with replaceAnswer_.
      questions_.push_back(question + L"|" + files);
      return replaceAnswer_;
    };
    prompts.notify = [this](HWND, const std::wstring& text) { notices_.push_back(text); };
    dialog_ = std::make_unique<varlo::win32::TervaneWin32Dialog>(std::move(prompts));
    // Created modeless, so the test thread drives it directly with SendMessageW and needs no modal
    // loop.
    window_ = dialog_->createModeless(GetModuleHandleW(nullptr));
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    // EscapeClosesTheDialog destroys the window itself. The error_code overload of remove_all does
    // not throw while the test ends.
    if (IsWindow(window_)) DestroyWindow(window_);
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  HWND item(int id) const { return GetDlgItem(window_, id); }
  std::wstring textOf(int id) const { return windowText(item(id)); }
  // BM_CLICK is sent, so the handler and any prompts it shows have finished when click() returns.
  void click(int id) { SendMessageW(item(id), BM_CLICK, 0, 0); }
  // The next file the picker gives (none: the user cancels).
  void willPick(std::optional<fs::path> path) {
    picks_.push_back(path ? std::optional<std::wstring>(path->wstring()) : std::nullopt);
  }
  fs::path at(const std::wstring& name) const { return dir_ / name; }

  fs::path dir_;
  std::unique_ptr<varlo::win32::TervaneWin32Dialog> dialog_;
  HWND window_ = nullptr;
  std::deque<std::optional<std::wstring>> picks_;
  std::vector<Win32FileRequest> requests_;
  std::vector<std::wstring> questions_;
  std::vector<std::wstring> notices_;
  bool replaceAnswer_ = true;
};

TEST_F(TervaneWin32Dialog, ControlsHaveTheirTextsAndPlacesInDialogUnits) {
  const struct {
    int id;  // IDC_STATIC: found by its text
    const wchar_t* text;
    int x, y, width, height;
  } controls[] = {
      {IDOK, L"Split", 260, 19, 54, 17},
      {IDC_BROWSE_TEST_STEP, L"Select  test step:", 7, 18, 71, 17},
      {IDC_TEST_STEP, L"", 77, 19, 182, 16},
      {IDC_STATIC, L"Setting file name:", 7, 41, 69, 18},
      {IDC_SETTING_NAME, L"", 77, 41, 181, 18},
      {IDC_STATIC, L"Register file name:", 7, 65, 69, 17},
      {IDC_REGISTER_NAME, L"", 77, 66, 182, 17},
      {IDC_STATIC, noteText, 25, 89, 235, 25},
      {IDC_BROWSE_SETTING, L"Merge setting file", 7, 124, 69, 18},
      {IDC_BROWSE_REGISTER, L"Merge register file", 7, 145, 70, 19},
      {IDC_MERGE_SETTING, L"", 75, 125, 181, 17},
      {IDC_MERGE_REGISTER, L"", 76, 146, 180, 17},
      {IDC_STATIC, L"output test step file:", 7, 170, 69, 13},
      {IDC_MERGE_OUTPUT, L"", 76, 168, 180, 17},
      {IDC_MERGE, L"Merge", 258, 126, 56, 37},
      {IDC_STATUS, L"", 77, 188, 179, 10},
      {IDC_STATIC, L"3. Register file supports i2c read/write operation.", 25, 114, 236, 11},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.text);
    // Labels share IDC_STATIC, so each label is found by its text.
    HWND control = c.id == IDC_STATIC ? childWithText(window_, c.text) : item(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(windowText(control), c.text);
    // Expected and actual pass through the same MapDialogRect, so the check holds for any dialog
    // font metrics.
    const RECT expected = unitsToPixels(window_, c.x, c.y, c.width, c.height);
    const RECT actual = placeIn(window_, control);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
  }
  // Tab order is template order: Split first, Merge last.
  EXPECT_EQ(GetNextDlgTabItem(window_, item(IDC_MERGE), FALSE), item(IDOK));
  RECT client;
  GetClientRect(window_, &client);
  // The client area must match a template of 321 by 206 dialog units.
  const RECT size = unitsToPixels(window_, 0, 0, 321, 206);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
}

TEST_F(TervaneWin32Dialog, StylesOfTheWindowAndItsControls) {
  // DM_GETDEFID returns the default button's id in its low word.
  EXPECT_EQ(LOWORD(SendMessageW(window_, DM_GETDEFID, 0, 0)), IDOK);
  EXPECT_EQ(styleOf(item(IDOK)) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(styleOf(item(IDC_MERGE)) & BS_TYPEMASK, BS_PUSHBUTTON);
  EXPECT_EQ(styleOf(item(IDC_BROWSE_TEST_STEP)) & BS_RIGHT, BS_RIGHT);
  for (const wchar_t* label : {L"Setting file name:", L"Register file name:", L"output test step file:"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(styleOf(childWithText(window_, label)) & SS_TYPEMASK, SS_RIGHT);
  }
  for (int id : {IDC_TEST_STEP, IDC_SETTING_NAME, IDC_REGISTER_NAME, IDC_MERGE_SETTING, IDC_MERGE_REGISTER,
                 IDC_MERGE_OUTPUT}) {
    SCOPED_TRACE(id);
    // Each path field must scroll horizontally and must not be read-only.
    EXPECT_EQ(styleOf(item(id)) & (ES_AUTOHSCROLL | ES_READONLY), ES_AUTOHSCROLL);
    // The dialog manager draws an edit box's WS_BORDER as a sunken edge.
    const bool border = (styleOf(item(id)) & WS_BORDER) != 0 ||
                        (GetWindowLongW(item(id), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
    EXPECT_TRUE(border);
  }
  const LONG style = styleOf(window_);
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME),
            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
  // WS_EX_APPWINDOW gives the modeless dialog its own taskbar button.
  EXPECT_NE(GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
  EXPECT_NE(SendMessageW(window_, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0), 0);
  // Focus starts on the default button.
  EXPECT_EQ(GetFocus(), item(IDOK));
}

TEST_F(TervaneWin32Dialog, TitleComesFromTheProgramsVersionResource) {
  EXPECT_EQ(windowText(window_), L"QBNCaptureDemoTool(V1.0.0.3)");
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // fileVersionOf reads the running test program's own version resource, the same four numbers the
  // title shows.
  EXPECT_EQ(fileVersionOf(self), (FileVersion{1, 0, 0, 3}));
  writeFile(at(L"plain.txt"), "no version here");
  // A file without a version resource and a missing file both give no version.
  EXPECT_EQ(fileVersionOf(at(L"plain.txt").wstring()), std::nullopt);
  EXPECT_EQ(fileVersionOf(at(L"missing.exe").wstring()), std::nullopt);
}

// The About box, seen from a timer while it runs modally.
struct AboutSeen {
  bool found = false;
  std::wstring caption, version, ok;
};
// Global, because a timer callback has no parameter to carry a pointer.
AboutSeen aboutSeen;

void CALLBACK closeAbout(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM) -> BOOL {
        // Finds the About box among this thread's windows by its caption, records its texts, then
        // clicks OK to end the modal loop.
        if (windowText(window) != L"About Tervane") return TRUE;
        aboutSeen.found = true;
        aboutSeen.caption = windowText(window);
        aboutSeen.ok = windowText(GetDlgItem(window, IDOK));
        HWND version = childWithText(window, L"Tervane, Version 1.0");
        // Looking the label up by text leaves `version` empty if it is missing, so the test fails
        // on the comparison instead of crashing.
        aboutSeen.version = version != nullptr ? windowText(version) : L"";
        SendMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
        return FALSE;
      },
      0);
}

TEST_F(TervaneWin32Dialog, SystemMenuCarriesTheAboutItemThatOpensTheAboutBox) {
  HMENU menu = GetSystemMenu(window_, FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  // The About item must be the last item in the system menu, with a separator just before it.
  EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
  wchar_t label[64] = {};
  GetMenuStringW(menu, count - 1, label, 64, MF_BYPOSITION);
  EXPECT_STREQ(label, L"&About Tervane...");
  EXPECT_NE(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR, 0u);

  aboutSeen = {};
  // A thread timer has no window; the About box's modal loop dispatches it every 50 ms until
  // closeAbout finds the box.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, closeAbout);
  // Returns once the About box is closed; the low four bits are the system's.
  SendMessageW(window_, WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);
  // Killed only after SendMessageW returns, which means the About box has already been closed.
  KillTimer(nullptr, timer);
  EXPECT_TRUE(aboutSeen.found);
  EXPECT_EQ(aboutSeen.version, L"Tervane, Version 1.0");
  EXPECT_EQ(aboutSeen.ok, L"OK");
  // Closing the About box must leave the main dialog open.
  EXPECT_TRUE(IsWindow(window_));
}

TEST_F(TervaneWin32Dialog, BrowseButtonsAskForTheirFilesAndFillTheFields) {
  const struct {
    int button;
    const wchar_t* defaultExtension;
    const wchar_t* initialName;
    int pathField;
  } buttons[] = {
      {IDC_BROWSE_TEST_STEP, L"Test step file", L"*.txt;*.TXT", IDC_TEST_STEP},
      {IDC_BROWSE_SETTING, L"Merge test step file", L"*.txt;*.TXT", IDC_MERGE_SETTING},
      {IDC_BROWSE_REGISTER, L"Merge register file", L"*.ovt;*.OVT", IDC_MERGE_REGISTER},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.defaultExtension);
    requests_.clear();
    // A subfolder and a name with two dots, so the directory and the base name are each checked.
    const fs::path chosen = dir_ / L"sub" / L"cam.v2.txt";
    willPick(chosen);
    click(b.button);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].defaultExtension, b.defaultExtension);
    EXPECT_EQ(requests_[0].initialName, b.initialName);
    EXPECT_EQ(textOf(b.pathField), chosen.wstring());
    // The next picker starts where this file was chosen; a cancel changes nothing.
    willPick(std::nullopt);
    // The field texts are joined before the cancelled pick, so any change made by the cancel would
    // show in the comparison.
    const std::wstring before = textOf(b.pathField) + textOf(IDC_SETTING_NAME) + textOf(IDC_MERGE_OUTPUT);
    click(b.button);
    // The cancelled picker still had to start in the folder of the file picked just before.
    EXPECT_EQ(requests_.back().directory, (dir_ / L"sub").wstring());
    EXPECT_EQ(textOf(b.pathField) + textOf(IDC_SETTING_NAME) + textOf(IDC_MERGE_OUTPUT), before);
  }
}

TEST_F(TervaneWin32Dialog, ChosenScriptNamesTheSplitOutputs) {
  // Only the path is used to name the outputs; the file does not have to exist.
  willPick(L"C:\\data\\cam.txt");
  click(IDC_BROWSE_TEST_STEP);
  EXPECT_EQ(textOf(IDC_TEST_STEP), L"C:\\data\\cam.txt");
  EXPECT_EQ(textOf(IDC_SETTING_NAME), L"cam.setting.txt");
  EXPECT_EQ(textOf(IDC_REGISTER_NAME), L"cam.Register.ovt");
  // A path typed by hand names them too.
  SetDlgItemTextW(window_, IDC_TEST_STEP, L"D:/other/sensor.v1.txt");
  // Only the last extension is dropped: "sensor.v1.txt" gives "sensor.v1.setting.txt".
  EXPECT_EQ(textOf(IDC_SETTING_NAME), L"sensor.v1.setting.txt");
  EXPECT_EQ(textOf(IDC_REGISTER_NAME), L"sensor.v1.Register.ovt");
}

TEST_F(TervaneWin32Dialog, OutputNameIsBuiltFromTheChosenBaseNames) {
  writeFile(at(L"cam.txt"), scriptText);
  willPick(at(L"cam.txt"));
  click(IDC_BROWSE_TEST_STEP);
  // The split writes cam.setting.txt and cam.Register.ovt, the inputs the merge below reads.
  click(IDOK);
  willPick(at(L"cam.setting.txt"));
  click(IDC_BROWSE_SETTING);
  // The output name is the setting base, "+", the register base and ".txt". With no register file
  // chosen yet, the middle part is empty.
  EXPECT_EQ(textOf(IDC_MERGE_OUTPUT), L"cam.setting+.txt");
  willPick(at(L"cam.Register.ovt"));
  click(IDC_BROWSE_REGISTER);
  EXPECT_EQ(textOf(IDC_MERGE_OUTPUT), L"cam.setting+cam.Register.txt");
  click(IDC_MERGE);
  EXPECT_EQ(textOf(IDC_STATUS), L"Processing merge test step has done!");
  // After a merge, another register file keeps the setting base name chosen
  // earlier, not the path typed into its field since.
  SetDlgItemTextW(window_, IDC_MERGE_SETTING, (dir_ / L"typed.txt").c_str());
  willPick(at(L"night.ovt"));
  click(IDC_BROWSE_REGISTER);
  EXPECT_EQ(textOf(IDC_MERGE_OUTPUT), L"cam.setting+night.txt");
}

TEST_F(TervaneWin32Dialog, SplitAndMergeWriteTheirFiles) {
  // A name outside ASCII stays whole on its way to the files.
  const std::wstring script = L"c\u00e4m\u65e5.txt";
  writeFile(at(script), scriptText);
  willPick(at(script));
  click(IDC_BROWSE_TEST_STEP);
  click(IDOK);
  EXPECT_EQ(textOf(IDC_STATUS), L"Processing split test step has done!");
  // The split's register file holds the script's one write, written out as hex bytes.
  EXPECT_EQ(readFile(at(L"c\u00e4m\u65e5.Register.ovt")), "6c 1a 80\n");
  EXPECT_TRUE(fs::exists(at(L"c\u00e4m\u65e5.setting.txt")));

  willPick(at(L"c\u00e4m\u65e5.setting.txt"));
  click(IDC_BROWSE_SETTING);
  willPick(at(L"c\u00e4m\u65e5.Register.ovt"));
  click(IDC_BROWSE_REGISTER);
  click(IDC_MERGE);
  EXPECT_EQ(textOf(IDC_STATUS), L"Processing merge test step has done!");
  // The relative output name lands beside the file chosen last.
  EXPECT_EQ(readFile(at(L"c\u00e4m\u65e5.setting+c\u00e4m\u65e5.Register.txt")),
            "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
  // A successful split and merge show no notice and ask no question.
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(questions_.empty());
}

TEST_F(TervaneWin32Dialog, FailuresAreShownNotReportedAsDone) {
  const struct {
    const wchar_t* what;
    std::function<void()> run;
    std::wstring status;
  } cases[] = {
      {L"split of a missing script",
       [&] {
         // Typed directly into the field, so the picker is never used and the file is never
         // created.
         SetDlgItemTextW(window_, IDC_TEST_STEP, at(L"missing.txt").c_str());
         click(IDOK);
       },
       L"Processing split test step failed: cannot open test-step script \"" + at(L"missing.txt").wstring() + L"\""},
      {L"merge of a missing register file",
       [&] {
         // The setting file exists but the register file does not, so the merge fails on the
         // register file.
         writeFile(at(L"s.txt"), scriptText);
         SetDlgItemTextW(window_, IDC_MERGE_SETTING, at(L"s.txt").c_str());
         SetDlgItemTextW(window_, IDC_MERGE_REGISTER, at(L"none.ovt").c_str());
         SetDlgItemTextW(window_, IDC_MERGE_OUTPUT, at(L"out.txt").c_str());
         click(IDC_MERGE);
       },
       L"Processing merge test step failed: cannot open register file \"" + at(L"none.ovt").wstring() + L"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the count checks this case's notices alone.
    notices_.clear();
    c.run();
    EXPECT_EQ(textOf(IDC_STATUS), c.status);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], c.status);
  }
}

TEST_F(TervaneWin32Dialog, AsksBeforeReplacingFilesItDidNotWrite) {
  writeFile(at(L"cam.txt"), scriptText);
  // This file existed before the dialog ran, so the split has to ask before replacing it.
  writeFile(at(L"cam.setting.txt"), "mine\n");
  willPick(at(L"cam.txt"));
  click(IDC_BROWSE_TEST_STEP);

  replaceAnswer_ = false;
  click(IDOK);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], L"Replace the existing file?|" + at(L"cam.setting.txt").wstring());
  EXPECT_EQ(textOf(IDC_STATUS), L"Processing split test step cancelled: the existing files are kept");
  EXPECT_EQ(readFile(at(L"cam.setting.txt")), "mine\n");
  // Answering no stops the split before it writes any output, so the register file is not created
  // either.
  EXPECT_FALSE(fs::exists(at(L"cam.Register.ovt")));

  replaceAnswer_ = true;
  click(IDOK);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(textOf(IDC_STATUS), L"Processing split test step has done!");
  // Answering yes replaces the file the user had written.
  EXPECT_NE(readFile(at(L"cam.setting.txt")), "mine\n");
  // Files this dialog wrote are replaced without a question.
  click(IDOK);
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(TervaneWin32Dialog, EnterInAnEditBoxRunsTheSplit) {
  writeFile(at(L"cam.txt"), scriptText);
  SetDlgItemTextW(window_, IDC_TEST_STEP, at(L"cam.txt").c_str());
  SetFocus(item(IDC_REGISTER_NAME));
  PostMessageW(item(IDC_REGISTER_NAME), WM_KEYDOWN, VK_RETURN, 0x001C0001);
  // The posted keystroke reaches the dialog only through this loop, where IsDialogMessageW turns
  // Enter into a click on the default Split button.
  pumpMessages(window_);
  EXPECT_EQ(textOf(IDC_STATUS), L"Processing split test step has done!");
  EXPECT_EQ(readFile(at(L"cam.Register.ovt")), "6c 1a 80\n");
  EXPECT_TRUE(IsWindow(window_));
}

TEST_F(TervaneWin32Dialog, EscapeClosesTheDialog) {
  // IDCANCEL is the command a dialog receives for Escape; handling it must destroy the modeless
  // window.
  SendMessageW(window_, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(window_));
}

}  // namespace
}  // namespace varlo::win32
