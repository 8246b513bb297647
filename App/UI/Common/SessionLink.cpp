/*
 * Relays one session's signals as its own, so that listeners stay connected while the session
 * behind them changes.
 */
#include "UI/Common/SessionLink.hpp"

#include "Imaging/EditSession.hpp"

namespace kestrune {

SessionLink::SessionLink(EditSession& session, QObject* parent) : QObject(parent), session_(&session)
{
    connectSession();
}

EditSession* SessionLink::session() const { return session_.data(); }

void SessionLink::setSession(EditSession& session)
{
    if (session_ == &session)
        return;
    // Sent while session() still returns the old session, so listeners can finish their work on
    // it.
    emit sessionAboutToChange();
    // Without the disconnect, changes in the old session would still be relayed.
    if (EditSession* old = session_.data())
        disconnect(old, nullptr, this, nullptr);
    session_ = &session;
    connectSession();
    emit sessionChanged();
    // The new session may differ in each of these, so listeners are told to read them again, once
    // it is in place and connected.
    emit recipeChanged();
    emit histogramChanged();
    emit sourceChanged();
    emit showOriginalChanged();
    emit isCroppingChanged();
    emit isPickingColorChanged();
}

void SessionLink::connectSession()
{
    EditSession* session = session_.data();
    connect(session, &EditSession::recipeChanged, this, &SessionLink::recipeChanged);
    connect(session, &EditSession::histogramChanged, this, &SessionLink::histogramChanged);
    connect(session, &EditSession::sourceChanged, this, &SessionLink::sourceChanged);
    connect(session, &EditSession::showOriginalChanged, this, &SessionLink::showOriginalChanged);
    connect(session, &EditSession::isCroppingChanged, this, &SessionLink::isCroppingChanged);
    connect(session, &EditSession::isPickingColorChanged, this, &SessionLink::isPickingColorChanged);
}

} // namespace kestrune
