/*
 * Passes opened files straight to the handler, or queues them until one is installed and then
 * hands over the backlog.
 */
#include "UI/App/OpenRouter.hpp"

#include <utility>

namespace kestrune {

OpenRouter& OpenRouter::shared()
{
    static OpenRouter router;
    return router;
}

void OpenRouter::open(const Files& files)
{
    if (files.empty())
        return;
    if (handler) {
        handler(files);
        return;
    }
    pending.insert(pending.end(), files.begin(), files.end());
}

void OpenRouter::installHandler(Handler value)
{
    handler = std::move(value);
    if (pending.empty() || !handler)
        return;
    Files files = std::move(pending);
    // A moved-from vector has unspecified contents, so clear() guarantees it is empty.
    pending.clear();
    handler(files);
}

} // namespace kestrune
