#pragma once
// The destination combo box: the list of recent addresses, newest at index 0,
// and the control's current text.

#include <string>
#include <string_view>
#include <vector>

class IpCombo {
 public:
  virtual ~IpCombo() = default;
  virtual int ItemCount() const = 0;
  virtual void DeleteItem(int index) = 0;
  virtual void InsertItem(int index, std::string_view text) = 0;
  /// Selects the item, which becomes the control's text.
  virtual void SelectItem(int index) = 0;
  /// The control's text: the selected item, or what the user typed.
  virtual std::string CurrentText() const = 0;
};

/// A combo box held in memory, for the headless tools and the tests.
class MemoryIpCombo final : public IpCombo {
 public:
  int ItemCount() const override { return static_cast<int>(m_items.size()); }
  void DeleteItem(int index) override;
  void InsertItem(int index, std::string_view text) override;
  void SelectItem(int index) override;
  std::string CurrentText() const override { return m_text; }

  /// The user types into the control.
  void SetText(std::string_view text) { m_text = text; }
  const std::vector<std::string>& Items() const { return m_items; }

 private:
  std::vector<std::string> m_items;
  std::string m_text;
};
