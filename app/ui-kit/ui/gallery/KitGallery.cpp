// quillmote_kit_gallery [--dark] [--scale N] [--screenshot FILE]
// Shows every kit component in its states; with --screenshot it grabs the
// window once the states have settled, writes the PNG and exits.
#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/BlurDissolve.h"
#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/ControlHover.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "app/ui-kit/ui/QmdTextArea.h"
#include "app/ui-kit/ui/QmdTextField.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cstdio>

using namespace kit;

namespace {

// Delivers a made-up enter event straight to the widget, so it shows its hover state wherever the
// real pointer is. sendEvent returns after delivery, so the event can live on the stack. The same
// point stands for the local, scene and global positions; the global one is therefore not a real
// screen position.
void putPointerOn(QWidget *widget)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(widget, &enter);
}

// Sends a press without the matching release, which leaves the button held down. The centre comes
// from the current rect, so the button needs its final size first. With QRectF a 120 by 36 button
// gives (60, 18), where the integer QRect would give (59, 17).
void press(QAbstractButton *button)
{
    const QPointF centre = QRectF(button->rect()).center();
    QMouseEvent event(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &event);
}

// Starts from the label's own font, so only the weight differs from the other labels.
QLabel *heading(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Lays out one row per variant and one column per state. Only the disabled state is applied here;
// hover and press are sent by main once the window is shown, and it finds the buttons by their
// object names. The box is returned without a parent and gets one when main adds it to the
// window's grid.
QWidget *buttons()
{
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    grid->setHorizontalSpacing(10);
    const QStringList states = {QStringLiteral("Rest"), QStringLiteral("Hover"), QStringLiteral("Pressed"),
                                QStringLiteral("Disabled")};
    // Column 0 is kept for the variant names, so state n sits in column n + 1.
    for (int column = 0; column < states.size(); ++column)
        grid->addWidget(new QLabel(states[column]), 0, column + 1, Qt::AlignCenter);
    const std::pair<QmdButtonVariant, QString> variants[] = {{QmdButtonVariant::primary, QStringLiteral("Primary")},
                                                              {QmdButtonVariant::secondary, QStringLiteral("Secondary")},
                                                              {QmdButtonVariant::quiet, QStringLiteral("Quiet")}};
    int row = 1;
    for (const auto &[variant, name] : variants) {
        grid->addWidget(new QLabel(name), row, 0);
        for (int column = 0; column < states.size(); ++column) {
            auto *button = new QmdButton(variant, std::nullopt, false, QStringLiteral("Continue"));
            // "Primary" and "Hover" give "gallery.primary.hover". main matches the endings
            // ".hover" and ".pressed", so renaming those column titles would leave the buttons at
            // rest.
            button->setObjectName(QStringLiteral("gallery.%1.%2").arg(name.toLower(), states[column].toLower()));
            button->setMinimumWidth(120);
            grid->addWidget(button, row, column + 1);
            // Index 3 is "Disabled" in the states list; the two have to change together.
            if (column == 3)
                button->setEnabled(false);
        }
        ++row;
    }
    // After three variants row is 4. The name "gallery.back" has no state ending, so this button
    // stays at rest.
    auto *back = new QmdBackButton;
    back->setObjectName(QStringLiteral("gallery.back"));
    grid->addWidget(new QLabel(QStringLiteral("Back")), row, 0);
    grid->addWidget(back, row, 1, Qt::AlignLeft);
    return box;
}

// Stacks single-line fields in their different states above an empty and a filled text area.
QWidget *inputs()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    // Captures the layout by reference, which works because the lambda is only called inside this
    // function.
    const auto field = [&](const QString &identifier, const QString &title, bool paste, const QString &text) {
        // The options are filled by position: Paste is offered or not, no initial focus,
        // autocorrection off, motion not reduced, height 36. Reordering the members of Options
        // would silently shift these values.
        auto *f = new QmdTextField({title, identifier, paste, false, true, false, 36});
        f->setText(text);
        layout->addWidget(f);
        return f;
    };
    // Empty with Paste offered shows the Paste button, the next field is empty without the offer
    // and shows none, and the third has text and so shows the clear button instead of Paste.
    field(QStringLiteral("gallery.email"), QStringLiteral("Email"), true, {});
    field(QStringLiteral("gallery.name"), QStringLiteral("Name"), false, {});
    field(QStringLiteral("gallery.subject"), QStringLiteral("Subject"), true, QStringLiteral("Frames from a lecture"));
    // Only the identifier marks this field as the focused one; main looks it up and sets the focus
    // after the window is shown.
    field(QStringLiteral("gallery.focused"), QStringLiteral("Focused"), false, QStringLiteral("Focused field"));
    field(QStringLiteral("gallery.disabled"), QStringLiteral("Disabled"), true, QStringLiteral("Disabled field"))
        ->setEnabled(false);
    auto *empty = new QmdTextArea(QStringLiteral("Describe what happened"), QStringLiteral("gallery.message"),
                                  std::nullopt, 70);
    layout->addWidget(empty);
    auto *filled = new QmdTextArea(QStringLiteral("Message"), QStringLiteral("gallery.message.filled"),
                                   std::nullopt, 70);
    filled->setText(QStringLiteral("The capture button stayed grey\nafter the video started."));
    layout->addWidget(filled);
    return box;
}

