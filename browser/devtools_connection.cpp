/*
 * Opens and drives the WebSocket of one DevTools target and carries every command over it.
 * openConnection creates or reuses an HTTP client and registers the socket's upgrade path and
 * receive buffer under the connection key. It then waits for the upgrade through connectionEvents,
 * sends the start-up commands and re-applies the stored settings. Each command passes through
 * deliver (tracing) and send, which numbers it with IdentifiedCommand, registers it with
 * pendingCommands before the frame leaves and, when awaited, waits for the answer. A module-wide
 * client registry under moduleMutex keeps a stopped client alive until its grace period has
 * passed.
 */
#include "browser/devtools_connection.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>

#include "browser/command_trace.h"
#include "browser/command_writer.h"
#include "browser/connection_events.h"
#include "browser/devtools_runtime.h"
#include "browser/frames.h"
#include "browser/pending_commands.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "support/number_text.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {

namespace {

// How long openConnection waits for the transport to report an accepted or failed upgrade.
constexpr auto kConnectTimeout = std::chrono::milliseconds(10000);

// Both counters are pre-incremented, so the first connection key and the first command id are 1.
// Command ids are shared by every connection in the process.
std::atomic<int32_t> connectionKeyCounter{0};
std::atomic<int64_t> commandIdCounter{0};

// Clients that have been created, with the time they were last stopped. A stopped client is
// destroyed only once it has been stopped for the grace period, so a late event of its
// socket never meets a freed client.
struct ClientRecord {
    HttpClientId client = 0;
    bool stopped = false;
    int64_t stoppedAtMs = 0;
};

// Guards clientRegistry. disconnect only decides under this lock and calls into the transport
// after releasing it.
std::mutex moduleMutex;
std::vector<ClientRecord> clientRegistry;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void registerClient(HttpClientId client) {
    std::lock_guard lock(moduleMutex);
    clientRegistry.push_back(ClientRecord{client, false, 0});
}

// openConnection reads a miss here as "disconnect destroyed this client after its grace period".
bool clientRegistered(HttpClientId client) {
    std::lock_guard lock(moduleMutex);
    for (const auto& r : clientRegistry) {
        if (r.client == client) return true;
    }
    return false;
}

// A client that connects again is in use: its stop no longer counts.
void markClientStarted(HttpClientId client) {
    std::lock_guard lock(moduleMutex);
    for (auto& r : clientRegistry) {
        if (r.client == client) {
            r.stopped = false;
            r.stoppedAtMs = 0;
        }
    }
}

}  // namespace

DevToolsConnection::DevToolsConnection() : connectionKey_(++connectionKeyCounter) {}
DevToolsConnection::~DevToolsConnection() = default;
DevToolsConnection::DevToolsConnection(const DevToolsConnection&) = default;
DevToolsConnection& DevToolsConnection::operator=(const DevToolsConnection&) = default;

std::vector<std::string> startupCommands(bool skipDebuggerStart) {
    std::vector<std::string> commands = {R"({"method":"Page.enable"})",
                                         R"({"method":"Runtime.enable"})"};
    if (!skipDebuggerStart) {
        commands.emplace_back(R"({"method":"Debugger.enable"})");
        commands.emplace_back(
            R"({"method":"Debugger.setBreakpointsActive","params":{"active":false}})");
    }
    commands.emplace_back(R"({"method":"Target.setAutoAttach","params":{"autoAttach":true,)"
                          R"("waitForDebuggerOnStart":true,"flatten":true}})");
    commands.emplace_back(R"({"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    // Built with CommandWriter, not written as a literal, because the host and port come from
    // constants.
    CommandWriter remote;
    remote.member("method", "Target.setRemoteLocations")
        .beginObject("params")
        .beginArray("locations")
        .beginObject()
        .member("host", kRemoteLocationHost)
        .memberInt("port", kRemoteLocationPort)
        .endObject()
        .endArray()
        .endObject();
    commands.push_back(remote.text());
    return commands;
}

std::optional<WebSocketAddress> splitWebSocketUrl(std::string_view url) {
    WebSocketAddress address;
    std::string_view rest;
    if (url.substr(0, 6) == "wss://") {
        address.secure = true;
        address.port = 443;
        rest = url.substr(6);
    } else if (url.substr(0, 5) == "ws://") {
        address.port = 80;
        rest = url.substr(5);
    } else {
        return std::nullopt;
    }
    size_t slash = rest.find('/');
    std::string_view hostPart = rest.substr(0, slash);
    address.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // rfind splits at the last colon. A port that parsePort rejects fails the whole address; it
    // does not fall back to the scheme's default port.
    size_t colon = hostPart.rfind(':');
    if (colon != std::string_view::npos) {
        const std::optional<int> port = parsePort(hostPart.substr(colon + 1));
        if (!port) return std::nullopt;
        address.port = static_cast<uint16_t>(*port);
        hostPart = hostPart.substr(0, colon);
    }
    if (hostPart.empty()) return std::nullopt;
    address.host = std::string(hostPart);
    return address;
}

IdentifiedCommand::IdentifiedCommand(std::string_view command, int64_t id) {
    std::string_view text = command;
    // The repair comes first, so the object check and the ASCII scan see valid UTF-8. escaped_
    // then owns the text, and text_ views either it or `command`.
    if (!TextCodec::isValidUtf8(text)) {
        escaped_ = TextCodec::repairUtf8(text);
        text = escaped_;
    }
    // Returning here leaves idMember_ empty, which is how valid() reports a command that is not an
    // object.
    if (!isJsonObjectText(text)) return;
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        // Only strings can hold non-ASCII characters, so escaping them keeps the JSON valid.
        std::string escaped = TextCodec::ansiToCommandText(text);
        escaped_ = std::move(escaped);
        text = escaped_;
    }
    // A JSON object has at least '{' before its closing brace, so close - 1 stays in range.
    // Traced: for {"method":"X"} the last non-space before '}' is '"', so a comma is needed:
    // {"method":"X","id":7}. For {} it is '{', so no comma: {"id":7}.
    const size_t close = text.rfind('}');
    const size_t before = text.find_last_not_of(" \t\r\n", close - 1);
    idMember_ = std::string(text[before] == '{' ? "" : ",") + "\"id\":" + std::to_string(id);
    text_ = text;
    // cut_ sits just after the last value, so any whitespace before the closing brace falls into
    // the tail piece.
    cut_ = before + 1;
}

