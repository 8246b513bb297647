// The open panels the model asks for files and folders. The model has no widgets: the main window
// installs the panels that show real dialogs, and tests install their own.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

namespace kestrune {

class OpenPanels : public QObject {
    Q_OBJECT

public:
    /// What a panel lets the user choose.
    enum class Kind {
        /// Photo files and folders in one selection, several at once.
        photos,
        /// Folders only, several at once.
        folders,
        /// LUT files (`.cube`, PNG and TIFF), several at once.
        looks,
    };

    struct Request {
        Kind kind = Kind::photos;
        /// The accept button's text.
        QString prompt;
        /// The explanation shown above the list.
        QString message;
    };

    /// The chosen items, in the order they were chosen.
    using Chosen = std::function<void(std::vector<std::filesystem::path>)>;

    explicit OpenPanels(QObject* parent = nullptr);
    ~OpenPanels() override;

    /// Shows a panel and returns at once. `chosen` is called once, on the main thread, when the
    /// user confirms; never when the panel is cancelled.
    virtual void present(const Request& request, Chosen chosen) = 0;
};

} // namespace kestrune
