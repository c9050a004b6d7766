/*
 * Stores the message first, then encodes the prefixed description from it once, so what() can
 * return a pointer without allocating.
 */
#include "app/storage/PersonalStateError.h"

namespace storage {

PersonalStateError::PersonalStateError(QString message, bool passing)
    : m_message(std::move(message))
    , m_description(description().toUtf8())
    , m_passing(passing)
{
}

QString PersonalStateError::description() const
{
    return QString::fromUtf8(leadingSentence) + m_message;
}

} // namespace storage
