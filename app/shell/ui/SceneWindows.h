#pragma once

#include <QWidget>

namespace platform {
class Bundle;
}

namespace shell {

// "About Quillmote": the name, "Version <short version> (<build>)" and the
// icon, as plain text. One at most; opening it again brings it to the front.
class AboutWindow : public QWidget
{
    Q_OBJECT

public:
    AboutWindow(const QString &shortVersion, const QString &build, QWidget *parent = nullptr);

    static QString versionLine(const QString &shortVersion, const QString &build);
};

} // namespace shell
