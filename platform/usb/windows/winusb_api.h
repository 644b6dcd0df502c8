#pragma once
// Every SetupAPI, WinUSB and device-handle call of the WinUSB backend, in one
// table of function pointers: the system's functions in a program, a fake
// board in tests. Each pointer has the exact type of the system function
// (calling convention included), taken from the MinGW-w64 declarations.
#include <windows.h>
#include <setupapi.h>
#include <winusb.h>

#include <optional>

namespace varlo::platform {

struct WinUsbApi {
  decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
  decltype(&::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&::SetupDiGetDeviceInstanceIdW) getDeviceInstanceId = nullptr;
  decltype(&::SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty = nullptr;
  decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces = nullptr;
  decltype(&::SetupDiGetDeviceInterfaceDetailW) getDeviceInterfaceDetail = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;

  decltype(&::CreateFileW) createFile = nullptr;
  decltype(&::CloseHandle) closeHandle = nullptr;
  // Ends one overlapped transfer; null before Windows Vista, where the
  // backend aborts the transfer's pipe instead.
  decltype(&::CancelIoEx) cancelIoEx = nullptr;

  decltype(&::WinUsb_Initialize) initialize = nullptr;
  decltype(&::WinUsb_Free) free = nullptr;
  decltype(&::WinUsb_QueryInterfaceSettings) queryInterfaceSettings = nullptr;
  decltype(&::WinUsb_QueryPipe) queryPipe = nullptr;
  decltype(&::WinUsb_WritePipe) writePipe = nullptr;
  decltype(&::WinUsb_ReadPipe) readPipe = nullptr;
  decltype(&::WinUsb_ControlTransfer) controlTransfer = nullptr;
  decltype(&::WinUsb_AbortPipe) abortPipe = nullptr;
  decltype(&::WinUsb_ResetPipe) resetPipe = nullptr;
  decltype(&::WinUsb_GetOverlappedResult) getOverlappedResult = nullptr;
};

// The system's table with WinUSB loaded from `winUsbDll` at run time, so that
// the library still loads where there is no WinUSB (Wine, old systems); none
// when that DLL or one of its functions is missing.
std::optional<WinUsbApi> loadWinUsbApi(const wchar_t* winUsbDll);
// The system's table, loaded from "winusb.dll" once; null without WinUSB.
const WinUsbApi* systemWinUsbApi();

}  // namespace varlo::platform
