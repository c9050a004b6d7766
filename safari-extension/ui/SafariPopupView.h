#pragma once

#include <QSize>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace safariextension {
class SafariPopupModel;
}

namespace safariextension::ui {

class PopupPrimaryAction;
class PopupStatusRow;
class PopupSwitch;

// The toolbar popover's content over the controller's popover state: the
// primary action (capture, or open the application while it is not
// connected), the status line, the screenshot offer, and the automatic
// screenshot setting. It keeps no state of its own: every change of the model
// re-reads all of it (the offer's expiry included, which no timer announces).
// 340 points wide; as tall as its rows, reported through `sizeChanged` when it
// is first shown and at every change afterwards.
class SafariPopupView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int contentWidth = 340;
    static constexpr int padding = 20;
    static constexpr int spacing = 16;

    SafariPopupView(SafariPopupModel &model, std::function<void(QSize)> sizeChanged, QWidget *parent = nullptr);

    // Re-reads the model; runs on every changed().
    void refresh();
    // Return's action: the primary button, when it is enabled.
    void triggerDefaultAction();
    static bool isDefaultActionKey(const QKeyEvent &event);

    // The rows, for the popover's window and for tests.
    PopupPrimaryAction *captureButton() const { return m_capture; }
    PopupPrimaryAction *openButton() const { return m_open; }
    PopupPrimaryAction *primaryAction() const;
    PopupStatusRow *statusRow() const { return m_status; }
    QWidget *screenshotOffer() const { return m_offer; }
    QPushButton *screenshotButton() const { return m_screenshot; }
    PopupSwitch *fallbackSwitch() const { return m_switch; }
    QLabel *fallbackNote() const { return m_note; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refit();

    SafariPopupModel &m_model;
    std::function<void(QSize)> m_sizeChanged;
    QVBoxLayout *m_stack;
    PopupPrimaryAction *m_capture;
    PopupPrimaryAction *m_open;
    PopupStatusRow *m_status;
    QWidget *m_offer;
    QPushButton *m_screenshot;
    QWidget *m_setting;
    PopupSwitch *m_switch;
    QLabel *m_note;
    bool m_shown = false;
    QSize m_reported;
};

} // namespace safariextension::ui
