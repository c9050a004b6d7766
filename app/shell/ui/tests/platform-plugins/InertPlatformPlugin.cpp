// A platform plugin that loads but makes no platform: Qt gives up on it and,
// with no other platform to try, would abort the application.
#include <QObject>

class InertPlatformPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "inert.json")
};

#include "InertPlatformPlugin.moc"
