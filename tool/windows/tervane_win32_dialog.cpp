/*
 * Runs Tervane's Windows dialog: a modal dialog from resources whose procedure forwards messages
 * to a TervaneWin32Dialog, which reads the fields, resolves paths against a base folder, asks
 * before replacing files, runs the split or merge and reports the outcome. Every question to the
 * user goes through DialogPrompts, which systemPrompts fills with the shell open dialog and
 * message boxes. The base folder starts as the current directory and follows each file picked.
 * runTervaneWindow sets up common controls and a COM apartment before showing the dialog.
 */
#include "tool/windows/tervane_win32_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <exception>
#include <memory>
#include <vector>

#include "tool/tervane_jobs.h"
#include "tool/windows/tervane_resources.h"

namespace varlo::win32 {
namespace {

namespace fs = std::filesystem;

// wchar_t is 16 bits on Windows, so these copy UTF-16 units one for one.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Deleters so that COM objects, shell-allocated strings and global blocks are released on every
// return path.
struct ReleaseCom {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComRef = std::unique_ptr<T, ReleaseCom>;

struct FreeCoTaskMemory {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// COM on this thread (the open dialog needs it) for the life of the object.
struct ComApartment {
  // The result is kept because only a successful CoInitializeEx, S_FALSE for an apartment already
  // set up included, is balanced by CoUninitialize.
  ComApartment() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  // A copy would uninitialise COM a second time.
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result;
};

struct FreeGlobal {
  void operator()(void* block) const { GlobalFree(block); }
};

// The Vista-style open dialog; none when the user cancels. `available` is
// cleared when the system has no such dialog.
std::optional<std::wstring> pickWithFileOpenDialog(HWND owner, const Win32FileRequest& request, bool& available) {
  IFileOpenDialog* created = nullptr;
  // A dialog that cannot be created counts as absent, so the caller falls back to the older
  // dialog; a later cancel returns none with `available` left true.
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(&created)))) {
    available = false;
    return std::nullopt;
  }
  const ComRef<IFileOpenDialog> dialog(created);
  // The current options are read first so that the flags are added to the dialog's own rather than
  // replacing them.
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT);
  dialog->SetTitle(request.defaultExtension.c_str());
  dialog->SetDefaultExtension(request.defaultExtension.c_str());
  dialog->SetFileName(request.initialName.c_str());
  IShellItem* folder = nullptr;
  // A folder that cannot be parsed leaves the dialog on its default folder; folderRef releases the
  // item after SetFolder has been given it.
  if (!request.directory.empty() &&
      SUCCEEDED(SHCreateItemFromParsingName(request.directory.c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(&folder)))) {
    const ComRef<IShellItem> folderRef(folder);
    dialog->SetFolder(folder);
  }
  // Show fails both on a cancel and on an error; either gives none.
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  IShellItem* result = nullptr;
  if (FAILED(dialog->GetResult(&result))) return std::nullopt;
  const ComRef<IShellItem> resultRef(result);
  wchar_t* path = nullptr;
  // SIGDN_FILESYSPATH asks for a plain file system path, which FOS_FORCEFILESYSTEM makes every
  // picked item have; the string is the caller's to free, hence pathRef.
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  const std::unique_ptr<wchar_t, FreeCoTaskMemory> pathRef(path);
  return std::wstring(path);
}

// The older open dialog, for systems without IFileOpenDialog.
std::optional<std::wstring> pickWithOpenFileName(HWND owner, const Win32FileRequest& request) {
  // The buffer holds 32768 wide characters, and the copy stops one short so the zero-filled buffer
  // stays terminated; a longer initial name is cut.
  std::vector<wchar_t> file(32768, L'\0');
  request.initialName.copy(file.data(), file.size() - 1);
  OPENFILENAMEW open{};
  open.lStructSize = sizeof open;
  open.hwndOwner = owner;
  open.lpstrFile = file.data();
  open.nMaxFile = static_cast<DWORD>(file.size());
  open.lpstrInitialDir = request.directory.empty() ? nullptr : request.directory.c_str();
  open.lpstrTitle = request.defaultExtension.c_str();
  open.lpstrDefExt = request.defaultExtension.c_str();
  // OFN_NOCHANGEDIR keeps the dialog from changing the process's current directory.
  open.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&open)) return std::nullopt;
  return std::wstring(file.data());
}

