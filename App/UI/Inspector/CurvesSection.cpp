/*
 * Puts a channel picker above a curve editor and keeps the chosen channel in step between the
 * caller's integer, the picker and the editor. A pick writes the integer and the editor; a session
 * change sets all three back to 0. The integer is what a newly built section starts from.
 */
#include "UI/Inspector/AdjustSections.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Inspector/CurveEditor.hpp"
#include "UI/Inspector/SegmentedPicker.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace kestrune {

// The channel picker over the square curve editor. The picker writes the panel's channel, so the
// choice lasts as long as the panel.
QWidget* makeCurvesSectionContent(SessionLink& link, int& curveChannel, QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("curvesSection"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* picker = new SegmentedPicker(
        {QCoreApplication::translate("CurvesSection", "RGB"), QCoreApplication::translate("CurvesSection", "Red"),
         QCoreApplication::translate("CurvesSection", "Green"), QCoreApplication::translate("CurvesSection", "Blue")},
        content);
    picker->setObjectName(QStringLiteral("curveChannelPicker"));
    auto* editor = new CurveEditor(link, content);
    editor->setObjectName(QStringLiteral("curveEditor"));
    // A stored value outside 0...3 has no segment, so the picker falls back to RGB; the editor
    // treats such a value as the master curve too.
    const int channel = curveChannel >= 0 && curveChannel <= 3 ? curveChannel : 0;
    picker->setCurrentIndex(channel);
    editor->setChannel(curveChannel);
    column->addWidget(picker);
    column->addWidget(editor);
    // Both handlers write through this pointer, so the caller's integer has to outlive the editor,
    // whose destruction disconnects them.
    int* shared = &curveChannel;
    QObject::connect(picker, &SegmentedPicker::activated, editor, [shared, editor](int index) {
        *shared = index;
        editor->setChannel(index);
    });
    // Another photo starts again on the RGB curve.
    QObject::connect(&link, &SessionLink::sessionChanged, editor, [shared, picker, editor] {
        *shared = 0;
        picker->setCurrentIndex(0);
        editor->setChannel(0);
    });
    return content;
}

QWidget* makeCurvesSectionContent(EditSession& session, int& curveChannel, QWidget* parent)
{
    auto* link = new SessionLink(session);
    QWidget* content = makeCurvesSectionContent(*link, curveChannel, parent);
    // Ownership passes to the content once it exists, so the link goes when the content does.
    link->setParent(content);
    return content;
}

} // namespace kestrune
