// "Copy as curl": a command for a POSIX shell that sends a hit's request
// again to this server with curl.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>

struct THitRow;

struct TCurlCommand {
    // Empty when the row gives no command; Why then says why.
    QString Command;
    QString Why;
    // What the request sent by the command differs in, one line each; empty
    // when the same bytes arrive.
    QStringList Differences;
    // Bytes the clipboard must not carry (control characters, text that is
    // not UTF-8) are spelled $'\xHH': the command needs bash, zsh or ksh,
    // not a plain POSIX sh.
    bool NeedsAnsiC = false;
};

// The command for a row, to http://127.0.0.1:port, with curl's globbing off.
// It holds printable text only: no control byte of the request reaches the
// clipboard raw. A row kept only in part, with no request behind it, or
// whose method or target holds a zero byte, gives none.
TCurlCommand CurlCommandFor(const THitRow& row, uint16_t port);

// Quotes a word for a POSIX shell: in single quotes, each ' as '\''.
QString ShellQuote(std::string_view word);
