#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace updates {
class UpdateController;
}

namespace updates::ui {

// The sheet that asks, once, whether to check for updates automatically: the
// application's icon beside the question, a checkbox for automatic downloads
// and two buttons. Escape answers "Don’t Check", Return "Check Automatically".
// Both answers reach the controller as applyAutomaticPreferences() followed by
// resolvePermission(). 560 wide; its height follows the content.
class UpdatePermissionView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sheetWidth = 560;
    static constexpr int inset = 32;
    static constexpr double cornerRadius = 16;

    explicit UpdatePermissionView(UpdateController &updates, QWidget *parent = nullptr);

    QCheckBox *automaticDownloads() const { return m_automaticDownloads; }
    QPushButton *declineButton() const { return m_decline; }
    QPushButton *acceptButton() const { return m_accept; }

    void decline();
    void accept();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    UpdateController &m_updates;
    QCheckBox *m_automaticDownloads;
    QPushButton *m_decline;
    QPushButton *m_accept;
};

} // namespace updates::ui
