// The hit detail dialog: shows one row of the hit list and pages through it.
#pragma once

#include <QDialog>

class QTableView;

class THitDetailForm : public QDialog {
    Q_OBJECT
public:
    explicit THitDetailForm(QWidget* parent = nullptr);

    // The list whose selected row the dialog shows; set before each showing.
    QTableView* HitList = nullptr;
};
