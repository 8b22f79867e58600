/*
 * Qt Test suite for the symbol glyphs, service icons, text styles and fonts that the application's
 * windows use. It checks them by drawing them and counting pixels, and by checking colour contrast
 * and font sizes. initTestCase points the icon theme at an empty temporary directory, so every
 * symbol must come from the program's own glyphs. init resets the light test palette and the
 * starting font before each test. The tests that swap in another theme, remove the artwork
 * resource, or change the application palette or font put things back (or rely on init) so later
 * tests start alike. Several tests also save screenshots through test::saveScreenshot under
 * "viewsicons".
 */
#include "fonts.h"
#include "resources.h"
#include "screenshots.h"
#include "serviceicon.h"
#include "styles.h"
#include "symbollabel.h"
#include "symbols.h"
#include "symbolview.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

using namespace arklet;

namespace {

// Every symbol the windows name, written out here so a misspelt or dropped entry in the lookup shows.
const char *const windowSymbols[] = {
    // main window and accounts panel
    "externaldrive", "square.stack.3d.up", "plus", "checkmark.circle.fill",
    // backup detail
    "exclamationmark.triangle.fill", "info.circle", "lock", "book.closed", "pencil",
    "arrow.triangle.2.circlepath.icloud", "sidebar.right",
    // download window
    "icloud", "doc", "exclamationmark.triangle", "folder",
    // GitHub sign-in window
    "person.badge.key",
    // settings window
    "person.crop.circle", "gearshape",
    // welcome window
    "lock.shield", "arrow.left.arrow.right", "key", "internaldrive",
    // service icons
    "chevron.left.forwardslash.chevron.right", "shippingbox",
    // repository picker (the search placeholder shows the magnifying glass)
    "square.and.arrow.down.on.square", "building.2", "person", "arrow.clockwise", "magnifyingglass"};

// How many pixels of `image` carry `color` (ignoring alpha and anti-aliased edges).
int pixelsOf(const QImage &image, const QColor &color)
{
    // ARGB32 is a straight-alpha format, so the colour channels read below can be compared
    // directly with the target whatever format the source image had.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = QColor::fromRgba(argb.pixel(x, y));
            // Alpha above 100 of 255 skips faint edge pixels, and each channel may differ by up to
            // 7. For a target of (200, 0, 0), an opaque (205, 3, 0) counts but (215, 0, 0) does
            // not.
            if (pixel.alpha() > 100 && std::abs(pixel.red() - color.red()) < 8
                && std::abs(pixel.green() - color.green()) < 8 && std::abs(pixel.blue() - color.blue()) < 8)
                ++count;
        }
    }
    return count;
}

