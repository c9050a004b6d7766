#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace storage {

// The personal-state store's own error. Its description always begins with the
// sentence that tells the user the database was kept.
class PersonalStateError : public std::exception
{
public:
    explicit PersonalStateError(QString message, bool passing = false);

    static inline const char *const leadingSentence =
        "Personal library state is unavailable. Your database has been retained. ";

    const QString &message() const { return m_message; }
    // Another program held the database: the same call may succeed later.
    bool isPassing() const { return m_passing; }
    QString description() const;
    const char *what() const noexcept override { return m_description.constData(); }

    friend bool operator==(const PersonalStateError &a, const PersonalStateError &b)
    {
        return a.m_message == b.m_message;
    }

private:
    QString m_message;
    QByteArray m_description;
    bool m_passing = false;
};

// Throws a PersonalStateError with `message`.
[[noreturn]] inline void failPersonalState(const char *message)
{
    throw PersonalStateError(QString::fromUtf8(message));
}

} // namespace storage
