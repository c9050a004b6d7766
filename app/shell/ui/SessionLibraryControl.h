#pragma once

#include "app/library/LibrarySession.h"
#include "app/shell/ui/Controllers.h"

namespace shell {

// The library session as the quit guard and the update preparation see it.
// The session is not owned.
class SessionLibraryControl final : public LibraryControl
{
public:
    explicit SessionLibraryControl(library::LibrarySession &session) : m_session(session) {}

    bool hasActiveWrites() const override { return m_session.hasActiveWrites(); }
    void setNotice(const QString &notice) override { m_session.setNotice(notice); }
    void saveBrowsingState() override { m_session.saveBrowsingState(); }
    void endFileChanges() override { m_session.endFileChanges(); }

private:
    library::LibrarySession &m_session;
};

} // namespace shell