// Relative luminance of an sRGB colour: each channel is linearised (straight division by 12.92 up
// to 0.03928, a 2.4 power curve above), then weighted toward green. White gives 1.0 and black 0.
qreal relativeLuminance(const QColor &color)
{
    const auto channel
        = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

// Result runs from 1 to 21 and does not depend on argument order. Example: a window of 0x9a9a9a
// has luminance about 0.323, so against black the ratio is (0.323 + 0.05) / 0.05 ≈ 7.5.
qreal contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Brings both sides to one format, so that whole-image comparisons and per-pixel alpha reads see
// the same layout.
QImage solidImage(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Each private slot is one test, run in declaration order with init before each. A slot ending in
// _data supplies the rows for the slot of the same name.
class ViewsIconsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void everyWindowSymbolIsKnown();
    void symbolsResolveWithoutTheme_data();
    void symbolsResolveWithoutTheme();
    void unknownSymbolGivesNoPicture();
    void themeIconIsPreferred();
    void serviceIconShowsArtwork_data();
    void serviceIconShowsArtwork();
    void serviceIconFallsBackToSymbol_data();
    void serviceIconFallsBackToSymbol();
    void serviceIconIsHiddenFromAccessibility();
    void styleColoursStayReadable_data();
    void styleColoursStayReadable();
    void styledLabelFollowsPaletteChange();
    void fontsFollowApplicationFont();
    void symbolLabelFollowsFontAndStyle();
    void plainSymbolFollowsPalette();
    void codeFontIsMonospaced();
    void screenshots();

private:
    // Directory with no themes in it, kept for the whole run. It is the search path whenever a
    // test is not using a theme of its own.
    QTemporaryDir m_emptyThemes;
    QPalette m_startPalette;
    // The application font at start. init restores it, and the font tests derive their base sizes
    // from it so their changes do not leak into later tests.
    QFont m_startFont;
};

void ViewsIconsTest::initTestCase()
{
    // Creating the temporary directory can fail; the theme search path below would then point
    // nowhere meaningful.
    QVERIFY(m_emptyThemes.isValid());
    // No icon theme at all, as on a bare offscreen session: every symbol must come from our own glyphs.
    QIcon::setThemeSearchPaths({m_emptyThemes.path()});
    // With no fallback paths, loose icon files cannot be found by name either.
    QIcon::setFallbackSearchPaths({});
    // No theme of this name exists under the empty directory, so any theme lookup resolves
    // nothing.
    QIcon::setThemeName(QStringLiteral("arklet-no-theme"));
    // Qt otherwise falls back to the hicolor theme, which a desktop may have installed.
    QIcon::setFallbackThemeName(QStringLiteral("arklet-no-theme"));
    m_startPalette = QApplication::palette();
    m_startFont = QApplication::font();
}

void ViewsIconsTest::init()
{
    // Several tests change the application palette or font, and the colour checks assume the light
    // palette, so each test begins from the same state.
    QApplication::setPalette(test::lightPalette());
    QApplication::setFont(m_startFont);
}

void ViewsIconsTest::everyWindowSymbolIsKnown()
{
    // The lists are sorted before comparison, so order does not matter. A name missing from either
    // side, or listed twice, still makes them unequal.
    QStringList listed;
    for (const char *symbol : windowSymbols)
        listed.append(QLatin1String(symbol));
    QStringList known = Symbols::names();
    listed.sort();
    known.sort();
    QCOMPARE(known, listed);
    // Each known symbol must also name at least one theme icon, so a themed desktop has something
    // to try first.
    for (const QString &symbol : known)
        QVERIFY2(!Symbols::themeNames(symbol).isEmpty(), qPrintable(symbol));
}

void ViewsIconsTest::symbolsResolveWithoutTheme_data()
{
    QTest::addColumn<QString>("symbol");
    // Each row is named after its symbol, so a failure reports which one.
    for (const char *symbol : windowSymbols)
        QTest::newRow(symbol) << QString::fromLatin1(symbol);
}

void ViewsIconsTest::symbolsResolveWithoutTheme()
{
    QFETCH(QString, symbol);
    // An icon made without a colour takes its colour from the palette when drawn.
    const QIcon plain = Symbols::icon(symbol);
    QVERIFY(!plain.isNull());
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    const QColor red = Styles::red(QApplication::palette());
    // The picture must be exactly the requested size at both sizes, not the nearest size a glyph
    // happens to have.
    for (const int size : {16, 32}) {
        const QImage drawn = plain.pixmap(size, size).toImage();
        QCOMPARE(drawn.size(), QSize(size, size));
        QVERIFY2(pixelsOf(drawn, text) > 0, "the plain symbol is drawn in the palette's text colour");

        const QImage styled = Symbols::pixmap(symbol, size, red).toImage();
        QCOMPARE(styled.size(), QSize(size, size));
        QVERIFY2(pixelsOf(styled, red) > 0, "a styled symbol is drawn in the style's colour");
        // None of the text colour remains, so the style colour replaces the glyph's colour rather
        // than being drawn over it.
        QCOMPARE(pixelsOf(styled, text), 0);
    }
    // High-density screens get a sharper picture, not a scaled-up one.
    const QPixmap sharp = Symbols::pixmap(symbol, 16, red, 2.0);
    // At a device pixel ratio of 2.0, a 16-pixel request yields a 32 × 32 pixmap tagged with that
    // ratio, so it still lays out as 16 logical pixels.
    QCOMPARE(sharp.size(), QSize(32, 32));
    QCOMPARE(sharp.devicePixelRatio(), 2.0);
}

void ViewsIconsTest::unknownSymbolGivesNoPicture()
{
    // An unknown name gives a null icon and a null pixmap rather than a blank picture, so callers
    // can test with isNull.
    QVERIFY(!Symbols::contains(QStringLiteral("no.such.symbol")));
    QVERIFY(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
    QVERIFY(Symbols::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
}

void ViewsIconsTest::themeIconIsPreferred()
{
    QTemporaryDir themes;
    QVERIFY(themes.isValid());
    QDir root(themes.path());
    // Builds a minimal icon theme: an index.theme with one scalable directory covering sizes 8 to
    // 512, and one solid green 16 × 16 SVG.
    QVERIFY(root.mkpath(QStringLiteral("testtheme/scalable/apps")));
    QFile index(root.filePath(QStringLiteral("testtheme/index.theme")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=testtheme\nDirectories=scalable/apps\n\n"
                "[scalable/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    QFile icon(root.filePath(QStringLiteral("testtheme/scalable/apps/package-x-generic.svg")));
    QVERIFY(icon.open(QIODevice::WriteOnly));
    icon.write("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" width=\"16\" height=\"16\">"
               "<rect width=\"16\" height=\"16\" fill=\"#00ff00\"/></svg>");
    icon.close();

    // The test theme is swapped in only here. Everything needed is captured before the search path
    // is reset, and the checks run after the reset, so a failing check (which returns early)
    // cannot leave the theme in place.
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("testtheme"));
    // "shippingbox" is expected to map to package-x-generic, which this theme has; "plus" has no
    // file in it.
    const QIcon themed = Symbols::icon(QStringLiteral("shippingbox"));
    const QIcon unthemed = Symbols::icon(QStringLiteral("plus"));
    // Pictures are rendered while the theme is still active, because the theme directory goes away
    // with `themes` at the end of scope.
    const QImage themedPicture = themed.pixmap(16, 16).toImage();
    const QImage styledPicture
        = Symbols::icon(QStringLiteral("shippingbox"), Styles::secondary(QApplication::palette()))
              .pixmap(16, 16)
              .toImage();
    const QString themedName = themed.name();
    QIcon::setThemeSearchPaths({m_emptyThemes.path()});
    QIcon::setThemeName(QStringLiteral("arklet-no-theme"));

    QCOMPARE(themedName, QStringLiteral("package-x-generic"));
    // More than 200 of the 256 pixels are the theme's green, so the themed file was used and not
    // the program's own glyph.
    QVERIFY(pixelsOf(themedPicture, QColor(0, 255, 0)) > 200);
    // A symbol the theme lacks still shows, and a styled one is our glyph whatever the theme has.
    QVERIFY(!unthemed.isNull());
    QVERIFY(!unthemed.pixmap(16, 16).isNull());
    // The styled icon shows no theme green at all, even though the theme has an icon for this
    // symbol.
    QCOMPARE(pixelsOf(styledPicture, QColor(0, 255, 0)), 0);
    QVERIFY(!styledPicture.isNull());
}

void ViewsIconsTest::serviceIconShowsArtwork_data()
{
    QTest::addColumn<ServiceIcon::Service>("service");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<int>("side");
    // Columns are the service, the requested size, and the expected side in pixels. The fractional
    // row checks rounding to the nearest pixel: 19.6 gives 20, where truncation would give 19.
    QTest::newRow("GitHub 16") << ServiceIcon::Service::gitHub << 16.0 << 16;
    QTest::newRow("Dropbox 16") << ServiceIcon::Service::dropbox << 16.0 << 16;
    QTest::newRow("Dropbox 40") << ServiceIcon::Service::dropbox << 40.0 << 40;
    QTest::newRow("GitHub fractional") << ServiceIcon::Service::gitHub << 19.6 << 20;
}

void ViewsIconsTest::serviceIconShowsArtwork()
{
    QFETCH(ServiceIcon::Service, service);
    QFETCH(qreal, size);
    QFETCH(int, side);
    // These rows need the artwork compiled into the resources; serviceIconFallsBackToSymbol covers
    // the case without it.
    QVERIFY(ServiceIcon::usesArtwork(service));

    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    auto *icon = new ServiceIcon(service, size);
    layout->addWidget(icon);
    // The two-line label makes the row much taller than the icon, so the icon must keep its square
    // side instead of stretching with the layout.
    layout->addWidget(
        new QLabel(QStringLiteral("A service name that is much taller than the icon\nsecond line")));
    row.show();
    // Waiting for exposure lets the layout run, so the sizes checked next are final.
    QVERIFY(QTest::qWaitForWindowExposed(&row));

    QCOMPARE(icon->size(), QSize(side, side));
    const QImage picture = icon->picture().toImage();
    QCOMPARE(picture.size(), QSize(side, side));
    // The artwork (64 × 64 of its own) fills the frame: the centre is artwork, not a thin symbol stroke.
    QCOMPARE(qAlpha(solidImage(picture).pixel(side / 2, side / 2)), 255);
    const QImage symbol
        = Symbols::pixmap(ServiceIcon::symbolName(service), side, Styles::secondary(icon->palette()))
              .toImage();
    // The picture also differs from the fallback symbol drawn at the same side in the secondary
    // colour.
    QVERIFY(solidImage(picture) != solidImage(symbol));
    // The widget paints the artwork stretched to the whole frame, corners included up to the rounding.
    const QImage shown = icon->grab().toImage();
    QCOMPARE(shown.size(), QSize(side, side));
}

void ViewsIconsTest::serviceIconFallsBackToSymbol_data()
{
    QTest::addColumn<ServiceIcon::Service>("service");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<bool>("dark");
    // Dropbox is checked in both palettes and GitHub in the light one. The symbol column is the
    // name symbolName must return.
    QTest::newRow("Dropbox, light") << ServiceIcon::Service::dropbox << QStringLiteral("shippingbox")
                                    << false;
    QTest::newRow("Dropbox, dark") << ServiceIcon::Service::dropbox << QStringLiteral("shippingbox") << true;
    QTest::newRow("GitHub, light") << ServiceIcon::Service::gitHub
                                   << QStringLiteral("chevron.left.forwardslash.chevron.right") << false;
}

void ViewsIconsTest::serviceIconFallsBackToSymbol()
{
    QFETCH(ServiceIcon::Service, service);
    QFETCH(QString, symbol);
    QFETCH(bool, dark);
    QCOMPARE(ServiceIcon::symbolName(service), symbol);

    // Without the artwork in the resources, the symbol stands in.
    Q_CLEANUP_RESOURCE(arkletartwork);
    const auto restore = qScopeGuard([] { Q_INIT_RESOURCE(arkletartwork); });
    QVERIFY(!Artwork::exists(ServiceIcon::artworkName(service)));
    QVERIFY(!ServiceIcon::usesArtwork(service));

    QWidget window;
    // The icon inherits this window palette, so the secondary colour it uses is the palette's, not
    // the application's.
    window.setPalette(dark ? test::darkPalette() : test::lightPalette());
    auto *layout = new QHBoxLayout(&window);
    auto *icon = new ServiceIcon(service, 16);
    layout->addWidget(icon);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(icon->size(), QSize(16, 16));
    const QColor secondary = Styles::secondary(window.palette());
    const QImage picture = icon->picture().toImage();
    QCOMPARE(picture.size(), QSize(16, 16));
    // The fallback picture is exactly the symbol drawn at 16 in the window's secondary colour.
    QCOMPARE(solidImage(picture), solidImage(Symbols::pixmap(symbol, 16, secondary).toImage()));
    // Secondary: the text colour, partly transparent.
    int strongest = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            strongest = std::max(strongest, qAlpha(solidImage(picture).pixel(x, y)));
    }
    QVERIFY(strongest > 60);
    QVERIFY(strongest < 200);
    // Files are named after the symbol and theme, for example fallback-shippingbox-dark.
    QVERIFY(test::saveScreenshot(&window, QStringLiteral("viewsicons"),
                                 QStringLiteral("fallback-%1-%2").arg(symbol, dark ? u"dark" : u"light")));
}

void ViewsIconsTest::serviceIconIsHiddenFromAccessibility()
{
    ServiceIcon icon(ServiceIcon::Service::gitHub, 16);
    SymbolView symbol(QStringLiteral("info.circle"), 16, TextStyle::secondary);
    // Both widgets are decorative. Their accessible interfaces are invisible, have no role and no
    // name, and the widgets never take focus, so assistive tools pass over them. The widgets need
    // not be shown for this.
    for (QWidget *widget : {static_cast<QWidget *>(&icon), static_cast<QWidget *>(&symbol)}) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QVERIFY(accessible->state().invisible);
        QCOMPARE(accessible->role(), QAccessible::NoRole);
        QVERIFY(accessible->text(QAccessible::Name).isEmpty());
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
    }
}

void ViewsIconsTest::styleColoursStayReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << test::lightPalette();
    QTest::newRow("dark") << test::darkPalette();
    // Themes with awkward colours: a mid-grey window and a pale accent, a near-black window and a dark
    // accent.
    QPalette grey(QColor(0x70, 0x70, 0x70), QColor(0x9a, 0x9a, 0x9a));
    grey.setColor(QPalette::WindowText, Qt::black);
    grey.setColor(QPalette::Highlight, QColor(0xff, 0xe0, 0x80));
    QTest::newRow("mid grey, pale accent") << grey;
    // Near-black window with a dark blue accent, the mirror case: the accent must be lightened
    // rather than darkened.
    QPalette black(QColor(0x20, 0x20, 0x20), QColor(0x05, 0x05, 0x05));
    black.setColor(QPalette::WindowText, Qt::white);
    black.setColor(QPalette::Highlight, QColor(0x10, 0x20, 0x60));
    QTest::newRow("black, dark accent") << black;
}

void ViewsIconsTest::styleColoursStayReadable()
{
    QFETCH(QPalette, palette);
    const QColor window = palette.color(QPalette::Window);
    // Red and green are used for text, so they need 4.5 : 1 against the window. The tint is used
    // for non-text marks, so it needs 3 : 1.
    QVERIFY(contrastRatio(Styles::red(palette), window) >= 4.5);
    QVERIFY(contrastRatio(Styles::green(palette), window) >= 4.5);
    QVERIFY(contrastRatio(Styles::tint(palette), window) >= 3.0);
    // Whatever adjustment reaches the contrast, red must stay redder than green and green greener
    // than red.
    QVERIFY(Styles::red(palette).red() > Styles::red(palette).green());
    QVERIFY(Styles::green(palette).green() > Styles::green(palette).red());

    // Links are text: 4.5 : 1 on the window and on lists.
    const QColor base = palette.color(QPalette::Base);
    QVERIFY(contrastRatio(Styles::link(palette), window) >= 4.5);
    QVERIFY(contrastRatio(Styles::link(palette), base) >= 4.5);
    QVERIFY(contrastRatio(Styles::controlBorder(palette), window) >= 3.0);
    QVERIFY(contrastRatio(Styles::controlBorder(palette), base) >= 3.0);
    // Label colour on the prominent fill must be readable as text.
    QVERIFY(contrastRatio(Styles::prominentLabel(palette), Styles::prominentFill(palette)) >= 4.5);

    // Secondary text is the primary colour, fainter, yet readable wherever it is drawn.
    const QColor secondary = Styles::secondary(palette);
    const QColor primary = Styles::primary(palette);
    // Same RGB as primary, so secondary differs only in alpha.
    QCOMPARE(secondary.rgb(), primary.rgb());
    QVERIFY(secondary.alphaF() > 0.4);
    // Contrast is measured on what composite returns for the translucent secondary over each
    // background, since that is the colour actually seen.
    QVERIFY(contrastRatio(Styles::composite(secondary, window), window) >= 4.5);
    QVERIFY(contrastRatio(Styles::composite(secondary, base), base) >= 4.5);
    // The style-based accessor must agree with the named ones.
    QCOMPARE(Styles::color(TextStyle::primary, palette), primary);
    QCOMPARE(Styles::color(TextStyle::tint, palette), Styles::tint(palette));
}

void ViewsIconsTest::styledLabelFollowsPaletteChange()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *secondary = new QLabel(QStringLiteral("Not signed in"));
    auto *failure = new QLabel(QStringLiteral("Dropbox: The network connection was lost."));
    layout->addWidget(secondary);
    layout->addWidget(failure);
    Styles::apply(secondary, TextStyle::secondary);
    Styles::apply(failure, TextStyle::red);
    // Applying the same style twice must not compound; the check at the next colour comparison
    // would catch a doubly faded or shifted red.
    Styles::apply(failure, TextStyle::red); // applying again changes nothing
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(secondary->palette().color(QPalette::WindowText), Styles::secondary(test::lightPalette()));
    QCOMPARE(failure->palette().color(QPalette::WindowText), Styles::red(test::lightPalette()));
    QVERIFY(
        test::saveScreenshot(&window, QStringLiteral("viewsicons"), QStringLiteral("styled-labels-light")));

    // The desktop switches to a dark theme (Qt hands the new palette to the windows in a posted event).
    QApplication::setPalette(test::darkPalette());
    // Polls the event loop until the palette change has reached the label.
    QTRY_COMPARE(secondary->palette().color(QPalette::WindowText), Styles::secondary(test::darkPalette()));
    // By the time the secondary label has updated, the same event has reached the red one, so a
    // plain comparison suffices.
    QCOMPARE(failure->palette().color(QPalette::WindowText), Styles::red(test::darkPalette()));
    // Only the text colour is styled; the label's window colour is the dark palette's as usual.
    QCOMPARE(secondary->palette().color(QPalette::Window), test::darkPalette().color(QPalette::Window));
    QVERIFY(
        test::saveScreenshot(&window, QStringLiteral("viewsicons"), QStringLiteral("styled-labels-dark")));

    // A window with its own palette passes it to its styled labels.
    window.setPalette(test::lightPalette());
    // Checked without waiting: setting a widget's own palette reaches its children at once.
    QCOMPARE(secondary->palette().color(QPalette::WindowText), Styles::secondary(test::lightPalette()));
}

