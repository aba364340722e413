// A hit as an entry of an HTTP Archive (HAR 1.2), the format browsers'
// developer tools and HAR viewers read.
#pragma once

#include "Hit.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <string_view>
#include <utility>

struct THitRow;

struct THarSource {
    // The server's port, for the entries' URLs (http://127.0.0.1:port/...).
    uint16_t Port = 80;
    // serverIPAddress of an entry whose row does not know the address its
    // connection was accepted on.
    QString ServerAddress;
};

// The entry's own field that carries what HAR has no field for (the record,
// the request as it arrived, the answer's head and sizes), so that the file
// opens again as the same hits (HarImport.h).
inline constexpr char kHarHitField[] = "_hit";
// The name each kind of hit has in kHarHitField's "kind".
inline constexpr std::pair<dorvel::HitKind, const char*> kHarHitKinds[] = {
    { dorvel::HitKind::Startup, "Startup" }, { dorvel::HitKind::TurnedAway, "TurnedAway" },
    { dorvel::HitKind::Refused, "Refused" }, { dorvel::HitKind::File, "File" },
    { dorvel::HitKind::Extension, "Extension" }, { dorvel::HitKind::Program, "Program" },
};
// Bytes in JSON: a text when they are UTF-8, else { "base64": "..." }.
QJsonValue HarBytes(std::string_view bytes);

// Whether the row is a client's hit; the others (Startup) make no entry.
bool HasHarEntry(const THitRow& row);
// The entry of one hit. Bytes that are not UTF-8 go out as Latin-1 where
// the format has no encoding, base64 in the answer's content; cut texts go
// out as kept with their whole sizes. The entry's comment says either.
QJsonObject HarEntry(const THitRow& row, const THarSource& source);
// "log" without its entries: version "1.2", creator, comment.
QJsonObject HarLog(const QString& comment);
