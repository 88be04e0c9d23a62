#pragma once
// What an AI chat website receives of a built prompt, decided on this machine before any
// browser command is sent: which site a web target stands for and what it accepts, the prompt
// enriched with the materials' addresses, selected texts and folder listings, which files are
// uploaded or skipped (and why, in a note at the end of the prompt), and the names the page
// sees them under. A file is offered under its card's name through a link in a folder of the
// delivery's own, so two cards with one name never share a link and a later delivery never
// re-points an earlier one's. Pure apart from file-system reads and those links; never fails.
//
// As an adapter it has the prompt typed into the site's tab, uploads what the site takes, sends
// the message and accounts for every material. A prompt that was typed but not sent (no send
// button, files that did not arrive) is a partial success that says so, never "sent"; a file
// the page gave no result for counts as not uploaded. GUI thread; never throws.

#include "promptbuilder/DeliveryAdapter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

class BrowserDeliveryService;

class BrowserAdapter final : public DeliveryAdapter {
public:
    // Without a service, the shared one.
    explicit BrowserAdapter(BrowserDeliveryService* service = nullptr) : service_(service) {}

    QCoro::Task<DeliveryResult> deliver(DeliveryPayload payload) override;
    QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget target) override;

    struct SiteUploadLimits {
        qint64 maxFiles = 0;
        qint64 maxImages = 0;
        qint64 maxFileSizeMB = 0;
        QSet<QString> supportedTypes{}; // lower case, no dot; empty accepts every type
        std::optional<QString> notes{};
    };
    struct SkippedFile {
        QString name;
        QString reason;
        friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
    };
    struct PreparedMaterials {
        QString prompt;
        QList<QUrl> uploads; // already under their upload names
        QList<SkippedFile> skipped;
    };

    static const QHash<QString, SiteUploadLimits>& siteUploadLimits();
    static const QSet<QString>& imageFileExtensions();
    static const QSet<QString>& lineCountedExtensions();
    static inline const QString uploadNamesFolderName = QStringLiteral("ostrel_upload_names");

    // "chatgpt", "claude", "deepseek", "gemini" or "grok" for a web target whose label begins
    // with the site's name; none otherwise.
    static std::optional<QString> siteKey(const PromptTarget& target);
    // `deliveryID` names the delivery's own folder of upload names (a new one when empty).
    static PreparedMaterials prepareMaterials(const DeliveryPayload& payload, const QString& site,
                                              const QString& deliveryID = {});
    // "512 B", "1.5 KB", "45.2 MB".
    static QString formatFileSize(quint64 bytes);
    // A tree of the folder's visible contents, with sizes and line counts of text files.
    static QString directoryListing(const QUrl& folder, int maxDepth, int maxEntries);
    // A name safe for an upload: no path or shell-special characters, single spaces, no leading
    // dots, at most 100 characters, never empty.
    static QString sanitizedFileName(const QString& name);
    // The folder of one card's upload name in one delivery.
    static QString uploadLinkFolder(const QString& deliveryID, const QString& materialID);
    // The file itself when its name already is the display name, else a link in `linkFolder`
    // named after the display name that points to it (the file when the link cannot be made).
    static QUrl uploadFileURL(const QUrl& fileURL, const QString& displayName, const QString& linkFolder);

private:
    BrowserDeliveryService& service() const;
    static void dismissFileDialog();

    BrowserDeliveryService* service_ = nullptr;
};

} // namespace ostrel