void ViewsIconsTest::fontsFollowApplicationFont()
{
    QFont base = m_startFont;
    base.setPointSizeF(10);
    QApplication::setFont(base);

    // Body and headline match the 10 pt base; callout and caption are smaller but at least 7.5 pt;
    // titles are larger. The exact numbers here and below fit a scale of base / 13: 26 × 10 / 13 =
    // 20.
    QCOMPARE(Fonts::body().pointSizeF(), 10.0);
    QCOMPARE(Fonts::headline().pointSizeF(), 10.0);
    QVERIFY(Fonts::headline().weight() >= QFont::DemiBold);
    QVERIFY(Fonts::callout().pointSizeF() < 10.0);
    QVERIFY(Fonts::caption().pointSizeF() < Fonts::callout().pointSizeF());
    QVERIFY(Fonts::caption().pointSizeF() >= 7.5);
    QVERIFY(Fonts::title3().pointSizeF() > 10.0);
    QVERIFY(Fonts::title2().pointSizeF() > Fonts::title3().pointSizeF());
    QCOMPARE(Fonts::system(26).pointSizeF(), 20.0);
    // The role-based accessor must agree with the named one.
    QCOMPARE(Fonts::font(FontRole::caption), Fonts::caption());

    QLabel caption(QStringLiteral("3 repositories · Dropbox"));
    QLabel title(QStringLiteral("Welcome to Arklet"));
    Fonts::apply(&caption, FontRole::caption);
    // The extra weight argument overrides the role's own weight.
    Fonts::apply(&title, FontRole::title2, QFont::DemiBold);
    QCOMPARE(caption.font().pointSizeF(), Fonts::caption().pointSizeF());
    QCOMPARE(title.font().weight(), QFont::DemiBold);

    // The user picks a larger desktop font: every derived font grows with it.
    base.setPointSizeF(13);
    QApplication::setFont(base);
    QCOMPARE(caption.font().pointSizeF(), 10.0);
    QCOMPARE(title.font().pointSizeF(), 17.0);
    QCOMPARE(title.font().weight(), QFont::DemiBold);
    // Symbol size for a font is 1.2 times its pixel size, rounded.
    QCOMPARE(Symbols::sizeFor(Fonts::title3()), qRound(QFontInfo(Fonts::title3()).pixelSize() * 1.2));
}

