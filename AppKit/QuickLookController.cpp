#include "AppKit/QuickLookController.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <boost/optional.hpp>

#include "AppKit/IconResolver.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"

namespace AppKit {

namespace {

const QString kPreviewerService = QStringLiteral("org.gnome.NautilusPreviewer");
const QString kPreviewerPath = QStringLiteral("/org/gnome/NautilusPreviewer");
constexpr qint64 kTextPreviewBytes = 1024 * 1024;

QString Text(const char* english, const char* comment) {
    return QString::fromStdString(Localize(english, comment));
}

QDBusMessage PreviewerCall(const QString& method) {
    return QDBusMessage::createMethodCall(kPreviewerService, kPreviewerPath, kPreviewerService, method);
}

} // namespace

// Quarn's own preview: one file at a time, the kind of view its contents ask for.
class QuickLookPreviewWindow : public QWidget {
public:
    explicit QuickLookPreviewWindow(std::function<void()> closed) : mClosed(std::move(closed)) {
        setObjectName(QStringLiteral("QuickLookPreviewWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        // The list keeps the keyboard: its space bar closes, its arrows move the preview along.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowFlag(Qt::Window);
        setAccessibleName(Text("Quick Look", "Quick Look preview window: accessible name"));

        mImage = new QLabel;
        mImage->setObjectName(QStringLiteral("previewImage"));
        mImage->setAlignment(Qt::AlignCenter);
        mImage->setAccessibleName(Text("Picture", "Quick Look preview window: the image's accessible name"));

        mText = new QPlainTextEdit;
        mText->setObjectName(QStringLiteral("previewText"));
        mText->setReadOnly(true);
        mText->setLineWrapMode(QPlainTextEdit::NoWrap);
        mText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        mText->setAccessibleName(Text("Text", "Quick Look preview window: the text's accessible name"));

        auto* info = new QWidget;
        info->setObjectName(QStringLiteral("previewInfo"));
        mIcon = new QLabel;
        mIcon->setObjectName(QStringLiteral("previewIcon"));
        mIcon->setAccessibleName(Text("Icon", "Quick Look preview window: the icon's accessible name"));
        mName = new QLabel;
        mName->setObjectName(QStringLiteral("previewName"));
        QFont bold = mName->font();
        bold.setBold(true);
        mName->setFont(bold);
        mDetails = new QLabel;
        mDetails->setObjectName(QStringLiteral("previewDetails"));
        mDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
        for (QLabel* label : {mName, mDetails})
            label->setWordWrap(true);
        auto* grid = new QGridLayout(info);
        grid->addWidget(mIcon, 0, 0, 2, 1, Qt::AlignTop);
        grid->addWidget(mName, 0, 1);
        grid->addWidget(mDetails, 1, 1, Qt::AlignTop);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(1, 1);

        mPages = new QStackedWidget;
        mPages->addWidget(mImage);
        mPages->addWidget(mText);
        mPages->addWidget(info);
        mPosition = new QLabel;
        mPosition->setObjectName(QStringLiteral("previewPosition"));
        mPosition->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(mPages, 1);
        layout->addWidget(mPosition);
    }

    void Show(const std::vector<QUrl>& urls) {
        mUrls = urls;
        mIndex = 0;
        ShowCurrent();
        if (!isVisible()) {
            const QScreen* screen = QGuiApplication::primaryScreen();
            const QSize room = screen ? screen->availableSize() : QSize(1024, 768);
            resize(std::min(720, room.width() * 2 / 3), std::min(540, room.height() * 2 / 3));
            show();
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
        if (plain && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space)) {
            close();
            return;
        }
        if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && mUrls.size() > 1) {
            const int count = int(mUrls.size());
            mIndex = (mIndex + (event->key() == Qt::Key_Right ? 1 : count - 1)) % count;
            ShowCurrent();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (mClosed)
            mClosed();
        QWidget::closeEvent(event);
    }

private:
    void ShowCurrent() {
        mPosition->setVisible(mUrls.size() > 1);
        mPosition->setText(Text("%1 of %2", "Quick Look preview window: which of the files shows; %1 = its "
                                            "number, %2 = how many")
                               .arg(mIndex + 1)
                               .arg(mUrls.size()));
        if (mUrls.empty()) {
            setWindowTitle(Text("Quick Look", "Quick Look preview window: title without a file"));
            ShowInfo(QFileInfo());
            return;
        }
        const QFileInfo file(mUrls[size_t(mIndex)].toLocalFile());
        setWindowTitle(file.fileName());
        QImageReader reader(file.filePath());
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            const QImage image = reader.read();
            if (!image.isNull()) {
                mImageSource = QPixmap::fromImage(image);
                ScaleImage();
                mPages->setCurrentWidget(mImage);
                return;
            }
        }
        if (QMimeDatabase().mimeTypeForFile(file).inherits(QStringLiteral("text/plain"))) {
            QFile text(file.filePath());
            if (text.open(QIODevice::ReadOnly)) {
                mText->setPlainText(QString::fromUtf8(text.read(kTextPreviewBytes)));
                mPages->setCurrentWidget(mText);
                return;
            }
        }
        ShowInfo(file);
    }

    void ShowInfo(const QFileInfo& file) {
        mName->setText(file.fileName());
        QString kind;
        boost::optional<Utilities::Icon> icon;
        try {
            const AbstractType type = AbstractType::ForFileName(file.fileName().toStdString(), kDataType);
            kind = QString::fromStdString(type.GetDescription());
            icon = type.GetIcon();
        } catch (...) {
            LogCurrentException();
        }
        mIcon->setPixmap(icon ? IconToPixmap(*icon, 64)
                              : QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(64));
        const QLocale locale;
        mDetails->setText(Text("%1\n%2\nModified %3",
                               "Quick Look preview window: a file it cannot show; %1 = kind, %2 = "
                               "size, %3 = modification date")
                              .arg(kind, locale.formattedDataSize(file.exists() ? file.size() : 0),
                                   locale.toString(file.lastModified(), QLocale::LongFormat)));
        mPages->setCurrentIndex(2);
    }

    void ScaleImage() {
        if (mImageSource.isNull())
            return;
        const QSize room = mImage->size().isEmpty() ? QSize(640, 480) : mImage->size();
        const QSize size = mImageSource.size().boundedTo(room * mImage->devicePixelRatioF());
        QPixmap scaled = mImageSource.scaled(mImageSource.size().scaled(size, Qt::KeepAspectRatio),
                                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(mImage->devicePixelRatioF());
        mImage->setPixmap(scaled);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (mPages->currentWidget() == mImage)
            ScaleImage();
    }

    std::function<void()> mClosed;
    std::vector<QUrl> mUrls;
    int mIndex = 0;
    QPixmap mImageSource;
    QStackedWidget* mPages;
    QLabel* mImage;
    QPlainTextEdit* mText;
    QLabel* mIcon;
    QLabel* mName;
    QLabel* mDetails;
    QLabel* mPosition;
};

QuickLookController& QuickLookController::Shared() {
    static QuickLookController* const shared = new QuickLookController;
    return *shared;
}

namespace {

void PreviewSelection(TransferWindow* w) {
    do_other_command(CommandRequest(CMD_VIEW, w).WithFlags(kViewMediaFlag), nullptr, false);
}

} // namespace

QuickLookController::QuickLookController() {
    // While the preview shows it follows the selection of the window that changed it. (Plain
    // functions: an empty lambda in a boost::function trips a false uninitialised-use warning in
    // optimised builds.)
    SelectionChangeHandlers handlers;
    handlers.previewPanelShowing = &IsQuickLookPanelShowing;
    handlers.previewSelection = &PreviewSelection;
    SetSelectionChangeHandlers(handlers);
}

QWidget* QuickLookController::PreviewWindow() const {
    return mWindow && mWindow->isVisible() ? mWindow.data() : nullptr;
}

void QuickLookController::OpenPreviewPanel(const std::vector<QUrl>& urls) {
    mUrls = urls;
    mShowing = true;
    if (mWindow) {
        mWindow->Show(mUrls);
        return;
    }
    const unsigned request = ++mRequest;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (mUrls.empty() || !bus.isConnected()) {
        ShowOwnPreview();
        return;
    }
    // The desktop's previewer shows one file: the first.
    QDBusMessage call = PreviewerCall(QStringLiteral("ShowFile"));
    const QWidget* window = QApplication::activeWindow();
    call << mUrls.front().toString(QUrl::FullyEncoded) << int(window ? window->winId() : 0) << false;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (request != mRequest || !mShowing)
                    return;
                if (done->isError()) {
                    ShowOwnPreview();
                    return;
                }
                mOnDesktopPreviewer = true;
            });
}

void QuickLookController::ShowOwnPreview() {
    mOnDesktopPreviewer = false;
    if (!mWindow)
        mWindow = new QuickLookPreviewWindow([this] { OwnPreviewClosed(); });
    mWindow->Show(mUrls);
}

void QuickLookController::OwnPreviewClosed() {
    // The user closed it: the preview no longer shows; the files stay until the next preview.
    mShowing = false;
}

void QuickLookController::ClosePreviewPanel() {
    if (!mShowing)
        return;
    mUrls.clear();
    mShowing = false;
    ++mRequest;
    if (mOnDesktopPreviewer) {
        mOnDesktopPreviewer = false;
        QDBusConnection::sessionBus().asyncCall(PreviewerCall(QStringLiteral("Close")));
    }
    if (mWindow)
        mWindow->close();
}

bool IsQuickLookAvailable() {
    return true;
}

bool IsQuickLookPanelShowing() {
    return QuickLookController::Shared().Showing();
}

void CloseQuickLookPanel() {
    if (!IsQuickLookPanelShowing())
        return;
    QuickLookController::Shared().ClosePreviewPanel();
    UpdateAllSecurityStatus();
}

void OpenQuickLookPanelForFiles(const std::vector<Utilities::FileRef>& files) {
    std::vector<QUrl> urls;
    for (const Utilities::FileRef& file : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.GetPath())));
    QuickLookController::Shared().OpenPreviewPanel(urls);
}

} // namespace AppKit
