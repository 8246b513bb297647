// The adjust panel over a real session: its parts, the base section's texts and edited rules,
// the quick buttons, and the six slider sections built from their table.
#include "UI/Inspector/AdjustPanel.hpp"

#include "AdjustTestSupport.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Inspector/HistogramView.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLocale>
#include <QScrollBar>
#include <QToolButton>

namespace kestrune::testing {
namespace {

using AdjustTable::SectionID;

class AdjustPanelTest : public AdjustTest {};

TEST_F(AdjustPanelTest, BuildsEverySectionInOrder)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    panel.resize(330, 800);
    for (const AdjustTable::SectionRow& row : AdjustTable::sections()) {
        if (row.id == SectionID::highlight)
            continue; // built whole by its own code
        InspectorSection* section = panel.section(row.id);
        ASSERT_NE(section, nullptr) << row.key;
        EXPECT_EQ(section->id(), QString::fromLatin1(row.key));
        EXPECT_EQ(section->isExpanded(), row.defaultExpanded) << row.key;
        EXPECT_FALSE(section->isEdited()) << row.key;
    }
    EXPECT_EQ(panel.hslBand(), 0);
    EXPECT_EQ(panel.curveChannel(), 0);
}

} // namespace
} // namespace kestrune::testing
