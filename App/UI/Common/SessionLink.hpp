// The open edit session as the inspector's controls see it: they bind to the link once, read the
// session it holds now and follow its signals, and the link can move to another session (the
// next photo of the editor) without the controls being built again. Before a move the link
// emits `sessionAboutToChange`, while it still holds the old session, so that a control ends
// what it is doing there (a drag); after it, `sessionChanged` and then each forwarded signal
// once, so that every control reads the new session.
#pragma once

#include <QObject>
#include <QPointer>

namespace kestrune {

class EditSession;

class SessionLink : public QObject {
    Q_OBJECT

public:
    explicit SessionLink(EditSession& session, QObject* parent = nullptr);

    /// The session held now; none once it is gone.
    EditSession* session() const;
    /// Moves to another session; nothing for the one held now.
    void setSession(EditSession& session);

signals:
    /// A move is about to happen; `session()` is still the old session.
    void sessionAboutToChange();
    /// A move happened; `session()` is the new session. The forwarded signals follow.
    void sessionChanged();

    // The session's signals, forwarded.
    void recipeChanged();
    void histogramChanged();
    void sourceChanged();
    void showOriginalChanged();
    void isCroppingChanged();
    void isPickingColorChanged();

private:
    void connectSession();

    QPointer<EditSession> session_;
};

} // namespace kestrune
