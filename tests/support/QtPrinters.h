#pragma once

#include <QString>

#include <ostream>

// Qt texts in GoogleTest failure messages as text rather than as bytes. Every
// test file sees this through the tests' precompiled header.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
