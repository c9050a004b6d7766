// The floor of the launch benchmark: a bare Qt Widgets window of the library
// window's size, painted once.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
