// The desktop's accessibility switch, read from the session bus with libdbus (see
// accessibility_status.h). libdbus has no threads of its own, so the thread that asks is the
// only one, and it ends with the answer.

#include "platform/accessibility_status.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace qm::detail {
namespace {

// The call may start the accessibility bus service; a desktop without one answers at once.
constexpr int kCallTimeoutMs = 5000;

struct ErrorHolder {
    DBusError error;
    ErrorHolder() { dbus_error_init(&error); }
    ~ErrorHolder() { dbus_error_free(&error); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    [[nodiscard]] std::string text() const {
        return dbus_error_is_set(&error) ? std::string(error.message) : std::string("no answer");
    }
};

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageReleaser {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageReleaser>;

// The session bus's address: the environment's, or the user's bus socket where the desktop
// puts it. Never an X11 autolaunch: a desktop without a bus has no accessibility.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket.string();
    }
    return {};
}

void ask(const std::function<void(bool, const std::string&)>& answer) {
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        answer(false, "no session bus");
        return;
    }
    ErrorHolder error;
    Connection connection(dbus_connection_open_private(address.c_str(), &error.error));
    if (!connection) {
        answer(false, "session bus: " + error.text());
        return;
    }
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    if (!dbus_bus_register(connection.get(), &error.error)) {
        answer(false, "session bus: " + error.text());
        return;
    }
    MessagePtr call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                 "org.freedesktop.DBus.Properties", "Get"));
    const char* interfaceName = "org.a11y.Status";
    const char* propertyName = "IsEnabled";
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interfaceName,
                                           DBUS_TYPE_STRING, &propertyName, DBUS_TYPE_INVALID)) {
        answer(false, "out of memory");
        return;
    }
    MessagePtr reply(dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                               kCallTimeoutMs, &error.error));
    if (!reply) {
        answer(false, "org.a11y.Bus: " + error.text());
        return;
    }
    DBusMessageIter iter;
    DBusMessageIter variant;
    dbus_bool_t enabled = FALSE;
    if (!dbus_message_iter_init(reply.get(), &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        answer(false, "org.a11y.Bus: IsEnabled is not a variant");
        return;
    }
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) {
        answer(false, "org.a11y.Bus: IsEnabled is not a boolean");
        return;
    }
    dbus_message_iter_get_basic(&variant, &enabled);
    answer(enabled != FALSE, enabled ? std::string() : "the desktop's accessibility is off");
}

}  // namespace

void askAccessibilityStatus(std::function<void(bool on, const std::string& why)> answer) {
    // Detached: the program may end before the bus answers, and must not wait for it then.
    std::thread([answer = std::move(answer)] { ask(answer); }).detach();
}

}  // namespace qm::detail
