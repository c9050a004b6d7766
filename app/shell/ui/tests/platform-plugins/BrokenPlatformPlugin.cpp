// A platform plugin that Qt finds but that cannot be loaded: it needs a data
// symbol that nothing defines, which the dynamic linker resolves on loading.
#include <QObject>

extern "C" {
extern int quillmote_symbol_nobody_defines;
__attribute__((used)) int *quillmote_unresolved = &quillmote_symbol_nobody_defines;
}

class BrokenPlatformPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "broken.json")
};

#include "BrokenPlatformPlugin.moc"