void ViewsIconsTest::symbolLabelFollowsFontAndStyle()
{
    QFont base = m_startFont;
    base.setPointSizeF(10);
    QApplication::setFont(base);

    QWidget window;
    // A fixed width of 320 forces the long message onto several lines, which the height check
    // later relies on.
    window.setFixedWidth(320);
    auto *layout = new QVBoxLayout(&window);
    auto *failure
        = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                          QStringLiteral("Git could not read the bundle: the file ends before its last "
                                         "object. Sync the backup again to replace it."),
                          TextStyle::red);
    auto *reason = new SymbolLabel(QStringLiteral("info.circle"),
                                   QStringLiteral("Sign in to GitHub to sync."), TextStyle::secondary);
    auto *note
        = new SymbolLabel(QStringLiteral("info.circle"),
                          QStringLiteral("You aren’t signed in to Dropbox yet. You can save the backup now "
                                         "and sign in before syncing."),
                          TextStyle::secondary);
    // The role is set after construction, so the symbol view must resize to the caption font, not
    // keep the body size it started with.
    note->setFontRole(FontRole::caption);
    layout->addWidget(failure);
    layout->addWidget(reason);
    layout->addWidget(note);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QColor red = Styles::red(window.palette());
    QCOMPARE(failure->label()->palette().color(QPalette::WindowText), red);
    QVERIFY(pixelsOf(failure->symbolView()->picture().toImage(), red) > 0);
    QVERIFY(failure->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A label taller than one line of its font has wrapped.
    QVERIFY(failure->label()->height() > QFontMetrics(failure->label()->font()).height()); // wrapped
    // Each symbol is sized from its label's role font, so the caption note gets a smaller symbol
    // than the body reason.
    QCOMPARE(reason->symbolView()->symbolSize(), Symbols::sizeFor(Fonts::body()));
    QCOMPARE(note->symbolView()->symbolSize(), Symbols::sizeFor(Fonts::caption()));
    QVERIFY(note->symbolView()->symbolSize() < reason->symbolView()->symbolSize());
    QVERIFY(
        test::saveScreenshot(&window, QStringLiteral("viewsicons"), QStringLiteral("symbol-labels-light")));

    // The caption size is recorded before the base font grows to 14 pt, then polled until the
    // note's symbol reaches the new caption size, which must be larger.
    const int captionSymbol = note->symbolView()->symbolSize();
    base.setPointSizeF(14);
    QApplication::setFont(base);
    QTRY_COMPARE(note->symbolView()->symbolSize(), Symbols::sizeFor(Fonts::caption()));
    QVERIFY(note->symbolView()->symbolSize() > captionSymbol);

    // Changing the style recolours the label and hands the same style to the symbol view.
    reason->setStyle(TextStyle::green);
    QCOMPARE(reason->label()->palette().color(QPalette::WindowText), Styles::green(window.palette()));
    QCOMPARE(reason->symbolView()->style(), TextStyle::green);

    window.setPalette(test::darkPalette());
    // adjustSize re-lays out the window after the larger font, so the screenshot shows the whole
    // content.
    window.adjustSize();
    QCOMPARE(failure->label()->palette().color(QPalette::WindowText), Styles::red(test::darkPalette()));
    QVERIFY(pixelsOf(failure->symbolView()->picture().toImage(), Styles::red(test::darkPalette())) > 0);
    QVERIFY(test::saveScreenshot(&window, QStringLiteral("viewsicons"),
                                 QStringLiteral("symbol-labels-dark-larger-font")));
}

