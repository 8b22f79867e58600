// Measures the contrast of what the windows draw, on their rendered pixels: every enabled label, button,
// check box, field and list row of each window, in a light and a dark desktop palette, against the WCAG 2.1
// ratios (4.5 : 1 for text, 3 : 1 for large text and for the edges of controls).

#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "downloadview.h"
#include "elidedtext.h"
#include "github/githubtokenprovider.h"
#include "githubsigninview.h"
#include "jobdetailview.h"
#include "linkstyle.h"
#include "mainview.h"
#include "newbackupsheet.h"
#include "repositorypicker.h"
#include "screenshots.h"
#include "settingsview.h"
#include "styles.h"
#include "testenvironment.h"
#include "welcomeview.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkReply>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// The name under which this test's screenshots are saved.
const QString testName = u"contrasttest"_s;

// ---- WCAG 2.1 relative luminance and contrast, computed here rather than taken from the code under test.

double linear(int channel)
{
    // Converts an 8-bit sRGB channel to linear light: a straight line up to 0.04045 and a 2.4
    // power above it. For example, 128 gives about 0.216.
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb color)
{
    // The weights follow the eye's sensitivity, with green counting most; white gives 1.0 and
    // black gives 0.
    return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) + 0.0722 * linear(qBlue(color));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 terms keep the ratio finite. The order of the arguments does not matter, and the
    // result runs from 1 for equal colours to 21 for black on white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---- Reading the pixels.

QRgb mostFrequent(const QImage &image, const QRect &area)
{
    // Every pixel is counted with its alpha forced to opaque, so colours that differ only in alpha
    // count as one. On a tie, whichever colour the hash yields first wins.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    }
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

/// The pixel of `area` that stands out most against `background`: the full colour of glyphs or of an edge.
QRgb strongest(const QImage &image, const QRect &area, QRgb background)
{
    // Starting from the background at 1 : 1 means that an area holding only background returns the
    // background itself, and the measure then comes out at 1 : 1.
    QRgb best = background;
    double bestRatio = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xff000000;
            const double ratio = contrast(pixel, background);
            if (ratio > bestRatio) {
                best = pixel;
                bestRatio = ratio;
            }
        }
    }
    return best;
}

/// The lines of text (or anything drawn) in `area`: runs of pixel rows that hold a pixel unlike the
/// background. Each line is measured on its own, so a faint caption under a name is not hidden by it.
QList<QRect> lines(const QImage &image, const QRect &area, QRgb background)
{
    QList<QRect> found;
    int start = -1;
    // The loop runs one row past the bottom, where the inner loop reads nothing and drawn stays
    // false, so a line that reaches the last row is still closed and added.
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool drawn = false;
        for (int x = area.left(); y <= area.bottom() && x <= area.right() && !drawn; ++x)
            drawn = contrast(image.pixel(x, y) | 0xff000000, background) > 1.25;
        if (drawn && start < 0)
            start = y;
        if (!drawn && start >= 0) {
            // Each line spans the area's full width and covers the rows from its first drawn row
            // up to the row before this one.
            found.append(QRect(area.left(), start, area.width(), y - start));
            start = -1;
        }
    }
    return found;
}

QString hex(QRgb color)
{
    return QColor(color).name();
}

// ---- What is measured.

struct Measure
{
    // what holds the widget's class and shown text; colours holds the two hex colours measured;
    // both appear in the failure message.
    QString what;
    double ratio = 0;
    double required = 0;
    QString colours;
};

bool isLarge(const QFont &font)
{
    // QFontInfo reports the font actually resolved, so the sizes are what is drawn: 18 × 96 / 72 =
    // 24 px, and 14 × 96 / 72 ≈ 18.7, rounded up to 19 px.
    const QFontInfo info(font);
    // 18 points, or 14 points bold, at 96 dots per inch.
    return info.pixelSize() >= 24 || (info.pixelSize() >= 19 && info.weight() >= QFont::Bold);
}

