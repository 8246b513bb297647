// The model's actions on edit recipes: copying and pasting adjustments, reverting, rotating,
// automatic enhancement and choosing a look. In the editor each is one named step of the open
// session; otherwise each photo acted on gets its new recipe, is reported changed, and the
// context is saved once.
#include "AppModel/AppModel.hpp"

#include "Imaging/AutoEnhance.hpp"
#include "Imaging/EditSession.hpp"
#include "Imaging/RecipeChanges.hpp"
#include "Imaging/RenderEngine.hpp"
#include "LUT/StockLookNames.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "Platform/Background.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <QCoroFuture>
#include <QCoroTask>

#include <memory>
#include <string>

namespace kestrune {

namespace {

const char* const pasteName = QT_TRANSLATE_NOOP("EditSession", "Paste Adjustments");
const char* const revertName = QT_TRANSLATE_NOOP("EditSession", "Revert to Original");
const char* const autoEnhanceName = QT_TRANSLATE_NOOP("EditSession", "Auto Enhance");
const char* const chooseLookName = QT_TRANSLATE_NOOP("EditSession", "Choose Look");

// The picture of a source under the default recipe, delivered once whatever happens to the job:
// a job dropped unrun still answers, with nothing.
class DecodeAnswer {
public:
    DecodeAnswer() : promise_(std::make_shared<QPromise<std::shared_ptr<const Image>>>()) { promise_->start(); }
    DecodeAnswer(const DecodeAnswer&) = delete;
    DecodeAnswer& operator=(const DecodeAnswer&) = delete;
    ~DecodeAnswer() { give(nullptr); }

