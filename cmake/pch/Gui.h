// Precompiled for targets that use Qt Gui.
#pragma once

#include "Core.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
