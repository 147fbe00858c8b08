// The desktop's accessibility switches, read and watched on the session bus with libdbus (see
// accessibility_status.h). libdbus has no threads of its own: the watching thread is the only
// one that uses this connection, and it ends once the answer is "on".

#include "platform/accessibility_status.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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
          shutdown(library.function<decltype(::dbus_shutdown)>("dbus_shutdown")),
          addMatch(library.function<decltype(::dbus_bus_add_match)>("dbus_bus_add_match")),
          readWrite(library.function<decltype(::dbus_connection_read_write)>(
              "dbus_connection_read_write")),
          popMessage(library.function<decltype(::dbus_connection_pop_message)>(
              "dbus_connection_pop_message")),
          messageType(
              library.function<decltype(::dbus_message_get_type)>("dbus_message_get_type")) {}

    [[nodiscard]] bool complete() const {
        return errorInit && errorFree && errorIsSet && openPrivate && close && unref &&
               exitOnDisconnect && busRegister && newMethodCall && appendArgs && sendAndBlock &&
               messageUnref && iterInit && iterArgType && iterRecurse && iterBasic && shutdown &&
               addMatch && readWrite && popMessage && messageType;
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
    decltype(::dbus_bus_add_match)* addMatch;
    decltype(::dbus_connection_read_write)* readWrite;
    decltype(::dbus_connection_pop_message)* popMessage;
    decltype(::dbus_message_get_type)* messageType;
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

// One boolean property of org.a11y.Status; nullopt with `why` set when there is no answer.
std::optional<bool> statusProperty(const DBusApi& api, DBusConnection* connection,
                                   const char* propertyName, std::string& why) {
    ErrorHolder error(api);
    MessagePtr call(api.newMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                      "org.freedesktop.DBus.Properties", "Get"),
                    {&api});
    const char* interfaceName = "org.a11y.Status";
    if (!call || !api.appendArgs(call.get(), DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING,
                                 &propertyName, DBUS_TYPE_INVALID)) {
        why = "out of memory";
        return std::nullopt;
    }
    MessagePtr reply(api.sendAndBlock(connection, call.get(), kCallTimeoutMs, &error.error),
                     {&api});
    if (!reply) {
        why = "org.a11y.Bus: " + error.text();
        return std::nullopt;
    }
    DBusMessageIter iter;
    DBusMessageIter variant;
    dbus_bool_t enabled = FALSE;
    if (!api.iterInit(reply.get(), &iter) || api.iterArgType(&iter) != DBUS_TYPE_VARIANT) {
        why = std::string("org.a11y.Bus: ") + propertyName + " is not a variant";
        return std::nullopt;
    }
    api.iterRecurse(&iter, &variant);
    if (api.iterArgType(&variant) != DBUS_TYPE_BOOLEAN) {
        why = std::string("org.a11y.Bus: ") + propertyName + " is not a boolean";
        return std::nullopt;
    }
    api.iterBasic(&variant, &enabled);
    return enabled != FALSE;
}

// On when the desktop's accessibility or its screen reader is on.
Outcome askStatus(const DBusApi& api, DBusConnection* connection) {
    std::string why;
    const std::optional<bool> enabled = statusProperty(api, connection, "IsEnabled", why);
    if (!enabled) return {false, why};
    if (*enabled) return {true, {}};
    // A desktop that starts its screen reader sets this one (and may leave IsEnabled off).
    const std::optional<bool> reader = statusProperty(api, connection, "ScreenReaderEnabled", why);
    if (reader && *reader) return {true, {}};
    return {false, "the desktop's accessibility is off"};
}

// The signals that may change the answer: the switches' PropertiesChanged, and the
// accessibility bus service coming (it may start after the program).
constexpr const char* kMatchRules[] = {
    "type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "arg0='org.a11y.Status'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.a11y.Bus'",
};

// Asks, and while the answer is "off" tells it and waits for a signal to ask again. True once
// the answer is "on" (told by the caller, after libdbus is let go: the bridge it starts loads
// libdbus again); false when there is no answer or the connection is lost (told here).
bool watchWith(const DBusApi& api, const std::string& address, const StatusCallback& answer) {
    ErrorHolder error(api);
    Connection connection(api.openPrivate(address.c_str(), &error.error), {&api});
    if (!connection) {
        answer(false, "session bus: " + error.text());
        return false;
    }
    api.exitOnDisconnect(connection.get(), FALSE);
    if (!api.busRegister(connection.get(), &error.error)) {
        answer(false, "session bus: " + error.text());
        return false;
    }
    // Before the first question, so that no change between the two is missed.
    for (const char* rule : kMatchRules) {
        ErrorHolder matchError(api);
        api.addMatch(connection.get(), rule, &matchError.error);
    }
    Outcome outcome = askStatus(api, connection.get());
    if (outcome.on) return true;
    answer(false, outcome.why);
    for (;;) {
        // Blocks this thread only; false once the connection is gone.
        if (!api.readWrite(connection.get(), -1)) return false;
        bool signalled = false;
        while (DBusMessage* message = api.popMessage(connection.get())) {
            const MessagePtr held(message, {&api});
            signalled = signalled || api.messageType(message) == DBUS_MESSAGE_TYPE_SIGNAL;
        }
        if (signalled && askStatus(api, connection.get()).on) return true;
    }
}

void watch(const StatusCallback& answer) {
    const std::string address = sessionBusAddress();
    if (address.empty()) return answer(false, "no session bus");
    bool on = false;
    {
        // When nothing else in the process uses libdbus, its global data is freed before it is
        // unloaded; otherwise it stays loaded for its other user anyway.
        const bool soleUser = !LoadedLibrary::isLoaded(kLibDBus);
        const LoadedLibrary library(kLibDBus);
        if (!library.loaded()) return answer(false, "libdbus is not installed: " + library.error());
        const DBusApi api(library);
        if (!api.complete()) return answer(false, "libdbus lacks a function");
        on = watchWith(api, address, answer);
        if (soleUser) api.shutdown();
    }
    if (on) answer(true, {});
}

}  // namespace

void watchAccessibilityStatus(StatusCallback answer) {
    // Detached: the program may end while it waits, and must not wait for it then.
    std::thread([answer = std::move(answer)] { watch(answer); }).detach();
}

}  // namespace qm::detail
