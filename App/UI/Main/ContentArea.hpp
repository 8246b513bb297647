// The detail column of the main window: the editor while a photo is open in it, else the page of
// the sidebar item. Each page, the inspector column and each sheet is made by a builder of its
// own, so the views that fill them later replace one function each; until then a builder shows a
// placeholder with the page's name. The content area also presents the three sheets (window-modal
// dialogs) and the one alert the model holds, and clears the model's field when they are
// dismissed.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Platform/Uuid.hpp"
#include <vector>
#endif

class QVBoxLayout;

namespace kestrune {

class AppModel;
class CatalogContext;
class EditSession;
struct LookAsset;

class ContentArea : public QWidget {
    Q_OBJECT

public:
    /// Which page the area shows, with what it is shown for (folder path, device identifier).
    struct Page {
        enum class Kind { editor, grid, device, deviceDisconnected, folder, photosLibrary, looks };
        Kind kind = Kind::grid;
        QString payload;
        friend bool operator==(const Page&, const Page&) = default;
    };

    ContentArea(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);
    ~ContentArea() override;

    /// The page for the model's state: the editor on an open session whatever the item, the grid
    /// without an item or for library items and albums, a device page only for a connected device.
    static Page choosePage(const AppModel& model);

    Page page() const { return page_; }
    QWidget* pageWidget() const { return pageWidget_; }
    /// What the page puts into the toolbar's library set (the grid's search field), or none.
    QWidget* toolbarAccessory() const;

    /// The inspector column's content (the main view places it).
    QWidget* buildInspector();

    QDialog* learnSheet() const { return learnSheet_; }
    QDialog* lookSheet() const { return lookSheet_; }
    QDialog* exportSheet() const { return exportSheet_; }
    QMessageBox* alertBox() const { return alertBox_; }

signals:
    /// A new page is showing.
    void pageChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    QWidget* buildPage(const Page& page);
    // The pages.
    QWidget* buildEditor(EditSession& session);
    QWidget* buildGrid();
    QWidget* buildDevice(const QString& deviceID);
    QWidget* buildDeviceDisconnected();
    QWidget* buildFolder(const QString& path);
    QWidget* buildPhotosLibrary();
    QWidget* buildLooks();
    // The sheets.
    QDialog* buildLearnSheet();
    QDialog* buildLookEditorSheet(const LookAsset& look);
    QDialog* buildExportSheet(const std::vector<Uuid>& photoIDs);
    QDialog* placeholderSheet(const QString& name, const QString& detail);

    void presentLearnSheet();
    void presentLookSheet();
    void presentExportSheet();
    void presentAlert();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QVBoxLayout* layout_ = nullptr;
    Page page_;
    /// The session the editor page was built for (a new session is a new page).
    QPointer<EditSession> pageSession_;
    QWidget* pageWidget_ = nullptr;
    QPointer<QDialog> learnSheet_;
    QPointer<QDialog> lookSheet_;
    QString lookSheetID_;
    QPointer<QDialog> exportSheet_;
    QPointer<QMessageBox> alertBox_;
    Uuid alertID_;
    bool presented_ = false;
};

} // namespace kestrune