    QFuture<std::shared_ptr<const Image>> future() { return promise_->future(); }
    void give(std::shared_ptr<const Image> image)
    {
        if (given_)
            return;
        given_ = true;
        promise_->addResult(std::move(image));
        promise_->finish();
    }

private:
    std::shared_ptr<QPromise<std::shared_ptr<const Image>>> promise_;
    bool given_ = false;
};

} // namespace

// MARK: Clipboard

void AppModel::copyAdjustments(CatalogContext& context)
{
    if (EditSession* session = session_.data()) {
        setCopiedRecipe(session->recipe());
        return;
    }
    const QList<Photo*> photos = selectedPhotos(&context);
    setCopiedRecipe(photos.isEmpty() ? std::nullopt : std::optional<EditRecipe>(photos.front()->recipe()));
}

void AppModel::pasteAdjustments(CatalogContext& context)
{
    if (!copiedRecipe_)
        return;
    const EditRecipe copied = *copiedRecipe_;
    if (EditSession* session = session_.data()) {
        EditRecipe pasted = copied;
        pasted.geometry = session->recipe().geometry;
        session->replace(pasted, pasteName);
        return;
    }
    writeRecipes(selectedPhotos(&context), context, [&copied](EditRecipe& recipe) {
        const Geometry own = recipe.geometry;
        recipe = copied;
        recipe.geometry = own;
    });
}

// MARK: Revert and rotate

void AppModel::revertToOriginal(CatalogContext& context)
{
    if (EditSession* session = session_.data()) {
        session->replace(EditRecipe(), revertName);
        return;
    }
    writeRecipes(selectedPhotos(&context), context, [](EditRecipe& recipe) { recipe = EditRecipe(); });
}

void AppModel::rotate(int quarters, CatalogContext& context)
{
    if (EditSession* session = session_.data()) {
        // While cropping only the draft turns; otherwise one step under "Rotate Left/Right".
        session->rotate(quarters);
        return;
    }
    writeRecipes(selectedPhotos(&context), context,
                 [quarters](EditRecipe& recipe) { recipe.geometry.rotate(quarters); });
}

void AppModel::writeRecipes(const QList<Photo*>& photos, CatalogContext& context, const RecipeChanges::Change& change)
{
    for (Photo* photo : photos) {
        EditRecipe recipe = photo->recipe();
        change(recipe);
        try {
            photo->setRecipe(recipe);
        } catch (const std::exception&) {
            // A recipe that cannot be stored (a number that is not finite) leaves the photo as
            // it was.
            continue;
        }
        photoChanged(photo);
    }
    save(context);
}

// MARK: Automatic enhancement

void AppModel::autoEnhance()
{
    EditSession* session = session_.data();
    if (!session || !session->source())
        return;
    enhance(session);
}

QCoro::Task<> AppModel::enhance(QPointer<EditSession> session)
{
    // Nothing may leave this body: it runs unawaited from a command. After each wait the model
    // and the session are checked before either is touched.
    QPointer<AppModel> self(this);
    try {
        const EditRecipe current = session->recipe();
        const bool isRAW = session->isRAW();
        const std::shared_ptr<RenderEngine::Source> source = session->source();
        // The source serves one task at a time, so the decode queues behind the session's renders.
        auto answer = std::make_shared<DecodeAnswer>();
        QFuture<std::shared_ptr<const Image>> decoding = answer->future();
        session->runOnSourceQueue([answer, source]() mutable {
            std::shared_ptr<const Image> image;
            try {
                image = RenderEngine::shared().decoded(*source, EditRecipe());
            } catch (...) {
                image.reset();
            }
            answer->give(std::move(image));
            answer.reset();
        });
        answer.reset();
        const std::shared_ptr<const Image> image = co_await decoding;
        if (!self || !image || !stillEnhancing(session, current))
            co_return;
        QFuture<EditRecipe> suggesting =
            runInBackground([image, isRAW, current] { return AutoEnhance::suggest(*image, isRAW, current); });
        const EditRecipe suggestion = co_await suggesting;
        // A change made meanwhile (a slider, an undo, a paste, another photo) always wins.
        if (!self || !stillEnhancing(session, current))
            co_return;
        session->replace(suggestion, autoEnhanceName);
    } catch (...) {
        // A suggestion that cannot be made is dropped; nothing was shown for it.
    }
}

bool AppModel::stillEnhancing(const QPointer<EditSession>& session, const EditRecipe& current) const
{
    return session && session_.data() == session.data() && session->recipe() == current;
}

// MARK: Looks

QList<Photo*> AppModel::lookTargets(CatalogContext& context) const
{
    if (session_ || !selection_.empty() || looksTargets_.empty())
        return selectedPhotos(&context);
    try {
        PhotoFetch request;
        request.predicate = PhotoPredicate::idIn(std::vector<Uuid>(looksTargets_.begin(), looksTargets_.end())) &&
                            PhotoPredicate::equal(PhotoField::isTrashed, false);
        return context.fetch(request);
    } catch (...) {
        return {};
    }
}

bool AppModel::hasLookTargets() const { return session_ || !selection_.empty() || !looksTargets_.empty(); }

void AppModel::applyLook(const std::optional<LookAsset>& look, CatalogContext& context)
{
    // The cube goes to disk before any recipe names it.
    if (look) {
        try {
            looks_.persist(look->cubeHash);
        } catch (const std::exception& error) {
            if (looks_.onError)
                looks_.onError(error);
            return;
        }
    }
    std::optional<std::string> hash, assetID, name;
    if (look) {
        hash = look->cubeHash;
        assetID = look->id;
        name = look->kind == LookAsset::Kind::stock
                   ? StockLookNames::name(look->id, QString::fromStdString(look->name)).toStdString()
                   : look->name;
    }
    const RecipeChanges::Change change = [hash, assetID, name](EditRecipe& recipe) {
        RecipeChanges::chooseLook(recipe, hash, assetID, name);
    };
    if (EditSession* session = session_.data()) {
        session->apply(chooseLookName, change);
        return;
    }
    writeRecipes(lookTargets(context), context, change);
}

} // namespace kestrune
