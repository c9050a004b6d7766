// The kit's text field and text area: accessories, identifiers and help
// texts, the focus rules, clear, Paste from the clipboard, and the text
// area's placeholder and margins.
#include "app/ui-kit/ui/ControlHover.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdTextArea.h"
#include "app/ui-kit/ui/QmdTextField.h"
#include "app/ui-kit/ui/tests/KitTestSupport.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <memory>

using namespace kit;
using namespace kittest;

namespace {

// Drives text fields and text areas with synthetic keys, clicks and enter events inside a real
// window, then reads back their state. SetUp() builds the window with a spare line edit, field()
// appends a text field to it, and showWindow() makes it active, which the focus checks need. Tests
// add their widgets first and show the window afterwards, so initial focus is decided at the
// moment of showing. Several tests move the focus to the spare edit before acting, so a focused
// field afterwards is the result of the action.
class KitTextInputs : public testing::Test
{
protected:
    void SetUp() override
    {
        useScheme(false);
        m_window = std::make_unique<QWidget>();
        m_layout = new QVBoxLayout(m_window.get());
        // Something else to hold the focus.
        m_other = new QLineEdit(m_window.get());
        m_layout->addWidget(m_other);
    }

    // The layout hands the field to the window, which deletes it; tests must not.
    QmdTextField *field(QmdTextField::Options options)
    {
        auto *f = new QmdTextField(options);
        m_layout->addWidget(f);
        return f;
    }

