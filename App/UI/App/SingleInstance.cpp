#include "UI/App/SingleInstance.hpp"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <system_error>

namespace kestrune {

namespace {

// The request: a marker, then the list of paths; the answer: one byte.
constexpr quint32 requestMarker = 0x4b535452; // "KSTR"
constexpr char answerByte = 1;
// A request larger than this is no request of ours.
constexpr qint64 maxRequestBytes = qint64{16} << 20;
// A connection that says nothing is dropped after this long.
constexpr int idleConnectionMs = 10000;

} // namespace

SingleInstance::SingleInstance(std::filesystem::path libraryRoot, QObject* parent)
    : QObject(parent), root_(std::move(libraryRoot))
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
    if (lock_)
        lock_->unlock();
}

QString SingleInstance::serverName(const std::filesystem::path& libraryRoot)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(libraryRoot, error);
    if (error)
        canonical = libraryRoot.lexically_normal();
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(canonical.string()),
                                                       QCryptographicHash::Sha256);
    const QString name =
        QStringLiteral("kestrune-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest.toHex().left(24)));
    // The user's runtime folder is the user's alone; without one Qt places the socket in the
    // temporary folder (and the name carries the user's id).
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime) + QLatin1Char('/') + name;
    return name;
}

SingleInstance::Claim SingleInstance::claim(const QStringList& files, int timeoutMs)
{
    std::error_code error;
    std::filesystem::create_directories(root_, error);
    if (error) {
        problem_ = QString::fromStdString(error.message());
        return Claim::unlocked;
    }
    lock_ = std::make_unique<QLockFile>(QString::fromStdString((root_ / lockFileName).string()));
    // No age limit: only a holder that no longer runs loses its lock.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        listen();
        return Claim::holder;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        problem_ = lock_->error() == QLockFile::PermissionError ? QStringLiteral("The library folder cannot be written.")
                                                                : QStringLiteral("The library lock cannot be taken.");
        lock_.reset();
        return Claim::unlocked;
    }
    lock_.reset();
    return forward(serverName(root_), files, timeoutMs) ? Claim::forwarded : Claim::mute;
}

bool SingleInstance::forward(const QString& name, const QStringList& files, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The holder may have taken the lock a moment ago and not be listening yet.
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    QByteArray request;
    {
        QDataStream out(&request, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << requestMarker << files;
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    while (socket.bytesAvailable() < 1)
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == answerByte;
}

void SingleInstance::listen()
{
    const QString name = serverName(root_);
    // A socket file left by a holder that died is ours to replace: we hold the lock now.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        try {
            accept();
        } catch (...) {
        }
    });
    if (!server_->listen(name))
        qWarning("Kestrune: later launches cannot reach this process: %s", qPrintable(server_->errorString()));
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            try {
                read(socket);
            } catch (...) {
                socket->abort();
            }
        });
        QPointer<QLocalSocket> guarded(socket);
        QTimer::singleShot(idleConnectionMs, this, [guarded] {
            if (guarded)
                guarded->abort();
        });
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (socket->bytesAvailable() > maxRequestBytes) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_0);
    in.startTransaction();
    quint32 marker = 0;
    QStringList files;
    in >> marker >> files;
    if (!in.commitTransaction()) {
        if (in.status() == QDataStream::ReadCorruptData)
            socket->abort();
        return; // wait for the rest
    }
    if (marker != requestMarker) {
        socket->abort();
        return;
    }
    socket->putChar(answerByte);
    socket->flush();
    socket->disconnectFromServer();
    emit received(files);
}

} // namespace kestrune
