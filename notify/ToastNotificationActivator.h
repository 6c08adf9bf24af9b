#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ToastActionListener;
class ToastActivationService;

// Serves clicks on our toasts. While a toast process lives, the notification
// service's ActionInvoked signal for a toast it showed reaches OnActive. Later
// clicks arrive through our D-Bus activatable name: the bus starts this
// executable with "-ToastActivated" (the registration writes the service file
// that says so), and the org.freedesktop.Application call it receives is
// handed to OnActive. Registration failures are logged and ignored; the toast
// may then not be clickable.
class ToastNotificationActivator {
public:
    using Inputs = std::vector<std::pair<std::wstring, std::wstring>>;

    // The bus name and object path of the activation (our application id).
    static constexpr const char* kBusName = "com.norvane.NorvaneSettings";
    static constexpr const char* kObjectPath = "/com/norvane/NorvaneSettings";
    // The action name of org.freedesktop.Application.ActivateAction that
    // carries a toast's action key as its one parameter.
    static constexpr const char* kToastAction = "toast";

    static ToastNotificationActivator& Instance();

    // Registration: writes the activation service file, exports the
    // activation object and asks for the bus name, and listens for the
    // notification service's action signals. Once per process.
    void Register();

    // The ids this process showed; only their action signals are served here.
    void NoteShown(uint32_t notificationId);

    // A click: arguments is the activation argument text, inputs the toast's
    // (input id, value) pairs.
    void OnActive(const std::wstring& arguments, const Inputs& inputs);

    // An action key of the notification service (ToastActionKey form).
    void OnActionKey(const std::wstring& key);
    // The notification service invoked an action of notification id.
    void OnActionInvoked(uint32_t notificationId, const std::wstring& key);

    // The path of the D-Bus service file under the user's data directory.
    static std::string ServiceFilePath();
    // The service file's text for an executable.
    static std::string ServiceFileText(const std::string& executablePath);
    // The store page of the companion security application.
    static constexpr const wchar_t* kSecurityStoreUri = L"appstream://com.norvane.SecurityCompanion";

private:
    ToastNotificationActivator();
    ~ToastNotificationActivator();

    uint32_t WriteServiceFile();

    std::mutex mutex_;
    bool registered_ = false;
    std::set<uint32_t> shown_;
    std::unique_ptr<ToastActivationService> service_;
    std::unique_ptr<ToastActionListener> listener_;
};
