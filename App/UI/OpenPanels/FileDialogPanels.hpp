// The open panels as non-native Qt file dialogs: window-modal on the main window while it is
// visible and shows no dialog of its own, else windows of their own; always opened with `open()`,
// so no nested event loop runs. The photo panel takes files and folders in one selection.
#pragma once

#include "AppModel/OpenPanels.hpp"

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace kestrune {

class FileDialogPanels : public OpenPanels {
    Q_OBJECT

public:
    /// Panels for `window`, held weakly.
    explicit FileDialogPanels(QWidget* window, QObject* parent = nullptr);
    /// Closes the panels still open without calling their handlers.
    ~FileDialogPanels() override;

    void present(const Request& request, Chosen chosen) override;

    /// The panels shown and not yet answered, oldest first.
    QList<QFileDialog*> openDialogs() const;

    /// The name filters a panel offers: its own kinds of file, then "All Files".
    static QStringList nameFilters(Kind kind);

private:
    QPointer<QWidget> window_;
    QList<QPointer<QFileDialog>> dialogs_;
};

} // namespace kestrune
