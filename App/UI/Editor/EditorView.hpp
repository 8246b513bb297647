// The photo editor page: the session's picture on the image canvas with the editor's notices over
// it ("Original", the missing-look banner, the colour-pick prompt, the zoom badge), a spinner
// while loading, "Can’t Open Photo" when loading failed, the crop tools while cropping, and the
// filmstrip under a divider. It turns key presses into editing, rating and navigation commands;
// every recipe change goes through the session and every record change through the model.
//
// Keys: `key` answers a press from the editor's table (handled or ignored); a ShortcutOverride
// gets the same answer, so the single keys win over menu shortcuts only when the editor acts on
// them. Auto-repeats are swallowed. "\" shows the unedited photo while held; focus loss and the
// application going inactive end it too, since they never deliver the key-up.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Platform/Geometry.hpp"
#include <cstdint>
#endif

class QKeyEvent;
class QLabel;
class QPushButton;
class QFrame;

namespace kestrune {

class AppModel;
class CatalogContext;
class EditSession;
class EmptyStateView;
class FilmstripView;
class ImageCanvas;

/// A read-out over the picture: a translucent rounded fill in the window colour (no blur) behind
/// a text, optionally with an icon; `radius` < 0 draws a capsule. Paints at `opacity`.
class EditorBadge : public QWidget {
    Q_OBJECT

public:
    EditorBadge(const QString& text, double radius, int paddingX, int paddingY, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    /// A symbol drawn before the text.
    void setSymbol(const QString& symbol);
    /// Room kept free after the text (where a sibling button lies over the badge).
    void setTrailingSpace(int width);
    double opacity() const { return opacity_; }
    void setOpacity(double value);
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
    QWidget* trailing_ = nullptr;
    double radius_;
    double opacity_ = 1;
};

/// The indeterminate progress indicator at the large size: a ring of fading strokes turning
/// while it is shown.
class EditorSpinner : public QWidget {
    Q_OBJECT

public:
    explicit EditorSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {48, 48}; }
    int phase() const { return phase_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int timer_ = 0;
    int phase_ = 0;
};

class EditorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int filmstripHeight = 86;
    static constexpr double cropInsets = 44;
    /// Points between the crop bar and the canvas's bottom edge.
    static constexpr int cropBarMargin = 10;

    /// `context`: the window's catalog context, given to every model action that takes one.
    /// `filmstrip`: the strip of the page this one replaces (another photo opened from the strip
    /// or with the arrows), adopted so that it keeps its place and glides to the new photo.
    EditorView(AppModel& model, EditSession& session, CatalogContext* context, QWidget* parent = nullptr,
               FilmstripView* filmstrip = nullptr);
    ~EditorView() override;

    /// The key-down handler: true when the press is handled (the editor's table, in order).
    bool key(QKeyEvent* event);
    /// What `key` would answer, without acting.
    bool wouldHandle(const QKeyEvent& event) const;

    EditSession* session() const;
    ImageCanvas* canvas() const { return canvas_; }
    /// The filmstrip while it is shown, else none.
    FilmstripView* filmstrip() const { return filmstrip_; }
    /// Hands the strip over to the page that replaces this one (none while it is hidden).
    FilmstripView* takeFilmstrip();
    QFrame* divider() const { return divider_; }
    EditorSpinner* spinner() const { return spinner_; }
    EmptyStateView* errorView() const { return errorView_; }
    EditorBadge* originalBadge() const { return originalBadge_; }
    EditorBadge* lookBanner() const { return lookBanner_; }
    EditorBadge* pickPrompt() const { return pickPrompt_; }
    QPushButton* pickCancel() const { return pickCancel_; }
    EditorBadge* zoomBadge() const { return zoomBadge_; }
    QWidget* cropOverlay() const { return cropOverlay_; }
    QWidget* cropBar() const { return cropBar_; }
    QWidget* pictureArea() const { return pictureArea_; }

    /// The colour-pick callback the canvas reports clicks on the picture to while picking.
    void pick(const Point& point);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Action {
        none,
        swallow,
        endPicking,
        cancelCrop,
        close,
        commitCrop,
        stepBack,
        stepForward,
        rate,
        beginCrop,
        pick,
        reject,
        unflag,
        favorite,
        looks
    };
    struct Decision {
        Action action = Action::none;
        int rating = 0;
    };
    Decision decide(const QKeyEvent& event) const;
    static bool isBackslash(const QKeyEvent& event);
    void endOriginal();

    void updateModes();
    void updateFilmstrip();
    void updateCropTools();
    void updateZoomBadge();
    void placeOverlays();

    AppModel& model_;
    QPointer<EditSession> session_;
    QPointer<CatalogContext> context_;
    QWidget* pictureArea_ = nullptr;
    ImageCanvas* canvas_ = nullptr;
    EditorSpinner* spinner_ = nullptr;
    EmptyStateView* errorView_ = nullptr;
    EditorBadge* originalBadge_ = nullptr;
    EditorBadge* lookBanner_ = nullptr;
    EditorBadge* pickPrompt_ = nullptr;
    QPushButton* pickCancel_ = nullptr;
    EditorBadge* zoomBadge_ = nullptr;
    QPointer<QWidget> cropOverlay_;
    QPointer<QWidget> cropBar_;
    QFrame* divider_ = nullptr;
    FilmstripView* filmstrip_ = nullptr;
};

} // namespace kestrune
