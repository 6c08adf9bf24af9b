/*
 * Turns a toast id into a desktop notification on the session bus and records each notification
 * that is shown, so that it can later be closed by group. ShowToast builds the content and its XML
 * from the id, refuses XML that is not well-formed, asks the server whether it reads markup, sends
 * the notification and adds a ToastRecord entry tied to the server's bus name. CloseGroup takes
 * the recorded entries for the current server, our app id and a group, and closes each by its
 * notification id. ClearToast and ClearToasts first register the activator, then close.
 */
#include "notify/ToastMsgHandler.h"

#include "foundation/AppUtil.h"
#include "foundation/Logger.h"
#include "notify/ToastActionKey.h"
#include "notify/ToastNotificationActivator.h"
#include "notify/ToastRecord.h"
#include "notify/ToastXml.h"
#include "platform/SystemError.h"

#include <QUrl>
#include <QXmlStreamReader>

using platform::SystemError;

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QString FileUri(const std::wstring& path)
{
    // An empty path gives an empty string, so no icon or image URI is sent; any other path becomes
    // a fully percent-encoded file URI.
    return path.empty() ? QString() : QUrl::fromLocalFile(Q(path)).toString(QUrl::FullyEncoded);
}

// The document must be well-formed XML, as the system's XML document demanded.
bool IsWellFormed(const std::wstring& xml)
{
    QXmlStreamReader reader(Q(xml));
    // Reading to the end is what surfaces any error, so hasError covers the whole document.
    while (!reader.atEnd()) {
        reader.readNext();
    }
    return !reader.hasError();
}

}  // namespace

std::wstring ToastMsgHandler::TextAfter(const std::wstring& commandLine, const std::wstring& marker)
{
    const size_t at = commandLine.find(marker);
    // For example, "app -ClearToast grp" with marker "-ClearToast " gives "grp"; a missing marker
    // gives an empty text.
    return at == std::wstring::npos ? std::wstring() : commandLine.substr(at + marker.size());
}

NotificationClient::Notification ToastMsgHandler::ToNotification(const ToastContent& content, const std::wstring& xml,
                                                                 bool withMarkup)
{
    NotificationClient::Notification n;
    n.appName = Q(kAppName);
    n.appIcon = FileUri(content.logo);
    // With title "A" and body "B", the summary is "A" and the body "B"; without a title, the
    // summary is "B" and the body is empty.
    const bool titled = !content.title.empty();
    const std::wstring body = titled ? content.body : std::wstring();
    n.summary = Q(titled ? content.title : content.body);
    n.body = Q(withMarkup ? ToastXml::Escape(body) : body);

    // Action keys derive from the toast id: id "X" gives "X_btn1" here and "X_btn2" below.
    const std::wstring button1 = content.id + L"_btn1";
    if (!content.button1.empty()) {
        if (content.selections.empty()) {
            n.actions << Q(ToastActionKey::Encode(button1)) << Q(content.button1);
        } else {
            // One action per option: the click carries button 1 and the chosen option.
            for (size_t i = 0; i < content.selections.size(); ++i) {
                // With id "X" and two options, the keys encode "X_btn1" with input "X_sel" set to
                // "s0" or "s1", and the option texts are the labels; the button 1 label itself is
                // then not shown.
                const std::wstring key =
                    ToastActionKey::Encode(button1, {{content.id + L"_sel", L"s" + std::to_wstring(i)}});
                n.actions << Q(key) << Q(content.selections[i]);
            }
        }
    }
    if (!content.button2.empty()) {
        n.actions << Q(ToastActionKey::Encode(content.id + L"_btn2")) << Q(content.button2);
    }

    n.hints.insert(QStringLiteral("desktop-entry"), Q(AppUtil::kOwnAppId));
    // Urgency 1 is the "normal" level of the freedesktop notification hints.
    n.hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    // The inline picture takes precedence over the hero picture.
    const std::wstring& picture = !content.inlineImage.empty() ? content.inlineImage : content.heroImage;
    if (!picture.empty()) {
        n.hints.insert(QStringLiteral("image-path"), FileUri(picture));
    }
    // Our own hints (servers ignore "x-" hints they do not know).
    n.hints.insert(QStringLiteral("x-norvane-group"), Q(content.group));
    n.hints.insert(QStringLiteral("x-norvane-toast-id"), Q(content.id));
    if (!content.inlineImage.empty()) {
        n.hints.insert(QStringLiteral("x-norvane-image-placement"), QStringLiteral("inline"));
    } else if (!content.heroImage.empty()) {
        n.hints.insert(QStringLiteral("x-norvane-image-placement"), QStringLiteral("hero"));
    }
    // The full toast XML also travels with the notification as a hint.
    n.hints.insert(QStringLiteral("x-norvane-toast-xml"), Q(xml));
    return n;
}

