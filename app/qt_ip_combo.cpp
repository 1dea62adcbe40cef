/*
 * Carries out the address history's list changes on a combo box. Each change runs with the combo's
 * signals blocked, so slots connected to it do not take these writes for the user's.
 */
#include "app/qt_ip_combo.h"

#include <QComboBox>
#include <QSignalBlocker>

// The combo must outlive this object.
QtIpCombo::QtIpCombo(QComboBox& combo) : m_combo(combo) {}

int QtIpCombo::ItemCount() const { return m_combo.count(); }

void QtIpCombo::DeleteItem(int index) {
  const QSignalBlocker quiet(m_combo);
  m_combo.removeItem(index);
}

void QtIpCombo::InsertItem(int index, std::string_view text) {
  const QSignalBlocker quiet(m_combo);
  m_combo.insertItem(index, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void QtIpCombo::SelectItem(int index) {
  const QSignalBlocker quiet(m_combo);
  m_combo.setCurrentIndex(index);
  // Also when the index was already current but the user had typed over it.
  m_combo.setEditText(m_combo.itemText(index));
}

std::string QtIpCombo::CurrentText() const { return m_combo.currentText().toStdString(); }
