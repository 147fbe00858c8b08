// The desktop's accessibility switch, read from the session bus with libdbus (see
// accessibility_status.h). libdbus has no threads of its own, so the thread that asks is the
// only one, and it ends with the answer. The library is loaded for the question and unloaded
// after it: a program whose bridge stays off keeps nothing of it.

#include "platform/accessibility_status.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/loaded_library.h"

namespace qm::detail {
namespace {

// The call may start the accessibility bus service; a desktop without one answers at once.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kLibDBus = "libdbus-1.so.3";

// The functions of libdbus this file calls, looked up in the loaded library (its header gives
// their types).
struct DBusApi {
    explicit DBusApi(const LoadedLibrary& library)
        : errorInit(library.function<decltype(::dbus_error_init)>("dbus_error_init")),
          errorFree(library.function<decltype(::dbus_error_free)>("dbus_error_free")),
          errorIsSet(library.function<decltype(::dbus_error_is_set)>("dbus_error_is_set")),
          openPrivate(library.function<decltype(::dbus_connection_open_private)>(
              "dbus_connection_open_private")),
          close(library.function<decltype(::dbus_connection_close)>("dbus_connection_close")),
          unref(library.function<decltype(::dbus_connection_unref)>("dbus_connection_unref")),
          exitOnDisconnect(library.function<decltype(::dbus_connection_set_exit_on_disconnect)>(
              "dbus_connection_set_exit_on_disconnect")),
          busRegister(library.function<decltype(::dbus_bus_register)>("dbus_bus_register")),
          newMethodCall(library.function<decltype(::dbus_message_new_method_call)>(
              "dbus_message_new_method_call")),
          appendArgs(
              library.function<decltype(::dbus_message_append_args)>("dbus_message_append_args")),
          sendAndBlock(library.function<decltype(::dbus_connection_send_with_reply_and_block)>(
              "dbus_connection_send_with_reply_and_block")),
          messageUnref(library.function<decltype(::dbus_message_unref)>("dbus_message_unref")),
          iterInit(library.function<decltype(::dbus_message_iter_init)>("dbus_message_iter_init")),
          iterArgType(library.function<decltype(::dbus_message_iter_get_arg_type)>(
              "dbus_message_iter_get_arg_type")),
          iterRecurse(
              library.function<decltype(::dbus_message_iter_recurse)>("dbus_message_iter_recurse")),
          iterBasic(library.function<decltype(::dbus_message_iter_get_basic)>(
              "dbus_message_iter_get_basic")),
          shutdown(library.function<decltype(::dbus_shutdown)>("dbus_shutdown")) {}

    [[nodiscard]] bool complete() const {
        return errorInit && errorFree && errorIsSet && openPrivate && close && unref &&
               exitOnDisconnect && busRegister && newMethodCall && appendArgs && sendAndBlock &&
               messageUnref && iterInit && iterArgType && iterRecurse && iterBasic && shutdown;
    }