ToastMsgHandler::Shown ToastMsgHandler::ShowToast(const std::wstring& requested)
{
    if (requested.size() > ToastRecord::kMaxTextLength) {
        // No toast of ours has such an id: it is not shown, nor kept.
        LogError(L"ToastMsgHandler::Show refused: a toast id of " + std::to_wstring(requested.size()) +
                 L" characters (at most " + std::to_wstring(ToastRecord::kMaxTextLength) + L")");
        // A refused show has an empty toastId and id 0.
        Shown refused;
        refused.status = SystemError::kInvalidParameter;
        return refused;
    }
    const ToastContent content = ToastContent::FromId(requested);
    const std::wstring xml = ToastXml::Build(content);
    LogDebug(xml);

    Shown shown;
    shown.toastId = content.id;
    // Malformed XML is never sent or recorded.
    if (!IsWellFormed(xml)) {
        shown.status = SystemError::kInvalidParameter;
    } else {
        NotificationClient client(QDBusConnection::sessionBus());
        QStringList capabilities;
        // The return value is not checked; when the list stays empty, the body goes unescaped.
        client.Capabilities(capabilities);
        // Read before Notify, so the record ties the returned id to the server that issued it.
        const QString server = client.ServerOwner();
        uint32_t id = 0;
        shown.status =
            client.Notify(ToNotification(content, xml, capabilities.contains(QStringLiteral("body-markup"))), id);
        if (shown.status == SystemError::kSuccess) {
            shown.id = id;
            shown.server = server.toStdWString();
            ToastRecord::Entry entry;
            entry.server = shown.server;
            entry.id = id;
            entry.group = content.group;
            entry.toastId = content.id;
            entry.identity = AppUtil::kOwnAppId;
            // Only notifications the server accepted are recorded.
            ToastRecord::Add(entry);
        }
    }
    LogDebugHr(L"ToastMsgHandler::Show:" + content.id, shown.status);
    return shown;
}

uint32_t ToastMsgHandler::CloseGroup(const std::wstring& group)
{
    NotificationClient client(QDBusConnection::sessionBus());
    const QString server = client.ServerOwner();
    std::vector<ToastRecord::Entry> taken;
    // The status of Take is the starting result; a close failure replaces it only while it is
    // still success, so the first error is returned.
    uint32_t status = ToastRecord::Take(server.toStdWString(), AppUtil::kOwnAppId, group, taken);
    for (const ToastRecord::Entry& entry : taken) {
        const uint32_t closed = client.Close(entry.id);
        if (closed != SystemError::kSuccess) {
            LogDebugErr(L"ToastMsgHandler::ClearToast close " + std::to_wstring(entry.id), closed);
            if (status == SystemError::kSuccess) {
                status = closed;
            }
        }
    }
    return status;
}

uint32_t ToastMsgHandler::ClearToast(const std::wstring& commandLine)
{
    LogDebug(L"ToastMsgHandler::ClearToast - " + commandLine);
    // Registration runs at most once per process, before any close.
    ToastNotificationActivator::Instance().Register();
    return CloseGroup(TextAfter(commandLine, L"-ClearToast "));
}

uint32_t ToastMsgHandler::ClearToasts()
{
    ToastNotificationActivator::Instance().Register();
    return CloseGroup(std::wstring());
}
