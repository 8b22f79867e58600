/*
 * Builds the download window's content once, with one widget per possible part, and lets refresh
 * decide each time which parts show. refresh runs on every change of the model's download request,
 * download status, Dropbox state or settings. It hides every part, then shows the header and one
 * branch per status kind; showStartControls, showStage and showFinished pick the widgets for each
 * branch. The buttons call back into the model (start, cancel, sign in), and the model's signals
 * bring the result back through refresh. After each pass the visible prominent button becomes the
 * window's default action and the height is fitted to the content.
 */
#include "downloadview.h"

#include "appmodel.h"
#include "busyindicator.h"
#include "connectdropbox.h"
#include "contentheight.h"
#include "defaultbutton.h"
#include "destinationfolder.h"
#include "dropboxconnection.h"
#include "filemanager.h"
#include "fonts.h"
#include "styles.h"
#include "symbollabel.h"
#include "symbols.h"
#include "symbolview.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// With the padding on both sides the view is fixed at 440 + 2 × 24 = 488 pixels wide.
constexpr int contentWidth = 440;
constexpr int padding = 24;

// A one-line text shortened in the middle when it does not fit, with the whole text as its tooltip.
class MiddleElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // Keeps the full text for painting and for the size hint, and keeps QLabel's own text and
    // accessible name in step with it. updateGeometry is needed because the preferred width
    // follows the text.
    void setFullText(const QString &text)
    {
        m_fullText = text;
        setText(text);
        setAccessibleName(text);
        updateGeometry();
        update();
    }
    QString fullText() const { return m_fullText; }

    // A zero minimum width lets the row squeeze the label to any width, which paintEvent then
    // elides.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    // Asks for the whole text's width, so the label shows it uncut whenever the row has room.
    QSize sizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(m_fullText), fontMetrics().height());
    }

protected:
    // Replaces QLabel's drawing and elides again on every paint, so a resize re-cuts the text to
    // the current contents width. Alignment is always left and vertically centred, whatever the
    // label's alignment is set to.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, area.width()));
    }

private:
    QString m_fullText;
};

// Plain text keeps model strings such as messages and repository names from being read as rich
// text. The primary style is the default and needs no Styles::apply.
QLabel *wrappingLabel(TextStyle style = TextStyle::primary)
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (style != TextStyle::primary)
        Styles::apply(label, style);
    return label;
}

QPushButton *prominentButton(const QString &text)
{
    auto *button = new QPushButton(text);
    DefaultButton::makeProminent(button);
    return button;
}