double textRatioFor(const QWidget *widget)
{
    // Large text needs 3 : 1, and any other text needs 4.5 : 1.
    return isLarge(widget->font()) ? 3.0 : 4.5;
}

QString nameOf(const QWidget *widget, const QString &text)
{
    // Whitespace is collapsed, and a text over 40 characters is cut to 38 plus an ellipsis so that
    // failure lines stay short; the class name loses its arklet:: prefix.
    QString shown = text.simplified();
    if (shown.size() > 40)
        shown = shown.left(38) + u"…"_s;
    return QString::fromLatin1(widget->metaObject()->className()).remove(u"arklet::"_s) + u" \""_s + shown
        + u'"';
}

/// The part of `widget` that shows in `window`, in the window's coordinates.
QRect shownArea(const QWidget *widget, const QWidget *window, const QRect &within)
{
    // visibleRegion is in the widget's own coordinates, so it is clipped to within there first;
    // its top-left corner is then mapped into the window and the result is cut to the window's
    // bounds. An empty result makes text() skip the area.
    const QRect visible = widget->visibleRegion().boundingRect().intersected(within);
    if (visible.isEmpty())
        return {};
    return QRect(widget->mapTo(window, visible.topLeft()), visible.size())
        .intersected(QRect(QPoint(0, 0), window->size()));
}

// Gathers Measure entries from a single image grabbed from a window. Each widget is measured on
// the pixels at its place in that image, so the image must be taken after the window is shown and
// laid out.
class Meter
{
public:
    Meter(QWidget *window, const QImage &image)
        : m_window(window)
        , m_image(image)
    { }

    QList<Measure> measures;

    enum class Lines { each, whole };

    /// Text on its background, against the area's most frequent colour: each line of `area` on its own
    /// (rows that mix a name and a fainter caption), or all its lines together.
    void text(const QString &what, const QRect &area, double required, Lines measured = Lines::each)
    {
        // An area under 2 px in either direction holds no readable text.
        if (area.width() < 2 || area.height() < 2)
            return;
        const QRgb background = mostFrequent(m_image, area);
        QList<QRect> found;
        // Focus and frame lines one pixel high are no text.
        for (const QRect &line : lines(m_image, area, background)) {
            if (line.height() >= 3)
                found.append(line);
        }
        // Whole measurement unites everything from the top of the first line to the bottom of the
        // last, so the strongest pixel of any line stands for the label.
        if (measured == Lines::whole && !found.isEmpty())
            found = {found.first().united(found.last())};
        for (const QRect &line : std::as_const(found)) {
            // The pixel that contrasts most stands for the text colour, because antialiased glyph
            // edges are paler than the glyph cores.
            const QRgb foreground = strongest(m_image, line, background);
            measures.append({what, contrast(foreground, background), required,
                             hex(foreground) + u" on "_s + hex(background)});
        }
    }

    /// A control's edge on what surrounds it.
    void edge(const QString &what, const QRect &control, QRgb surrounding)
    {
        // The edge is the pixel of the control that contrasts most with its surroundings; the
        // control's own face then counts only if it contrasts more.
        const QRgb border = strongest(m_image, control, surrounding);
        measures.append(
            {what, contrast(border, surrounding), 3.0, hex(border) + u" on "_s + hex(surrounding)});
    }

