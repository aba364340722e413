// Edit and Resend: a hit's request to change and send to this server again.
// The request line, the head as text, and the body as text, as hex for bytes
// that are not text, or as loaded from a file; Content-Length follows the
// body unless the operator unticks it. What a head cannot carry is refused
// with the reason before anything is sent.
#pragma once

#include "EditedRequest.h"
#include "UserLocale.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace dorvel {
struct THit;
}

class TResendDialog : public QDialog {
    Q_OBJECT
public:
    // A body loaded from a file is shown to edit up to this size; a larger
    // one is sent as loaded.
    static constexpr qint64 kMaxEditedBody = 256 * 1024;

    explicit TResendDialog(TUserLocale locale, QWidget* parent = nullptr);

    // Fills the dialog with the hit's request as it arrived and runs it;
    // true when Send was pressed, Request() then holds the bytes to send.
    bool Edit(const dorvel::THit& hit);
    const std::string& Request() const { return request_; }

    // The body from a file, as the Load File button does once a file is
    // chosen; false with the reason shown when it cannot be read or is
    // larger than a request body may be.
    bool LoadBody(const QString& path);
    // Sends when what was edited can be sent (accepting the dialog); else
    // shows why and keeps it open.
    void Send();

    QLineEdit* LineEdit;
    QPlainTextEdit* HeadEdit;
    QPlainTextEdit* BodyEdit;
    QRadioButton* TextSwitch;
    QRadioButton* HexSwitch;
    QRadioButton* LoadedSwitch;
    QCheckBox* CrLfBox;
    QCheckBox* LengthBox;
    QPushButton* LoadButton;
    QLabel* ProblemLab;
    QPushButton* SendButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class BodyMode { Text, Hex, Loaded };
    // Shows the bytes as text when they are text, else as hex.
    void ShowBody(const std::string& body);
    // The body's bytes as the editor holds them; nothing, with why, when
    // the hex is not whole bytes.
    std::optional<std::string> CurrentBody(QString* why) const;
    // The operator chose another view of the body: the same bytes in it,
    // or the reason they cannot be shown so.
    void SwitchBody(BodyMode mode);
    void ShowLength();
    void ShowProblem(const QString& problem);
    void ChooseFile();
    // The design's size for the font, within the screen's available area.
    void FitScreen();

    TUserLocale locale_;
    BodyMode mode_ = BodyMode::Text;
    bool latin1_ = false;
    // A body loaded from a file too large to edit here.
    std::string loaded_;
    std::string request_;
};
