#pragma once

#include "app/onboarding/OnboardingArtworkRenderer.h"

#include <QWidget>

#include <functional>

namespace kit {
class QmdButton;
}
namespace preferences {
class Preferences;
}

namespace onboarding::ui {

class OnboardingCard;
class OnboardingHeaderCaption;
class OnboardingProgressiveArtwork;

// The first onboarding screen: the welcome artwork with its caption, three
// rows on what the application does, and "Get Started", which runs `onStart`
// (also for Return). The button's motion follows the application's reduced
// motion setting when there are preferences.
class OnboardingWelcome : public QWidget
{
    Q_OBJECT

public:
    OnboardingWelcome(preferences::Preferences *preferences, std::function<void()> onStart,
                      QWidget *parent = nullptr);
    // With the artwork from `renderer` instead of the shared one.
    OnboardingWelcome(preferences::Preferences *preferences, std::function<void()> onStart,
                      OnboardingArtworkRenderer &renderer, QWidget *parent = nullptr);

    OnboardingCard *card() const { return m_card; }
    OnboardingProgressiveArtwork *artwork() const { return m_artwork; }
    OnboardingHeaderCaption *caption() const { return m_caption; }
    kit::QmdButton *startButton() const { return m_start; }

private:
    OnboardingCard *m_card = nullptr;
    OnboardingProgressiveArtwork *m_artwork = nullptr;
    OnboardingHeaderCaption *m_caption = nullptr;
    kit::QmdButton *m_start = nullptr;
};

} // namespace onboarding::ui