    void widget(QWidget *widget)
    {
        // Only widgets that are enabled and shown in this window are measured.
        if (!widget->isVisibleTo(m_window) || !widget->isEnabled())
            return;
        // The order of the casts matters: a QCheckBox is also a QAbstractButton, so it has to be
        // tried first for its box edge to be measured.
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // A label is one colour: measured as a whole, as the glyphs of one line may all be thin.
            if (label->pixmap().isNull())
                text(nameOf(label, label->text()), shownArea(label, m_window, label->contentsRect()),
                     textRatioFor(label), Lines::whole);
        } else if (auto *check = qobject_cast<QCheckBox *>(widget)) {
            // The style places the indicator using an option filled as the check box would fill
            // it, text included.
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = check->text();
            const QRect indicator
                = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
            const QRect box = shownArea(check, m_window, indicator);
            const QRect whole = shownArea(check, m_window, check->rect());
            // The window around the box: the colour just left of it.
            const QRgb window = m_image.pixel(std::max(0, box.left() - 2), box.center().y()) | 0xff000000;
            edge(nameOf(check, check->text()) + u" box"_s, box, window);
            // The text area begins two pixels past the box and runs to the widget's right edge, so
            // the box's edge is not read as a line of text.
            text(nameOf(check, check->text()),
                 QRect(box.right() + 2, whole.top(), whole.right() - box.right() - 1, whole.height()),
                 textRatioFor(check));
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (button->text().isEmpty())
                return;
            // Inside the frame: the label on the button's face (the window for a link).
            const int inset = LinkStyle::isApplied(button) ? 0 : 4;
            text(nameOf(button, button->text()),
                 shownArea(button, m_window, button->rect().adjusted(inset, inset, -inset, -inset)),
                 textRatioFor(button));
        } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            // Selected text takes the desktop's selection colours, which the windows do not derive.
            if (!field->text().isEmpty() && !field->hasSelectedText())
                text(nameOf(field, field->text()),
                     shownArea(field, m_window, field->rect().adjusted(3, 3, -3, -3)), 4.5);
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // A 4 px inset keeps the combo box's frame out of the measured area.
            text(nameOf(combo, combo->currentText()),
                 shownArea(combo, m_window, combo->rect().adjusted(4, 4, -4, -4)), 4.5);
        } else if (auto *elided = qobject_cast<ElidedText *>(widget)) {
            text(nameOf(elided, elided->text()), shownArea(elided, m_window, elided->rect()), 4.5);
        } else if (auto *edit = qobject_cast<QTextEdit *>(widget)) {
            // The viewport is measured, which leaves out the text edit's frame and any scroll
            // bars.
            text(nameOf(edit, edit->toPlainText()),
                 shownArea(edit->viewport(), m_window, edit->viewport()->rect()), 4.5);
        } else if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
            rows(view);
        }
    }

    void rows(QAbstractItemView *view)
    {
        QAbstractItemModel *model = view->model();
        if (!model)
            return;
        // The style's indicator width is used below to size the check box area of checkable rows.
        const int indicator = view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QRect rect = view->visualRect(index);
            const QRect area = shownArea(view->viewport(), m_window, rect);
            // A row cut by the viewport comes back shorter than its visual rect and is skipped, so
            // partial glyphs are never measured.
            if (area.height() < rect.height())
                continue; // scrolled out of view, or cut by the edge
            const QString what = nameOf(view, index.data().toString());
            text(what, area, 4.5);
            if (model->flags(index).testFlag(Qt::ItemIsUserCheckable)) {
                // The row's check box sits at its leading edge, on the first line.
                const QRgb background = mostFrequent(m_image, area);
                // value(0) gives an empty rect when nothing is drawn, and then no edge is
                // measured.
                const QRect first = lines(m_image, area, background).value(0);
                // The box area has the first line's height, starts at the row's left edge and is
                // 12 + indicator + 2 px wide.
                if (!first.isEmpty())
                    edge(what + u" box"_s,
                         QRect(area.left(), first.top(), 12 + indicator + 2, first.height()), background);
            }
        }
    }

private:
    QWidget *m_window;
    // The image is taken once and kept; painting after the grab does not reach it.
    QImage m_image;
};

// ---- The windows.

void storeGitHubToken(TestEnvironment &env)
{
    // Every caller does this before makeModel.
    env.secrets()->items.insert(GitHubTokenProvider::tokenAccount(), uR"({"accessToken":"ghu_stored"})"_s);
}

RepositoryRef reference(qint64 id, const QString &owner, const QString &name)
{
    return RepositoryRef{
        id,   owner + u'/' + name, owner, name, QUrl(u"https://github.com/%1/%2.git"_s.arg(owner, name)),
        false};
}

