#pragma once

#include "app/shell/ui/Controllers.h"
#include "app/sync/FavoriteSyncController.h"

namespace shell {

// Favorites sync as the application object drives it. The controller is not
// owned. The counts are what the shell's own tests look at.
class FavoriteSyncControl final : public SyncControl
{
public:
    explicit FavoriteSyncControl(favoritesync::FavoriteSyncController &controller) : m_controller(controller) {}

    void start() override
    {
        ++m_startCalls;
        m_controller.start();
    }
    void appBecameActive() override
    {
        ++m_activations;
        m_controller.appBecameActive();
    }

    favoritesync::FavoriteSyncController &controller() const { return m_controller; }
    int startCalls() const { return m_startCalls; }
    int activations() const { return m_activations; }

private:
    favoritesync::FavoriteSyncController &m_controller;
    int m_startCalls = 0;
    int m_activations = 0;
};

} // namespace shell