QString pathText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// All sections go into one vertical layout in a fixed order. The constructor leaves their
// visibility to the refresh call at its end.
DownloadView::DownloadView(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_defaultButton(new DefaultButton(this))
{
    setObjectName(u"DownloadView"_s);
    setFixedWidth(contentWidth + 2 * padding);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(16);

    m_hint = wrappingLabel();
    m_hint->setText(tr("Choose Download… in a backup or Unpack Backup File… in the File menu."));
    layout->addWidget(m_hint);

    m_header = new QWidget;
    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    m_description = wrappingLabel();
    // The symbol and text are placeholders; showHeader sets both for each request.
    m_source = new SymbolLabel(u"icloud"_s, QString());
    header->addWidget(m_description);
    header->addWidget(m_source);
    layout->addWidget(m_header);

    // Running.
    m_repositoryName = wrappingLabel();
    layout->addWidget(m_repositoryName);
    m_progress = new QWidget;
    auto *progress = new QVBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    auto *progressRow = new QHBoxLayout;
    m_progressText = new QLabel;
    m_percent = new QLabel;
    // The lambda lets Fonts::apply rebuild the font later. Monospaced digits keep the percentage's
    // width steady as it counts up.
    Fonts::apply(m_percent, [] { return Fonts::monospacedDigits(Fonts::body()); });
    progressRow->addWidget(m_progressText);
    progressRow->addStretch(1);
    progressRow->addWidget(m_percent);
    progress->addLayout(progressRow);
    m_progressBar = new QProgressBar;
    // The bar shows no text of its own; the percentage goes in m_percent, beside m_progressText.
    m_progressBar->setTextVisible(false);
    progress->addWidget(m_progressBar);
    layout->addWidget(m_progress);

    // Finished.
    m_result = new SymbolLabel(u"checkmark.circle.fill"_s, QString());
    layout->addWidget(m_result);
    m_showInFileManager = new QPushButton(tr("Show in File Manager"));
    layout->addWidget(m_showInFileManager, 0, Qt::AlignLeft);
    m_noneRestored = wrappingLabel();
    m_noneRestored->setText(tr("No repositories were downloaded."));
    layout->addWidget(m_noneRestored);
    m_failures = new QTextEdit;
    m_failures->setReadOnly(true);
    m_failures->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_failures->setFrameShape(QFrame::NoFrame);
    m_failures->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_failures->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no frame, no background fill and no document margin, the failure list reads as part of
    // the window rather than as an input field.
    m_failures->viewport()->setAutoFillBackground(false);
    m_failures->document()->setDocumentMargin(0);
    layout->addWidget(m_failures);

    // Failed.
    m_failedMessage = new SymbolLabel(u"exclamationmark.triangle"_s, QString(), TextStyle::red);
    layout->addWidget(m_failedMessage);
    m_reconnect = prominentButton(tr("Sign In to Dropbox Again"));
    layout->addWidget(m_reconnect, 0, Qt::AlignLeft);

    // Start controls: the destination, or what Dropbox still needs.
    m_destination = new QWidget;
    auto *destination = new QVBoxLayout(m_destination);
    destination->setContentsMargins(0, 0, 0, 0);
    destination->setSpacing(12);
    auto *folderRow = new QHBoxLayout;
    folderRow->setSpacing(6);
    auto *folderSymbol = new SymbolView(u"folder"_s, 16);
    // The header declares m_folder as a QLabel, but it is always this MiddleElidedLabel.
    // showStartControls relies on that when it casts it back.
    m_folder = new MiddleElidedLabel;
    m_change = new QPushButton(tr("Change…"));
    folderRow->addWidget(folderSymbol);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_change);
    destination->addLayout(folderRow);
    m_download = prominentButton(tr("Download"));
    destination->addWidget(m_download, 0, Qt::AlignLeft);
    layout->addWidget(m_destination);

    m_waiting = new QWidget;
    auto *waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(8);
    auto *waitingText = new QLabel(tr("Waiting for Dropbox…"));
    auto *busy = new BusyIndicator;
    busy->setAccessibleName(waitingText->text());
    waiting->addWidget(busy, 0, Qt::AlignVCenter);
    waiting->addWidget(waitingText, 0, Qt::AlignVCenter);
    waiting->addStretch(1);
    layout->addWidget(m_waiting);
    m_cancel = new QPushButton(tr("Cancel"));
    layout->addWidget(m_cancel, 0, Qt::AlignLeft);
    m_dropboxText = wrappingLabel();
    layout->addWidget(m_dropboxText);
    m_signIn = prominentButton(tr("Sign In to Dropbox"));
    layout->addWidget(m_signIn, 0, Qt::AlignLeft);

    for (auto *selectable : {m_description, m_repositoryName, m_dropboxText})
        selectable->setTextInteractionFlags(Qt::TextSelectableByMouse);

    connect(m_download, &QPushButton::clicked, this,
            [this] { m_model.startDownload(m_model.downloadDirectory()); });
    // The guard turns the callback into a no-op if the view has been destroyed by the time a
    // folder is chosen.
    connect(m_change, &QPushButton::clicked, this, [this] {
        QPointer self(this);
        chooseDestinationFolder(this, m_model.preparedDownloadDirectory(), [self](const QString &folder) {
            // The choice is for this download only; the default folder stays.
            if (self)
                self->m_model.startDownload(folder);
        });
    });
    // Does nothing when the model has no Dropbox connection object.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model.dropbox())
            m_model.dropbox()->cancelPendingAuthorization();
    });
    connect(m_signIn, &QPushButton::clicked, this, [this] { connectDropboxTask(m_model); });
    connect(m_reconnect, &QPushButton::clicked, this, &DownloadView::reconnectDropbox);
    connect(m_showInFileManager, &QPushButton::clicked, this,
            [this] { FileManager::showItems(m_model.downloadStatus().folders()); });

    connect(&m_model, &AppModel::downloadRequestChanged, this, &DownloadView::refresh);
    connect(&m_model, &AppModel::downloadStatusChanged, this, &DownloadView::refresh);
    connect(&m_model, &AppModel::dropboxStateChanged, this, &DownloadView::refresh);
    // The download folder follows the settings.
    connect(&m_model, &AppModel::settingsChanged, this, &DownloadView::refresh);
    // Shows the model's current state before any change signal arrives.
    refresh();
}

