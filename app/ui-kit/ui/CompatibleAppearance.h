#pragma once

#include "app/ui-kit/ui/KitPainting.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QAbstractScrollArea;

namespace kit {

// Wrappers for the glass look of newer desktops. This desktop has no glass:
// each wrapper applies the fallback of systems without it.

// Holds its content unchanged; the spacing between glass shapes is unused.
class CompatibleGlassContainer : public QWidget
{
    Q_OBJECT

public:
    CompatibleGlassContainer(std::optional<qreal> spacing, QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }

private:
    QWidget *m_content;
};

// The regular material behind `view`, in `shape`: the window colour, slightly
// translucent. `interactive` changes nothing in the fallback.
void compatibleGlass(QWidget *view, KitShape shape, bool interactive);
// The fill compatibleGlass draws for a palette.
QColor regularMaterial(const KitColors &colours);

// A glass identity for morphing between shapes: nothing without glass.
void compatibleGlassID(QWidget *view, const QString &identifier, const QString &space, bool matchedTransition);

// The desktop's bordered push button; prominent ones are filled with the accent.
void compatibleGlassButton(QAbstractButton *button, bool prominent);

// The soft scroll-edge effect at the top of a scrolling view: nothing without glass.
void compatibleScrollEdge(QAbstractScrollArea *view);

} // namespace kit