BackupJob backup(const QString &name, int repositories)
{
    QList<RepositoryRef> refs;
    // IDs start at 100, as in repositories(), so IDs selected in the picker match rows that are
    // shown.
    for (int i = 0; i < repositories; ++i)
        refs.append(reference(100 + i, u"octo-cat"_s, u"repository-%1"_s.arg(i)));
    BackupDestination destination;
    destination.folderPath = u"/Backups/Company"_s;
    // A fixed creation time keeps the drawn dates the same from run to run.
    return BackupJob(QUuid::createUuid(), name, refs, destination,
                     QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
}

QList<Repository> repositories()
{
    const RepositoryOwner user(u"octo-cat"_s, RepositoryOwner::Kind::user);
    const RepositoryOwner company(u"octo-company"_s, RepositoryOwner::Kind::organization);
    const auto make = [](qint64 id, const RepositoryOwner &owner, const QString &name, bool isPrivate,
                         bool archived, std::optional<QString> summary) {
        const QString fullName = owner.login + u'/' + name;
        return Repository(id, name, fullName, owner, isPrivate, archived,
                          QUrl(u"https://github.com/"_s + fullName + u".git"_s), std::move(summary));
    };
    // Mixes a user and an organisation, private and archived repositories, and rows with and
    // without a summary, so each kind of row is drawn and measured.
    return {make(100, user, u"repository-0"_s, false, false, u"The first repository, with a summary"_s),
            make(101, user, u"repository-1"_s, true, false, std::nullopt),
            make(102, company, u"handbook"_s, false, true, u"How the company works"_s),
            make(103, company, u"platform"_s, true, false, std::nullopt)};
}

/// One window in one state, made over its own test environment.
struct Scene
{
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;

    ~Scene()
    {
        // The window is destroyed first. Pending events then run, and the test waits up to 5 s for
        // the fake network's replies to go, before the model and then the environment are
        // destroyed in reverse order of declaration.
        window.reset();
        QCoreApplication::processEvents();
        (void)QTest::qWaitFor([this] { return env.network()->findChildren<QNetworkReply *>().isEmpty(); },
                              5000);
    }

    AppModel &makeModel()
    {
        model = env.makeModel();
        return *model;
    }
};

GitHubSignInView *signIn(Scene &scene, const GitHubSignIn &state, bool token = false)
{
    // The ID and the slug are set before the model is made, as in every builder here.
    scene.env.setGitHubClientID(u"Iv1.test-client-id"_s);
    scene.env.setGitHubAppSlug(u"arklet-test"_s);
    if (token)
        storeGitHubToken(scene.env);
    scene.makeModel().setGitHubSignIn(state);
    auto *view = new GitHubSignInView(*scene.model);
    scene.window.reset(view);
    return view;
}

DownloadView *download(Scene &scene, const DownloadStatus &status, std::optional<DropboxState> dropbox)
{
    scene.env.setDropboxAppKey(u"test-app-key"_s);
    AppModel &model = scene.makeModel();
    model.requestDownload(DownloadRequest::backup(backup(u"Work"_s, 2)));
    if (dropbox)
        model.setDropboxState(*dropbox);
    // Only a status other than ready is set on the model.
    if (status.kind() != DownloadStatus::Kind::ready)
        model.setDownloadStatus(status);
    auto *view = new DownloadView(model);
    scene.window.reset(view);
    return view;
}

NewBackupSheet *sheet(Scene &scene, std::optional<BackupJob> job = std::nullopt)
{
    storeGitHubToken(scene.env);
    scene.env.setGitHubAppSlug(u"arklet-test"_s);
    AppModel &model = scene.makeModel();
    model.setDropboxState(DropboxState::connected(u"Octo Cat"_s));
    // Editing starts the draft from the job; a new backup starts from a draft named Work with no
    // repositories, going to Dropbox, in the settings' cloud folder.
    const BackupDraft draft = job
        ? BackupDraft(*job)
        : BackupDraft(u"Work"_s, {}, CloudProvider::dropbox, model.settings().cloudFolder);
    // The save and error callbacks do nothing; nothing is saved here.
    auto *made = new NewBackupSheet(
        model, job, draft, [](const BackupJob &) {}, [](const QString &) {});
    scene.window.reset(made);
    // The sheet asks GitHub for the list at once; nobody answers here. Let that end before the list is set.
    (void)QTest::qWaitFor([&model] { return model.repositories().kind() != RepositoryList::Kind::loading; },
                          10000);
    return made;
}

/// Builds the window `name` shows, in its state; null for an unknown name.
QWidget *build(Scene &scene, const QString &name)
{
    // Each branch sets up the environment before makeModel and then makes the view. An unknown
    // name falls through to null, which the test rejects.
    if (name == u"welcome") {
        auto *view = new WelcomeView(scene.makeModel());
        scene.window.reset(view);
        return view;
    }
    if (name == u"sign-in start")
        return signIn(scene, GitHubSignIn::idle());
    if (name == u"sign-in asking")
        return signIn(scene, GitHubSignIn::requestingCode());
    if (name == u"sign-in code shown")
        return signIn(scene,
                      GitHubSignIn::waiting(DeviceCode{u"device-123"_s, u"WDJB-MJHT"_s,
                                                       QUrl(u"https://github.com/login/device"_s), 900, 5}));
    if (name == u"sign-in error")
        return signIn(scene, GitHubSignIn::failed(u"The device code expired. Ask for a new one."_s));
    if (name == u"sign-in signed in")
        return signIn(scene, GitHubSignIn::signedIn(u"octo-cat"_s), true);
    if (name == u"download ready")
        return download(scene, DownloadStatus::ready(), DropboxState::connected());
    if (name == u"download sign-in")
        return download(scene, DownloadStatus::ready(), DropboxState::disconnected());
    if (name == u"download waiting for Dropbox")
        return download(scene, DownloadStatus::ready(), DropboxState::connecting());
    if (name == u"download finished with failures")
        return download(scene,
                        DownloadStatus::finished(
                            {scene.env.downloadsFolder() + u"/repository-0"_s},
                            {BackupDownload::Failure{101, u"octo-cat/repository-1"_s,
                                                     u"The copy in Dropbox could not be read."_s, false}}),
                        DropboxState::connected());
    if (name == u"download failed") {
        return download(scene, DownloadStatus::failed(u"Sign in to Dropbox again."_s, true),
                        DropboxState::connected());
    }
    if (name == u"editor destination")
        return sheet(scene);
    // The two picker states differ only in whether an existing job is being edited; both select
    // IDs 100 and 102 out of the four repositories.
    if (name == u"editor picker" || name == u"editor picker, editing") {
        const bool editing = name.endsWith(u"editing");
        NewBackupSheet *made = sheet(scene, editing ? std::optional(backup(u"Work"_s, 2)) : std::nullopt);
        // The list is set through test access after sheet() has waited out the sheet's own
        // request, so the list shown is this one.
        AppModelTestAccess::setRepositories(*scene.model, RepositoryList::loaded(repositories()));
        made->setSelected({100, 102}, true);
        made->showStep(NewBackupSheet::Step::repositories);
        return made;
    }
    if (name == u"editor picker, not installed") {
        NewBackupSheet *made = sheet(scene);
        AppModelTestAccess::setRepositories(*scene.model, RepositoryList::noInstallations());
        made->showStep(NewBackupSheet::Step::repositories);
        return made;
    }
    if (name == u"main window") {
        storeGitHubToken(scene.env);
        scene.env.setDropboxAppKey(u"test-app-key"_s);
        scene.env.storeDropboxLink(u"stored-access"_s);
        AppModel &model = scene.makeModel();
        model.setDropboxState(DropboxState::connected(u"Octo Cat"_s));
        AppModelTestAccess::setGitHubLogin(model, u"octo-cat"_s);
        const BackupJob work = backup(u"Work"_s, 3);
        model.addJob(work);
        model.addJob(backup(u"Personal projects"_s, 1));
        auto *view = new MainView(model, [](const QString &) {});
        // The detail factory makes a JobDetailView for the chosen job; settle() clicks the first
        // row so that one is shown.
        view->setDetailFactory([&model](const BackupJob &job, std::function<void()> onEdit) -> QWidget * {
            return new JobDetailView(
                model, job.id(), [](const QString &) {}, std::move(onEdit));
        });
        scene.window.reset(view);
        // A fixed size gives the list and the detail pane room, and keeps the screenshots the same
        // size.
        view->resize(960, 600);
        return view;
    }
    if (name == u"settings, Dropbox waiting") {
        storeGitHubToken(scene.env);
        scene.env.setGitHubAppSlug(u"arklet-test"_s);
        scene.env.setDropboxAppKey(u"test-app-key"_s);
        AppModel &model = scene.makeModel();
        AppModelTestAccess::setGitHubLogin(model, u"octo-cat"_s);
        model.setDropboxState(DropboxState::connecting());
        auto *view = new SettingsView(model, [](const QString &) {});
        scene.window.reset(view);
        return view;
    }
    return nullptr;
}

/// After showing: what only a shown window can do.
void settle(Scene &scene, const QString &name, QWidget *window)
{
    if (auto *made = qobject_cast<NewBackupSheet *>(window)) {
        // Picker scenes wait until the picker shows its list; the name test keeps the
        // not-installed scene out of this wait.
        if (name.contains(u"picker"_s) && !name.contains(u"installed"_s))
            QVERIFY(QTest::qWaitFor([made] { return made->picker()->area() == RepositoryPicker::Area::list; },
                                    10000));
    }
    if (auto *view = qobject_cast<MainView *>(window)) {
        QListView *list = view->backupList();
        const QModelIndex first = list->model()->index(0, 0);
        // Clicking the first backup puts its detail pane on screen so that it is measured too; no
        // JobDetailView fails the test.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        QVERIFY(qobject_cast<JobDetailView *>(view->detail()));
    }
    Q_UNUSED(scene);
    // Delayed layouts (item views lay out their rows on the next turn).
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

// Each name needs a branch in build(); every entry becomes a light row and a dark row.
const QStringList windows{u"welcome"_s,
                          u"sign-in start"_s,
                          u"sign-in asking"_s,
                          u"sign-in code shown"_s,
                          u"sign-in error"_s,
                          u"sign-in signed in"_s,
                          u"download ready"_s,
                          u"download sign-in"_s,
                          u"download waiting for Dropbox"_s,
                          u"download finished with failures"_s,
                          u"download failed"_s,
                          u"editor destination"_s,
                          u"editor picker"_s,
                          u"editor picker, editing"_s,
                          u"editor picker, not installed"_s,
                          u"main window"_s,
                          u"settings, Dropbox waiting"_s};

} // namespace

class ContrastTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void measureFindsWhatIsFaint();
    void windowsMeetTheRatios_data();
    void windowsMeetTheRatios();

private:
    // The palette in force before each test, restored in cleanup so that one row's light or dark
    // palette does not carry into the next.
    QPalette m_startPalette;
};

