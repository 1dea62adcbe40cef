#include "app/output_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "table/app_text.h"

namespace {

// Three digits are room for any wrong number the check should name.
constexpr int kNumberDigits = 3;
constexpr int kNumberFieldWidth = 60;
constexpr int kInterfaceFieldWidth = 160;
constexpr int kHintAlpha = 150;

QLineEdit* NumberField(std::int32_t value, std::int32_t fallback, const char* name,
                       QWidget* parent) {
  auto* field = new QLineEdit(QString::number(value), parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kNumberDigits)), field));
  field->setPlaceholderText(QString::number(fallback));
  field->setFixedWidth(kNumberFieldWidth);
  return field;
}

// A field with its hint beside it.
QWidget* WithHint(QLineEdit* field, const QString& hint, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field);
  auto* label = new QLabel(hint, row);
  // Dimmed, yet not so grey that it reads as unavailable.
  QPalette dim = label->palette();
  QColor text = dim.color(QPalette::WindowText);
  text.setAlpha(kHintAlpha);
  dim.setColor(QPalette::WindowText, text);
  label->setPalette(dim);
  layout->addWidget(label, 1);
  return row;
}

std::int32_t ReadNumber(const QLineEdit& field, std::int32_t fallback) {
  const QString text = field.text().trimmed();
  return text.isEmpty() ? fallback : text.toInt();
}

}  // namespace

OutputDialog::OutputDialog(const t_output_settings& settings, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OUTPUT_DIALOG"));
  setWindowTitle(tr("Output"));
  const t_output_settings defaults;

  auto* intro = new QLabel(
      tr("How this computer sends every stream; kept in its settings, not in the stream set."),
      this);
  intro->setWordWrap(true);

  m_ttl = NumberField(settings.ttl, defaults.ttl, "OUTPUT_TTL", this);
  m_interface = new QLineEdit(QString::fromStdString(settings.multicast_interface), this);
  m_interface->setObjectName(QStringLiteral("OUTPUT_INTERFACE"));
  m_interface->setPlaceholderText(tr("the system's choice"));
  m_interface->setMaxLength(static_cast<int>(kTextMaxChars));
  m_interface->setFixedWidth(kInterfaceFieldWidth);
  m_dscp = NumberField(settings.dscp, defaults.dscp, "OUTPUT_DSCP", this);
  m_loop = new QCheckBox(tr("Multicast loops back to receivers on this computer"), this);
  m_loop->setObjectName(QStringLiteral("OUTPUT_LOOP"));
  m_loop->setChecked(settings.loop);
  m_rtp = new QCheckBox(tr("Rows with a bare port send RTP"), this);
  m_rtp->setObjectName(QStringLiteral("OUTPUT_RTP"));
  m_rtp->setChecked(settings.rtp);

  auto* form = new QFormLayout;
  form->addRow(tr("Multicast TTL:"), WithHint(m_ttl, tr("1-255; 1 does not pass a router"), this));
  form->addRow(tr("Multicast interface:"),
               WithHint(m_interface, tr("a name (eth1) or one of its addresses"), this));
  form->addRow(tr("DSCP class:"), WithHint(m_dscp, tr("0-63; 34 is AF41, video"), this));
  form->addRow(QString(), m_loop);
  form->addRow(QString(), m_rtp);

  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("OUTPUT_ERROR"));
  m_error->setWordWrap(true);
  m_error->setStyleSheet(QStringLiteral("QLabel { color: rgb(190,0,0); }"));
  m_error->hide();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &OutputDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OutputDialog::reject);
  // A changed field makes an old complaint stale.
  for (QLineEdit* field : {m_ttl, m_interface, m_dscp}) {
    connect(field, &QLineEdit::textEdited, m_error, &QLabel::hide);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(m_error);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

t_output_settings OutputDialog::Settings() const {
  const t_output_settings defaults;
  t_output_settings s;
  s.ttl = ReadNumber(*m_ttl, defaults.ttl);
  s.multicast_interface = m_interface->text().trimmed().toStdString();
  s.dscp = ReadNumber(*m_dscp, defaults.dscp);
  s.loop = m_loop->isChecked();
  s.rtp = m_rtp->isChecked();
  return s;
}

void OutputDialog::accept() {
  const std::string problem = OutputSettings_Check(Settings());
  if (problem.empty()) {
    QDialog::accept();
    return;
  }
  m_error->setText(QString::fromStdString(problem));
  m_error->show();
}