// A backup-kind request gives "Download Backup"; any other request, or no request, gives "Download
// Repository".
QString DownloadView::title() const
{
    const auto &request = m_model.downloadRequest();
    if (request && request->kind() == DownloadRequest::Kind::backup)
        return tr("Download Backup");
    return tr("Download Repository");
}

bool DownloadView::event(QEvent *event)
{
    // The window is made around the content and given the scene's title; ours follows the request.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        window()->setWindowTitle(title());
    const bool handled = QWidget::event(event);
    // Runs after the base handling, so the height is fitted once the layout has taken account of
    // parts that were just shown or hidden.
    if (event->type() == QEvent::LayoutRequest)
        fitHeightToContent(this);
    return handled;
}

void DownloadView::refresh()
{
    // Hides every part first, so nothing from the previous state lingers; each branch below shows
    // only its own parts. The casts give the initializer list one element type.
    for (QWidget *part :
         {static_cast<QWidget *>(m_hint), m_header, static_cast<QWidget *>(m_repositoryName), m_progress,
          static_cast<QWidget *>(m_result), static_cast<QWidget *>(m_showInFileManager),
          static_cast<QWidget *>(m_noneRestored), static_cast<QWidget *>(m_failures),
          static_cast<QWidget *>(m_failedMessage), static_cast<QWidget *>(m_reconnect), m_destination,
          m_waiting, static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_dropboxText),
          static_cast<QWidget *>(m_signIn)})
        part->hide();
    window()->setWindowTitle(title());

    const DownloadStatus &status = m_model.downloadStatus();
    // With no request only the hint shows, and none of the helpers below runs; they all
    // dereference the request.
    if (!m_model.downloadRequest()) {
        m_hint->show();
    } else {
        showHeader();
        switch (status.kind()) {
        case DownloadStatus::Kind::ready:
            showStartControls();
            break;
        case DownloadStatus::Kind::running:
            if (status.repository()) {
                m_repositoryName->setText(*status.repository());
                m_repositoryName->show();
            }
            showStage(status.stage());
            break;
        case DownloadStatus::Kind::finished:
            showFinished();
            break;
        // A failure that needs a new Dropbox sign-in offers only the reconnect button. Any other
        // failure offers the start controls again, so the download can be retried.
        case DownloadStatus::Kind::failed:
            m_failedMessage->setText(status.message());
            m_failedMessage->show();
            if (status.needsDropboxReconnect())
                m_reconnect->show();
            else
                showStartControls();
            break;
        }
    }

    // At most one of the prominent buttons shows; it is the window's default action.
    QPushButton *defaultButton = nullptr;
    // The branches show at most one of these buttons. isVisibleTo checks each button against this
    // view, so the result is right even before the window is on screen. If none is visible,
    // setButton receives nullptr.
    for (QPushButton *button : {m_download, m_signIn, m_reconnect}) {
        if (button->isVisibleTo(this))
            defaultButton = button;
    }
    m_defaultButton->setButton(defaultButton);
    fitHeightToContent(this);
}

// Called only with a request set. A backup job names its Dropbox folder: "/" reads as the app
// folder, and "/Backups/Work" becomes "Backups/Work".
void DownloadView::showHeader()
{
    const DownloadRequest &request = *m_model.downloadRequest();
    if (const BackupJob *job = request.job()) {
        const QString folder = job->destination().folderPath;
        m_description->setText(tr(
            "Downloads every repository in this backup from Dropbox and unpacks it with its full history."));
        m_source->setText(tr("From Dropbox: ") + (folder == u"/"_s ? tr("App folder") : folder.mid(1)));
        m_source->setSymbol(u"icloud"_s);
    } else if (const RestoreSource *source = request.source(); source->kind() == RestoreSource::Kind::Cloud) {
        const QString remote = source->destination().remotePath(source->repository());
        m_description->setText(tr(
            "Downloads the copy from Dropbox and unpacks it as a ready git repository with full history."));
        // The path without its leading "/" and its ".bundle".
        m_source->setText(tr("From Dropbox: ") + remote.mid(1, std::max<qsizetype>(0, remote.size() - 8)));
        m_source->setSymbol(u"icloud"_s);
    } else {
        m_description->setText(tr("Unpacks the backup file as a ready git repository with full history."));
        m_source->setText(tr("From file: ") + QFileInfo(source->bundlePath()).fileName());
        m_source->setSymbol(u"doc"_s);
    }
    m_header->show();
}

