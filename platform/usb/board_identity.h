#pragma once
// Who the board is on USB, and the path forms built from that: the one
// place for its vendor and product id, interface class and the Windows-style
// instance ids and interface paths that discovery matches.
#include <cstdint>
#include <string>
#include <string_view>

namespace varlo::platform {

constexpr uint16_t kBoardVendorId = 0x0525;
constexpr uint16_t kBoardProductId = 0x0021;
// The board's device interface class, lower case with braces.
constexpr char16_t kBoardInterfaceClass[] = u"{4d3e71de-e163-48b9-8867-820b3111459c}";
// Start of every interface path: "\\?\usb#vid_".
constexpr char16_t kInterfacePathHead[] = u"\\\\?\\usb#vid_";

// "USB\VID_vvvv&PID_pppp\" with upper-case hexadecimal ids.
std::u16string instanceIdPrefix(uint16_t vid, uint16_t pid);
// "\\?\" + the instance id lower-cased with '\' turned into '#', then "#"
// and the interface class.
std::u16string interfacePathOf(std::u16string_view instanceId);
// The key between the second and third '#' of an interface path ("<bus>&<ports>"
// of a real board, the serial of a virtual one); empty for other paths.
std::u16string interfacePathKey(std::u16string_view interfacePath);

}  // namespace varlo::platform
