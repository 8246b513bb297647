// The histogram of the edited preview: the red, green and blue histograms filled so that their
// overlaps add up towards white, the luminance outline over them, and a blue and a red dot in
// the top corners while more than 1 % of the pixels clip to black or to white.
#pragma once

#include "Imaging/Histogram.hpp"

#include <QImage>
#include <QWidget>

#include <optional>

namespace kestrune {

class HistogramView : public QWidget {
    Q_OBJECT

public:
    explicit HistogramView(QWidget* parent = nullptr);

    const std::optional<Histogram>& histogram() const { return histogram_; }
    void setHistogram(const std::optional<Histogram>& histogram);

    /// The clip dots shown for the histogram.
    bool showsShadowClip() const;
    bool showsHighlightClip() const;

    QSize sizeHint() const override { return {260, 92}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintLayer(QImage& layer) const;

    std::optional<Histogram> histogram_;
};

} // namespace kestrune
