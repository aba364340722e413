/*
 * Lets the operator change a hit's request and turns what the boxes hold back into bytes to send.
 * Edit fills the boxes and runs the dialog; from then on CurrentBody reads the body the way mode_
 * says: as text, as hex pairs, or from loaded_ when a file is too large to edit. Switching views
 * and loading a file change mode_ together with the boxes, so the two have to stay in step. Send
 * has BuildRequest join the parts, keeps the bytes in request_ and accepts, or shows the refusal
 * and stays open.
 */
#include "ResendDialog.h"

#include "Hit.h"
#include "RequestReader.h"
#include "ScreenFit.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace {

// What a text box holds, every character as it is: its plain text turns
// no-break spaces into blanks.
QString PlainText(const QPlainTextEdit& edit)
{
    QString text = edit.document()->toRawText();
    // The raw text parts its lines with U+2029, which would go out as three UTF-8 bytes; the code
    // that builds the head and body gets '\n' instead.
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// A text box of fixed-width text, at least that many lines high.
QPlainTextEdit* NewTextBox(QWidget* parent, const char* name, int lines)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    // Half a line is added to the whole ones, then the frame and margin on both sides: 3 lines of
    // 16 pixels, a frame of 1 and a margin of 4 give 48 + 8 + 2 + 8 = 66.
    edit->setMinimumHeight(lines * line + line / 2 + 2 * edit->frameWidth()
                           + static_cast<int>(2 * edit->document()->documentMargin()));
    return edit;
}

// The buddy takes the focus when the label's "&" shortcut is pressed; the boxes have no text of
// their own to carry one.
QLabel* NewLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

