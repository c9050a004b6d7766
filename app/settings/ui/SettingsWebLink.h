#pragma once

#include <QPushButton>
#include <QUrl>

namespace settings::ui {

// Hands a web link to the desktop's URL handler (xdg-open, started directly,
// never through a shell). Anything but an https link with a host and without
// user information is refused and never leaves the application.
bool openSettingsWebLink(const QUrl &url);

// A link in a settings row: its text in the accent colour, underlined under
// the pointer; a click opens `url` through openSettingsWebLink().
class SettingsLinkButton : public QPushButton
{
    Q_OBJECT

public:
    SettingsLinkButton(const QString &text, QUrl url, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QUrl m_url;
    bool m_hovering = false;
};

} // namespace settings::ui
