// Thread names on Windows: SetThreadDescription, looked up at run time as
// older systems lack it.
#include "platform/programs/thread_name.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace varlo::platform {

void setCurrentThreadName(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto setDescription = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!setDescription || !name) return;
  const std::u16string text = toUtf16(name);
  const std::wstring wide(text.begin(), text.end());
  setDescription(::GetCurrentThread(), wide.c_str());
}

}  // namespace varlo::platform