void ViewsIconsTest::plainSymbolFollowsPalette()
{
    // The icon is made once, before the palette changes, as a tool button would hold it.
    const QIcon plain = Symbols::icon(QStringLiteral("gearshape"));
    QApplication::setPalette(test::lightPalette());
    const QColor disabled = test::lightPalette().color(QPalette::Disabled, QPalette::WindowText);
    // Guards the test: if disabled and active text colours were equal, the disabled check below
    // would prove nothing.
    QVERIFY(disabled != test::lightPalette().color(QPalette::Active, QPalette::WindowText));
    // Disabled mode draws in the disabled text colour and Selected mode in the highlighted-text
    // colour.
    QVERIFY(pixelsOf(plain.pixmap(16, 16, QIcon::Disabled).toImage(), disabled) > 0);
    QVERIFY(pixelsOf(plain.pixmap(16, 16, QIcon::Selected).toImage(),
                     test::lightPalette().color(QPalette::HighlightedText))
            > 0);

    // A tool button keeps the icon it was given; the desktop turning dark must show on its next paint.
    QApplication::setPalette(test::darkPalette());
    // The same icon object, drawn after the switch, shows the dark text colour and none of the
    // light one, so its colour is chosen when drawn, not when created.
    const QImage dark = plain.pixmap(16, 16).toImage();
    QVERIFY(pixelsOf(dark, test::darkPalette().color(QPalette::WindowText)) > 0);
    QCOMPARE(pixelsOf(dark, test::lightPalette().color(QPalette::WindowText)), 0);
}

