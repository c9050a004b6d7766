#pragma once

// The Storage page: the measured cache usage, the thumbnail cache allowance,
// clearing thumbnails and, behind "Advanced maintenance", the index figures
// and rebuilding the library index. Both operations run as the capture
// coordinator's storage operations, which keep their progress, result and
// error beyond the page.

#include "app/settings/CacheSettingsRules.h"
#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsPageSurface.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace settings::ui {

class CacheStorageOverview;
class SettingsProgressIndicator;

class CacheSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit CacheSettings(SettingsContext &context, QWidget *parent = nullptr);
    ~CacheSettings() override;

    images::CacheUsageState &measurement() const { return *m_measurement; }
    QString automaticExplanation() const;

    // A request for the maintenance group or its rebuild button opens the group.
    void applySearchRequest(const SettingsSearchRequest &request);
    bool maintenanceExpanded() const { return m_maintenanceExpanded; }
    void setMaintenanceExpanded(bool expanded);

    CacheStorageOverview *overview() const { return m_overview; }
    QComboBox *allowance() const { return m_allowance; }
    QLabel *explanation() const { return m_explanation; }
    QPushButton *clearButton() const { return m_clear; }
    QWidget *progressRow() const { return m_progressRow; }
    QLabel *progressTitle() const { return m_progressTitle; }
    QLabel *completion() const { return m_completion; }
    QToolButton *maintenanceToggle() const { return m_maintenanceToggle; }
    QWidget *maintenanceContent() const { return m_maintenanceContent; }
    QLabel *indexedFrames() const { return m_indexedFrames; }
    QLabel *lastScan() const { return m_lastScan; }
    QPushButton *rebuildButton() const { return m_rebuild; }
    QLabel *rebuildNote() const { return m_rebuildNote; }
    // The open confirmation or failure alert, if any.
    QMessageBox *confirmation() const { return m_confirmation; }
    QMessageBox *failureAlert() const { return m_failure; }

    // The confirmations' actions, as their verb buttons run them.
    void clearThumbnails();
    void rebuildIndex();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void confirm(const QString &title, const QString &message, const QString &verb, bool destructive,
                 void (CacheSettings::*action)());
    void run(const QString &title, std::function<QCoro::Task<QString>()> action);
    void summaryChanged();
    void updateState();
    void showFailure();
    QString cacheLimit() const;

    QPointer<capture::CaptureCoordinator> m_capture;
    QPointer<preferences::Preferences> m_preferences;
    QPointer<library::LibrarySession> m_session;
    std::function<QCoro::Task<void>(QString)> m_configure;
    std::function<QCoro::Task<std::error_code>()> m_clearCache;
    std::shared_ptr<images::CacheUsageState> m_measurement;
    std::unique_ptr<CacheMeasurementLoop> m_loop;
    bool m_maintenanceExpanded = false;

    CacheStorageOverview *m_overview;
    QComboBox *m_allowance;
    QLabel *m_explanation;
    QPushButton *m_clear;
    QWidget *m_progressRow;
    QLabel *m_progressTitle;
    QLabel *m_completion;
    QToolButton *m_maintenanceToggle;
    QWidget *m_maintenanceContent;
    QLabel *m_indexedFrames;
    QLabel *m_lastScan;
    QPushButton *m_rebuild;
    QLabel *m_rebuildNote;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_failure;
};

} // namespace settings::ui
