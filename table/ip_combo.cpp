/*
 * Keeps the items in a vector and the control's text in a separate string; index ranges are
 * preconditions, checked by assertions.
 */
#include "table/ip_combo.h"

#include <cassert>

void MemoryIpCombo::DeleteItem(int index) {
  assert(index >= 0 && index < ItemCount());
  m_items.erase(m_items.begin() + index);
}

void MemoryIpCombo::InsertItem(int index, std::string_view text) {
  assert(index >= 0 && index <= ItemCount());
  m_items.insert(m_items.begin() + index, std::string(text));
}

void MemoryIpCombo::SelectItem(int index) {
  assert(index >= 0 && index < ItemCount());
  // A copy, so deleting the item later does not change the text.
  m_text = m_items[static_cast<std::size_t>(index)];
}
