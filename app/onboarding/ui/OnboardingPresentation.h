#pragma once

#include "app/onboarding/ui/OnboardingModal.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

namespace onboarding::ui {

// The first-run sheet over a window's content. While the onboarding
// coordinator has a step, the sheet's card shows centred over the window and
// everything else in the window is disabled and hidden from assistive
// technology; the menu bar stays. Only the coordinator closes the sheet:
// Escape does nothing. The sheet runs no event loop of its own, so quitting is
// never held up by it. Each newly saved capture is reported to the coordinator.
class OnboardingPresentation : public QWidget
{
    Q_OBJECT

public:
    // Covers `host`, whose child it becomes.
    OnboardingPresentation(OnboardingModalContext context, QWidget *host);
    ~OnboardingPresentation() override;

    std::optional<OnboardingPresentationRoute> route() const;
    bool sheetShown() const { return isVisible(); }
    OnboardingModal *modal() const { return m_modal; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void stepChanged();
    void lastSavedFrameChanged();
    void cover(bool covered);
    void place();

    OnboardingModalContext m_context;
    QWidget *m_host;
    OnboardingModal *m_modal;
    std::optional<QString> m_lastSavedFrameID;
    QList<QPointer<QWidget>> m_covered;
    std::optional<QSize> m_hostMinimum;
};

} // namespace onboarding::ui
