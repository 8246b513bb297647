// One process per library. Two processes may not share one catalog (each would run its own
// context and recovery over the same store), so the first to start takes a lock file in the
// library folder and listens on a local socket; a later launch hands its files to it there and
// ends. A lock whose process no longer runs is taken over.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace kestrune {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        /// This process holds the library and listens for later launches.
        holder,
        /// No lock could be taken (the folder cannot be made or written); the process goes on
        /// alone and the catalog says what is wrong.
        unlocked,
        /// A running process holds the library and took the files.
        forwarded,
        /// A running process holds the library but did not answer in time.
        mute,
    };

    /// The name of the lock file in the library folder.
    static constexpr const char* lockFileName = ".kestrune.lock";
    /// How long a later launch waits for the holder's answer.
    static constexpr int answerTimeoutMs = 3000;

    explicit SingleInstance(std::filesystem::path libraryRoot, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the library, or hands `files` (absolute paths; none: bring the window forward) to
    /// the process that holds it, waiting at most `timeoutMs` for its answer. Blocks; runs before
    /// the event loop.
    Claim claim(const QStringList& files, int timeoutMs = answerTimeoutMs);

    /// The local socket for a library folder, named from its canonical path and the user, in the
    /// user's runtime folder when there is one.
    static QString serverName(const std::filesystem::path& libraryRoot);
    /// Sends `files` to a holder and waits for its answer; true when it answered.
    static bool forward(const QString& serverName, const QStringList& files, int timeoutMs);

    const std::filesystem::path& libraryRoot() const { return root_; }
    /// Why the library could not be locked (for `unlocked`).
    const QString& problem() const { return problem_; }

signals:
    /// A later launch's request, its files in the order given (empty: raise the window).
    void received(const QStringList& files);

private:
    void listen();
    void accept();
    void read(QLocalSocket* socket);

    std::filesystem::path root_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    QString problem_;
};

} // namespace kestrune
