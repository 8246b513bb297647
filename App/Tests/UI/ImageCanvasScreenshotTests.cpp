// Saves screenshots of the canvas showing a rendered, generated photo at fit and at 100 % when
// KESTRUNE_SCREENSHOT_DIR names a folder; skipped otherwise. Run it on a real display server
// (for instance `QT_QPA_PLATFORM=xcb xvfb-run -a UITests --gtest_filter='ImageCanvasScreenshot*'`).
#include "Imaging/CanvasController.hpp"
#include "Imaging/RenderEngine.hpp"
#include "Model/EditRecipe.hpp"
#include "UI/ImageCanvas.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using kestrune::Image;

namespace {

/// A landscape of 2560 × 1707 pixels: a graded sky with a sun, two rows of hills with fine
/// texture, a lake with reflections and a thin-lined test grid in one corner, so that both the
/// fitted overview and the one-to-one detail show something to judge.
Image generatedPhoto()
{
    const int w = 2560, h = 1707;
    Image image(w, h);
    const auto hash = [](int x, int y) {
        unsigned v = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
        v = (v ^ (v >> 13)) * 1274126177u;
        return static_cast<float>((v ^ (v >> 16)) & 0xffff) / 65535.0f;
    };
    for (int row = 0; row < h; ++row) {
        const float v = static_cast<float>(row) / h; // 0 at the top
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / w;
            float r, g, b;
            const float far = 0.52f + 0.05f * std::sin(u * 9.0f) + 0.02f * std::sin(u * 31.0f);
            const float near = 0.66f + 0.06f * std::sin(u * 5.0f + 1.3f) + 0.015f * std::sin(u * 57.0f);
            const float lake = 0.8f;
            if (v < far) { // sky, warmer towards the horizon, with a sun
                r = 0.25f + 0.55f * v;
                g = 0.42f + 0.35f * v;
                b = 0.85f - 0.25f * v;
                const float dx = (u - 0.72f) * w, dy = (v - 0.22f) * h;
                const float d = std::sqrt(dx * dx + dy * dy);
                if (d < 70) {
                    r = g = 1.6f;
                    b = 1.2f;
                } else {
                    const float glow = std::exp(-(d - 70) / 160.0f);
                    r += 0.6f * glow;
                    g += 0.45f * glow;
                    b += 0.15f * glow;
                }
            } else if (v < near) { // far hills, bluish
                const float t = hash(x / 3, row / 3) * 0.06f;
                r = 0.18f + t;
                g = 0.26f + t;
                b = 0.36f + t;
            } else if (v < lake) { // near hills, green with grass texture
                const float t = hash(x, row) * 0.12f + 0.05f * std::sin(x * 0.9f);
                r = 0.08f + t * 0.6f;
                g = 0.22f + t;
                b = 0.05f + t * 0.3f;
            } else { // lake: the sky mirrored and darkened, with ripples
                const float ripple = 0.04f * std::sin(row * 0.7f + std::sin(x * 0.02f) * 3.0f);
                const float m = 1.6f - v;
                r = (0.25f + 0.55f * m) * 0.5f + ripple;
                g = (0.42f + 0.35f * m) * 0.5f + ripple;
                b = (0.85f - 0.25f * m) * 0.6f + ripple;
            }
            if (x < 400 && row > h - 400 && (x % 20 == 0 || row % 20 == 0)) // a grid of single pixels
                r = g = b = 1.0f;
            float* p = image.pixel(x, row);
            // The values above are display-referred: decode them to linear light.
            p[0] = std::pow(std::max(r, 0.0f), 2.2f);
            p[1] = std::pow(std::max(g, 0.0f), 2.2f);
            p[2] = std::pow(std::max(b, 0.0f), 2.2f);
            p[3] = 1.0f;
        }
    }
    return image;
}

} // namespace

TEST(ImageCanvasScreenshotTests, FitAndActualSize)
{
    const char* folder = std::getenv("KESTRUNE_SCREENSHOT_DIR");
    if (!folder || !*folder)
        GTEST_SKIP() << "KESTRUNE_SCREENSHOT_DIR is not set";
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings().setValue("editor.neutralBackground", 1);

    // The photo through the render engine with a typical recipe of direct stages.
    kestrune::EditRecipe recipe;
    recipe.clarity = 30;
    recipe.vignette = 40;
    auto photo = kestrune::RenderEngine::shared().apply(recipe, std::make_shared<const Image>(generatedPhoto()), false,
                                                        1.0, nullptr);
    ASSERT_TRUE(photo);

    kestrune::CanvasController controller;
    kestrune::ImageCanvas canvas(&controller);
    canvas.setImage(photo, 1);
    canvas.setFullSize({static_cast<double>(photo->width()), static_cast<double>(photo->height())});
    int requests = 0;
    QObject::connect(&canvas, &kestrune::ImageCanvas::fullResolutionNeeded, [&] { ++requests; });
    canvas.resize(1200, 900);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QTest::qWait(100);

    QDir().mkpath(QString::fromLocal8Bit(folder));
    const auto save = [&](const char* name) {
        canvas.repaint();
        QCoreApplication::processEvents();
        QTest::qWait(100);
        // The window as the screen shows it, else the widget's own rendering.
        QPixmap shot = canvas.screen() ? canvas.screen()->grabWindow(canvas.winId()) : QPixmap();
        if (shot.isNull())
            shot = canvas.grab();
        ASSERT_TRUE(shot.save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
    };
    save("canvas-fit.png");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(controller.percentText(), "47%");

    controller.setCenter({0.2, 0.75}); // the hills, the lake and the grid of single-pixel lines
    controller.actualSize();
    save("canvas-100.png");
    EXPECT_EQ(controller.percentText(), "100%");
    EXPECT_EQ(requests, 0); // one screen pixel per decoded pixel is not enlarged
}
