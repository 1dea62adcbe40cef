/*
 * Builds the form for the host's output settings and checks it on each text change. The fields
 * themselves hold the state: Settings reads them afresh, and both CheckFields and accept judge
 * that result with OutputSettings_Check. CheckFields sets the marks, the message and the OK
 * button, so it needs all the widgets to exist before it first runs. An interface missing from the
 * known list leads to a warning but does not by itself dim OK.
 */
#include "app/output_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QNetworkInterface>
#include <QPushButton>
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
constexpr int kMessageLines = 2;

// kWrong is for a value that fails its check, kUnknown for a well-formed interface name that is
// not in the known list.
enum class Mark { kNone, kWrong, kUnknown };

// The mark is a border, so the field keeps its size and the dialog its
// layout; a field inside a combo box marks the box, whose frame it fills.
void SetMark(QLineEdit& field, Mark mark) {
  const char* colour = mark == Mark::kWrong ? "rgb(200,0,0)" : "rgb(220,150,0)";
  // An editable combo box is the parent of its line edit, whereas the number fields sit in a plain
  // row widget. The cast therefore yields null for them and they are framed themselves.
  auto* box = qobject_cast<QComboBox*>(field.parentWidget());
  QWidget& framed = box ? static_cast<QWidget&>(*box) : field;
  // The class name becomes the style sheet's selector, so the border does not spread to child
  // widgets of other classes, such as the edit inside the combo box.
  const QString type = QString::fromLatin1(framed.metaObject()->className());
  framed.setStyleSheet(mark == Mark::kNone
                           ? QString()
                           : QStringLiteral("%1 { border: 2px solid %2; }")
                                 .arg(type, QString::fromLatin1(colour)));
  // Keeps the mark readable as a number on the field itself, even where the border is drawn on the
  // box around it.
  field.setProperty("mark", static_cast<int>(mark));
}

bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

// The validator admits digits only but no range, so 300 can be typed and then marked as wrong. It
// also lets the field be empty; the placeholder then shows `fallback`, the value ReadNumber should
// be given for the same field.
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
QWidget* WithHint(QWidget* field, const QString& hint, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the row the field's parent, in place of the dialog it was created with.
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

// An empty field means the fallback, not 0. Typed text is at most three digits, so the conversion
// cannot overflow.
std::int32_t ReadNumber(const QLineEdit& field, std::int32_t fallback) {
  const QString text = field.text().trimmed();
  return text.isEmpty() ? fallback : text.toInt();
}

}  // namespace

QStringList OutputDialog::HostInterfaces() {
  QStringList known;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    known << i.name();
    for (const QNetworkAddressEntry& e : i.addressEntries()) {
      // IPv6 addresses are left out, so the list offers names and IPv4 addresses only.
      if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) known << e.ip().toString();
    }
  }
  return known;
}

OutputDialog::OutputDialog(const t_output_settings& settings, QWidget* parent,
                           std::optional<QStringList> interfaces)
    : QDialog(parent), m_known(interfaces ? *interfaces : HostInterfaces()) {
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
  // The box lists the host's interfaces; any other text may be typed.
  auto* interface_box = new QComboBox(this);
  interface_box->setObjectName(QStringLiteral("OUTPUT_INTERFACE_LIST"));
  interface_box->setEditable(true);
  // Without this, pressing Enter would add the typed text to the list as if it were one of the
  // host's interfaces.
  interface_box->setInsertPolicy(QComboBox::NoInsert);
  // Replaces the edit that setEditable created and hands m_interface over to the box.
  interface_box->setLineEdit(m_interface);
  // The empty entry lets the user go back to the system's choice from the list.
  interface_box->addItem(QString());
  interface_box->addItems(m_known);
  interface_box->setCurrentIndex(-1);
  // Set again because filling the box and clearing its index overwrite the edit's text. Without
  // this line the stored interface would be lost when the dialog opens.
  m_interface->setText(QString::fromStdString(settings.multicast_interface));
  interface_box->setFixedWidth(kInterfaceFieldWidth);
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
               WithHint(interface_box, tr("a name (eth1) or one of its addresses"), this));
  form->addRow(tr("DSCP class:"), WithHint(m_dscp, tr("0-63; 34 is AF41, video"), this));
  form->addRow(QString(), m_loop);
  form->addRow(QString(), m_rtp);

  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("OUTPUT_ERROR"));
  m_error->setWordWrap(true);
  // Room for the message from the start, so that the dialog never jumps.
  m_error->setMinimumHeight(kMessageLines * m_error->fontMetrics().lineSpacing());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &OutputDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OutputDialog::reject);
  // Connected only now that the fields are filled and m_error and m_ok exist, since CheckFields
  // uses them all. The call at the end of the constructor makes the first check.
  for (QLineEdit* field : {m_ttl, m_interface, m_dscp}) {
    connect(field, &QLineEdit::textChanged, this, &OutputDialog::CheckFields);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(m_error);
  layout->addWidget(buttons);
  // Ties the dialog to its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  CheckFields();
}

// Marks each field on its own, then shows a single message. A problem from OutputSettings_Check
// comes first, in red, and dims OK; the unknown interface is mentioned, in amber, only when there
// is none. With a TTL of 300 and an unknown interface, both fields are marked at once.
void OutputDialog::CheckFields() {
  const t_output_settings s = Settings();
  const QString name = m_interface->text().trimmed();
  const bool name_ok = Extras_IsValue(s.multicast_interface);
  // An empty name stands for the system's choice and is not looked up. The comparison is exact,
  // including case.
  const bool unknown = name_ok && !name.isEmpty() && !m_known.contains(name);
  SetMark(*m_ttl, InRange(s.ttl, kTtlMin, kTtlMax) ? Mark::kNone : Mark::kWrong);
  SetMark(*m_dscp, InRange(s.dscp, kDscpMin, kDscpMax) ? Mark::kNone : Mark::kWrong);
  SetMark(*m_interface, !name_ok ? Mark::kWrong : unknown ? Mark::kUnknown : Mark::kNone);
  const std::string problem = OutputSettings_Check(s);
  m_ok->setEnabled(problem.empty());
  if (!problem.empty()) {
    m_error->setStyleSheet(QStringLiteral("QLabel { color: rgb(190,0,0); }"));
    m_error->setText(QString::fromStdString(problem));
  } else if (unknown) {
    m_error->setStyleSheet(QStringLiteral("QLabel { color: rgb(170,100,0); }"));
    m_error->setText(tr("This computer has no interface '%1': a start here will refuse it.")
                         .arg(name));
  } else {
    m_error->clear();
  }
}

// Returns what the fields hold without checking it, so values out of range can come back. The
// interface is trimmed here just as in CheckFields, so both judge the same name.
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

// Checks again because accept can be called without the OK button. On a problem the dialog stays
// open and shows the message.
void OutputDialog::accept() {
  const std::string problem = OutputSettings_Check(Settings());
  if (problem.empty()) {
    QDialog::accept();
    return;
  }
  m_error->setText(QString::fromStdString(problem));
}
