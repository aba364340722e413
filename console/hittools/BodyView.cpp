/*
 * Shows a byte array as text, hex dump or picture, one at a time in a stack under a note and three
 * buttons. SetBytes resets the state, picks a view and, for a picture whose header passes, starts
 * DecodePicture on a pool thread. The result comes back through TakePicture, which drops it when
 * generation_ has moved on. SetBytes, TakePicture and Show end in Refill, which brings buttons,
 * note and visible page in line with mode_. The worker gets its own copies and touches no member.
 */
#include "BodyView.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <array>

namespace {

// Decodes a picture of Qt's four web formats, at most at the size most, on
// any thread: QImageReader and QImage are reentrant.
QImage DecodePicture(QByteArray bytes, QSize most)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A second guard beside the pixel count: what the reader may allocate.
    reader.setAllocationLimit(static_cast<int>(TBodyView::kMaxPicturePixels * 4 / (1024 * 1024)));
    // A larger picture is scaled while it is read, keeping its shape: 4000 x 2000 for a 1920 x
    // 1080 screen becomes 1920 x 960. A very flat one, 10000 x 2, would come to a height of 0, so
    // each side is at least 1.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > most.width() || size.height() > most.height()))
        reader.setScaledSize(size.scaled(most, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    // A null image is the only sign of failure; TakePicture tests for it.
    return reader.read();
}

QToolButton* SwitchButton(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Reached by Tab but not focused by a click, so a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

TBodyView::TBodyView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    note_ = new QLabel(this);
    note_->setObjectName("Note");
    // Plain, so that a note holding angle brackets is shown as it is and not read as markup.
    note_->setTextFormat(Qt::PlainText);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Lets the label shrink below its text, so a long note does not widen the dialog; Refill puts
    // the whole note in the tool tip.
    note_->setMinimumWidth(1);
    textBut_ = SwitchButton(QStringLiteral("&Text"), this);
    textBut_->setObjectName("TextBut");
    hexBut_ = SwitchButton(QStringLiteral("He&x"), this);
    hexBut_->setObjectName("HexBut");
    pictureBut_ = SwitchButton(QStringLiteral("&Picture"), this);
    pictureBut_->setObjectName("PictureBut");
    switch_ = new QButtonGroup(this);
    switch_->setExclusive(true);
    // The button ids are the Mode values: the click handler casts an id back to a Mode, and Refill
    // finds the button by it.
    switch_->addButton(textBut_, static_cast<int>(Mode::Text));
    switch_->addButton(hexBut_, static_cast<int>(Mode::Hex));
    switch_->addButton(pictureBut_, static_cast<int>(Mode::Picture));
    top->addWidget(note_, 1);
    top->addWidget(textBut_);
    top->addWidget(hexBut_);
    top->addWidget(pictureBut_);
    column->addLayout(top);

    stack_ = new QStackedWidget(this);
    text_ = new QPlainTextEdit(stack_);
    text_->setObjectName("BytesMemo");
    text_->setReadOnly(true);
    text_->setTabChangesFocus(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pictureArea_ = new QScrollArea(stack_);
    pictureArea_->setObjectName("PictureArea");
    pictureLab_ = new QLabel(pictureArea_);
    pictureLab_->setObjectName("PictureLab");
    pictureLab_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureArea_->setWidget(pictureLab_);
    // The label keeps its own size and the area scrolls over it, so each change of its text or
    // pixmap needs an adjustSize.
    pictureArea_->setWidgetResizable(false);
    stack_->addWidget(text_);
    stack_->addWidget(pictureArea_);
    column->addWidget(stack_, 1);
    // Small enough that the dialog fits a small screen; the dialog gives it
    // what room there is.
    stack_->setMinimumHeight(2 * fontMetrics().lineSpacing() + 8);

    connect(switch_, &QButtonGroup::idClicked, this, [this](int id) { Show(static_cast<Mode>(id)); });
    // Starts in the empty state. It runs last because SetBytes and Refill use the widgets made
    // above.
    SetBytes({}, 0, false);
}

void TBodyView::SetBytes(const QByteArray& bytes, uint64_t wholeSize, bool pictures, const QString& unshown)
{
    // Raised before anything else changes: a decoding still under way carries the older number,
    // and its result will be ignored.
    const uint64_t generation = ++generation_;
    bytes_ = bytes;
    unshown_ = unshown;
    // The whole is at least what is kept: 10 bytes given with a wholeSize of 0 count as 10, not as
    // cut.
    wholeSize_ = std::max<uint64_t>(wholeSize, static_cast<uint64_t>(bytes.size()));
    picture_ = QImage();
    pictureNote_.clear();
    pictureFormat_.clear();
    decoding_ = false;
    const bool cut = wholeSize_ > static_cast<uint64_t>(bytes_.size());
    // Empty bytes read as text, so an empty view is a Text view.
    Mode best = ReadsAsText(bytes_) ? Mode::Text : Mode::Hex;
    if (pictures && !bytes_.isEmpty()) {
        // Only the header is read here: the format and the size it declares.
        QBuffer buffer(&bytes_);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        static constexpr std::array<const char*, 4> kFormats { "jpeg", "gif", "bmp", "png" };
        const QByteArray format = reader.format();
        if (std::find(kFormats.begin(), kFormats.end(), format) != kFormats.end()) {
            const QString name = QString::fromLatin1(format).toUpper();
            const QSize declared = reader.size();
            declared_ = declared;
            const QString size = declared.isValid()
                ? QStringLiteral(", %1 x %2").arg(declared.width()).arg(declared.height())
                : QString();
            // Multiplied in 64 bits, as two int sides can overflow an int. 4096 x 4096 is exactly
            // the limit and is still decoded; 5000 x 4000 is refused. A header without a size
            // passes here and is held only by the reader's allocation limit.
            if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxPicturePixels) {
                best = Mode::Hex;
                pictureNote_ = QStringLiteral("%1 picture%2: more than the %3 megapixels a preview decodes, shown as hex")
                                   .arg(name, size)
                                   .arg(kMaxPicturePixels / (1024 * 1024));
            } else {
                best = Mode::Picture;
                decoding_ = true;
                pictureFormat_ = name;
                pictureNote_ = name + QStringLiteral(" picture") + size;
                if (cut)
                    pictureNote_ += QStringLiteral(", cut: what can be read of it");
                // Never more pixels than the screen shows.
                const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
                // Device pixels: a screen of 1920 x 1080 at a ratio of 2 gives 3840 x 2160.
                const QSize most = display ? display->size() * display->devicePixelRatio() : QSize(4096, 4096);
                auto* watcher = new QFutureWatcher<QImage>(this);
                // Connected before setFuture, so that a decoding that ends at once is not missed.
                // The watcher is a child of this widget and deletes itself after handing over the
                // result.
                connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
                    TakePicture(generation, watcher->result());
                    watcher->deleteLater();
                });
                // The task holds its own copy of the byte array, so a later SetBytes may replace
                // bytes_ while the old bytes are being read.
                watcher->setFuture(QtConcurrent::run(DecodePicture, bytes_, most));
            }
        }
    }
    // Enabled while the decoding runs, so the user can go to another view and back; TakePicture
    // then settles it by the result.
    pictureBut_->setEnabled(decoding_);
    pictureLab_->setPixmap(QPixmap());
    pictureLab_->setText(decoding_ ? QStringLiteral("Reading the picture...") : QString());
    pictureLab_->adjustSize();
    mode_ = best;
    Refill();
}