// Builds a card with three rows. A width of 0 or less leaves the width to the surrounding layout;
// a positive one fixes it, as the 260 wide card does, where the long third title has much less
// room.
QmdSettingsCard *card(int width)
{
    auto *card = new QmdSettingsCard;
    if (width > 0)
        card->setFixedWidth(width);
    auto *format = new QComboBox;
    format->addItems({QStringLiteral("PNG"), QStringLiteral("JPEG")});
    // The controls are created anew on each call, because a widget can sit in only one parent and
    // main builds two cards.
    const std::pair<QString, QWidget *> rows[] = {
        {QStringLiteral("Open Quillmote at login"), new QCheckBox},
        {QStringLiteral("Image format"), format},
        {QStringLiteral("Keep a copy of every frame in the Unsorted folder"), new QPushButton(QStringLiteral("Choose…"))},
    };
    // A divider goes in front of each row but the first, so three rows get two dividers and none
    // at the card's edges.
    bool first = true;
    for (const auto &[title, control] : rows) {
        if (!first)
            card->contentLayout()->addWidget(new QmdSettingsDivider);
        first = false;
        auto *row = new QmdSettingsRowLayout(title, false, control);
        row->setContentsMargins(14, 10, 14, 10);
        card->contentLayout()->addWidget(row);
    }
    return card;
}

// Shows the hover fill, the dissolve between two labels and the appearance fallbacks. The hover
// has to be attached before putPointerOn, since the enter event is delivered once and immediately.
QWidget *effects()
{
    auto *box = new QWidget;
    auto *layout = new QGridLayout(box);
    layout->setSpacing(10);

    auto *hovered = new QLabel(QStringLiteral("Hover fill"));
    hovered->setAlignment(Qt::AlignCenter);
    hovered->setMinimumSize(110, 28);
    controlHover(hovered, KitShape::capsule(), true, true);
    putPointerOn(hovered);
    layout->addWidget(hovered, 0, 0);

    auto *circle = new QLabel(QStringLiteral("●"));
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(28, 28);
    controlHover(circle, KitShape::circle(), true, true);
    putPointerOn(circle);
    layout->addWidget(circle, 0, 1);

    // Starts on the first label. The object name is how main finds the swap when it waits for the
    // dissolve to end.
    auto *swap = new BlurDissolveSwap(false, false, Qt::AlignCenter, new QLabel(QStringLiteral("Send")),
                                      new QLabel(QStringLiteral("Sending…")));
    swap->setObjectName(QStringLiteral("gallery.swap"));
    layout->addWidget(swap, 0, 2);
    // The zero timer fires only when the event loop runs, so the change to the second label
    // happens after main has shown the window. Passing swap as the context drops the call if the
    // swap is destroyed first.
    QTimer::singleShot(0, swap, [swap] { swap->setShowSecond(true); });

    // The material over a tinted backdrop, so that its translucency shows.
    auto *backdrop = new QWidget;
    // A plain child widget does not fill its background by default, so without this the tint would
    // not be painted.
    backdrop->setAutoFillBackground(true);
    QPalette tinted = backdrop->palette();
    tinted.setColor(QPalette::Window, tinted.color(QPalette::Highlight));
    backdrop->setPalette(tinted);
    auto *glass = new QLabel(QStringLiteral("Regular material"));
    glass->setAlignment(Qt::AlignCenter);
    glass->setMinimumSize(150, 32);
    // A child inherits its parent's palette, so the label would otherwise take over the tinted
    // Window colour and the material would no longer stand out from the backdrop.
    glass->setPalette(QApplication::palette());
    compatibleGlass(glass, KitShape::roundedRectangle(10), false);
    auto *backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(8, 6, 8, 6);
    backdropLayout->addWidget(new CompatibleGlassContainer(8, glass));
    layout->addWidget(backdrop, 1, 0, 1, 2);

    auto *prominent = new QPushButton(QStringLiteral("Bordered prominent"));
    // The prominent button takes the palette's highlight as its button colour; the plain one below
    // keeps its palette.
    compatibleGlassButton(prominent, true);
    layout->addWidget(prominent, 1, 2);
    auto *plain = new QPushButton(QStringLiteral("Bordered"));
    compatibleGlassButton(plain, false);
    layout->addWidget(plain, 1, 3);
    return box;
}

} // namespace