std::array<std::string_view, 3> IdentifiedCommand::pieces() const {
    return {text_.substr(0, cut_), idMember_, text_.substr(cut_)};
}

std::string IdentifiedCommand::text() const {
    if (!valid()) return "";
    const auto [head, id, tail] = pieces();
    std::string joined;
    // Reserving the sum first lets the three appends share one allocation.
    joined.reserve(head.size() + id.size() + tail.size());
    return joined.append(head).append(id).append(tail);
}

std::string commandWithId(std::string_view command, int64_t id) {
    return IdentifiedCommand(command, id).text();
}

bool DevToolsConnection::ensureConnected() {
    return connect().ok();
}

Status DevToolsConnection::connect() {
    Status status = openConnection();
    if (!status.ok()) trace(TraceArea::DevTools, "connect " + webSocketUrl_ + ": " + status.text());
    return status;
}

Status DevToolsConnection::openConnection() {
    if (!initDevToolsSide()) {
        return Status(StatusCode::NotConnected, "the DevTools transport could not be started");
    }
    HttpClient& http = *devToolsHttp();
    WebSocketClient& webSocket = *devToolsWebSocket();

    // A client left stopped past the grace period has been destroyed: make a new one.
    if (clientCreated_ != 0 && !clientRegistered(client_)) {
        clientCreated_ = 0;
        client_ = 0;
    }
    // When createClient gives 0 or less, nothing is registered and clientCreated_ stays 0, so the
    // next call tries again.
    if (clientCreated_ == 0) {
        HttpClientId created = http.createClient();
        if (created > 0) {
            client_ = created;
            clientCreated_ = 1;
            registerClient(client_);
        }
    }
    if (client_ <= 0) return Status(StatusCode::NotConnected, "no WebSocket client could be made");
    // A client that is already connected and upgraded returns at once. It skips the start-up
    // commands and the re-applied settings.
    if (http.isConnected(client_) && http.isUpgrade(client_)) return {};

    std::optional<WebSocketAddress> address = splitWebSocketUrl(webSocketUrl_);
    if (!address) {
        return Status(StatusCode::InvalidInput,
                      "not a ws:// or wss:// address: \"" + webSocketUrl_ + "\"");
    }
    const std::string where = address->host + ":" + std::to_string(address->port);
    // Tags the client with this connection key. send later reads the tag back with extra() and
    // gives it to pendingCommands, so each waiting command is tied to its connection.
    http.setExtra(client_, connectionKey_);
    // The close of an earlier socket of this client may still be on its way; met after the
    // new attempt began, it would read as this attempt failing.
    http.settle(client_);
    // A changed address or an earlier disconnect must not leave a stale path or buffer.
    webSocket.removeUpgradePaths(connectionKey_);
    webSocket.addUpgradePath(connectionKey_, address->path);
    webSocket.removeReceiveBuffer(connectionKey_);
    webSocket.addReceiveBuffer(connectionKey_);

    forgetSessionScriptCopies();
    // Clears a stop mark left by an earlier disconnect, so that a later disconnect of another
    // connection does not destroy this client as expired while it is in use.
    markClientStarted(client_);
    // Set before start, so an upgrade reported right away is not overwritten back to Connecting,
    // which would make the wait run out.
    connectionEvents().beginConnect(connectionKey_);
    if (!http.start(client_, address->host, address->port)) {
        http.stop(client_);
        return Status(StatusCode::NotConnected, "the connection to " + where + " could not start");
    }
    // Returns as soon as the transport reports an outcome, or after ten seconds. Each failure
    // below stops the client, so the next call starts from a fresh connect.
    if (!connectionEvents().waitUpgrade(connectionKey_, kConnectTimeout)) {
        http.stop(client_);
        return Status(StatusCode::NotConnected, "no WebSocket upgrade from " + where +
                                                    address->path +
                                                    " (refused, closed or timed out)");
    }
    // Catches a socket that closed after the wait returned but before this check.
    if (!http.isUpgrade(client_)) {
        http.stop(client_);
        return Status(StatusCode::NotConnected,
                      "the connection to " + where + " closed right after its upgrade");
    }
    // Uses exchange on client_ directly, because execute would call connect again. Only a missing
    // answer ends the open; an error answer to a start-up command does not.
    for (const std::string& command : startupCommands(devToolsSettings().skipDebuggerStart)) {
        StatusOr<CommandAnswer> answer = exchange(command, client_);
        if (!answer) {
            return Status(answer.status().code(), "start-up command " + commandMethod(command) +
                                                      ": " + answer.status().text());
        }
    }
    reapplyStoredSettings();
    return {};
}

