#pragma once
// The RAM slide: how many MB the table's files will take against the most
// that may be taken, drawn as a bar with "value of maximum MB".

#include <QWidget>

class MemSlide final : public QWidget {
  Q_OBJECT
 public:
  explicit MemSlide(QWidget* parent = nullptr);

  int maximum() const { return m_maximum; }
  int value() const { return m_value; }
  /// Both at once, so the bar is drawn once.
  void SetRange(int maximum, int value);
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_maximum = 1;
  int m_value = 0;
};