// Parses the options, builds the window, applies the states that need a shown window, then either
// runs normally or waits for the swap and takes the screenshot.
int main(int argc, char **argv)
{
    bool dark = false;
    QString screenshot;
    // Runs before QApplication is created because Qt reads QT_SCALE_FACTOR while starting up. The
    // check on i + 1 means that "--scale" or "--screenshot" as the last argument is ignored, as
    // are unknown options.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--dark")
            dark = true;
        else if (arg == "--scale" && i + 1 < argc)
            qputenv("QT_SCALE_FACTOR", argv[++i]);
        else if (arg == "--screenshot" && i + 1 < argc)
            screenshot = QString::fromLocal8Bit(argv[++i]);
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Has to precede the widgets, since effects() copies colours from the application palette
    // while building.
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    // Screenshots show the settled states.
    if (!screenshot.isEmpty())
        DesktopAppearance::shared().setReduceMotionOverride(true);

    // Declared after app, so the window and its children are destroyed before the application
    // object.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmote kit gallery"));
    auto *grid = new QGridLayout(&window);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(12);
    grid->addWidget(heading(QStringLiteral("Buttons")), 0, 0);
    grid->addWidget(buttons(), 1, 0);
    grid->addWidget(heading(QStringLiteral("Effects and fallbacks")), 2, 0);
    grid->addWidget(effects(), 3, 0);
    grid->addWidget(heading(QStringLiteral("Settings cards")), 4, 0);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    cards->addWidget(card(0), 1);
    cards->addWidget(card(260), 0, Qt::AlignTop);
    grid->addLayout(cards, 5, 0);
    grid->addWidget(heading(QStringLiteral("Text inputs")), 0, 1);
    // Spans rows 1 to 5, next to all three sections of the left column.
    grid->addWidget(inputs(), 1, 1, 5, 1, Qt::AlignTop);
    grid->setColumnMinimumWidth(1, 300);
    // Row 6 is empty and takes the spare height, which keeps the sections together at the top.
    grid->setRowStretch(6, 1);
    // Showing the window runs its layouts, so the buttons have their final sizes when press()
    // works out their centres.
    window.show();
    window.activateWindow();

    for (auto *button : window.findChildren<QmdButton *>()) {
        if (button->objectName().endsWith(QLatin1String(".hover")))
            putPointerOn(button);
        else if (button->objectName().endsWith(QLatin1String(".pressed")))
            press(button);
    }
    // The identifier is the object name of the inner line edit, not of the field, so the
    // comparison goes through lineEdit().
    for (auto *field : window.findChildren<QmdTextField *>())
        if (field->lineEdit()->objectName() == QLatin1String("gallery.focused"))
            field->setFocused(true);

    if (screenshot.isEmpty())
        return app.exec();
    // Once the swap has run its dissolve to the end.
    auto *swap = window.findChild<BlurDissolveSwap *>(QStringLiteral("gallery.swap"));
    QTimer settle;
    // Checks every 50 ms whether the swap is done. The captured locals stay alive because main
    // remains in exec() until the exit call below.
    QObject::connect(&settle, &QTimer::timeout, &window, [&] {
        // Both conditions are needed: before the zero timer has fired the animation is stopped
        // too, and the state alone would allow a grab that still shows the first label.
        if (!swap->showsSecond() || swap->secondDissolve()->animation()->state() != QAbstractAnimation::Stopped)
            return;
        settle.stop();
        // The format is given explicitly, so the file is a PNG whatever its extension.
        const bool saved = window.grab().save(screenshot, "PNG");
        if (!saved)
            std::fprintf(stderr, "quillmote_kit_gallery: could not write %s\n", qPrintable(screenshot));
        // Becomes the return value of exec() and so the process's exit code: 0 when the file was
        // written, 1 otherwise.
        QApplication::exit(saved ? 0 : 1);
    });
    settle.start(50);
    return app.exec();
}