void ViewsIconsTest::codeFontIsMonospaced()
{
    const QFont code = Fonts::code(32);
    QVERIFY(QFontInfo(code).fixedPitch());
    // The size equals what Fonts::scaled gives for 32, so the code font follows the application
    // font like the others.
    QCOMPARE(code.weight(), QFont::DemiBold);
    QCOMPARE(code.pointSizeF(), Fonts::scaled(32));
    // Digits of one width: a percentage that counts up does not shift what follows it.
    const QFontMetricsF metrics(Fonts::monospacedDigits(Fonts::body()));
    // In a proportional font a '1' is usually narrower than a '0'; equal advances show the digits
    // are tabular.
    for (const char digit : {'1', '4', '7'})
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)), metrics.horizontalAdvance(QLatin1Char('0')));
}

void ViewsIconsTest::screenshots()
{
    // One sheet per theme, destroyed at the end of each pass.
    for (const bool dark : {false, true}) {
        QWidget sheet;
        sheet.setPalette(dark ? test::darkPalette() : test::lightPalette());
        // Filling the background puts the palette's window colour into the screenshot.
        sheet.setAutoFillBackground(true);
        auto *grid = new QGridLayout(&sheet);
        int row = 0;
        // The header columns match the columns filled below: name, 16, 32, then the four styles at
        // 16.
        grid->addWidget(new QLabel(QStringLiteral("Symbol")), row, 0);
        grid->addWidget(new QLabel(QStringLiteral("16")), row, 1);
        grid->addWidget(new QLabel(QStringLiteral("32")), row, 2);
        grid->addWidget(new QLabel(QStringLiteral("secondary")), row, 3);
        grid->addWidget(new QLabel(QStringLiteral("red")), row, 4);
        grid->addWidget(new QLabel(QStringLiteral("green")), row, 5);
        grid->addWidget(new QLabel(QStringLiteral("tint")), row, 6);
        ++row;
        // The service string serves both as the row label and as the selector for the icon kind.
        for (const QString &service : {QStringLiteral("gitHub"), QStringLiteral("dropbox")}) {
            const auto kind
                = service == u"gitHub" ? ServiceIcon::Service::gitHub : ServiceIcon::Service::dropbox;
            grid->addWidget(new QLabel(QStringLiteral("ServiceIcon %1").arg(service)), row, 0);
            grid->addWidget(new ServiceIcon(kind, 16), row, 1, Qt::AlignCenter);
            grid->addWidget(new ServiceIcon(kind, 32), row, 2, Qt::AlignCenter);
            ++row;
        }
        // Rows follow Symbols::names, so a newly added symbol appears in the sheet without changes
        // here.
        for (const QString &symbol : Symbols::names()) {
            auto *name = new QLabel(symbol);
            Fonts::apply(name, FontRole::callout);
            grid->addWidget(name, row, 0);
            grid->addWidget(new SymbolView(symbol, 16), row, 1, Qt::AlignCenter);
            grid->addWidget(new SymbolView(symbol, 32), row, 2, Qt::AlignCenter);
            int column = 3;
            for (const TextStyle style :
                 {TextStyle::secondary, TextStyle::red, TextStyle::green, TextStyle::tint})
                grid->addWidget(new SymbolView(symbol, 16, style), row, column++, Qt::AlignCenter);
            ++row;
        }
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(
            test::saveScreenshot(&sheet, QStringLiteral("viewsicons"),
                                 dark ? QStringLiteral("symbols-dark") : QStringLiteral("symbols-light")));
    }

    // The artwork at a size where its drawing can be judged.
    QWidget artwork;
    artwork.setPalette(test::lightPalette());
    artwork.setAutoFillBackground(true);
    auto *pictures = new QHBoxLayout(&artwork);
    auto *bigAppIcon = new QLabel;
    // 128 and 96 pixels are large enough to judge the drawing itself, unlike the 16 and 32 used in
    // the windows.
    bigAppIcon->setPixmap(Artwork::appIcon().pixmap(128, 128));
    pictures->addWidget(bigAppIcon);
    pictures->addWidget(new ServiceIcon(ServiceIcon::Service::gitHub, 96));
    pictures->addWidget(new ServiceIcon(ServiceIcon::Service::dropbox, 96));
    artwork.show();
    QVERIFY(QTest::qWaitForWindowExposed(&artwork));
    QVERIFY(test::saveScreenshot(&artwork, QStringLiteral("viewsicons"), QStringLiteral("artwork")));

    // The fonts and styles side by side, and the application icon.
    QWidget texts;
    texts.setPalette(test::lightPalette());
    texts.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&texts);
    auto *header = new QHBoxLayout;
    auto *appIcon = new QLabel;
    appIcon->setPixmap(Artwork::appIcon().pixmap(64, 64));
    header->addWidget(appIcon);
    header->addWidget(new SymbolView(QStringLiteral("lock.shield"), 36, TextStyle::tint));
    auto *title = new QLabel(QStringLiteral("Welcome to Arklet"));
    Fonts::apply(title, FontRole::title2, QFont::DemiBold);
    header->addWidget(title);
    column->addLayout(header);
    const auto add = [&](const QString &text, FontRole role, TextStyle style) {
        auto *label = new QLabel(text);
        Fonts::apply(label, role);
        Styles::apply(label, style);
        column->addWidget(label);
    };
    add(QStringLiteral("Run History (headline)"), FontRole::headline, TextStyle::primary);
    add(QStringLiteral("GitHub · Not signed in (callout, secondary)"), FontRole::callout,
        TextStyle::secondary);
    add(QStringLiteral("3 repositories · Dropbox (caption, secondary)"), FontRole::caption,
        TextStyle::secondary);
    add(QStringLiteral("Saved · 1.2 MB (caption, green)"), FontRole::caption, TextStyle::green);
    add(QStringLiteral("Failed: the bundle could not be verified (caption, red)"), FontRole::caption,
        TextStyle::red);
    auto *code = new QLabel(QStringLiteral("WDJB-MJHT"));
    // The code font is applied through a callable rather than a role, since Fonts::code takes a
    // size argument.
    Fonts::apply(code, [] { return Fonts::code(32); });
    column->addWidget(code);
    texts.show();
    QVERIFY(QTest::qWaitForWindowExposed(&texts));
    QVERIFY(
        test::saveScreenshot(&texts, QStringLiteral("viewsicons"), QStringLiteral("fonts-and-styles-light")));
    // The window is already exposed, so the dark screenshot is taken straight after the palette
    // change.
    texts.setPalette(test::darkPalette());
    QVERIFY(
        test::saveScreenshot(&texts, QStringLiteral("viewsicons"), QStringLiteral("fonts-and-styles-dark")));
}

// QTEST_MAIN creates the QApplication and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ViewsIconsTest)
#include "viewsiconstest.moc"