void ContrastTest::initTestCase()
{
    // As the application does at start: selections are deepened where the desktop's are too light.
    Styles::keepSelectionReadable();
}

void ContrastTest::init()
{
    m_startPalette = QApplication::palette();
}

void ContrastTest::cleanup()
{
    QApplication::setPalette(m_startPalette);
}

void ContrastTest::measureFindsWhatIsFaint()
{
    // The meter itself: a faint label and a readable one, side by side.
    QApplication::setPalette(lightPalette());
    QWidget window;
    window.resize(300, 80);
    auto *faint = new QLabel(u"Faint caption"_s, &window);
    faint->setGeometry(10, 10, 280, 24);
    QPalette faintPalette = faint->palette();
    faintPalette.setColor(QPalette::WindowText, QColor(0xb0, 0xb0, 0xb0));
    faint->setPalette(faintPalette);
    auto *readable = new QLabel(u"Readable caption"_s, &window);
    readable->setGeometry(10, 40, 280, 24);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The conversion to RGB32 gives the opaque 32-bit pixels that the helpers read.
    Meter meter(&window, window.grab().toImage().convertToFormat(QImage::Format_RGB32));
    meter.widget(faint);
    meter.widget(readable);
    // Each label is one line of text measured as a whole, so each gives exactly one measure, in
    // the order the labels were measured.
    QCOMPARE(meter.measures.size(), 2);
    // #b0b0b0 on #f6f5f4 is about 2 : 1; #202020 on it about 15 : 1.
    QVERIFY2(meter.measures.at(0).ratio > 1.8 && meter.measures.at(0).ratio < 2.3,
             qPrintable(meter.measures.at(0).colours));
    // Both bounds are wide enough to allow for font rendering, while 2 : 1 still fails 4.5 : 1 and
    // 15 : 1 passes it.
    QVERIFY2(meter.measures.at(1).ratio > 14, qPrintable(meter.measures.at(1).colours));
}

