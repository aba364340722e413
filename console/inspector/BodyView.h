// Bytes of an exchange as the operator reads them: as text when they read as
// text, as a hex dump otherwise, and as a picture when Qt reads them as a
// JPEG, GIF, BMP or PNG image; a switch picks another view. Above them a note
// says how many bytes there were and how many are kept.
#pragma once

#include "UserLocale.h"

#include <QByteArray>
#include <QImage>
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

    explicit TBodyView(QWidget* parent = nullptr);

    // Shows the first bytes of wholeSize bytes; a picture only when
    // pictures is set. Picks the view the bytes read best in.
    void SetBytes(const QByteArray& bytes, uint64_t wholeSize, bool pictures);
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

private:
    void Refill();

    TUserLocale locale_ = TUserLocale::System();
    QByteArray bytes_;
    uint64_t wholeSize_ = 0;
    QImage picture_;
    QString pictureNote_;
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
