#include "reader/LocalizedTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace tidewell;

TEST(LocalizedTexts, BuiltInLanguageIsCzech)
{
    const LocalizedTexts texts;
    EXPECT_EQ(texts.Text("languageid"), "cz");
    EXPECT_EQ(texts.Text("yes"), "Ano");
    EXPECT_EQ(texts.Text("err3"), "Chyba při aktualizaci složky!");
    EXPECT_EQ(texts.Text("err145"), "Chyba při mazání složek!");
    // Known keys may be empty; unknown ones read as empty too.
    EXPECT_TRUE(texts.Has("errco6"));
    EXPECT_EQ(texts.Text("errco6"), "");
    // A pass that broke off with an error has a text of its own.
    EXPECT_EQ(texts.Text("errco5"), "Chyba při zpracování zdroje");
    EXPECT_FALSE(texts.Has("nosuchkey"));
    EXPECT_EQ(texts.Text("nosuchkey"), "");
}

TEST(LocalizedTexts, ALanguageReplacesTextsKeyByKey)
{
    LocalizedTexts texts;
    texts.SetText("yes", "Yes");
    texts.SetText("newkey", "New");
    EXPECT_EQ(texts.Text("yes"), "Yes");
    EXPECT_EQ(texts.Text("no"), "Ne");  // untouched keys keep the built-in text
    EXPECT_EQ(texts.Text("newkey"), "New");
    EXPECT_EQ(texts.Text("Yes"), "");   // keys are exact
    texts.Reset();
    EXPECT_EQ(texts.Text("yes"), "Ano");
    EXPECT_FALSE(texts.Has("newkey"));
}

TEST(LocalizedTexts, ServerThreadsReadWhileTheLanguageChanges)
{
    LocalizedTexts texts;
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string t = texts.Text("errco1");
            ASSERT_TRUE(t == "Neplatné ID zdroje" || t == "Invalid feed id") << t;
        }
    });
    for (int i = 0; i < 2000; ++i) texts.SetText("errco1", i % 2 ? "Neplatné ID zdroje" : "Invalid feed id");
    reader.join();
}