    decltype(::dbus_error_init)* errorInit;
    decltype(::dbus_error_free)* errorFree;
    decltype(::dbus_error_is_set)* errorIsSet;
    decltype(::dbus_connection_open_private)* openPrivate;
    decltype(::dbus_connection_close)* close;
    decltype(::dbus_connection_unref)* unref;
    decltype(::dbus_connection_set_exit_on_disconnect)* exitOnDisconnect;
    decltype(::dbus_bus_register)* busRegister;
    decltype(::dbus_message_new_method_call)* newMethodCall;
    decltype(::dbus_message_append_args)* appendArgs;
    decltype(::dbus_connection_send_with_reply_and_block)* sendAndBlock;
    decltype(::dbus_message_unref)* messageUnref;
    decltype(::dbus_message_iter_init)* iterInit;
    decltype(::dbus_message_iter_get_arg_type)* iterArgType;
    decltype(::dbus_message_iter_recurse)* iterRecurse;
    decltype(::dbus_message_iter_get_basic)* iterBasic;
    decltype(::dbus_shutdown)* shutdown;
};

struct ErrorHolder {
    explicit ErrorHolder(const DBusApi& dbusApi) : api(dbusApi) { api.errorInit(&error); }
    ~ErrorHolder() { api.errorFree(&error); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    [[nodiscard]] std::string text() const {
        return api.errorIsSet(&error) ? std::string(error.message) : std::string("no answer");
    }
    const DBusApi& api;
    DBusError error;
};

struct ConnectionCloser {
    const DBusApi* api;
    void operator()(DBusConnection* connection) const {
        api->close(connection);
        api->unref(connection);
    }
};
struct MessageReleaser {
    const DBusApi* api;
    void operator()(DBusMessage* message) const { api->messageUnref(message); }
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

struct Outcome {
    bool on = false;
    std::string why;
};

// Asks over a private connection, closed before the library is unloaded.
Outcome askWith(const DBusApi& api, const std::string& address) {
    ErrorHolder error(api);
    Connection connection(api.openPrivate(address.c_str(), &error.error), {&api});
    if (!connection) return {false, "session bus: " + error.text()};
    api.exitOnDisconnect(connection.get(), FALSE);
    if (!api.busRegister(connection.get(), &error.error)) {
        return {false, "session bus: " + error.text()};
    }
    MessagePtr call(api.newMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                      "org.freedesktop.DBus.Properties", "Get"),
                    {&api});
    const char* interfaceName = "org.a11y.Status";
    const char* propertyName = "IsEnabled";
    if (!call || !api.appendArgs(call.get(), DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING,
                                 &propertyName, DBUS_TYPE_INVALID)) {
        return {false, "out of memory"};
    }
    MessagePtr reply(api.sendAndBlock(connection.get(), call.get(), kCallTimeoutMs, &error.error),
                     {&api});
    if (!reply) return {false, "org.a11y.Bus: " + error.text()};
    DBusMessageIter iter;
    DBusMessageIter variant;
    dbus_bool_t enabled = FALSE;
    if (!api.iterInit(reply.get(), &iter) || api.iterArgType(&iter) != DBUS_TYPE_VARIANT) {
        return {false, "org.a11y.Bus: IsEnabled is not a variant"};
    }
    api.iterRecurse(&iter, &variant);
    if (api.iterArgType(&variant) != DBUS_TYPE_BOOLEAN) {
        return {false, "org.a11y.Bus: IsEnabled is not a boolean"};
    }
    api.iterBasic(&variant, &enabled);
    if (!enabled) return {false, "the desktop's accessibility is off"};
    return {true, {}};
}

Outcome askOnce() {
    const std::string address = sessionBusAddress();
    if (address.empty()) return {false, "no session bus"};
    // When nothing else in the process uses libdbus, its global data is freed before it is
    // unloaded; otherwise it stays loaded for its other user anyway.
    const bool soleUser = !LoadedLibrary::isLoaded(kLibDBus);
    const LoadedLibrary library(kLibDBus);
    if (!library.loaded()) return {false, "libdbus is not installed: " + library.error()};
    const DBusApi api(library);
    if (!api.complete()) return {false, "libdbus lacks a function"};
    Outcome outcome = askWith(api, address);
    if (soleUser) api.shutdown();
    return outcome;
}

// The answer is given after libdbus is unloaded: the bridge it starts loads libdbus again.
void ask(const std::function<void(bool, const std::string&)>& answer) {
    const Outcome outcome = askOnce();
    answer(outcome.on, outcome.why);
}

}  // namespace

void askAccessibilityStatus(std::function<void(bool on, const std::string& why)> answer) {
    // Detached: the program may end before the bus answers, and must not wait for it then.
    std::thread([answer = std::move(answer)] { ask(answer); }).detach();
}

}  // namespace qm::detail
