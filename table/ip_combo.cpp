#include "table/ip_combo.h"

#include <cassert>

void MemoryIpCombo::DeleteItem(int index) {
  assert(index >= 0 && index < ItemCount());
  items_.erase(items_.begin() + index);
}

void MemoryIpCombo::InsertItem(int index, std::string_view text) {
  assert(index >= 0 && index <= ItemCount());
  items_.insert(items_.begin() + index, std::string(text));
}

void MemoryIpCombo::SelectItem(int index) {
  assert(index >= 0 && index < ItemCount());
  text_ = items_[static_cast<std::size_t>(index)];
}