void ContrastTest::windowsMeetTheRatios_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("dark");
    // Every window is run in both palettes, as separate data rows.
    for (const QString &window : windows) {
        QTest::newRow(qPrintable(window + u", light"_s)) << window << false;
        QTest::newRow(qPrintable(window + u", dark"_s)) << window << true;
    }
}

void ContrastTest::windowsMeetTheRatios()
{
    QFETCH(QString, window);
    QFETCH(bool, dark);
    // The desktop's palette, before any window is made, as a theme would set it.
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    Scene scene;
    QWidget *shown = build(scene, window);
    QVERIFY(shown);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    settle(scene, window, shown);
    // A failed check inside settle() returns only from settle, so this stops measuring a window
    // left in the wrong state.
    if (QTest::currentTestFailed())
        return;

    // The data tag becomes the screenshot's state name: "sign-in start, dark" becomes
    // "sign-in-start-dark".
    const QString state
        = QString::fromLatin1(QTest::currentDataTag()).replace(u", "_s, u"-"_s).replace(u' ', u'-');
    QVERIFY(saveScreenshot(shown, testName, state));
    shown->ensurePolished();
    Meter meter(shown, shown->grab().toImage().convertToFormat(QImage::Format_RGB32));
    // findChildren is recursive, so every descendant widget is passed to the meter, and widget()
    // decides what to measure.
    for (QWidget *widget : shown->findChildren<QWidget *>())
        meter.widget(widget);

    QStringList failures;
    for (const Measure &measure : std::as_const(meter.measures)) {
        // All failing measures are collected first, so a single run lists every faint place
        // instead of stopping at the first one.
        if (measure.ratio < measure.required)
            failures.append(u"%1: %2 : 1 (%3), needs %4 : 1"_s.arg(measure.what)
                                .arg(measure.ratio, 0, 'f', 2)
                                .arg(measure.colours)
                                .arg(measure.required, 0, 'f', 1));
    }
    // Requiring at least two measures catches a window whose grab or layout left nothing to
    // measure, which would otherwise pass unnoticed.
    QVERIFY2(meter.measures.size() >= 2, qPrintable(u"only %1 measured"_s.arg(meter.measures.size())));
    // Setting ARKLET_CONTRAST_REPORT logs every measure, passing or failing, with its colours.
    if (qEnvironmentVariableIsSet("ARKLET_CONTRAST_REPORT")) {
        for (const Measure &measure : std::as_const(meter.measures))
            qInfo("%s: %.2f (%s)", qPrintable(measure.what), measure.ratio, qPrintable(measure.colours));
    }
    QVERIFY2(failures.isEmpty(), qPrintable(u"\n"_s + failures.join(u'\n')));
}

QTEST_MAIN(ContrastTest)
#include "contrasttest.moc"
