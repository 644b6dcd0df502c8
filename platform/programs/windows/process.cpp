// The running program and handing over to another one on Windows. There is
// no exec: the other program is started with the same standard handles, and
// this process ends with its exit code once it ends.
#include "platform/programs/process.h"

#include <windows.h>

#include <string>

#include "platform/windows/win_error.h"

namespace varlo::platform {

std::filesystem::path runningProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return path;
}

int replaceProcess(const std::filesystem::path& program, const char* argv0) {
  std::wstring commandLine = L"\"" + std::filesystem::path(argv0).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
    return lastWindowsErrno();
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::ExitProcess(code);
}

}  // namespace varlo::platform
