// Bytes of an exchange as the operator reads them: as text when they read as
// text, as a hex dump otherwise, and as a picture when Qt reads them as a
// JPEG, GIF, BMP or PNG image; a switch picks another view. Above them a note
// says how many bytes there were and how many are kept.
//
// A picture is decoded on a thread of Qt's pool, never the window's: a few
// bytes can declare a picture of billions of pixels. One that declares more
// than kMaxPicturePixels is not decoded at all, and one larger than the
// screen is decoded at the screen's size.
#pragma once

#include "UserLocale.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

class TBodyView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Text, Hex, Picture };
    // The most pixels a picture may declare to be decoded: 16 megapixels,
    // 64 MiB as the window holds them.
    static constexpr qint64 kMaxPicturePixels = 16 * 1024 * 1024;

    explicit TBodyView(QWidget* parent = nullptr);

    // Shows the first bytes of wholeSize bytes; a picture only when
    // pictures is set. Picks the view the bytes read best in; a picture
    // shows once decoded (Decoding), or the view turns to hex when it cannot
    // be. unshown: why the bytes are not shown, said in the note in their
    // place (a file that changed since its hit).
    void SetBytes(const QByteArray& bytes, uint64_t wholeSize, bool pictures, const QString& unshown = {});
    // Lets go of the bytes and the picture, and of a decoding under way.
    void Release();
    // A picture is being decoded.
    bool Decoding() const { return decoding_; }
    // Switches to a view; Picture only when there is one.
    void Show(Mode mode);
    Mode Shown() const { return mode_; }
    // What the note above the bytes says.
    QString Note() const;
    // The text the Text or Hex view shows.
    QString ShownText() const;
    // The picture read, null when none.
    const QImage& Picture() const { return picture_; }

    // Whether bytes read as text: UTF-8 (or cut inside its last character)
    // with no control characters but tab, line feed, carriage return and
    // form feed.
    static bool ReadsAsText(const QByteArray& bytes);
    // Sixteen bytes a line: offset, hex pairs, then the printable ASCII.
    static QString HexDump(const QByteArray& bytes);

signals:
    // The picture is decoded, or found not to be.
    void PictureRead();

private:
    void Refill();
    // Takes the decoded picture of the bytes set by the SetBytes call that
    // had that generation; a later call's bytes make it stale.
    void TakePicture(uint64_t generation, const QImage& picture);

    TUserLocale locale_ = TUserLocale::System();
    QByteArray bytes_;
    uint64_t wholeSize_ = 0;
    QString unshown_;
    QImage picture_;
    QString pictureNote_;
    // The picture's format name ("JPEG") while it is decoded, for the note.
    QString pictureFormat_;
    // The size its header declares; invalid when it declares none.
    QSize declared_;
    bool decoding_ = false;
    uint64_t generation_ = 0;
    Mode mode_ = Mode::Text;
    QLabel* note_ = nullptr;
    QButtonGroup* switch_ = nullptr;
    QToolButton* textBut_ = nullptr;
    QToolButton* hexBut_ = nullptr;
    QToolButton* pictureBut_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QScrollArea* pictureArea_ = nullptr;
    QLabel* pictureLab_ = nullptr;
};
