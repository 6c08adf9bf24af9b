#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ToastActivationService;

// Serves clicks on our toasts. The notification server reports a click with
// its ActionInvoked signal to the connection that showed the toast: the
// session's toast owner (ToastOwner, in the tray program) or a toast run that
// showed its toast itself and waits for it (DlgToast); both hand the action
// key to OnActionKey. A server that activates applications instead calls
// org.freedesktop.Application.ActivateAction("toast", [key]) on our D-Bus
// activatable name: the bus starts this executable with "-ToastActivated"
// (the registration writes the service file that says so), and the call is
// handed to OnActionKey. Registration failures are logged and ignored; the
// toast may then not be clickable.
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
    // activation object and asks for the bus name. Once per process.
    void Register();
    // Writes the activation service file when it is missing or names another
    // executable; returns 0 or a system error code.
    uint32_t EnsureServiceFile();

    // A click: arguments is the activation argument text, inputs the toast's
    // (input id, value) pairs.
    void OnActive(const std::wstring& arguments, const Inputs& inputs);

    // An action key of the notification service (ToastActionKey form).
    void OnActionKey(const std::wstring& key);

    // The path of the D-Bus service file under the user's data directory.
    static std::string ServiceFilePath();
    // The service file's text for an executable.
    static std::string ServiceFileText(const std::string& executablePath);
    // The store page of the companion security application.
    static constexpr const wchar_t* kSecurityStoreUri = L"appstream://com.norvane.SecurityCompanion";

private:
    ToastNotificationActivator();
    ~ToastNotificationActivator();

    std::mutex mutex_;
    bool registered_ = false;
    std::unique_ptr<ToastActivationService> service_;
};
