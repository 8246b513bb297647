// The inspector's Adjust page for the photo open in the editor: the histogram of the preview, the
// quick buttons (Auto, Compare, Revert) and the eleven collapsible sections that change the
// session's recipe, in a vertical scroll area. The look, curves, colour highlight and crop
// contents come from AdjustSections.hpp; the panel builds their headers (except the colour
// highlight's) and everything else.
//
// The panel outlives a session: when the editor moves to another photo it binds to the next
// session (`setSession`) instead of being built again. Every control then reads the new session,
// the panel's own choices (`hslBand`, `curveChannel`) start again at 0, the sections keep their
// expanded flags, and a drag under way ends on the session it began on.
#pragma once

#include "Model/HSLBandInfo.hpp"
#include "UI/Inspector/AdjustSectionTable.hpp"

#include <QColor>
#include <QPointer>
#include <QScrollArea>

#include <array>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QToolButton;

namespace kestrune {

class AdjustSlider;
class AppModel;
class EditSession;
class HistogramView;
class InspectorSection;
class SessionLink;

class AdjustPanel : public QScrollArea {
    Q_OBJECT

public:
    AdjustPanel(AppModel& model, EditSession& session, QWidget* parent = nullptr);
    ~AdjustPanel() override;

    /// The session the panel shows and changes.
    EditSession* session() const;
    /// Binds the panel to another session, as if it had been built for it; nothing for the
    /// session shown now.
    void setSession(EditSession& session);

    /// The temperature slider's text: for a decoded RAW photo with the as-shot temperature T the
    /// colour temperature in kelvin (the as-shot white point in mireds moved by 1.4 per unit,
    /// 2000–50000 K, to the nearest 50, computed in single precision); otherwise, when
    /// `asShotTemperature` is absent, the signed whole number.
    static QString temperatureText(double value, std::optional<float> asShotTemperature);
    /// The same for this panel's session: kelvin once its RAW photo is decoded.
    QString temperatureText(double value) const;
    /// The exposure slider's text in the current locale: "+0.50", "-1.25", and "0.00" at 0.
    static QString exposureText(double value);
    /// A colour band's swatch: OKLCh lightness 0.68, chroma 0.14 at the band's centre hue,
    /// mapped into sRGB.
    static QColor bandColor(HSLBandInfo band);

    /// The colour band the colour mix sliders change (0 red … 7 magenta); starts at 0.
    int hslBand() const { return hslBand_; }
    void setHslBand(int band);
    /// The curves section's channel choice; starts at 0.
    int curveChannel() const { return curveChannel_; }

    // The parts, for the inspector and for tests.
    HistogramView* histogramView() const { return histogram_; }
    InspectorSection* section(AdjustTable::SectionID id) const;
    /// The slider of a section with the given (translated) title; the nth of that title.
    AdjustSlider* slider(AdjustTable::SectionID id, const QString& title, int nth = 0) const;
    QWidget* quickRow() const;
    /// The quick row's form shown now: true for the wide one (titles beside the icons).
    bool quickRowIsWide() const;
    QAbstractButton* autoButton() const;
    QAbstractButton* compareButton() const;
    QAbstractButton* revertButton() const;
    /// The RAW switches; none while the photo is not RAW.
    QCheckBox* lensCorrectionToggle() const { return raw_ ? lensCorrection_ : nullptr; }
    QCheckBox* highlightRecoveryToggle() const { return raw_ ? highlightRecovery_ : nullptr; }
    /// The eight band buttons of the colour mix section.
    QAbstractButton* bandButton(int band) const;

private:
    class QuickRow;

    void build();
    QWidget* buildBaseContent();
    QWidget* buildSliderContent(AdjustTable::SectionID id);
    QWidget* buildMixContent();
    InspectorSection* addSection(AdjustTable::SectionID id, QWidget* content);
    void addDivider();
    void recipeChanged();
    void sourceChanged();
    void sessionChanged();

    AppModel& model_;
    SessionLink* link_ = nullptr;
    int hslBand_ = 0;
    int curveChannel_ = 0;

    QWidget* body_ = nullptr;
    HistogramView* histogram_ = nullptr;
    QuickRow* quickRow_ = nullptr;
    std::array<InspectorSection*, 11> sections_{};
    /// The sliders by section.
    std::array<std::vector<AdjustSlider*>, 11> sliders_{};
    AdjustSlider* temperature_ = nullptr;
    /// The RAW items of the base section (the two switches and the boost), shown for RAW photos.
    QWidget* rawItems_ = nullptr;
    bool raw_ = false;
    QCheckBox* lensCorrection_ = nullptr;
    QCheckBox* highlightRecovery_ = nullptr;
    AdjustSlider* rawBoost_ = nullptr;
    std::array<QAbstractButton*, 8> bandButtons_{};
};

} // namespace kestrune