std::optional<std::wstring> pickFileWithDialog(HWND owner, const Win32FileRequest& request) {
  bool available = true;
  auto path = pickWithFileOpenDialog(owner, request, available);
  // The older dialog is shown only when the newer one cannot be created; a cancel in the newer
  // dialog ends the pick.
  if (!available) return pickWithOpenFileName(owner, request);
  return path;
}

// The running program's own file version.
std::optional<FileVersion> ownModuleVersion() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the name was cut, so a long module path gives no version rather
  // than one read from a wrong file.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return fileVersionOf(path);
}

INT_PTR CALLBACK aboutProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(window, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

DialogPrompts systemPrompts() {
  DialogPrompts prompts;
  prompts.pickFile = pickFileWithDialog;
  // MB_DEFBUTTON2 makes No the default button, so pressing Enter keeps the files.
  prompts.confirmReplace = [](HWND owner, const std::wstring& question, const std::wstring& files) {
    const std::wstring text = question + L"\n\n" + files;
    return MessageBoxW(owner, text.c_str(), L"Replace files", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  };
  prompts.notify = [](HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), L"Tervane", MB_OK | MB_ICONWARNING);
  };
  return prompts;
}

std::optional<FileVersion> fileVersionOf(const std::wstring& path) {
  DWORD ignored = 0;
  // A size of zero means the file holds no version resource or cannot be read.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  const std::unique_ptr<void, FreeGlobal> block(GlobalAlloc(GPTR, size));
  if (!block || !GetFileVersionInfoW(path.c_str(), 0, size, block.get())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // L"\\" selects the root VS_FIXEDFILEINFO block; a zero length means it is absent.
  if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&info), &length) || length == 0)
    return std::nullopt;
  // Each 32-bit word holds two parts, high word first: dwFileVersionMS 0x00010000 and
  // dwFileVersionLS 0x00000003 give 1.0.0.3.
  return FileVersion{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                     LOWORD(info->dwFileVersionLS)};
}

TervaneWin32Dialog::TervaneWin32Dialog(DialogPrompts prompts) : prompts_(std::move(prompts)) {
  std::error_code error;
  // On error the base stays empty, and joining an empty base to a relative name leaves that name
  // relative.
  baseDirectory_ = fs::current_path(error);
}

TervaneWin32Dialog::~TervaneWin32Dialog() {
  // Only a modeless window that is still open is destroyed here; a modal one is ended through
  // EndDialog.
  if (window_ != nullptr && !modal_) DestroyWindow(window_);
}

INT_PTR TervaneWin32Dialog::runModal(HINSTANCE instance) {
  instance_ = instance;
  modal_ = true;
  // `this` travels as the init parameter, which procedure stores in the window on WM_INITDIALOG.
  return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TERVANE_DIALOG), nullptr, procedure,
                         reinterpret_cast<LPARAM>(this));
}

HWND TervaneWin32Dialog::createModeless(HINSTANCE instance) {
  instance_ = instance;
  modal_ = false;
  return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_TERVANE_DIALOG), nullptr, procedure,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK TervaneWin32Dialog::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Storing the pointer here lets every later message reach the object; messages before
    // WM_INITDIALOG find none and get default handling.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<TervaneWin32Dialog*>(lParam)->window_ = window;
  }
  auto* dialog = reinterpret_cast<TervaneWin32Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  // WM_NCDESTROY is the window's last message; clearing window_ keeps the destructor from
  // destroying a window that is already gone.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    dialog->window_ = nullptr;
    return FALSE;
  }
  return dialog->handle(message, wParam, lParam);
}

INT_PTR TervaneWin32Dialog::handle(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      initialise();
      return TRUE;  // the focus goes to the first control, "Split"
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a system command, so they are masked off before
      // comparing.
      if ((wParam & 0xFFF0) != IDM_ABOUTBOX) return FALSE;
      showAbout();
      return TRUE;
    case WM_PAINT:
      // FALSE lets default painting run for a window that is not minimised.
      return paintMinimised() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(icon_);
    case WM_COMMAND:
      command(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

void TervaneWin32Dialog::initialise() {
  if (HMENU menu = GetSystemMenu(window_, FALSE)) {
    wchar_t about[64] = {};
    // The About item is added only when its string resource loads.
    if (LoadStringW(instance_, IDS_ABOUTBOX, about, static_cast<int>(std::size(about))) > 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME));
  smallIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                             LR_SHARED));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  // The large icon stands in when no small one loads.
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_ ? smallIcon_ : icon_));
  settingBaseName_.clear();
  registerBaseName_.clear();
  // The title comes from the running module's version resource; with none, every part reads 65535.
  const std::string title = tervaneWindowTitle(ownModuleVersion());
  SetWindowTextW(window_, std::wstring(title.begin(), title.end()).c_str());
}

