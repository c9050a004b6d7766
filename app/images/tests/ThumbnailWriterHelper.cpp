// Stores the same PNG over and over under 40 keys until it is killed.
#include "app/images/ThumbnailDiskCache.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    QFile source(QString::fromLocal8Bit(argv[2]));
    if (!source.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray png = source.readAll();
    images::ThumbnailDiskCache cache(QString::fromLocal8Bit(argv[1]));
    for (int i = 0;; ++i)
        cache.store(png, QString::number(i % 40));
}
