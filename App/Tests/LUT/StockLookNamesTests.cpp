/*
 * Turns stock look identifiers and category keys into display texts and checks the results. A
 * known identifier gives its own name whatever fallback is passed, any other identifier gives the
 * fallback back unchanged, and an unknown or absent category gives an empty text. The last test
 * installs a small translator for the whole application and removes it at the end, since the other
 * tests expect the English texts.
 */
#include "LUT/StockLookNames.hpp"

#include "Ardenhue/StockLooks.hpp"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

#include <cstring>

using namespace kestrune;

namespace {

// A translation that answers for a few of the texts, to show that the names go through it.
class GermanNames : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* disambiguation, int) const override
    {
        // An empty answer makes Qt go on to the next translator and at last to the source text, so
        // texts of other contexts stay as they are.
        if (std::strcmp(context, "StockLookNames") != 0)
            return {};
        // The disambiguation tells a look name from a category title. It is null when the caller
        // gives none, so it is tested before strcmp reads it.
        if (std::strcmp(source, "Coastal") == 0 && disambiguation && std::strcmp(disambiguation, "Look name") == 0)
            return QStringLiteral("Küste");
        if (std::strcmp(source, "Black & White") == 0 && !disambiguation)
            return QStringLiteral("Schwarzweiß");
        return {};
    }
    // The base class counts as empty until a file is loaded, and installTranslator returns false
    // for an empty translator.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST(StockLookNames, NamesOfTheBuiltInLooks)
{
    EXPECT_EQ(StockLookNames::name(QStringLiteral("stock.coastal"), QStringLiteral("ignored")), "Coastal");
    EXPECT_EQ(StockLookNames::name(std::string_view("stock.tealamber"), {}), "Teal & Amber");
    // Every look, in the engine's order, by its English name.
    for (const ardenhue::StockLook& look : ardenhue::StockLooks::all()) {
        EXPECT_EQ(StockLookNames::name(QString::fromStdString(look.id), QStringLiteral("x")),
                  QString::fromStdString(look.name));
    }
}

TEST(StockLookNames, OtherIdentifiersKeepTheirFallback)
{
    EXPECT_EQ(StockLookNames::name(QStringLiteral("7D4F0A8E-1111-4C4C-9E9E-0123456789AB"), QStringLiteral("My Look")),
              "My Look");
    EXPECT_EQ(StockLookNames::name(QStringLiteral("stock.unknown"), QString()), QString());
    // Identifiers are matched with their case: "Stock.Coastal" is not "stock.coastal".
    EXPECT_EQ(StockLookNames::name(QStringLiteral("Stock.Coastal"), QStringLiteral("Kept")), "Kept");
    EXPECT_EQ(StockLookNames::name(QString(), QStringLiteral("")), "");
}

TEST(StockLookNames, CategoryTitles)
{
    EXPECT_EQ(StockLookNames::category(QStringLiteral("natural")), "Natural");
    EXPECT_EQ(StockLookNames::category(QStringLiteral("film")), "Film");
    EXPECT_EQ(StockLookNames::category(QStringLiteral("cinematic")), "Cinematic");
    EXPECT_EQ(StockLookNames::category(QStringLiteral("soft")), "Soft");
    EXPECT_EQ(StockLookNames::category(QStringLiteral("mono")), "Black & White");
    EXPECT_EQ(StockLookNames::category(QStringLiteral("Mono")), "");
    EXPECT_EQ(StockLookNames::category(QStringLiteral("")), "");
    EXPECT_EQ(StockLookNames::category(std::nullopt), "");
}

TEST(StockLookNames, TextsAreLocalised)
{
    GermanNames german;
    ASSERT_TRUE(QCoreApplication::installTranslator(&german));
    EXPECT_EQ(StockLookNames::name(QStringLiteral("stock.coastal"), {}), QStringLiteral("Küste"));
    EXPECT_EQ(StockLookNames::name(QStringLiteral("stock.nordic"), {}), "Nordic"); // no translation
    EXPECT_EQ(StockLookNames::category(QStringLiteral("mono")), QStringLiteral("Schwarzweiß"));
    EXPECT_EQ(StockLookNames::name(QStringLiteral("user.look"), QStringLiteral("Coastal")), "Coastal")
        << "a fallback is not translated";
    QCoreApplication::removeTranslator(&german);
}
