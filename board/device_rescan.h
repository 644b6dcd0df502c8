#pragma once
// The device list as the hot-plug re-scan changes it: finding a board by its
// interface path, adding the entry of a new board, and reading a board's
// USB location again.
#include <string>

#include "board/discovery.h"

namespace varlo {

// The record index of the first entry of the backend whose device path
// equals the path exactly; -1 when none does (an entry without a path never
// matches).
int findBoardByPath(const DeviceList& list, const std::u16string& path, const platform::UsbBackend* backend);

// The instance key of an interface path: the text from the first "usb#vid_"
// up to the first "#{" after it, which is the key discovery builds for the
// same device; the whole path when either is missing.
std::u16string instanceKeyOfPath(const std::u16string& path);

// Appends an entry for a board of the backend at the path, its location
// read from the present devices; the new entry's index.
size_t appendDeviceEntry(DeviceList& list, const std::u16string& path, platform::UsbBackend* backend);

// Replaces the entry's location with the one the present device of its
// instance key and backend reports (lower-cased); unchanged when no device
// matches.
void refreshLocation(DeviceEntry& entry);

}  // namespace varlo