void TBodyView::TakePicture(uint64_t generation, const QImage& picture)
{
    // A stale result changes nothing and emits no PictureRead.
    if (generation != generation_)
        return;
    decoding_ = false;
    if (picture.isNull()) {
        const bool cut = wholeSize_ > static_cast<uint64_t>(bytes_.size());
        pictureNote_ = QStringLiteral("%1 picture that cannot be read%2: shown as hex")
                           .arg(pictureFormat_, cut ? QStringLiteral(" so cut") : QString());
        // Only a user still waiting at the picture is moved; a view picked in the meantime stays.
        if (mode_ == Mode::Picture)
            mode_ = ReadsAsText(bytes_) ? Mode::Text : Mode::Hex;
    } else {
        picture_ = picture;
        // The note gets the real size when the header gave none, or the reduced one when it was
        // scaled: "PNG picture, 4000 x 2000, shown at 1920 x 960".
        if (!declared_.isValid())
            pictureNote_ += QStringLiteral(", %1 x %2").arg(picture_.width()).arg(picture_.height());
        else if (picture_.size() != declared_)
            pictureNote_ += QStringLiteral(", shown at %1 x %2").arg(picture_.width()).arg(picture_.height());
    }
    pictureBut_->setEnabled(!picture_.isNull());
    pictureLab_->setText(QString());
    pictureLab_->setPixmap(picture_.isNull() ? QPixmap() : QPixmap::fromImage(picture_));
    pictureLab_->adjustSize();
    Refill();
    // Emitted last, so that a listener finds the view, the note and Picture() already settled.
    emit PictureRead();
}

