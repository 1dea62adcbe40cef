#pragma once
// The "Output…" dialog: how this host sends every stream (multicast TTL,
// interface and loop-back, DSCP class, RTP for bare ports). Each field is
// checked as it is typed: a wrong one is marked and OK is dimmed until it is
// right. An interface this host does not have is marked and warned about but
// taken, so that settings carried from another host still load.

#include <QDialog>
#include <QStringList>

#include <optional>

#include "table/output_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class OutputDialog final : public QDialog {
  Q_OBJECT
 public:
  /// `interfaces`: the names and IPv4 addresses the interface box offers and
  /// knows; by default the host's (HostInterfaces).
  OutputDialog(const t_output_settings& settings, QWidget* parent,
               std::optional<QStringList> interfaces = std::nullopt);

  /// The settings as the fields hold them; an empty number field is its default.
  t_output_settings Settings() const;

  void accept() override;

  /// The host's interfaces: each one's name, then its IPv4 addresses.
  static QStringList HostInterfaces();

 private:
  /// Marks the fields as they stand, says what is wrong and dims OK.
  void CheckFields();

  QLineEdit* m_ttl;
  QLineEdit* m_interface;
  QLineEdit* m_dscp;
  QCheckBox* m_loop;
  QCheckBox* m_rtp;
  QLabel* m_error;
  QPushButton* m_ok;
  QStringList m_known;
};
