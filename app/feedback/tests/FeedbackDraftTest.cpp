/*
 * Checks the rules a feedback draft and its attachments must meet before they can be sent, and the
 * sentences shown when they do not. Validation reports by exception, so a small helper turns the
 * result into an optional error that table rows can compare. Most rows sit on either side of a
 * limit or break a single rule, and the last rows of the draft table break two rules to fix the
 * order of the checks. Large inputs are built by repetition, so their sizes can be worked out from
 * the code.
 */
#include "app/feedback/FeedbackDraft.h"
#include "app/feedback/tests/FeedbackTesting.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace Qt::StringLiterals;
using feedback::FeedbackAttachment;
using feedback::FeedbackDraft;
using feedback::FeedbackValidationError;
using feedback::FeedbackValidationFailure;
using feedbacktest::makeAttachment;

// Empty means the draft was accepted. Only validation failures are caught; an exception of another
// type escapes and fails the test.
std::optional<FeedbackValidationError> draftValidationError(const FeedbackDraft &draft)
{
    try {
        draft.validated();
        return std::nullopt;
    } catch (const FeedbackValidationFailure &failure) {
        return failure.error();
    }
}

// Each file is ten bytes of its own letter, so files differ in content and a total is ten times
// the count.
std::vector<FeedbackAttachment> smallDraftAttachments(int count)
{
    std::vector<FeedbackAttachment> attachments;
    for (int i = 0; i < count; ++i)
        attachments.push_back(makeAttachment(QByteArray(10, char('a' + i))));
    return attachments;
}

TEST(FeedbackValidationError, SentencesAreTheComposersText)
{
    using E = FeedbackValidationError;
    // The typographic apostrophe, and what() carrying the same sentence.
    EXPECT_EQ(feedback::description(E::contentMismatch),
              u"This file\u2019s contents do not match its type. Choose another file."_s);
    EXPECT_EQ(feedback::description(E::totalTooLarge), u"Attachments must total 80 MB or less."_s);
    const FeedbackValidationFailure failure(E::contentMismatch);
    // The sentence holds a typographic apostrophe, which is not ASCII, so what() has to be read
    // back as UTF-8.
    EXPECT_EQ(QString::fromUtf8(failure.what()), feedback::description(E::contentMismatch));
    // Walks the enum by number, so it covers the values from messageRequired to changedFile; an
    // error added after changedFile would go unchecked until the end of the loop is moved.
    for (int error = int(E::messageRequired); error <= int(E::changedFile); ++error) {
        const QString sentence = feedback::description(E(error));
        EXPECT_TRUE(sentence.endsWith(u'.')) << error;
    }
}

// Text counts as stored, before trimming: a lone space is content here although validation would
// then find the message empty.
TEST(FeedbackDraft, HasContentCountsStoredTextAndFiles)
{
    EXPECT_FALSE(FeedbackDraft{}.hasContent());
    EXPECT_TRUE(FeedbackDraft{.message = u" \n"_s}.hasContent());
    EXPECT_TRUE(FeedbackDraft{.name = u" "_s}.hasContent());
    EXPECT_TRUE(FeedbackDraft{.email = u"x"_s}.hasContent());
    EXPECT_TRUE(FeedbackDraft{.attachments = smallDraftAttachments(1)}.hasContent());

    EXPECT_EQ(FeedbackDraft{}.attachmentBytes(), 0);
    EXPECT_EQ(FeedbackDraft{.attachments = smallDraftAttachments(3)}.attachmentBytes(), 30);
}