// Sources of any kind other than Cloud need no Dropbox, and neither does a request with no source
// (a backup job). In those cases, or once Dropbox is connected, only the destination row and
// Download show. Otherwise the Dropbox state picks what to show.
void DownloadView::showStartControls()
{
    const DownloadRequest &request = *m_model.downloadRequest();
    const RestoreSource *source = request.source();
    const bool needsDropbox = !source || source->kind() == RestoreSource::Kind::Cloud;
    const DropboxState &dropbox = m_model.dropboxState();
    if (!needsDropbox || dropbox.isConnected()) {
        const QString folder = pathText(m_model.downloadDirectory());
        static_cast<MiddleElidedLabel *>(m_folder)->setFullText(tr("Download to: ") + folder);
        m_folder->setToolTip(folder);
        m_destination->show();
        return;
    }
    switch (dropbox.kind()) {
    case DropboxState::Kind::connecting:
        m_waiting->show();
        m_cancel->show();
        break;
    case DropboxState::Kind::disconnected:
        m_dropboxText->setText(tr("Sign in to Dropbox to download this backup."));
        Styles::apply(m_dropboxText, TextStyle::primary);
        m_dropboxText->show();
        m_signIn->show();
        break;
    case DropboxState::Kind::unavailable:
    case DropboxState::Kind::failed:
        m_dropboxText->setText(dropbox.message());
        Styles::apply(m_dropboxText, TextStyle::red);
        m_dropboxText->show();
        // After a failed connection the user can sign in again. When Dropbox is unavailable only
        // the message shows.
        m_signIn->setVisible(dropbox.kind() == DropboxState::Kind::failed);
        break;
    case DropboxState::Kind::connected:
        break;
    }
}

void DownloadView::showStage(const RestoreStage &stage)
{
    // The percentage and range are reset on every stage, so a stage without a known size never
    // keeps the last download's figures.
    m_percent->clear();
    m_percent->hide();
    // Indeterminate unless a download knows its size.
    m_progressBar->setRange(0, 0);
    switch (stage.kind) {
    case RestoreStage::Kind::CheckingGit:
        m_progressText->setText(tr("Checking Git…"));
        break;
    case RestoreStage::Kind::Verifying:
    case RestoreStage::Kind::Cloning:
        m_progressText->setText(tr("Unpacking…"));
        break;
    case RestoreStage::Kind::Downloading:
        // Example: 1,000,000 of 2,500,000 bytes gives a fraction of 0.4, a bar value of 400 of
        // 1000, "40%" and "Downloading 1.0 of 2.5 MB". Received bytes are clamped to between 0 and
        // the total, so the bar never overshoots.
        if (stage.totalBytes && *stage.totalBytes >= 1) {
            const qint64 total = *stage.totalBytes;
            const qint64 received = stage.bytesReceived < 1 ? 0 : std::min(stage.bytesReceived, total);
            const double fraction = double(received) / double(total);
            constexpr int steps = 1000;
            m_progressBar->setRange(0, steps);
            m_progressBar->setValue(int(std::lround(fraction * steps)));
            m_progressText->setText(progressText(received, total));
            const QLocale locale;
            m_percent->setText(locale.toString(int(std::lround(fraction * 100))) + locale.percent());
            m_percent->show();
        } else if (stage.bytesReceived < 1) {
            m_progressText->setText(tr("Downloading backup…"));
        } else {
            m_progressText->setText(tr("Downloading ") + fileSize(stage.bytesReceived) + u'…');
        }
        break;
    }
    m_progress->show();
}

void DownloadView::showFinished()
{
    const DownloadStatus &status = m_model.downloadStatus();
    const QList<QString> &folders = status.folders();
    // One folder is named in full. Several folders are reported as a count and the parent of the
    // first folder. When none was made, the "no repositories" note shows instead.
    if (folders.size() == 1) {
        m_result->setText(tr("Downloaded to ") + pathText(folders.first()));
    } else if (folders.size() > 1) {
        m_result->setText(tr("Downloaded %1 repositories to ").arg(QLocale().toString(folders.size()))
                          + pathText(QFileInfo(folders.first()).absolutePath()));
    }
    m_result->setVisible(!folders.isEmpty());
    m_showInFileManager->setVisible(!folders.isEmpty());
    m_noneRestored->setVisible(folders.isEmpty());

    if (!status.failures().isEmpty()) {
        fillFailures();
        // One failure gets a short box of 72 pixels; more get 152, and the list scrolls beyond
        // that.
        m_failures->setFixedHeight(status.failures().size() == 1 ? 72 : 152);
        m_failures->show();
    }
    // Any failure that needs Dropbox again offers the reconnect button. Otherwise the start
    // controls come back only when nothing was downloaded, so the user can try again.
    const bool reconnect
        = std::any_of(status.failures().cbegin(), status.failures().cend(),
                      [](const BackupDownload::Failure &f) { return f.needsDropboxReconnect; });
    if (reconnect)
        m_reconnect->show();
    else if (folders.isEmpty())
        showStartControls();
}