void TervaneWin32Dialog::command(int id, int code) {
  // EN_CHANGE also comes when browseTestStep sets the field, so a pick fills the names twice, with
  // the same values.
  if (id == IDC_TEST_STEP && code == EN_CHANGE) {
    // A script path typed by hand names the split's outputs as a pick does.
    fillSplitNames(text(IDC_TEST_STEP));
    return;
  }
  // Everything else handled here is a button press.
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDOK:
      split();
      break;
    case IDCANCEL:
      close(IDCANCEL);
      break;
    case IDC_BROWSE_TEST_STEP:
      browseTestStep();
      break;
    case IDC_BROWSE_SETTING:
      browseMergeInput(L"Merge test step file", L"*.txt;*.TXT", IDC_MERGE_SETTING, settingBaseName_);
      break;
    case IDC_BROWSE_REGISTER:
      browseMergeInput(L"Merge register file", L"*.ovt;*.OVT", IDC_MERGE_REGISTER, registerBaseName_);
      break;
    case IDC_MERGE:
      merge();
      break;
    default:
      break;
  }
}

// A minimised window draws its icon centred in what is left of it.
bool TervaneWin32Dialog::paintMinimised() {
  if (!IsIconic(window_)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  // The + 1 rounds half up: a client 33 pixels wide and an icon 32 wide give x = (33 - 32 + 1) / 2
  // = 1.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, icon_);
  EndPaint(window_, &paint);
  return true;
}

void TervaneWin32Dialog::showAbout() {
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_ABOUTBOX), window_, aboutProcedure, 0);
}

void TervaneWin32Dialog::close(INT_PTR result) {
  // A modal dialog must end through EndDialog so that runModal returns; a modeless one is
  // destroyed.
  if (modal_)
    EndDialog(window_, result);
  else
    DestroyWindow(window_);
}

