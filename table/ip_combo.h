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
  int ItemCount() const override { return static_cast<int>(items_.size()); }
  void DeleteItem(int index) override;
  void InsertItem(int index, std::string_view text) override;
  void SelectItem(int index) override;
  std::string CurrentText() const override { return text_; }

  /// The user types into the control.
  void SetText(std::string_view text) { text_ = text; }
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
  std::string text_;
};
