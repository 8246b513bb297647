#include "UI/Inspector/AdjustSections.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Inspector/CurveEditor.hpp"
#include "UI/Inspector/SegmentedPicker.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace kestrune {

// The channel picker over the square curve editor. The picker writes the panel's channel, so the
// choice lasts as long as the panel.
QWidget* makeCurvesSectionContent(EditSession& session, int& curveChannel, QWidget* parent)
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
    auto* editor = new CurveEditor(session, content);
    editor->setObjectName(QStringLiteral("curveEditor"));
    const int channel = curveChannel >= 0 && curveChannel <= 3 ? curveChannel : 0;
    picker->setCurrentIndex(channel);
    editor->setChannel(curveChannel);
    column->addWidget(picker);
    column->addWidget(editor);
    int* shared = &curveChannel;
    QObject::connect(picker, &SegmentedPicker::activated, editor, [shared, editor](int index) {
        *shared = index;
        editor->setChannel(index);
    });
    return content;
}

} // namespace kestrune