void DevToolsConnection::reapplyStoredSettings() {
    // A new socket is a new session: the browser forgot what the old one set. Nothing is
    // stored on the first open, and disconnect() clears what is.
    for (const std::string& command : storedSettingCommands(connectionKey_, {})) {
        StatusOr<CommandAnswer> answer = exchange(command, client_);
        // An error answer also counts here, but it is only traced: one refused setting does not
        // keep the others from being sent.
        if (!answer || answer->isError()) {
            trace(TraceArea::DevTools, "re-applying " + commandMethod(command) + ": " +
                                           (answer ? answer->errorText() : answer.status().text()));
        }
    }
    reapplyPageScripts();
}

int DevToolsConnection::sendCommand(std::string_view command, std::string& response,
                                    HttpClientId client) {
    response.clear();
    StatusOr<std::string> answer = transmit(command, client);
    if (answer) {
        response = std::move(*answer);
        return kCommandAnswered;
    }
    // NoAnswer maps to kCommandNoResponse; every other failure maps to kCommandNotSent.
    return answer.status().code() == StatusCode::NoAnswer ? kCommandNoResponse : kCommandNotSent;
}

StatusOr<std::string> DevToolsConnection::transmit(std::string_view command, HttpClientId client) {
    return deliver(command, client, Delivery::Awaited);
}

StatusOr<std::string> DevToolsConnection::deliver(std::string_view command, HttpClientId client,
                                                  Delivery delivery,
                                                  PendingCommands::AnswerRoutine onAnswer) {
    const bool tracing = traceOn(TraceArea::DevTools);
    // The method is extracted only while tracing, so untraced commands skip that parse. It stays
    // empty in the failure trace below when tracing is off.
    const std::string method = tracing ? commandMethod(command) : std::string();
    if (tracing) {
        trace(TraceArea::DevTools, (delivery == Delivery::Posted ? "-> (posted) " : "-> ") +
                                       traceableJson(method, command));
        if (onAnswer) {
            // The routine runs later, on the transport's thread. It captures the method by value,
            // so its answer can be traced when it arrives.
            onAnswer = [method, routine = std::move(onAnswer)](std::optional<std::string> text) {
                if (text) trace(TraceArea::DevTools, "<- " + traceableJson(method, *text));
                routine(std::move(text));
            };
        }
    }
    StatusOr<std::string> text = send(command, client, delivery, std::move(onAnswer));
    if (!text) {
        trace(TraceArea::DevTools, "!! " + method + ": " + text.status().text());
        return text.status();
    }
    // A posted command's text is empty, so only awaited answers are traced here.
    if (tracing && delivery == Delivery::Awaited) {
        trace(TraceArea::DevTools, "<- " + traceableJson(method, *text));
    }
    return text;
}

