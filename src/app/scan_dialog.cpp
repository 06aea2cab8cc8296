/*
 * Builds the modal scan dialog: a bar that animates without a value, and a Cancel button that only
 * emits cancelled. Nothing here hides the dialog, so the code that runs the scan has to close it.
 */
#include "app/scan_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace sonomorph {

TScanDialog::TScanDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Scanning the folder..."));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setMinimumSize(210, 107);
    auto* layout = new QVBoxLayout(this);
    auto* busy = new QProgressBar(this);
    // A range of 0 to 0 makes Qt show a busy indicator instead of a percentage, since the scan's
    // length is not known.
    busy->setRange(0, 0);  // an endless animation while the scan runs
    busy->setTextVisible(false);
    layout->addWidget(busy);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QPushButton::clicked, this, &TScanDialog::cancelled);
}

// Emits cancelled and does not call QDialog::reject, so Esc or the title bar's close request
// leaves the dialog open.
void TScanDialog::reject() { emit cancelled(); }

}  // namespace sonomorph
