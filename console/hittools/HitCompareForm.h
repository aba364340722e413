// Two hits side by side: their request and answer heads line by line, their
// bodies as a text or a hex diff, and above them each hit's request, status,
// sizes and time. It takes any two hit values, of this run or read back
// from a file.
#pragma once

#include "DiffPane.h"
#include "UserLocale.h"

#include <QDialog>

class QGridLayout;
class QLabel;
class QTabWidget;
class QToolButton;
class TElidedLabel;

namespace dorvel {
struct THit;
}

class THitCompareForm : public QDialog {
    Q_OBJECT
public:
    enum Part { Request, Answer };
    enum class BodyMode { Text, Hex };

    explicit THitCompareForm(QWidget* parent = nullptr);

    // Shows left and right, each named by its caption ("Hit 12") above its
    // column. Each body shows as text when both sides read as text, else as
    // hex.
    void Compare(const dorvel::THit& left, const QString& leftCaption, const dorvel::THit& right,
                 const QString& rightCaption);
    // Shows that part's bodies as text or hex.
    void ShowBodiesAs(Part part, BodyMode mode);
    BodyMode BodiesShownAs(Part part) const { return modes_[part]; }
    // What the part's body note says: the kind of diff, the differences, and
    // whether the bytes were too unlike to align.
    QString BodyNote(Part part) const;

    QTabWidget* Tabs = nullptr;
    TDiffPane* HeadPanes[2] = {};
    TDiffPane* BodyPanes[2] = {};
    TElidedLabel* BodyLabs[2] = {};
    QToolButton* TextBut = nullptr;
    QToolButton* HexBut = nullptr;
    // The summary's cells: a row each for the caption, the request, the
    // status, the answer's size and the time; a column per side.
    TElidedLabel* SummaryLabs[5][2] = {};

    // Lets go of both hits' bodies and their diffs: a closed dialog holds
    // none of them.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillSummary(const dorvel::THit& hit, int side, const QString& caption);
    void FillBody(Part part);
    void ShowSwitch();
    void FitScreen();

    TUserLocale locale_ = TUserLocale::System();
    // Each side's bodies as kept, and their whole sizes.
    std::string bodies_[2][2];
    uint64_t bodySizes_[2][2] = {};
    // A file's body is read from the file when compared; one changed since
    // its hit shows nothing, and the note says why.
    bool fileChanged_[2] = {};
    BodyMode modes_[2] = { BodyMode::Text, BodyMode::Text };
};
