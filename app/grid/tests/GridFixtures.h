#pragma once

#include "app/grid/GridFrames.h"
#include "app/grid/GridGeometry.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace gridtest {

struct FrameSize
{
    const char *id;
    double width;
    double height;
};

model::SourceGroup group(const QString &id, const std::vector<FrameSize> &frames);

// Group A (a1 … a5) and group B (b1, b2): landscape, 4:3, square, portrait, wide.
QList<model::SourceGroup> exampleGroups();
std::shared_ptr<const grid::GridFrames> exampleFrames();
grid::GridGeometry exampleGeometry(double width, double zoom = 1, const QSet<QString> &collapsed = {});

} // namespace gridtest
