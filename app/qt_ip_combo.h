#pragma once
// The destination address history on the panel's editable combo box.

#include "table/ip_combo.h"

class QComboBox;

class QtIpCombo final : public IpCombo {
 public:
  explicit QtIpCombo(QComboBox& combo);

  int ItemCount() const override;
  void DeleteItem(int index) override;
  void InsertItem(int index, std::string_view text) override;
  void SelectItem(int index) override;
  std::string CurrentText() const override;

 private:
  QComboBox& m_combo;
};
