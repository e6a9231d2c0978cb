// The box of a start refused for its folder: the program's name as its caption (not the window
// notices' title), the reason as one sentence, a warning, one OK button.
#include "app/main/StartRefusal.h"

#include <QAbstractButton>
#include <gtest/gtest.h>

namespace {

// Would catch the box captioned with the window notices' title, a reason cut or left without
// its capital and full stop, or a box with a choice it does not mean.
TEST(StartRefusal, TheBoxSaysWhyUnderTheProgramsName) {
    const auto box = kel::MakeRefusalBox("the folder '/srv/plant' is in use by process 4242; use that one");
    EXPECT_EQ(QStringLiteral("Kelvane"), box->windowTitle());
    EXPECT_EQ(QStringLiteral("The folder '/srv/plant' is in use by process 4242; use that one."),
              box->text());
    EXPECT_EQ(QMessageBox::Warning, box->icon());
    ASSERT_EQ(1, box->buttons().size());
    EXPECT_EQ(QMessageBox::Ok, box->standardButton(box->buttons().front()));
    EXPECT_FALSE(box->buttons().front()->text().isEmpty()); // its accessible name
}

} // namespace