// The warning symbol is drawn once, at the font's symbol size and the screen's pixel ratio, and
// registered as an image resource under a URL. Every failure line refers to it by that name.
void DownloadView::fillFailures()
{
    // One document rather than a widget per failure: a backup may hold hundreds of repositories.
    QTextDocument *document = m_failures->document();
    document->clear();
    const QColor red = Styles::red(palette());
    const int side = Symbols::sizeFor(m_failures->font());
    const qreal ratio = devicePixelRatioF();
    const QUrl symbol(u"arklet-symbol:exclamationmark.triangle"_s);
    document->addResource(QTextDocument::ImageResource, symbol,
                          Symbols::pixmap(u"exclamationmark.triangle"_s, side, red, ratio).toImage());

    QTextCursor cursor(document);
    QTextCharFormat text;
    text.setForeground(red);
    QTextImageFormat image;
    image.setName(symbol.toString());
    image.setWidth(side);
    image.setHeight(side);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    QTextBlockFormat block;
    // A hanging indent keeps wrapped lines clear of the symbol.
    const int indent = side + 6;
    block.setLeftMargin(indent);
    block.setTextIndent(-indent);
    block.setBottomMargin(8);

    // The first failure reuses the empty block a cleared document keeps; later failures insert new
    // blocks, so the list never starts with a blank line.
    bool first = true;
    for (const BackupDownload::Failure &failure : m_model.downloadStatus().failures()) {
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        cursor.insertImage(image);
        cursor.insertText(u"  "_s, text);
        cursor.insertText(failure.repository + u": "_s + failure.message, text);
    }
    // Scrolls back to the top after filling.
    m_failures->moveCursor(QTextCursor::Start);
}

// The status is reset to ready first, so the failure view goes away. The configured link is then
// dropped and the state marked disconnected before a fresh sign-in starts.
void DownloadView::reconnectDropbox()
{
    m_model.setDownloadStatus(DownloadStatus::ready());
    DropboxConnection *dropbox = m_model.dropbox();
    if (dropbox && dropbox->isConfigured())
        dropbox->unlink();
    m_model.setDropboxState(DropboxState::disconnected());
    connectDropboxTask(m_model);
}

QString DownloadView::progressText(qint64 received, qint64 total)
{
    const QLocale locale;
    // Example: 500,000 of 1,000,000 bytes gives "Downloading 0.5 of 1.0 MB". Smaller totals use
    // fileSize for both numbers, e.g. "Downloading 512 KB of 900 KB".
    if (total >= 1000000) {
        return tr("Downloading %1 of %2 MB")
            .arg(locale.toString(double(received) / 1e6, 'f', 1),
                 locale.toString(double(total) / 1e6, 'f', 1));
    }
    return tr("Downloading %1 of %2").arg(fileSize(received), fileSize(total));
}

QString DownloadView::fileSize(qint64 bytes)
{
    const QLocale locale;
    if (bytes == 0)
        return tr("Zero KB");
    // Counts under 1000 are shown in bytes, with "1 byte" singular.
    if (bytes < 1000)
        return bytes == 1 ? tr("1 byte") : tr("%1 bytes").arg(locale.toString(bytes));
    // Decimal units with the precision a file browser shows: whole kilobytes, then one and two decimals.
    static const char *const units[] = {QT_TR_NOOP("%1 KB"), QT_TR_NOOP("%1 MB"), QT_TR_NOOP("%1 GB"),
                                        QT_TR_NOOP("%1 TB"), QT_TR_NOOP("%1 PB")};
    static const int decimals[] = {0, 1, 2, 2, 2};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // A unit is kept only if the value, rounded to that unit's decimals, stays under 1000.
    // Example: 999,600 bytes is 999.6 KB, which rounds to 1000 KB, so it moves on to MB: 0.9996
    // rounded to one decimal is "1.0 MB". Values past the PB unit stay in PB.
    while (unit < 4) {
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < 1000.0)
            break;
        value /= 1000.0;
        ++unit;
    }
    return tr(units[unit]).arg(locale.toString(value, 'f', decimals[unit]));
}

} // namespace arklet
