/*
 * Draws a floating capsule that reports how far incoming files have got. A change signal from the
 * model or the import coordinator leads to refresh(), which reads the sources afresh, reduces them
 * through the static content() to a value, a text and two flags, and writes those to the child
 * widgets. The last result stays in shown_, so the next refresh can tell whether the visibility
 * changed.
 */
#include "UI/Main/ImportProgressBar.hpp"

#include "Library/ImportCoordinator.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace kestrune {

ImportProgressBar::ImportProgressBar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), importer_(model.importer())
{
    setObjectName(QStringLiteral("importProgressBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    bar_ = new QProgressBar;
    // Progress is held in thousandths, so a fraction of 0.3337 becomes 334.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(barWidth);
    bar_->setMaximumHeight(8);
    text_ = new QLabel;
    stop_ = new QPushButton(tr("Stop"));
    stop_->setObjectName(QStringLiteral("stop"));
    QFont small = stop_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    stop_->setFont(small);
    stop_->setAttribute(Qt::WA_MacSmallSize);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    // The bar lets the mouse through to what lies below it, except on the Stop button.
    for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(bar_), static_cast<QWidget*>(text_)})
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(stop_, &QPushButton::clicked, this, &ImportProgressBar::stopImport);
    connect(&model_, &AppModel::receivingChanged, this, &ImportProgressBar::refresh);
    watchImporter();
    // An explicit hide keeps the bar from appearing along with its parent. refresh() leaves a
    // hidden bar alone when nothing runs, and shows it if a run began before this widget existed.
    hide();
    refresh();
}

ImportProgressBar::Content ImportProgressBar::content(const Sources& sources)
{
    Content content;
    // The text and value follow one source at a time: a download wins over a reception, and a
    // reception over an import. Stop depends on the import alone, so it can stand beside the text
    // of another source.
    content.visible = sources.importing || sources.downloading || sources.receiving.has_value();
    content.showsStop = sources.importing;
    if (sources.downloading) {
        content.value = sources.downloadProgress;
        content.text = tr("Copying from device…");
    } else if (!sources.receiving) {
        content.value = sources.fraction;
        content.text = tr("Importing %1 of %2").arg(sources.done).arg(sources.total);
    } else {
        // A total of 0 would divide by zero, so 1 takes its place in the division; the text still
        // shows the real total. With 1 of 4 received the value is 0.25.
        const int total = sources.receiving->total == 0 ? 1 : sources.receiving->total;
        content.value = double(sources.receiving->done) / double(total);
        content.text = tr("Getting %1 of %2 from Photos…").arg(sources.receiving->done).arg(sources.receiving->total);
    }
    return content;
}

ImportProgressBar::Sources ImportProgressBar::sources() const
{
    Sources sources;
    readImporter(sources);
    // The device centre's download joins with the device issue.
    sources.receiving = model_.receiving();
    return sources;
}

// MARK: The import coordinator

void ImportProgressBar::readImporter(Sources& sources) const
{
    sources.importing = importer_.isImporting();
    sources.done = importer_.done();
    sources.total = importer_.total();
    sources.fraction = importer_.fraction();
}

void ImportProgressBar::watchImporter()
{
    for (auto signal : {&ImportCoordinator::isImportingChanged, &ImportCoordinator::doneChanged,
                        &ImportCoordinator::totalChanged, &ImportCoordinator::fractionChanged})
        connect(&importer_, signal, this, &ImportProgressBar::refresh);
}

void ImportProgressBar::stopImport()
{
    // A second press finds the request made already and changes nothing.
    importer_.cancel();
}

// MARK: Showing

void ImportProgressBar::refresh()
{
    const Content next = content(sources());
    bar_->setValue(int(std::lround(std::clamp(next.value, 0.0, 1.0) * 1000)));
    text_->setText(next.text);
    stop_->setVisible(next.showsStop);
    const bool wasVisible = shown_.visible;
    shown_ = next;
    // This also runs on each refresh while the bar stays visible, because a longer or shorter text
    // changes its width and the bar has to be placed again. Only a bar that was hidden and stays
    // hidden is skipped.
    if (next.visible != wasVisible || next.visible) {
        setVisible(next.visible);
        adjustSize();
        emit visibilityChanged();
    }
}

QRect ImportProgressBar::placement(const QSize& parentSize) const
{
    // The size hint is used, not the current size. A hint of 400 by 40 in a parent of 1000 by 700
    // gives x = 300 and y = 700 - 18 - 40 = 642.
    const QSize size = sizeHint();
    return {(parentSize.width() - size.width()) / 2, parentSize.height() - bottomDistance - size.height(), size.width(),
            size.height()};
}

void ImportProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one unit wide is centred on its path, so the half-unit inset keeps the whole edge
    // inside the widget. A height of 40 leaves a capsule 39 high with a corner radius of 19.5.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.94);
    painter.setBrush(fill);
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.6);
    painter.setPen(QPen(edge, 1));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
}

} // namespace kestrune
