// One alert the user must see: a title and a message under an identifier of its own. Alerts have
// no equality: two with the same texts are two alerts, and a new one always replaces the one
// still pending.
#pragma once

#include "Platform/Uuid.hpp"

#include <QString>

#include <utility>

namespace kestrune {

struct AppAlert {
    /// Fresh for every alert.
    Uuid id = Uuid::random();
    QString title;
    QString message;

    AppAlert(QString title, QString message) : title(std::move(title)), message(std::move(message)) {}
};

} // namespace kestrune