StatusOr<std::string> DevToolsConnection::send(std::string_view command, HttpClientId client,
                                               Delivery delivery,
                                               PendingCommands::AnswerRoutine onAnswer) {
    WebSocketClient* webSocket = devToolsWebSocket();
    if (webSocket == nullptr) {
        return Status(StatusCode::NotSent, "the DevTools transport is not started");
    }
    if (client <= 0) return Status(StatusCode::NotSent, "no WebSocket client");
    // The id is taken before the command is checked, so an invalid command still uses one up.
    const int64_t id = ++commandIdCounter;
    // The id joins the command inside the frame: a large command is copied only once.
    const IdentifiedCommand text(command, id);
    if (!text.valid()) {
        return Status(StatusCode::InvalidInput, "the command is not a JSON object");
    }
    const std::array<std::string_view, 3> pieces = text.pieces();
    if (delivery == Delivery::Posted) {
        // Registered first, so that a quick response finds its routine.
        const bool routed = static_cast<bool>(onAnswer);
        if (routed) {
            pendingCommands().add(id, webSocket->http().extra(client), std::move(onAnswer));
        }
        if (!webSocket->sendTextFrame(client, pieces)) {
            if (routed) pendingCommands().remove(id);
            return Status(StatusCode::NotSent, "the socket took no frame (closed or not upgraded)");
        }
        return std::string();
    }

    PendingCommands& pending = pendingCommands();
    // Registered before the frame leaves, for the same reason as a posted routine: a quick answer
    // must find its entry. It is removed again when the socket refuses the frame.
    pending.add(id, webSocket->http().extra(client));
    if (!webSocket->sendTextFrame(client, pieces)) {
        pending.remove(id);
        return Status(StatusCode::NotSent, "the socket took no frame (closed or not upgraded)");
    }
    std::optional<std::string> answer =
        pending.take(id, std::chrono::milliseconds(responseWaitMs()));
    if (!answer) {
        return Status(StatusCode::NoAnswer, "no answer within " + std::to_string(responseWaitMs()) +
                                                " ms, or the connection closed");
    }
    return std::move(*answer);
}

StatusOr<CommandAnswer> DevToolsConnection::exchange(std::string_view command,
                                                     HttpClientId client) {
    StatusOr<std::string> text = deliver(command, client, Delivery::Awaited);
    if (!text) return text.status();
    return CommandAnswer::parse(std::move(*text));
}

StatusOr<CommandAnswer> DevToolsConnection::execute(std::string_view command) {
    // Every operation connects on demand. connect returns at once while the client is connected
    // and upgraded.
    if (Status connected = connect(); !connected.ok()) return connected;
    return exchange(command, client_);
}

bool DevToolsConnection::postCommand(std::string_view command, HttpClientId client) {
    return deliver(command, client, Delivery::Posted).ok();
}

bool DevToolsConnection::postCommand(std::string_view command, HttpClientId client,
                                     PendingCommands::AnswerRoutine onAnswer) {
    return deliver(command, client, Delivery::Posted, std::move(onAnswer)).ok();
}

void DevToolsConnection::disconnect() {
    // Without the transport there is no client to stop and no table to purge.
    if (!devToolsSideReady()) return;
    HttpClient& http = *devToolsHttp();
    WebSocketClient& webSocket = *devToolsWebSocket();

    // Decide under the lock, act after it: stopping and destroying call into the transport.
    std::vector<HttpClientId> expired;
    targetId_.clear();
    // The browser drops a closed session's scripts: a later install must really install.
    webSocketHookHandle_.clear();
    scriptHandles_.clear();
    {
        std::lock_guard lock(moduleMutex);
        const int64_t now = nowMs();
        const int64_t grace = devToolsSettings().stoppedClientGraceMs;
        // The loop walks backward, so erase never shifts an entry not yet visited. This
        // connection's client is marked stopped with the current time. Another stopped client is
        // destroyed only once strictly more than the grace period has passed. With a grace of 5000
        // ms, a client stopped at 1000 expires at 6001, not at 6000.
        for (size_t i = clientRegistry.size(); i-- > 0;) {
            ClientRecord& r = clientRegistry[i];
            if (client_ > 0 && r.client == client_) {
                r.stopped = true;
                r.stoppedAtMs = now;
            } else if (r.stopped && now - r.stoppedAtMs > grace) {
                expired.push_back(r.client);
                clientRegistry.erase(clientRegistry.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    }
    // Stopping and destroying happen after moduleMutex is released, as decided above. This
    // connection's own client is only stopped, never destroyed here.
    if (client_ > 0) http.stop(client_);
    for (HttpClientId client : expired) http.destroyClient(client);

    // Commands still waiting on this key end now instead of at their timeout. The routing tables,
    // upgrade path and receive buffer go too, so a later connect registers fresh ones.
    pendingCommands().abandonConnection(connectionKey_);
    purgeConnectionTables(connectionKey_);
    webSocket.removeUpgradePaths(connectionKey_);
    webSocket.removeReceiveBuffer(connectionKey_);
}

size_t pendingCommandCount() {
    return pendingCommands().size();
}

size_t registeredClientCount() {
    std::lock_guard lock(moduleMutex);
    return clientRegistry.size();
}

}  // namespace qm