void TBodyView::Release()
{
    // A decoding cannot be stopped: it runs to its end on the pool, and the new generation makes
    // its result stale.
    SetBytes({}, 0, false);
}

void TBodyView::Show(Mode mode)
{
    // Without a picture, read or on its way, the request falls back to the view the bytes read
    // best in.
    if (mode == Mode::Picture && picture_.isNull() && !decoding_)
        mode = ReadsAsText(bytes_) ? Mode::Text : Mode::Hex;
    // Refilled even when the view stays the same, so that the checked button matches mode_ again.
    if (mode == mode_)
        return Refill();
    mode_ = mode;
    Refill();
}

void TBodyView::Refill()
{
    // Checking a button in code does not emit idClicked, so this does not call Show again; the
    // exclusive group unchecks the others.
    switch_->button(static_cast<int>(mode_))->setChecked(true);
    note_->setText(Note());
    note_->setToolTip(note_->text());
    if (mode_ == Mode::Picture) {
        // The label was filled by SetBytes or TakePicture. The text editor is left alone and keeps
        // the text it last had.
        stack_->setCurrentWidget(pictureArea_);
        return;
    }
    stack_->setCurrentWidget(text_);
    if (mode_ == Mode::Hex) {
        text_->setLineWrapMode(QPlainTextEdit::NoWrap);
        text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text_->setPlainText(HexDump(bytes_));
    } else {
        text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text_->setFont(font());
        // Bytes that are not UTF-8 show as replacement characters when the user picks Text for
        // them.
        text_->setPlainText(QString::fromUtf8(bytes_));
    }
}

QString TBodyView::Note() const
{
    if (wholeSize_ == 0)
        return QStringLiteral("No bytes");
    QString note = locale_.FormatBytes(wholeSize_) + (wholeSize_ == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    // The reason takes the place of both the "First ..." count and the picture note.
    if (!unshown_.isEmpty())
        return note + QStringLiteral("; ") + unshown_;
    // With 1024 of 5000 bytes kept and a comma as separator: "First 1,024 of 5,000 bytes".
    if (static_cast<uint64_t>(bytes_.size()) < wholeSize_)
        note = QStringLiteral("First %1 of %2").arg(locale_.FormatBytes(static_cast<uint64_t>(bytes_.size())), note);
    if (!pictureNote_.isEmpty())
        note += QStringLiteral("; ") + pictureNote_;
    return note;
}

QString TBodyView::ShownText() const
{
    return text_->toPlainText();
}

bool TBodyView::ReadsAsText(const QByteArray& bytes)
{
    // Bytes from 0x80 up pass here; the decoder below judges them.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') || byte == 0x7F)
            return false;
    }
    // A cut may end inside a character: an unfinished last one is dropped.
    qsizetype end = bytes.size();
    // Steps back over continuation bytes to the last lead byte, at most three. For "a" E2 82, the
    // lead E2 stands 2 from the end but announces 3 bytes, so end becomes 1 and only "a" is
    // decoded. With AC after them the character is whole and end stays.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back)
            end = bytes.size() - back;
        break;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's call returns a lazy result; making a QString of it does the decoding, so
    // hasError means something only after this line.
    const QString text = decoder(QByteArrayView(bytes).first(end));
    return !decoder.hasError();
}

QString TBodyView::HexDump(const QByteArray& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString dump;
    // A full line has 10 characters of offset, 48 of hex, 2 blanks and 16 of ASCII, 77 with the
    // line feed, so 78 a line spares regrowing.
    dump.reserve((bytes.size() / 16 + 1) * 78);
    for (qsizetype line = 0; line < bytes.size(); line += 16) {
        if (line > 0)
            dump += u'\n';
        dump += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString ascii;
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const auto byte = static_cast<unsigned char>(bytes[i]);
                dump += QLatin1Char(kDigits[byte >> 4]);
                dump += QLatin1Char(kDigits[byte & 15]);
                dump += u' ';
                ascii += byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar(u'.');
            } else {
                // A short last line is filled with blanks, so that its ASCII starts in the same
                // column as above.
                dump += QStringLiteral("   ");
            }
            if (i == line + 7)
                dump += u' ';
        }
        dump += u' ' + ascii;
    }
    return dump;
}
