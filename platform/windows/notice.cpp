// Notices on Windows: a message box (no owner, OK only) shown by a thread of
// its own, so the code that gives the notice goes on at once.
#include "platform/notice.h"

#include <windows.h>

#include <string>
#include <thread>

#include "platform/text.h"

namespace varlo::platform {

void showNotice(std::string_view caption, std::string_view text) {
  std::u16string wideCaption = toUtf16(caption), wideText = toUtf16(text);
  try {
    std::thread([wideCaption = std::move(wideCaption), wideText = std::move(wideText)] {
      ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wideText.c_str()),
                    reinterpret_cast<const wchar_t*>(wideCaption.c_str()), MB_OK);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to show it on: the notice is dropped, as the caller must not wait.
  }
}

}  // namespace varlo::platform
