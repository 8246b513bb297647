// A collapsible group of the inspector: a header with a turning chevron, the title and an
// "Edited" dot, a reset button while the group is edited and has a reset, and the content below,
// shown and hidden with a short animation. The expanded flag is a user setting under
// "inspector." and the section's identifier; until the user first toggles the section the
// owner's default holds.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace kestrune {

class InspectorSection : public QWidget {
    Q_OBJECT

public:
    InspectorSection(const QString& title, const QString& id, bool defaultExpanded, QWidget* parent = nullptr);

    /// "inspector." followed by the identifier.
    static QString settingsKey(const QString& id);
    /// The stored flag: only the texts (or Booleans) true and false count; anything else, or
    /// nothing stored, gives `defaultExpanded`.
    static bool storedExpanded(const QString& id, bool defaultExpanded);

    const QString& title() const { return title_; }
    const QString& id() const { return id_; }

    /// The content shown while expanded; the section takes it over (a previous one is deleted).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    /// Whether the section's settings differ from their neutral values: shows the dot and, with a
    /// reset, the reset button.
    void setEdited(bool edited);
    bool isEdited() const { return edited_; }
    /// Whether the owner gives a reset (`resetClicked`); off by default.
    void setResettable(bool resettable);
    bool isResettable() const { return resettable_; }

    bool isExpanded() const { return expanded_; }
    /// Shows or hides the content and stores the flag; animated when the section is on screen.
    void setExpanded(bool expanded);
    /// What a click on the header does: flips and stores the flag.
    void toggle();

    QAbstractButton* headerButton() const { return header_; }
    QToolButton* resetButton() const { return resetButton_; }
    /// The "Edited" dot.
    QWidget* editedMark() const { return dot_; }

signals:
    void resetClicked();
    void expandedChanged(bool expanded);

private:
    void updateHeader();
    void applyProgress(double progress);
    void finishAnimation();

    QString title_;
    QString id_;
    bool edited_ = false;
    bool resettable_ = false;
    bool expanded_ = true;
    QVBoxLayout* layout_ = nullptr;
    QAbstractButton* header_ = nullptr;
    QWidget* chevron_ = nullptr;
    QWidget* dot_ = nullptr;
    QToolButton* resetButton_ = nullptr;
    QPointer<QWidget> content_;
    QVariantAnimation* animation_ = nullptr;
};

} // namespace kestrune