TResendDialog::TResendDialog(TUserLocale locale, QWidget* parent)
    : QDialog(parent), locale_(std::move(locale))
{
    setObjectName(QStringLiteral("ResendDialog"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    LineEdit = new QLineEdit(this);
    LineEdit->setObjectName(QStringLiteral("LineEdit"));
    LineEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    HeadEdit = NewTextBox(this, "HeadEdit", 3);
    BodyEdit = NewTextBox(this, "BodyEdit", 3);
    TextSwitch = new QRadioButton(QStringLiteral("&Text"), this);
    TextSwitch->setToolTip(QStringLiteral("The body as text (UTF-8)"));
    HexSwitch = new QRadioButton(QStringLiteral("He&x"), this);
    HexSwitch->setToolTip(QStringLiteral("The body's bytes as hex pairs; blanks and line breaks between them are ignored"));
    LoadedSwitch = new QRadioButton(QStringLiteral("&As loaded"), this);
    LoadedSwitch->setToolTip(QStringLiteral("A file too large to edit here, sent as it is"));
    // Enabled by LoadBody alone, while loaded_ holds a body too large to edit.
    LoadedSwitch->setEnabled(false);
    auto* switches = new QButtonGroup(this);
    for (QRadioButton* button : { TextSwitch, HexSwitch, LoadedSwitch })
        switches->addButton(button);
    LoadButton = new QPushButton(QStringLiteral("L&oad File..."), this);
    LoadButton->setToolTip(QStringLiteral("Takes the body from a file, byte for byte"));
    CrLfBox = new QCheckBox(QStringLiteral("Line ends are CR L&F"), this);
    CrLfBox->setToolTip(QStringLiteral("Each line break of the text body is sent as CR LF, as forms and multipart "
                                       "bodies have them; else as LF"));
    // Made without a text: ShowLength writes it, with the body's size, once Edit fills the boxes.
    LengthBox = new QCheckBox(this);
    LengthBox->setChecked(true);
    LengthBox->setToolTip(QStringLiteral("Every Content-Length line of the head says the body's size, and a head "
                                         "without one gets one; unticked, the head is sent as written"));
    ProblemLab = new QLabel(this);
    ProblemLab->setObjectName(QStringLiteral("ProblemLab"));
    ProblemLab->setWordWrap(true);
    // Problems quote file names, which must not be read as rich text.
    ProblemLab->setTextFormat(Qt::PlainText);
    QPalette warning = ProblemLab->palette();
    warning.setColor(QPalette::WindowText, QColor(160, 0, 0));
    ProblemLab->setPalette(warning);
    ProblemLab->hide();
    SendButton = new QPushButton(QStringLiteral("&Send"), this);
    SendButton->setDefault(true);
    SendButton->setToolTip(QStringLiteral("Sends these bytes to this server; the hit they make is marked as resent"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);

    auto* layout = new QVBoxLayout(this);
    auto* lineRow = new QHBoxLayout;
    lineRow->addWidget(NewLabel(QStringLiteral("&Request line:"), LineEdit, this));
    lineRow->addWidget(LineEdit, 1);
    layout->addLayout(lineRow);
    layout->addWidget(NewLabel(QStringLiteral("H&ead, each line sent with CR LF at its end:"), HeadEdit, this));
    layout->addWidget(HeadEdit, 2);
    auto* bodyRow = new QHBoxLayout;
    bodyRow->addWidget(NewLabel(QStringLiteral("&Body:"), BodyEdit, this));
    for (QRadioButton* button : { TextSwitch, HexSwitch, LoadedSwitch })
        bodyRow->addWidget(button);
    bodyRow->addStretch(1);
    bodyRow->addWidget(LoadButton);
    layout->addLayout(bodyRow);
    layout->addWidget(BodyEdit, 3);
    auto* boxRow = new QHBoxLayout;
    boxRow->addWidget(CrLfBox);
    boxRow->addWidget(LengthBox);
    boxRow->addStretch(1);
    layout->addLayout(boxRow);
    layout->addWidget(ProblemLab);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(SendButton);
    buttonRow->addWidget(CancelButton);
    layout->addLayout(buttonRow);

    // clicked, not toggled: it comes from the operator and not from setChecked, so ShowBody and
    // SwitchBody can set the buttons without starting another switch. LoadedSwitch needs no
    // handler, as it can be clicked only while its mode is already on.
    connect(TextSwitch, &QRadioButton::clicked, this, [this] { SwitchBody(BodyMode::Text); });
    connect(HexSwitch, &QRadioButton::clicked, this, [this] { SwitchBody(BodyMode::Hex); });
    connect(LoadButton, &QPushButton::clicked, this, &TResendDialog::ChooseFile);
    connect(BodyEdit, &QPlainTextEdit::textChanged, this, &TResendDialog::ShowLength);
    connect(CrLfBox, &QCheckBox::toggled, this, &TResendDialog::ShowLength);
    connect(SendButton, &QPushButton::clicked, this, &TResendDialog::Send);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The dialog can be run again for another hit, so whatever an earlier run left (a loaded file, an
// unticked length box, old bytes, a shown problem) is reset here before exec.
bool TResendDialog::Edit(const dorvel::THit& hit)
{
    const TRequestText text = RequestTextOf(hit);
    setWindowTitle(QStringLiteral("Edit and Resend Hit %1").arg(hit.Number));
    // Kept for Send, which hands it back to BuildRequest with the edited line and head.
    latin1_ = text.Latin1;
    LineEdit->setText(text.Line);
    HeadEdit->setPlainText(text.Head);
    loaded_.clear();
    LoadedSwitch->setEnabled(false);
    ShowBody(text.Body);
    LengthBox->setChecked(true);
    // After a cancel, Request() is then empty rather than the bytes of an earlier run.
    request_.clear();
    // What a text box cannot show as it is (a CR inside a line becomes a
    // line break there) is said before the operator sends it.
    const QString refusal = BuildRequest(text, false).Refusal;
    // The trial build uses the hit's own texts, not the boxes, and leaves Content-Length as
    // written. With no refusal the empty text hides the label.
    ShowProblem(refusal.isEmpty() ? QString() : QStringLiteral("As it arrived: ") + refusal);
    LineEdit->setFocus();
    return exec() == QDialog::Accepted;
}

void TResendDialog::ShowBody(const std::string& body)
{
    bool crlf = false;
    if (const std::optional<QString> text = TextOfBody(body, &crlf)) {
        // Set before the widgets: their change signals run ShowLength, which reads BodyEdit by
        // mode_.
        mode_ = BodyMode::Text;
        TextSwitch->setChecked(true);
        CrLfBox->setChecked(crlf);
        BodyEdit->setPlainText(*text);
    } else {
        mode_ = BodyMode::Hex;
        HexSwitch->setChecked(true);
        BodyEdit->setPlainText(HexOfBytes(body));
    }
    // A large file loaded before may have left the box read-only.
    BodyEdit->setReadOnly(false);
    CrLfBox->setEnabled(mode_ == BodyMode::Text);
    ShowLength();
}

// Only hex can fail to give a body, for example "4" without its second digit. In Loaded mode
// BodyEdit holds a notice, not the body, so loaded_ is returned. why may be null where the reason
// is not wanted, as in ShowLength.
std::optional<std::string> TResendDialog::CurrentBody(QString* why) const
{
    switch (mode_) {
    case BodyMode::Text:
        return BodyOfText(PlainText(*BodyEdit), CrLfBox->isChecked());
    case BodyMode::Hex:
        return BytesOfHex(PlainText(*BodyEdit), why);
    case BodyMode::Loaded:
        break;
    }
    return loaded_;
}

// The clicked button is already checked when this runs, so a refused switch has to check the old
// one again. The bytes are taken from the old view and converted first; mode_ and the box change
// only once that has worked.
void TResendDialog::SwitchBody(BodyMode mode)
{
    const auto stay = [this](const QString& why) {
        ShowProblem(why);
        (mode_ == BodyMode::Text ? TextSwitch : mode_ == BodyMode::Hex ? HexSwitch : LoadedSwitch)->setChecked(true);
    };
    if (mode == mode_)
        return;
    // There is no way from here to text or hex: the mode ends when a smaller file is loaded or
    // Edit starts anew.
    if (mode_ == BodyMode::Loaded) {
        stay(QStringLiteral("The body's %1 bytes are too many to edit here; they are sent as loaded.")
                 .arg(locale_.FormatBytes(loaded_.size())));
        return;
    }
    QString why;
    // Read while mode_ is still the old one. Text "a", a line break and "b" with CR LF ticked
    // gives 61 0D 0A 62, so the hex view shows the bytes that would be sent.
    const std::optional<std::string> body = CurrentBody(&why);
    if (!body) {
        stay(why);
        return;
    }
    if (mode == BodyMode::Text) {
        bool crlf = false;
        const std::optional<QString> text = TextOfBody(*body, &crlf);
        if (!text) {
            stay(QStringLiteral("The body holds bytes that are not text (control bytes, or text that is not "
                                "UTF-8): it stays in hex."));
            return;
        }
        mode_ = mode;
        // This may run ShowLength while BodyEdit still holds the hex digits; setting the text
        // afterwards counts again, so it comes last.
        CrLfBox->setChecked(crlf);
        BodyEdit->setPlainText(*text);
    } else {
        mode_ = mode;
        BodyEdit->setPlainText(HexOfBytes(*body));
    }
    CrLfBox->setEnabled(mode_ == BodyMode::Text);
    ShowProblem({});
}

void TResendDialog::ShowLength()
{
    QString size;
    // While a hex pair is half typed there is no body: the label drops the size and no problem is
    // shown until Send or a switch.
    if (const std::optional<std::string> body = CurrentBody(nullptr))
        size = QStringLiteral(" (%1 bytes)").arg(locale_.FormatBytes(body->size()));
    LengthBox->setText(QStringLiteral("Content-Len&gth follows the body") + size);
}

void TResendDialog::ShowProblem(const QString& problem)
{
    ProblemLab->setText(problem);
    ProblemLab->setVisible(!problem.isEmpty());
}

void TResendDialog::ChooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Body from File"), QString(), QString(),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    // The path is empty when the choice was cancelled; the body then stays.
    if (!path.isEmpty())
        LoadBody(path);
}

// The body, loaded_ and mode_ are left alone until the file has been read, so a failure leaves
// what was being edited.
bool TResendDialog::LoadBody(const QString& path)
{
    // Only a regular file: a FIFO or a device would hold the window.
    const QFileInfo info(path);
    if (!info.isFile()) {
        ShowProblem(QStringLiteral("\"%1\" is not a file that can be read.").arg(path));
        return false;
    }
    if (info.size() > static_cast<qint64>(dorvel::kMaxRequestBody)) {
        ShowProblem(QStringLiteral("\"%1\" holds %2 bytes; a request body may hold at most %3.")
                        .arg(path, locale_.FormatBytes(info.size()), locale_.FormatBytes(dorvel::kMaxRequestBody)));
        return false;
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(static_cast<qint64>(dorvel::kMaxRequestBody) + 1);
    // A failed open and a failed read both end here; bytes read before the error are dropped.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        ShowProblem(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
        return false;
    }
    ShowProblem({});
    std::string body = bytes.toStdString();
    // 262144 bytes can still be edited, 262145 are sent as loaded. An earlier large body is let go
    // before the new one is shown.
    if (bytes.size() <= kMaxEditedBody) {
        loaded_.clear();
        LoadedSwitch->setEnabled(false);
        ShowBody(body);
        return true;
    }
    // Filled before the notice is set, which names its size and runs ShowLength on it.
    loaded_ = std::move(body);
    mode_ = BodyMode::Loaded;
    LoadedSwitch->setEnabled(true);
    LoadedSwitch->setChecked(true);
    BodyEdit->setPlainText(QStringLiteral("The %1 bytes of %2, sent as they are.")
                               .arg(locale_.FormatBytes(loaded_.size()), info.fileName()));
    // Typing here would change the notice, not what is sent.
    BodyEdit->setReadOnly(true);
    CrLfBox->setEnabled(false);
    ShowLength();
    return true;
}

void TResendDialog::Send()
{
    QString why;
    const std::optional<std::string> body = CurrentBody(&why);
    if (!body) {
        ShowProblem(why);
        BodyEdit->setFocus();
        return;
    }
    // With the box ticked, a head that says Content-Length: 5 goes out with 12 when the body has
    // grown to 12 bytes; unticked, the 5 stays.
    TEditedRequest built = BuildRequest({ LineEdit->text(), PlainText(*HeadEdit), *body, latin1_ }, LengthBox->isChecked());
    if (!built.Refusal.isEmpty()) {
        ShowProblem(built.Refusal);
        (built.InHead ? static_cast<QWidget*>(HeadEdit) : LineEdit)->setFocus();
        return;
    }
    ShowProblem({});
    // Stored before accept(), which ends the exec() in Edit: its caller then takes the bytes from
    // Request().
    request_ = std::move(built.Bytes);
    accept();
}

void TResendDialog::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, such as a restore after minimizing; fitting
    // then would undo the operator's own resizing.
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FitScreen();
}

void TResendDialog::FitScreen()
{
    // The design's size at 96 dots per inch, larger for larger fonts.
    const double scale = std::max(1.0, logicalDpiY() / 96.0);
    // At 120 dots per inch the scale is 1.25 and the size 800 by 700; below 96 it stays 640 by
    // 560. It grows further where the layout's minimum is larger.
    FitToScreen(*this, QSize(qRound(640 * scale), qRound(560 * scale)).expandedTo(minimumSizeHint()), minimumSizeHint());
}