// Texts are measured in Unicode scalars, not in UTF-16 units or visible characters. The e-mail is
// measured in UTF-8 bytes instead.
TEST(FeedbackDraft, ValidationTable)
{
    using E = FeedbackValidationError;
    // 5,000 flags make exactly 10,000 scalars, although QString counts 20,000 units. A check on
    // size() would refuse this message.
    const QString flag = u"\U0001F1EB\U0001F1F7"_s;                           // two scalars, four UTF-16 units
    // 2,000 families also reach 10,000 scalars, while a reader sees 2,000 symbols. One more
    // character must be refused, which rules out counting visible symbols.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // five scalars
    const QString script = u"\U0001D49C"_s;                                   // one scalar, two UTF-16 units
    // 2 + 249 + 3 = 254 bytes, the longest address accepted. Swapping its first letter for é keeps
    // 254 characters but makes 255 bytes, because é takes two in UTF-8.
    const QString emailOf254 = u"a@"_s + u"b"_s.repeated(249) + u".cd"_s;
    // Breaks two limits at once: six files, and 80,000,050 bytes in total. The count is checked
    // first, so tooManyFiles is expected.
    const auto sixLarge = [] {
        auto attachments = smallDraftAttachments(5);
        attachments.push_back(makeAttachment(QByteArray(80'000'000, 'z')));
        return attachments;
    }();
    // Two halves reach the limit of 80,000,000 bytes exactly, which is still allowed; one byte
    // added to either makes it too much.
    const QByteArray half(40'000'000, 'h');
    auto duplicate = smallDraftAttachments(2);
    // Different files under one id. Validation has no separate error for this and reports
    // invalidFilename.
    duplicate[1].id = duplicate[0].id;
    auto duplicateAndTooLarge = std::vector{makeAttachment(half), makeAttachment(half + "x")};
    // Too large and with a repeated id, to show that the total is checked before the ids.
    duplicateAndTooLarge[1].id = duplicateAndTooLarge[0].id;

    struct Case
    {
        const char *label;
        FeedbackDraft draft;
        std::optional<FeedbackValidationError> expected;
    };
    // Rows of text or files start from the valid message "m", so an error comes from the field
    // under test. The rows that break two rules fix the order: message, name, e-mail, number of
    // files, total size, ids. Moving a check changes which sentence the user sees first.
    const Case cases[] = {
        {"white space and line breaks only", {.message = u" \t\n\r\u00A0\u2028\u3000\u0085"_s}, E::messageRequired},
        {"10,000 scalars", {.message = u"a"_s.repeated(10'000)}, std::nullopt},
        {"10,001 scalars", {.message = u"a"_s.repeated(10'001)}, E::messageTooLong},
        {"10,000 scalars of flags", {.message = flag.repeated(5'000)}, std::nullopt},
        {"10,001 scalars of flags", {.message = flag.repeated(5'000) + u"a"_s}, E::messageTooLong},
        {"10,000 scalars of families", {.message = family.repeated(2'000)}, std::nullopt},
        {"10,001 scalars of families", {.message = family.repeated(2'000) + u"!"_s}, E::messageTooLong},
        {"10,000 scalars inside spaces", {.message = u"  "_s + u"a"_s.repeated(10'000) + u"\n\n"_s}, std::nullopt},
        {"name of 100 inside spaces", {.message = u"m"_s, .name = u"  "_s + u"é"_s.repeated(100) + u"\t"_s},
         std::nullopt},
        {"name of 100 astral scalars", {.message = u"m"_s, .name = script.repeated(100)}, std::nullopt},
        {"name of 101", {.message = u"m"_s, .name = u"n"_s.repeated(101)}, E::nameTooLong},
        {"shortest e-mail", {.message = u"m"_s, .email = u"a@b.c"_s}, std::nullopt},
        {"e-mail inside white space", {.message = u"m"_s, .email = u" \ta@b.c\n"_s}, std::nullopt},
        {"e-mail with letters beyond ASCII and dots in a row", {.message = u"m"_s, .email = u"jü..rg@bü..cher.de"_s},
         std::nullopt},
        {"e-mail of 254 bytes", {.message = u"m"_s, .email = emailOf254}, std::nullopt},
        {"e-mail of 255 bytes", {.message = u"m"_s, .email = u"x"_s + emailOf254}, E::emailInvalid},
        {"e-mail of 255 UTF-8 bytes", {.message = u"m"_s, .email = u"é"_s + emailOf254.mid(1)}, E::emailInvalid},
        {"domain without a dot", {.message = u"m"_s, .email = u"a@bc"_s}, E::emailInvalid},
        {"empty local part", {.message = u"m"_s, .email = u"@b.c"_s}, E::emailInvalid},
        {"empty domain", {.message = u"m"_s, .email = u"a@"_s}, E::emailInvalid},
        {"no at sign", {.message = u"m"_s, .email = u"ab.c"_s}, E::emailInvalid},
        {"domain begins with a dot", {.message = u"m"_s, .email = u"a@.b.c"_s}, E::emailInvalid},
        {"domain ends with a dot", {.message = u"m"_s, .email = u"a@b.c."_s}, E::emailInvalid},
        {"two at signs in a row", {.message = u"m"_s, .email = u"a@@b.c"_s}, E::emailInvalid},
        {"two at signs far apart", {.message = u"m"_s, .email = u"a@b.c@d.e"_s}, E::emailInvalid},
        {"space inside", {.message = u"m"_s, .email = u"a b@c.d"_s}, E::emailInvalid},
        {"no-break space inside", {.message = u"m"_s, .email = u"a\u00A0b@c.d"_s}, E::emailInvalid},
        {"line break inside", {.message = u"m"_s, .email = u"a@c\n.d"_s}, E::emailInvalid},
        {"control character inside", {.message = u"m"_s, .email = u"a\u0001@c.d"_s}, E::emailInvalid},
        {"format character inside", {.message = u"m"_s, .email = u"a\u200B@c.d"_s}, E::emailInvalid},
        {"five attachments", {.message = u"m"_s, .attachments = smallDraftAttachments(5)}, std::nullopt},
        {"six small attachments", {.message = u"m"_s, .attachments = smallDraftAttachments(6)}, E::tooManyFiles},
        {"exactly 80,000,000 bytes", {.message = u"m"_s, .attachments = {makeAttachment(half), makeAttachment(half)}},
         std::nullopt},
        {"80,000,001 bytes",
         {.message = u"m"_s, .attachments = {makeAttachment(half), makeAttachment(half + "x")}},
         E::totalTooLarge},
        {"two attachments with one id", {.message = u"m"_s, .attachments = duplicate}, E::invalidFilename},
        // The first failing check wins.
        {"empty message and six attachments", {.message = u" "_s, .attachments = smallDraftAttachments(6)},
         E::messageRequired},
        {"long message and long name", {.message = u"a"_s.repeated(10'001), .name = u"n"_s.repeated(101)},
         E::messageTooLong},
        {"long name and bad e-mail", {.message = u"m"_s, .name = u"n"_s.repeated(101), .email = u"x"_s},
         E::nameTooLong},
        {"bad e-mail and six attachments", {.message = u"m"_s, .email = u"x"_s, .attachments = smallDraftAttachments(6)},
         E::emailInvalid},
        {"six attachments over 80 MB", {.message = u"m"_s, .attachments = sixLarge}, E::tooManyFiles},
        {"over 80 MB with one id twice", {.message = u"m"_s, .attachments = duplicateAndTooLarge}, E::totalTooLarge},
    };
    for (const Case &test : cases) {
        // Validation must leave its input as typed, also when it fails, since the user goes on
        // editing that draft.
        const FeedbackDraft before = test.draft;
        EXPECT_EQ(draftValidationError(test.draft), test.expected) << test.label;
        EXPECT_EQ(test.draft, before) << test.label;
    }
}

// Trimming touches the ends of each text and nothing between: the double space and the indented
// line break inside the message survive. Unicode white space such as U+2029 and U+3000 is removed
// like ordinary spaces.
TEST(FeedbackDraft, ValidatedCopyIsTrimmedWithTheSameFiles)
{
    const auto attachments = smallDraftAttachments(2);
    const FeedbackDraft draft{.message = u"\n  The grid  jumps\n\twhen scrolling \u2029"_s,
                              .name = u" Zoë "_s,
                              .email = u"\u3000zoe@example.org\r\n"_s,
                              .attachments = attachments};
    const FeedbackDraft result = draft.validated();
    EXPECT_EQ(result.message, u"The grid  jumps\n\twhen scrolling"_s);
    EXPECT_EQ(result.name, u"Zoë"_s);
    EXPECT_EQ(result.email, u"zoe@example.org"_s);
    // Equal attachments in equal order, so validation neither rebuilds nor sorts the files.
    EXPECT_EQ(result.attachments, attachments);

    // Name and e-mail are optional: white space alone becomes an empty text and is not an error,
    // unlike in the message.
    const FeedbackDraft blank = FeedbackDraft{.message = u"m"_s, .name = u"  "_s, .email = u"\n"_s}.validated();
    EXPECT_TRUE(blank.name.isEmpty());
    EXPECT_TRUE(blank.email.isEmpty());
}

// The limit is 255 bytes of UTF-8: 85 euro signs of three bytes each fill it exactly, and one more
// letter makes 256. Path separators, control characters and the invisible direction override are
// refused, while quotes, spaces, a leading dot and emoji are ordinary parts of a name.
TEST(FeedbackAttachment, FilenameTable)
{
    using E = FeedbackValidationError;
    struct Case
    {
        const char *label;
        QString name;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", QString(), false},
        {"255 bytes", u"a"_s.repeated(255), true},
        {"256 bytes", u"a"_s.repeated(256), false},
        {"255 bytes in 85 scalars", u"€"_s.repeated(85), true},
        {"256 bytes in 86 scalars", u"€"_s.repeated(85) + u"a"_s, false},
        {"slash", u"a/b.png"_s, false},
        {"backslash", u"a\\b.png"_s, false},
        {"tab", u"a\tb.png"_s, false},
        {"line break", u"a\nb.png"_s, false},
        {"delete", u"a\u007Fb.png"_s, false},
        {"right-to-left override", u"gnp.\u202Eexe"_s, false},
        {"double quotes", u"say \"cheese\".png"_s, true},
        {"leading dot, spaces, letters beyond ASCII", u".Grüße an 写真 .heic"_s, true},
        {"emoji of several scalars", u"\U0001F1EB\U0001F1F7.png"_s, true},
    };
    for (const Case &test : cases) {
        // Stays empty when validateFilename() returns normally, which is how acceptance is
        // recorded.
        std::optional<FeedbackValidationError> error;
        try {
            FeedbackAttachment::validateFilename(test.name);
        } catch (const FeedbackValidationFailure &failure) {
            error = failure.error();
        }
        // A refused name must fail with invalidFilename in particular; a different validation
        // error would fail the row too.
        EXPECT_EQ(error, test.accepted ? std::nullopt : std::optional(E::invalidFilename)) << test.label;
    }
}

} // namespace
