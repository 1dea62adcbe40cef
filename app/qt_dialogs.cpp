/*
 * Puts the program's questions to the user in modal dialogs over m_parent and turns the answers
 * into plain values. A call builds its dialog, waits in it until the user closes it, and reads the
 * answer before the dialog goes out of scope. Text goes in as UTF-8 through Q and comes back as
 * UTF-8. Where a value is asked for, a cancelled dialog gives nullopt or an empty list.
 */
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/output_dialog.h"
#include "app/panel_dialogs.h"
#include "table/stream_set.h"

namespace {

// Passes the length along because a string_view need not end in a zero byte.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A dialog that shows only files of the selection's one extension and
// creates no folders.
void SetUp(QFileDialog& dialog, const t_file_selection& s) {
  dialog.setWindowTitle(Q(s.title));
  dialog.setDirectory(Q(s.default_dir));
  // The stream sets' bare pattern gets the name the window uses for them.
  dialog.setNameFilter(s.filter == kStreamSetFilter ? QStringLiteral("Stream sets (%1)").arg(Q(s.filter))
                                                    : Q(s.filter));
  dialog.setOption(QFileDialog::ReadOnly);
  // A pattern such as "*.brn" is a filter, not a name to offer.
  if (!s.default_file.empty() && s.default_file.find('*') == std::string::npos) {
    dialog.selectFile(Q(s.default_file));
  }
}

}  // namespace

std::optional<std::string> QtDialogs::SelectFile(const t_file_selection& selection) {
  QFileDialog dialog(m_parent);
  SetUp(dialog, selection);
  if (selection.kind == FileDialogKind::kSave) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const std::size_t dot = selection.filter.rfind('.');
    // Appended when the user types a name without an extension: the filter "*.brn" gives the
    // suffix "brn".
    if (dot != std::string::npos) dialog.setDefaultSuffix(Q(selection.filter.substr(dot + 1)));
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().front()).toStdString();
}

// An empty list means the user cancelled. selection.kind plays no part here: the dialog is set to
// pick existing files.
std::vector<std::string> QtDialogs::SelectFiles(const t_file_selection& selection) {
  QFileDialog dialog(m_parent);
  SetUp(dialog, selection);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  std::vector<std::string> files;
  if (dialog.exec() != QDialog::Accepted) return files;
  for (const QString& f : dialog.selectedFiles()) {
    files.push_back(QDir::toNativeSeparators(f).toStdString());
  }
  return files;
}

// Edits reach the caller only through the returned value, and only when the dialog is accepted.
std::optional<t_output_settings> QtDialogs::EditOutputSettings(const t_output_settings& settings) {
  OutputDialog dialog(settings, m_parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Settings();
}

std::optional<std::string> QtDialogs::AskText(std::string_view title, std::string_view label,
                                              std::string_view text) {
  bool ok = false;
  const QString answer =
      QInputDialog::getText(m_parent, Q(title), Q(label), QLineEdit::Normal, Q(text), &ok);
  // The flag tells a cancelled dialog from an accepted empty text, which comes back as an empty
  // string.
  if (!ok) return std::nullopt;
  return answer.toStdString();
}

// Enter answers Yes, the default button, and Escape answers No.
bool QtDialogs::AskYesNo(std::string_view title, std::string_view text) {
  return QMessageBox::question(m_parent, Q(title), Q(text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

SaveChoice QtDialogs::AskSaveChanges(std::string_view title, std::string_view text) {
  // With a Cancel button, Escape and the title bar's close answer Cancel.
  switch (QMessageBox::question(m_parent, Q(title), Q(text),
                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                QMessageBox::Save)) {
    case QMessageBox::Save:
      return SaveChoice::kSave;
    case QMessageBox::Discard:
      return SaveChoice::kDiscard;
    default:
      return SaveChoice::kCancel;
  }
}

// Returns 1 for the first button and 2 for the second. Escape and the title bar's close also give
// 2, since the second is the only button with the reject role.
int QtDialogs::AskTwoButtons(std::string_view title, std::string_view text,
                             std::string_view first_button, std::string_view second_button) {
  QMessageBox box(QMessageBox::Question, Q(title), Q(text), QMessageBox::NoButton, m_parent);
  QPushButton* first = box.addButton(Q(first_button), QMessageBox::AcceptRole);
  box.addButton(Q(second_button), QMessageBox::RejectRole);
  box.setDefaultButton(first);
  box.exec();
  return box.clickedButton() == first ? 1 : 2;
}

void QtDialogs::ShowMessage(std::string_view title, std::string_view text) {
  QMessageBox::warning(m_parent, Q(title), Q(text));
}
