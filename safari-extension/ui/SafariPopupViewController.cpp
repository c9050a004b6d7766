#include "safari-extension/ui/SafariPopupViewController.h"

#include "safari-extension/SafariPopupModel.h"
#include "safari-extension/ui/SafariPopupView.h"

#include <QKeyEvent>

namespace safariextension::ui {

SafariPopupViewController::SafariPopupViewController(SafariPopupModel &model, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_model(&model), m_view(nullptr)
{
    setAutoFillBackground(true);
    QPointer<SafariPopupViewController> self(this);
    m_view = new SafariPopupView(
        model,
        [self](QSize size) {
            if (self)
                self->setPreferredContentSize(size);
        },
        this);
    m_view->move(0, 0);
    // Until the view has been laid out and measured.
    setPreferredContentSize(initialSize);
}

SafariPopupViewController::~SafariPopupViewController()
{
    // Going away while shown is not a disappearance the model should hear of
    // after it is gone; while it lives, it is.
    if (m_appeared && m_model)
        m_model->popupDisappeared();
    m_appeared = false;
}

SafariPopupViewController &SafariPopupViewController::shared(SafariPopupModel &model)
{
    static QPointer<SafariPopupViewController> instance;
    if (!instance) {
        instance = new SafariPopupViewController(model);
        connect(&model, &QObject::destroyed, instance, [] {
            // The view reads the model: both go together.
            delete instance.data();
        });
    }
    return *instance;
}

void SafariPopupViewController::setPreferredContentSize(QSize size)
{
    m_preferred = size;
    resize(size);
}

void SafariPopupViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_appeared && m_model) {
        m_appeared = true;
        m_model->popupAppeared();
    }
}

void SafariPopupViewController::hideEvent(QHideEvent *event)
{
    if (m_appeared && m_model) {
        m_appeared = false;
        m_model->popupDisappeared();
    }
    QWidget::hideEvent(event);
}

void SafariPopupViewController::keyPressEvent(QKeyEvent *event)
{
    // Keys reach the popup itself while no control in it has the focus.
    if (SafariPopupView::isDefaultActionKey(*event)) {
        m_view->triggerDefaultAction();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace safariextension::ui
