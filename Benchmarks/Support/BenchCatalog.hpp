// Large catalogs for the catalog, live-query, grid and Info benchmarks: photo records as an import
// of camera JPEGs makes them, and a catalog file of many of them written once per program.
#pragma once

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <random>

namespace kestrune::bench {

/// A UTC time from seconds since 1970.
inline QDateTime at(std::int64_t seconds) { return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC); }

/// Photo `n` of a library: "IMG_nnnnn.JPG" under 2024/05-17, 6000 × 4000, a random capture date
/// (also its sort date), a Canon EOS R5 with its lens, a random ISO and a random rating 0–5.
inline Photo* libraryPhoto(int n, std::mt19937& random)
{
    const QString name = QString("IMG_%1.JPG").arg(n, 5, 10, QChar('0'));
    auto* p = new Photo(Uuid::random(), name, "public.jpeg", false, 4'000'000 + n, at(1'700'000'000 + n),
                        QString("%1-%2").arg(4'000'000 + n).arg(random(), 24, 16, QChar('0')));
    p->setRelativePath(QString("2024/05-17/") + name);
    p->setPixelWidth(6000);
    p->setPixelHeight(4000);
    p->setCaptureDate(at(1'600'000'000 + std::int64_t(random() % 50'000'000)));
    p->setSortDate(*p->captureDate());
    p->setCameraMake(QString("Canon"));
    p->setCameraModel(QString("EOS R5"));
    p->setLensModel(QString("RF 24-70mm F2.8 L IS USM"));
    p->setIso(100 + std::int64_t(random() % 3200));
    p->setRating(std::int64_t(random() % 6));
    return p;
}

/// A catalog of `count` photos made by `make(n, random)` (random seeded with `seed`), saved in
/// batches of 5,000 into a temporary folder that lives as long as the program; made on the first
/// call, the same file afterwards.
template <typename Make>
const std::filesystem::path& catalogFile(int count, unsigned seed, Make make)
{
    static QTemporaryDir folder;
    static const std::filesystem::path file = [&] {
        const std::filesystem::path path = std::filesystem::path(folder.path().toStdString()) / "Catalog.store";
        auto context = CatalogContext::open(path);
        std::mt19937 random(seed);
        for (int n = 0; n < count; ++n) {
            context->insert(make(n, random));
            if (n % 5000 == 4999)
                context->save();
        }
        context->save();
        return path;
    }();
    return file;
}

} // namespace kestrune::bench
