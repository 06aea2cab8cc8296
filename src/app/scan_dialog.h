#pragma once
// The small modal dialog shown while folders are scanned.

#include <QDialog>

class QPushButton;

namespace sonomorph {

class TScanDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TScanDialog(QWidget* parent = nullptr);
    QPushButton* cancelButton() const { return cancel_; }

  signals:
    /// Cancel was pressed: the scan stops at its next check.
    void cancelled();

  protected:
    void reject() override;  // Esc acts as Cancel; only the scan's end closes the dialog

  private:
    QPushButton* cancel_;
};

}  // namespace sonomorph
