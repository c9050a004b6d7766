#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// File names are bytes. These turn them into text and back without loss: the
// UTF-8 sequences become their characters, and every byte outside a valid
// sequence becomes the lone surrogate U+DC80 … U+DCFF, which no valid name
// decodes to, and turns back into that byte.
QString decodeFileName(QByteArrayView bytes);
QByteArray encodeFileName(const QString &name);

// A name as shown to the user: each undecodable byte and each control
// character becomes the replacement character U+FFFD.
QString displayFileName(QString name);

} // namespace platform
