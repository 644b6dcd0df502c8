// The system's WinUSB backend table: SetupAPI and the handle calls linked,
// WinUSB looked up in its DLL at run time.
#include "platform/usb/windows/winusb_api.h"

namespace varlo::platform {
namespace {

template <typename Function>
bool lookUp(HMODULE dll, const char* name, Function& out) {
  // GetProcAddress gives a generic pointer; the name fixes the real type.
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
  return out != nullptr;
}

}  // namespace

std::optional<WinUsbApi> loadWinUsbApi(const wchar_t* winUsbDll) {
  // Kept loaded for the life of the process: devices and reads use it until
  // the library goes.
  HMODULE dll = ::LoadLibraryW(winUsbDll);
  if (!dll) return std::nullopt;
  WinUsbApi api;
  api.getClassDevs = &::SetupDiGetClassDevsW;
  api.enumDeviceInfo = &::SetupDiEnumDeviceInfo;
  api.getDeviceInstanceId = &::SetupDiGetDeviceInstanceIdW;
  api.getDeviceRegistryProperty = &::SetupDiGetDeviceRegistryPropertyW;
  api.enumDeviceInterfaces = &::SetupDiEnumDeviceInterfaces;
  api.getDeviceInterfaceDetail = &::SetupDiGetDeviceInterfaceDetailW;
  api.destroyDeviceInfoList = &::SetupDiDestroyDeviceInfoList;
  api.createFile = &::CreateFileW;
  api.closeHandle = &::CloseHandle;
  lookUp(::GetModuleHandleW(L"kernel32.dll"), "CancelIoEx", api.cancelIoEx);  // optional
  const bool complete = lookUp(dll, "WinUsb_Initialize", api.initialize) && lookUp(dll, "WinUsb_Free", api.free) &&
                        lookUp(dll, "WinUsb_QueryInterfaceSettings", api.queryInterfaceSettings) &&
                        lookUp(dll, "WinUsb_QueryPipe", api.queryPipe) &&
                        lookUp(dll, "WinUsb_WritePipe", api.writePipe) && lookUp(dll, "WinUsb_ReadPipe", api.readPipe) &&
                        lookUp(dll, "WinUsb_ControlTransfer", api.controlTransfer) &&
                        lookUp(dll, "WinUsb_AbortPipe", api.abortPipe) &&
                        lookUp(dll, "WinUsb_ResetPipe", api.resetPipe) &&
                        lookUp(dll, "WinUsb_GetOverlappedResult", api.getOverlappedResult);
  if (!complete) {
    ::FreeLibrary(dll);
    return std::nullopt;
  }
  return api;
}

const WinUsbApi* systemWinUsbApi() {
  static const std::optional<WinUsbApi> api = loadWinUsbApi(L"winusb.dll");
  return api ? &*api : nullptr;
}

}  // namespace varlo::platform