std::wstring TervaneWin32Dialog::text(int id) const {
  HWND control = GetDlgItem(window_, id);
  // The length is only an upper bound, so the string is resized to what GetWindowTextW copied; the
  // extra unit holds the terminator.
  std::wstring value(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  value.resize(static_cast<std::size_t>(GetWindowTextW(control, value.data(), static_cast<int>(value.size()))));
  return value;
}

void TervaneWin32Dialog::setText(int id, std::u16string_view value) {
  SetDlgItemTextW(window_, id, wide(value).c_str());
}

std::optional<std::wstring> TervaneWin32Dialog::pickFile(const wchar_t* defaultExtension, const wchar_t* initialName) {
  auto path = prompts_.pickFile(window_, {defaultExtension, initialName, baseDirectory_.wstring()});
  // Each pick moves the base folder to the picked file's folder, so later picks and relative names
  // start there.
  if (path) baseDirectory_ = fs::path(*path).parent_path();
  return path;
}

void TervaneWin32Dialog::browseTestStep() {
  const auto path = pickFile(L"Test step file", L"*.txt;*.TXT");
  if (!path) return;
  SetDlgItemTextW(window_, IDC_TEST_STEP, path->c_str());
  fillSplitNames(*path);
}

void TervaneWin32Dialog::fillSplitNames(const std::wstring& scriptPath) {
  const SplitNames names = splitOutputNames(u16(scriptPath));
  setText(IDC_SETTING_NAME, names.setting);
  setText(IDC_REGISTER_NAME, names.registerFile);
}

// A merge input: its path goes into `field`, its base name into `baseName`.
void TervaneWin32Dialog::browseMergeInput(const wchar_t* defaultExtension, const wchar_t* initialName, int field,
                                     std::u16string& baseName) {
  const auto path = pickFile(defaultExtension, initialName);
  if (!path) return;
  SetDlgItemTextW(window_, field, path->c_str());
  // The base name feeds the merge output name; a path typed into the field by hand changes
  // neither.
  baseName = fileBaseName(u16(*path));
  rebuildOutputName();
}

void TervaneWin32Dialog::rebuildOutputName() {
  // Until both inputs are picked the missing side is empty: only a register pick of
  // cam.Register.ovt gives "+cam.Register.txt".
  outputName_ = mergeOutputName(settingBaseName_, registerBaseName_);
  setText(IDC_MERGE_OUTPUT, outputName_);
}

// Asks before files are replaced that this dialog did not write; true when
// none is there or the user agrees.
bool TervaneWin32Dialog::confirmReplacing(const std::vector<fs::path>& outputs) {
  const auto existing = written_.toReplace(outputs);
  if (existing.empty()) return true;
  std::wstring files;
  // The paths are listed one per line beneath the question.
  for (const auto& output : existing) files += (files.empty() ? L"" : L"\n") + output.wstring();
  return prompts_.confirmReplace(window_, wide(replaceQuestion(existing.size())), files);
}

// The status line holds one short line: a failure or warning is also told
// in full.
void TervaneWin32Dialog::showResult(std::u16string_view status, std::u16string_view problem) {
  setText(IDC_STATUS, status);
  if (!problem.empty()) prompts_.notify(window_, wide(problem));
}

// A path the file system cannot take (a lone surrogate, say) ends a run.
void TervaneWin32Dialog::showFailure(std::u16string_view head, const std::exception& error) {
  std::u16string text(head);
  // Each byte of what() becomes one code unit, which reads ASCII text as it is; other bytes come
  // out as Latin-1 characters.
  for (const char* at = error.what(); *at != '\0'; ++at) text += static_cast<char16_t>(static_cast<unsigned char>(*at));
  showResult(text, text);
}

void TervaneWin32Dialog::split() {
  // The status is cleared first, so a run that throws before setting it leaves no earlier text
  // behind.
  setText(IDC_STATUS, u"");
  try {
    const SplitFiles files =
        splitFiles(baseDirectory_, u16(text(IDC_TEST_STEP)), u16(text(IDC_SETTING_NAME)), u16(text(IDC_REGISTER_NAME)));
    // The question comes before runSplit writes anything; declining leaves both files untouched.
    if (!confirmReplacing({files.setting, files.registerFile})) {
      setText(IDC_STATUS, splitKeptText);
      return;
    }
    setText(IDC_STATUS, splitRunningText);
    // UpdateWindow paints the running text now, since the run blocks this thread and no paint
    // message is handled until it ends.
    UpdateWindow(GetDlgItem(window_, IDC_STATUS));
    const TervaneOutcome outcome = runSplit(files.script, files.setting, files.registerFile);
    // Only a successful run's outputs are remembered, so after a failure the same files are asked
    // about again.
    if (outcome.succeeded()) written_.remember({files.setting, files.registerFile});
    // A failure shows both in the status line and in a message box; a split has no warning to
    // show.
    showResult(splitResultText(outcome), outcome.succeeded() ? std::u16string() : splitResultText(outcome));
  } catch (const std::exception& error) {
    showFailure(u"Processing split test step failed: ", error);
  }
}

void TervaneWin32Dialog::merge() {
  setText(IDC_STATUS, u"");
  try {
    const fs::path setting = resolveIn(baseDirectory_, u16(text(IDC_MERGE_SETTING)));
    const fs::path registerFile = resolveIn(baseDirectory_, u16(text(IDC_MERGE_REGISTER)));
    // The output name is read back from the field, so an edit by hand wins over the built name.
    outputName_ = u16(text(IDC_MERGE_OUTPUT));
    const fs::path output = resolveIn(baseDirectory_, outputName_);
    // mergeOutputs also lists the further device scripts, so the question and the remembered set
    // cover each file the merge writes.
    const auto outputs = mergeOutputs(output, setting, registerFile);
    if (!confirmReplacing(outputs)) {
      setText(IDC_STATUS, mergeKeptText);
      return;
    }
    setText(IDC_STATUS, mergeRunningText);
    UpdateWindow(GetDlgItem(window_, IDC_STATUS));
    const TervaneOutcome outcome = runMerge(output, setting, registerFile);
    if (outcome.succeeded()) written_.remember(outputs);
    // On success the status shows the done text while any warning goes to the message box.
    showResult(mergeResultText(outcome), outcome.succeeded() ? warningText(outcome) : mergeResultText(outcome));
  } catch (const std::exception& error) {
    showFailure(u"Processing merge test step failed: ", error);
  }
}

int runTervaneWindow(HINSTANCE instance) {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  const ComApartment apartment;
  TervaneWin32Dialog dialog(systemPrompts());
  dialog.runModal(instance);
  // The dialog's result is not used; the program returns 0 however the dialog ends.
  return 0;
}

}  // namespace varlo::win32
