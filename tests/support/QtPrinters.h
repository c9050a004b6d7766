#pragma once

#include <QString>

#include <ostream>

// Qt texts in GoogleTest failure messages as text rather than as bytes. Test
// files see this through the tests' precompiled header; a helper header that
// prints texts includes it itself.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
