// The part of reading an input that is the same on every system: what
// cannot be mapped is read to the end.
#include <algorithm>
#include <memory>

#include "platform/files.h"

namespace varlo::platform {

std::optional<InputText> InputText::readToEnd(File& file, size_t capacity) {
  size_t size = 0;
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  for (;;) {
    if (size == capacity) {
      const size_t larger = capacity + capacity / 2 + 65536;
      auto grown = std::make_unique_for_overwrite<char[]>(larger);
      std::copy_n(bytes.get(), size, grown.get());
      bytes = std::move(grown);
      capacity = larger;
    }
    const IoResult n = file.read(bytes.get() + size, capacity - size);
    if (!n.ok()) return std::nullopt;
    if (n.bytes == 0) break;
    size += n.bytes;
  }
  InputText text;
  text.bytes_ = std::move(bytes);
  text.data_ = text.bytes_.get();
  text.size_ = size;
  return text;
}

}  // namespace varlo::platform