    // Qt grants focus only in an active window, so the tests that read focused() call this before
    // they act.
    void showWindow()
    {
        m_window->resize(360, 240);
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // The baseline that tests copy and adjust. The title, the identifier and the height of 36 are
    // the values the identifier test expects to find again.
    static QmdTextField::Options options(bool offersPaste = true)
    {
        return {QStringLiteral("Email Address"), QStringLiteral("feedback.email"), offersPaste, false, true, false, 36};
    }

    // Owns all the other widgets, so the two raw pointers below are valid as long as it is.
    std::unique_ptr<QWidget> m_window;
    QVBoxLayout *m_layout = nullptr;
    QLineEdit *m_other = nullptr;
};

TEST_F(KitTextInputs, AccessorySwapsBetweenPasteClearAndNothing)
{
    QmdTextField *withPaste = field(options(true));
    QmdTextField *withoutPaste = field(options(false));
    showWindow();
    EXPECT_EQ(withPaste->accessory(), QmdTextFieldAccessory::paste);
    EXPECT_TRUE(withPaste->pasteButton()->isVisible());
    EXPECT_FALSE(withPaste->clearButton()->isVisible());
    EXPECT_EQ(withoutPaste->accessory(), QmdTextFieldAccessory::none);
    EXPECT_FALSE(withoutPaste->pasteButton()->isVisible());
    EXPECT_FALSE(withoutPaste->clearButton()->isVisible());

    // One character is enough to replace Paste with Clear, even in a field that offers Paste.
    QTest::keyClick(withPaste->lineEdit(), Qt::Key_A);
    EXPECT_EQ(withPaste->accessory(), QmdTextFieldAccessory::clear);
    EXPECT_TRUE(withPaste->clearButton()->isVisible());
    EXPECT_FALSE(withPaste->pasteButton()->isVisible());
    withoutPaste->setText(QStringLiteral("   "));
    EXPECT_EQ(withoutPaste->accessory(), QmdTextFieldAccessory::clear) << "spaces are text";
}

TEST_F(KitTextInputs, IdentifiersAndHelpTextsDeriveFromTheCallersOnes)
{
    QmdTextField *f = field(options());
    EXPECT_EQ(f->lineEdit()->objectName(), QStringLiteral("feedback.email"));
    EXPECT_EQ(f->clearButton()->objectName(), QStringLiteral("feedback.email.clear"));
    EXPECT_EQ(f->pasteButton()->objectName(), QStringLiteral("feedback.email.paste"));
    // The title is lower-cased inside the help text, while the line edit's own name and
    // placeholder keep "Email Address" as given.
    EXPECT_EQ(f->clearButton()->toolTip(), QStringLiteral("Clear email address"));
    EXPECT_EQ(f->clearButton()->accessibleName(), QStringLiteral("Clear email address"));
    EXPECT_EQ(f->pasteButton()->toolTip(), QStringLiteral("Paste email address"));
    EXPECT_EQ(f->lineEdit()->accessibleName(), QStringLiteral("Email Address"));
    EXPECT_EQ(f->lineEdit()->placeholderText(), QStringLiteral("Email Address"));
    EXPECT_EQ(f->height(), 36);
}

TEST_F(KitTextInputs, ClearEmptiesAndFocusesReturnSubmits)
{
    QmdTextField *f = field(options());
    showWindow();
    f->setText(QStringLiteral("someone@example.com"));
    // setText() says nothing about focus, so it is placed elsewhere explicitly; only the click on
    // Clear can bring it back.
    m_other->setFocus();
    QTest::mouseClick(f->clearButton(), Qt::LeftButton);
    EXPECT_EQ(f->text(), QString());
    EXPECT_TRUE(f->focused());

    // The spy starts after the clear, so it counts only what Return sends.
    QSignalSpy submitted(f, &QmdTextField::submitted);
    QTest::keyClick(f->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
}

TEST_F(KitTextInputs, PasteTrimsTheClipboardTextOrOnlyFocusesWithoutText)
{
    QmdTextField *f = field(options());
    showWindow();
    // Space and tab in front and a newline behind: all three must be gone, and the text between
    // them unchanged.
    QGuiApplication::clipboard()->setText(QStringLiteral(" \t https://example.com/watch?v=1\n"));
    m_other->setFocus();
    QTest::mouseClick(f->pasteButton(), Qt::LeftButton);
    EXPECT_EQ(f->text(), QStringLiteral("https://example.com/watch?v=1"));
    EXPECT_TRUE(f->focused());

    // Emptied again so that the text of the first paste can't be mistaken for a result of the
    // second.
    f->setText(QString());
    auto *image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    // The clipboard takes ownership of the mime data, so the test doesn't delete it. It holds an
    // image and no text, which makes paste() leave the field empty and only focus it.
    QGuiApplication::clipboard()->setMimeData(image);
    m_other->setFocus();
    f->paste();
    EXPECT_EQ(f->text(), QString());
    EXPECT_TRUE(f->focused());
}

TEST_F(KitTextInputs, AClickInThePaddingFocuses)
{
    QmdTextField *f = field(options(false));
    showWindow();
    m_other->setFocus();
    QTest::mouseClick(f, Qt::LeftButton, Qt::NoModifier, QPoint(5, 18)); // in the 14 pt leading padding
    EXPECT_TRUE(f->focused());
}

TEST_F(KitTextInputs, InitialFocusOnlyWhenEnabledAndAgainWhenAskedAgain)
{
    QmdTextField::Options o = options();
    o.focusesInitially = true;
    QmdTextField *disabled = field(o);
    // Disabled before the window is shown, so the request for initial focus meets a disabled
    // field.
    disabled->setEnabled(false);
    showWindow();
    EXPECT_FALSE(disabled->focused());
    disabled->setEnabled(true);
    EXPECT_FALSE(disabled->focused()) << "enabling alone does not focus";
    // Goes through false so that the next call is a change to true, a fresh request that the now
    // enabled field can honour.
    disabled->setFocusesInitially(false);
    disabled->setFocusesInitially(true);
    EXPECT_TRUE(disabled->focused());
}

TEST_F(KitTextInputs, ShownEnabledWithInitialFocusTakesIt)
{
    QmdTextField::Options o = options();
    o.focusesInitially = true;
    // The spare line edit was created first and precedes the field in the tab order, so the field
    // doesn't get the focus merely by being first.
    QmdTextField *f = field(o);
    showWindow();
    EXPECT_TRUE(f->focused());
}

TEST_F(KitTextInputs, DisablingAFocusedFieldRemovesItsFocusAndHoverFills)
{
    QmdTextField *f = field(options());
    showWindow();
    f->setFocused(true);
    ASSERT_TRUE(f->focused());
    // Gives the button a hover fill, so that there is something for disabling to remove.
    enter(f->pasteButton());
    // Makes the fill change at once; with the 120 ms animation it could still be fading when it is
    // read below.
    f->setReducedMotion(true);
    f->setEnabled(false);
    EXPECT_FALSE(f->focused());
    // Checks Qt's own focus as well as the state that the field reports.
    EXPECT_FALSE(f->lineEdit()->hasFocus());
    EXPECT_EQ(f->pasteButton()->hover()->fillOpacity(), 0);
}

TEST_F(KitTextInputs, AccessoryHoverAnimatesUnlessMotionIsReduced)
{
    QmdTextField *f = field(options());
    enter(f->pasteButton());
    EXPECT_EQ(f->pasteButton()->hover()->animation()->duration(), 120);
    // No event loop runs between the enter event and this line, so the animation can't have
    // finished yet.
    EXPECT_EQ(f->pasteButton()->hover()->animation()->state(), QAbstractAnimation::Running);

    QmdTextField::Options reduced = options();
    reduced.reducedMotion = true;
    QmdTextField *g = field(reduced);
    enter(g->pasteButton());
    EXPECT_EQ(g->pasteButton()->hover()->animation()->state(), QAbstractAnimation::Stopped);
    // With motion reduced the full hover opacity is there immediately, without passing through
    // values in between.
    EXPECT_DOUBLE_EQ(g->pasteButton()->hover()->fillOpacity(), 0.08);
}

TEST_F(KitTextInputs, TextAreaPlaceholderMarginsAndIdentifiers)
{
    auto *area = new QmdTextArea(QStringLiteral("Describe the problem"), QStringLiteral("feedback.message"),
                                 QStringLiteral("Message"), 120);
    m_layout->addWidget(area);
    showWindow();
    EXPECT_EQ(area->editor()->objectName(), QStringLiteral("feedback.message"));
    EXPECT_EQ(area->editor()->accessibleName(), QStringLiteral("Message"));
    EXPECT_EQ(area->height(), 120);
    // Insets of 9 at the sides and 8 above and below: an area 120 high leaves the editor 120 - 8 -
    // 8 = 104.
    EXPECT_EQ(area->editor()->geometry(), area->rect().adjusted(9, 8, -9, -8));
    EXPECT_EQ(area->placeholder()->pos(), QPoint(14, 13));
    EXPECT_TRUE(area->placeholder()->isVisible());
    // Mouse events pass through the label, so a click on the hint isn't swallowed by it.
    EXPECT_TRUE(area->placeholder()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(isAccessibilityHidden(area->placeholder()));

    // A click in the top margin focuses the editor.
    m_other->setFocus();
    // At y 4 the click is above the editor, which starts at 8, so the area itself has to pass the
    // focus on.
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(60, 4));
    EXPECT_TRUE(area->focused());

    QTest::keyClick(area->editor(), Qt::Key_H);
    // The placeholder follows the text, not the focus: it stayed while the empty editor had the
    // focus, goes with the first character and returns once the text is cleared.
    EXPECT_FALSE(area->placeholder()->isVisible());
    EXPECT_EQ(area->text(), QStringLiteral("h"));
    area->setText(QString());
    EXPECT_TRUE(area->placeholder()->isVisible());

    area->setEnabled(false);
    EXPECT_FALSE(area->focused());
    m_other->setFocus();
    // The same point that focused the editor while the area was enabled.
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(60, 4));
    EXPECT_FALSE(area->focused()) << "a disabled margin does nothing";

    // Without a name of its own the editor takes the placeholder text as its accessible name. This
    // area never joins the layout and has no parent, so the test deletes it itself.
    auto *untitled = new QmdTextArea(QStringLiteral("Notes"), QStringLiteral("n"), std::nullopt, 60);
    EXPECT_EQ(untitled->editor()->accessibleName(), QStringLiteral("Notes"));
    delete untitled;
}

} // namespace
