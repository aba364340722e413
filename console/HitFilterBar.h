// The bar above the hit list: a filter text, quick switches, the count of
// rows shown, and the hint of new rows that came while the list held still.
#pragma once

#include "HitFilterModel.h"
#include "UserLocale.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

class THitFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit THitFilterBar(TUserLocale locale, QWidget* parent = nullptr);

    THitFilterModel::Filter CurrentFilter() const;
    // Empties the text and turns every switch off.
    void Clear();
    // Focuses the text, selected whole.
    void FocusText();
    // "N of M hits".
    void SetCounts(int shown, int total);
    // "N new"; hidden for 0.
    void SetNewRows(int count);

    QLineEdit* TextEdit = nullptr;
    QToolButton* ErrorsSwitch = nullptr;
    // 2xx, 3xx, 4xx, 5xx.
    QToolButton* StatusSwitches[4] = {};
    // File, extension, program.
    QToolButton* KindSwitches[3] = {};
    QToolButton* HideEmptySwitch = nullptr;
    QLabel* CountLabel = nullptr;
    QToolButton* NewRowsHint = nullptr;

signals:
    void FilterChanged();
    // The "N new" hint was clicked.
    void NewRowsWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* AddSwitch(const QString& text, const QString& tip);

    TUserLocale locale_;
};
