#pragma once

#include <QMainWindow>

namespace shell {

// The library window scene ("library"): titled "Quillmote", 1200 × 800 by
// default. Its content is the library window's content; until that exists it
// shows the library's empty state.
class LibraryWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1200, 800};

    explicit LibraryWindow(QWidget *parent = nullptr);
};

} // namespace shell
