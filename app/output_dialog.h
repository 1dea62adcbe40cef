#pragma once
// The "Output…" dialog: how this host sends every stream (multicast TTL,
// interface and loop-back, DSCP class, RTP for bare ports). OK takes only
// settings that pass OutputSettings_Check; otherwise it stays open and says
// what is wrong.

#include <QDialog>

#include "table/output_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class OutputDialog final : public QDialog {
  Q_OBJECT
 public:
  OutputDialog(const t_output_settings& settings, QWidget* parent);

  /// The settings as the fields hold them; an empty number field is its default.
  t_output_settings Settings() const;

  void accept() override;

 private:
  QLineEdit* m_ttl;
  QLineEdit* m_interface;
  QLineEdit* m_dscp;
  QCheckBox* m_loop;
  QCheckBox* m_rtp;
  QLabel* m_error;
};
