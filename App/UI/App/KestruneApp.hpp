// The application: one process per library, the model and the catalog created at start, the main
// window (the catalog problem screen while no catalog is open) and the empty Settings window, and
// quitting safely: Ctrl+Q, closing the main window, a logout and SIGTERM/SIGINT all run the
// save-edits hook first and ask before losing changes; becoming inactive runs the hook too.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QSessionManager;
class QSocketNotifier;
class QWidget;

namespace kestrune {

class AppCommands;
class AppModel;
class Catalog;
class FileDialogPanels;
class MainWindow;
class OpenRouter;
class SingleInstance;

class KestruneApp : public QObject {
    Q_OBJECT

public:
    /// `files`: the files given on the command line, in order. `libraryRoot`: a fixed library
    /// folder (tests); by default the library folder of the settings.
    explicit KestruneApp(const QStringList& files, std::optional<std::filesystem::path> libraryRoot = std::nullopt,
                         OpenRouter* router = nullptr, QObject* parent = nullptr);
    ~KestruneApp() override;

    /// The program: claims the library (or hands the files over and returns 0), starts, runs the
    /// event loop and returns its exit code.
    int run();

    /// Files of a command line, made absolute; file URLs are taken as their paths, options are
    /// left out.
    static QStringList filesOfArguments(const QStringList& arguments);

    /// Takes the library's lock, or forwards the files to the process that holds it. Nothing when
    /// this process goes on; else its exit code (0 forwarded, 1 when the holder did not answer,
    /// after the error was shown).
    std::optional<int> claimLibrary();
    /// Creates the model, opens the catalog at once and shows the main window; the command
    /// line's files go to the router.
    void start();
    /// SIGTERM and SIGINT from now on ask to quit, without asking the user (through a pipe into
    /// the event loop); restored when the application goes.
    void installSignalHandlers();

    /// A quit request: the save-edits hook, then the alert when saving failed and `canAsk`.
    /// True when the application quits.
    bool requestQuit(bool canAsk);
    /// The logout's request to save.
    void commitData(QSessionManager& manager);
    /// Leaving the active state runs the save-edits hook and ignores its answer.
    void applicationStateChanged(Qt::ApplicationState state);

    /// What quitting does; by default it ends the event loop.
    std::function<void()> quitHandler;

    AppModel* model() const { return model_.get(); }
    Catalog* catalog() const { return catalog_.get(); }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    AppCommands* commands() const { return commands_; }
    QWidget* settingsWindow() const { return settingsWindow_.get(); }
    SingleInstance* instance() const { return instance_.get(); }
    OpenRouter& router() const { return *router_; }
    /// The quit alert while it is shown.
    QMessageBox* quitAlert() const { return quitAlert_; }
    /// The error shown when the library's holder does not answer.
    QMessageBox* muteAlert() const { return muteAlert_; }
    bool isQuitting() const { return quitting_; }

signals:
    /// The quit alert was opened (tests answer it through its buttons).
    void quitAlertShown(QMessageBox* alert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContent();
    void received(const QStringList& files);
    void raiseMainWindow();
    void showQuitAlert();
    void showMuteAlert();
    void quit();
    bool runSaveEdits();

    QStringList files_;
    std::optional<std::filesystem::path> libraryRoot_;
    OpenRouter* router_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<Catalog> catalog_;
    std::unique_ptr<QWidget> settingsWindow_;
    std::unique_ptr<MainWindow> mainWindow_;
    AppCommands* commands_ = nullptr;
    FileDialogPanels* panels_ = nullptr;
    QPointer<QMessageBox> quitAlert_;
    QPointer<QMessageBox> muteAlert_;
    QSocketNotifier* signalNotifier_ = nullptr;
    bool signalsInstalled_ = false;
    bool quitting_ = false;
    Qt::ApplicationState lastState_ = Qt::ApplicationActive;
};

} // namespace kestrune
