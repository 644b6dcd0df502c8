/* A Windows host of the hot-plug messages, written as a host program would
 * be: a (message-only) window and a message loop on one thread, which gives both its window
 * and its thread id to InitMipiUsbNotifyWin(). Every board message that
 * arrives is printed with the form that brought it:
 *   window 0x401 INDEX PORT    posted to the window (PostMessageW)
 *   thread 0x402 INDEX 0       posted to the thread (PostThreadMessageW)
 * It prints "ready BOARDS" once notification runs, and ends with status 0
 * after COUNT messages in each form (its argument), or with status 1 when
 * 60 s pass first.
 *   notify_host.exe COUNT */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "VarloH6W2DllWinXP.h"

static int windowMessages;
static int threadMessages;

static void print(const char* form, UINT message, WPARAM wParam, LPARAM lParam) {
  printf("%s 0x%x %d %d\n", form, message, (int)wParam, (int)lParam);
  fflush(stdout);
}

static LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == VARLO_MSG_BOARD_ARRIVED || message == VARLO_MSG_BOARD_REMOVED) {
    print("window", message, wParam, lParam);
    ++windowMessages;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 1;
  MSG msg;
  WNDCLASSW windowClass = {0};
  HWND window;
  int boards;

  windowClass.lpfnWndProc = hostWindowProc;
  windowClass.hInstance = GetModuleHandleW(NULL);
  windowClass.lpszClassName = L"VarloNotifyHost";
  if (!RegisterClassW(&windowClass)) {
    fprintf(stderr, "the window class was not registered (error %lu)\n", GetLastError());
    return 2;
  }
  /* Message-only: it needs no display (the tests run Wine without one). */
  window = CreateWindowExW(0, L"VarloNotifyHost", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, windowClass.hInstance, NULL);
  if (!window) {
    fprintf(stderr, "the window was not made (error %lu)\n", GetLastError());
    return 2;
  }
  /* The thread's message queue exists before the library posts to it. */
  PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE);

  boards = lookingViewableVarlos();
  if (InitMipiUsbNotifyWin(window, GetCurrentThreadId()) != 1) {
    fprintf(stderr, "notification did not start\n");
    return 2;
  }
  SetTimer(NULL, 0, 60000, NULL);
  printf("ready %d\n", boards);
  fflush(stdout);

  while (windowMessages < count || threadMessages < count) {
    if (GetMessageW(&msg, NULL, 0, 0) <= 0) break;
    if (msg.hwnd == NULL && msg.message == WM_TIMER) {
      fprintf(stderr, "60 s passed: %d window and %d thread messages\n", windowMessages, threadMessages);
      StopMipiUsbNotifyWin();
      return 1;
    }
    if (msg.hwnd == NULL && (msg.message == VARLO_MSG_BOARD_ARRIVED || msg.message == VARLO_MSG_BOARD_REMOVED)) {
      print("thread", msg.message, msg.wParam, msg.lParam);
      ++threadMessages;
      continue;
    }
    DispatchMessageW(&msg);
  }
  StopMipiUsbNotifyWin();
  freeVarlosInfoListQueue();
  DestroyWindow(window);
  return windowMessages == count && threadMessages == count ? 0 : 1;
}
