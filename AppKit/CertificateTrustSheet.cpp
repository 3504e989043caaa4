#include "AppKit/CertificateTrustSheet.h"

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

#include "AppKit/QtAlertPresenter.h"
#include "Application/Engine/CommandEnd.h"
#include "Utilities/Alerts.h"
#include "Utilities/CertificateSummary.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/TextFormatting.h"

namespace AppKit {

namespace {

QString FromUTF8(const std::string& text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

class KeepHidden : public QObject {
public:
    explicit KeepHidden(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            static_cast<QWidget*>(watched)->hide();
        return false;
    }
};

// Qt's own disclosure of the detailed text is driven from our button, whose title the
// informative text names; Qt's is hidden. The first showing also shows revealed.
void AddShowCertificateButton(QMessageBox& box, const std::string& details, QWidget* revealed) {
    box.setDetailedText(FromUTF8(details));
    const std::vector<QAbstractButton*> content = AlertButtons(box);
    QAbstractButton* disclosure = nullptr;
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole &&
            std::find(content.begin(), content.end(), button) == content.end())
            disclosure = button;
    if (!disclosure)
        return;
    const QString show =
        FromUTF8(Localize("Show Certificate", "SSL certificate warning: button that shows it"));
    const QString hide =
        FromUTF8(Localize("Hide Certificate", "SSL certificate warning: button that hides it"));
    QPushButton* button = box.addButton(show, QMessageBox::ActionRole);
    button->setObjectName("showCertificateButton");
    button->setAutoDefault(false);
    // The box shows its buttons again as it lays them out; this one stays hidden.
    disclosure->installEventFilter(new KeepHidden(disclosure));
    disclosure->hide();
    // Like Help, it leaves the box open.
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QAbstractButton::clicked, &box, [button, disclosure, show, hide, revealed] {
        const bool showing = button->text() == hide;
        disclosure->click();
        button->setText(showing ? show : hide);
        revealed->show();
    });
}

// The choice to always trust the certificate, shown with the certificate; read as the box closes.
QCheckBox* AddAlwaysTrustCheckBox(QMessageBox& box, const std::string& host) {
    const QString title = FromUTF8(Format1("Always trust this certificate for %1%",
                                           "SSL certificate warning: check box; %1% == hostname", host));
    auto* check = new QCheckBox(title, &box);
    check->setObjectName("alwaysTrustCheckBox");
    check->setAccessibleName(title);
    box.setCheckBox(check);
    check->hide();
    return check;
}

// The first paragraph of a question about a certificate other than the one the user always
// trusts for the server.
std::string ChangedCertificateText(const std::string& host) {
    return Format1("The certificate of this server doesn't match the certificate previously trusted for the "
                   "same server. You might be connecting to a server that is pretending to be \"%1%\", which "
                   "could put your confidential information at risk.",
                   "SSL certificate warning: the trusted certificate changed; %1% == hostname", host);
}

} // namespace

std::string CertificateDetailsText(const std::vector<UInt8>& certificate) {
    const boost::optional<CertificateSummary> summary = SummarizeCertificate(certificate);
    if (!summary)
        return Localize("The server's certificate cannot be read.",
                        "SSL certificate details: not a certificate");
    return Format1("Subject: %1%", "SSL certificate details: subject line", summary->subject) + "\n" +
           Format1("Issuer: %1%", "SSL certificate details: issuer line", summary->issuer) + "\n" +
           Format1("Not valid before: %1%", "SSL certificate details: start of validity",
                   date_std_string(summary->notBefore, true)) +
           "\n" +
           Format1("Not valid after: %1%", "SSL certificate details: end of validity",
                   date_std_string(summary->notAfter, true)) +
           "\n" +
           Format1("SHA-256 fingerprint: %1%", "SSL certificate details: fingerprint line",
                   summary->fingerprint);
}

void RunCertificateTrustSheet(QWidget* parent, const std::string& host, const CertificateQuestion& question,
                              std::function<void(bool always)> accept, std::function<void()> cancel) {
    Utilities::AlertContent content;
    content.style = Utilities::AlertContent::Style::Warning;
    content.message = Format1("Quarn can not verify the identity of server \"%1%\".",
                              "SSL certificate warning message; %1% == hostname", host);
    content.informative = Format1("%1%\n\nClick Show Certificate for more information and an opportunity to "
                                  "have this certificate always "
                                  "accepted.  Click Continue to proceed, or Cancel to disconnect.",
                                  "SSL certificate warning informative text; %1% == error message",
                                  TransferWindowErrorDescription(question.error, std::string()).message);
    if (question.changed)
        content.informative = ChangedCertificateText(host) + "\n\n" + *content.informative;
    content.buttons = {Localize("Continue", "SSL certificate warning panel Continue button title"),
                       Localize("Cancel", "SSL certificate warning panel Cancel button title")};
    content.cancel = 1;
    content.help = Localize("Windows/VerifyCertificateDialog", "Verify Certificate Dialog: help book anchor");
    std::unique_ptr<QMessageBox> box =
        MakeMessageBox(content, parent, [](const std::string& anchor) { show_help_anchor(anchor); });
    box->setObjectName("CertificateTrustSheet");
    QCheckBox* always = AddAlwaysTrustCheckBox(*box, host);
    AddShowCertificateButton(*box, CertificateDetailsText(question.certificate), always);
    OpenMessageBox(std::move(box), [accept, cancel, always](size_t button) {
        // The box still lives here; the handler runs once it has gone.
        const bool trusted = always->isChecked();
        RunLater([button, accept, cancel, trusted] {
            if (button == 0) {
                if (accept)
                    accept(trusted);
            } else if (cancel) {
                cancel();
            }
        });
    });
}

} // namespace AppKit
