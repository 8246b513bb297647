/*
 * Gets a destination for a look's cube, then hands the look and the path to the looks store, which
 * writes the file. The question goes through a replaceable function kept in one static slot, so
 * exportCube runs the same steps whichever panel is set. A cancelled question ends the flow
 * quietly.
 */
#include "UI/Looks/ExportCube.hpp"

#include "LUT/LookStore.hpp"
#include "UI/Looks/LookCell.hpp"

#include <QCoreApplication>
#include <QFileDialog>

namespace kestrune {

namespace cubeexport {

namespace {

std::optional<std::filesystem::path> runSaveDialog(QWidget* parent, const QString& suggestedName)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("*.cube"));
    dialog.setDefaultSuffix(QStringLiteral("cube"));
    dialog.selectFile(suggestedName);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return std::filesystem::path(files.front().toStdString());
}

} // namespace

SavePanel& panel()
{
    // Built on the first call and returned by reference, so an assigned panel stays in force for
    // later exports.
    static SavePanel current = runSaveDialog;
    return current;
}

QString suggestedName(const LookAsset& look)
{
    QString name = lookDisplayName(look);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QStringLiteral(".cube");
}

} // namespace cubeexport

void exportCube(const LookAsset& look, LookStore& looks, QWidget* parent)
{
    const cubeexport::SavePanel& ask = cubeexport::panel();
    std::optional<std::filesystem::path> destination;
    try {
        // An empty function, and below a panel that throws, count as a cancelled question.
        destination = ask ? ask(parent, cubeexport::suggestedName(look)) : std::nullopt;
    } catch (...) {
        destination.reset();
    }
    if (!destination)
        return;
    try {
        looks.exportCube(look, *destination);
    } catch (const std::exception& error) {
        if (looks.onError)
            looks.onError(error);
    }
}

} // namespace kestrune
